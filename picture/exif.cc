#include "picture/exif.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "bitmap/little_endian.h"

namespace {

constexpr uint16_t TagOrientation = 0x0112;
constexpr uint16_t TagExifIfd = 0x8769;
constexpr uint16_t TagGpsIfd = 0x8825;
constexpr uint16_t TagColorSpace = 0xA001;
constexpr uint16_t TagPixelXDimension = 0xA002;
constexpr uint16_t TagPixelYDimension = 0xA003;
constexpr uint16_t TagInteroperabilityIfd = 0xA005;
constexpr uint16_t TagThumbnailOffset = 0x0201;
constexpr uint16_t TypeShort = 3;
constexpr uint16_t TypeLong = 4;

bool Fits(size_t size, uint64_t at, uint64_t count) { return at <= size && count <= size - at; }

bool StartsWith(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  if (!Fits(bytes.size(), at, text.size())) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

std::string Slice(std::span<const uint8_t> bytes, size_t at, size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes.data() + at), count);
}

// Some writers keep the JPEG segment's "Exif\0\0" before the TIFF data; it is dropped.
std::string TakeExif(std::span<const uint8_t> bytes, size_t at, size_t count) {
  if (count >= 6 && StartsWith(bytes, at, std::string_view("Exif\0\0", 6))) {
    return Slice(bytes, at + 6, count - 6);
  }
  return Slice(bytes, at, count);
}

// Segments up to the first scan, where no metadata follows.
PhotoMetadata FindInJpeg(std::span<const uint8_t> file) {
  PhotoMetadata found;
  size_t at = 2;
  while (Fits(file.size(), at, 4) && file[at] == 0xFF) {
    const uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const uint32_t length = ReadBigEndian(file.data() + at + 2, 2);
    if (length < 2 || !Fits(file.size(), at + 2, length)) break;
    const size_t data = at + 4;
    const size_t count = length - 2;
    if (marker == 0xE1 && found.exif.empty() &&
        StartsWith(file, data, std::string_view("Exif\0\0", 6))) {
      found.exif = TakeExif(file, data, count);
    }
    if (marker == 0xE2 && StartsWith(file, data, std::string_view("ICC_PROFILE\0", 12))) {
      found.has_profile = true;
    }
    at = data + count;
  }
  return found;
}

PhotoMetadata FindInPng(std::span<const uint8_t> file) {
  PhotoMetadata found;
  size_t at = 8;
  while (Fits(file.size(), at, 12)) {
    const uint32_t length = ReadBigEndian(file.data() + at, 4);
    if (!Fits(file.size(), at + 12, length)) break;
    if (StartsWith(file, at + 4, "eXIf") && found.exif.empty()) {
      found.exif = TakeExif(file, at + 8, length);
    }
    if (StartsWith(file, at + 4, "iCCP")) found.has_profile = true;
    if (StartsWith(file, at + 4, "IEND")) break;
    at += 12 + size_t{length};
  }
  return found;
}

PhotoMetadata FindInWebp(std::span<const uint8_t> file) {
  PhotoMetadata found;
  size_t at = 12;
  while (Fits(file.size(), at, 8)) {
    const uint32_t length = ReadLittleEndian(file.data() + at + 4, 4);
    if (!Fits(file.size(), at + 8, length)) break;
    if (StartsWith(file, at, "EXIF") && found.exif.empty()) {
      found.exif = TakeExif(file, at + 8, length);
    }
    if (StartsWith(file, at, "ICCP")) found.has_profile = true;
    at += 8 + size_t{length} + (length & 1);
  }
  return found;
}

// The TIFF block being changed, in its byte order.
struct Tiff {
  std::string& bytes;
  bool big_endian = false;
};

uint32_t ReadNumber(const Tiff& tiff, size_t at, int count) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(tiff.bytes.data()),
                                       tiff.bytes.size());
  return tiff.big_endian ? ReadBigEndian(bytes.data() + at, count)
                         : ReadLittleEndian(bytes.data() + at, count);
}

void WriteNumber(Tiff& tiff, size_t at, int count, uint32_t value) {
  for (int i = 0; i < count; ++i) {
    const int shift = tiff.big_endian ? 8 * (count - 1 - i) : 8 * i;
    tiff.bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> shift & 0xFF);
  }
}

struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  size_t field = 0;  // where its value, or the offset of its value, is kept
};

struct Ifd {
  bool read = false;  // false: there is none, or it does not fit in the block
  size_t next_field = 0;
  std::vector<IfdEntry> entries;
  uint64_t start = 0;
  uint64_t end = 0;  // past the table and every value it points to; 0 when one is of unknown size
};

uint64_t TypeSize(uint16_t type) {
  static constexpr uint8_t Sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < std::size(Sizes) ? Sizes[type] : 0;
}

// Extends `ifd.end` over the value of `entry` wherever it is kept.
void CoverValue(const Tiff& tiff, const IfdEntry& entry, Ifd& ifd) {
  const uint64_t size = TypeSize(entry.type) * entry.count;
  if (TypeSize(entry.type) == 0) ifd.end = 0;
  if (size <= 4 || ifd.end == 0) return;
  ifd.end = std::max(ifd.end, ReadNumber(tiff, entry.field, 4) + size);
}

Ifd ReadIfd(const Tiff& tiff, uint64_t offset) {
  Ifd ifd;
  const size_t size = tiff.bytes.size();
  if (offset < 8 || !Fits(size, offset, 2)) return ifd;
  const uint32_t count = ReadNumber(tiff, offset, 2);
  if (!Fits(size, offset + 2, uint64_t{count} * 12 + 4)) return ifd;
  ifd.read = true;
  ifd.start = offset;
  ifd.next_field = offset + 2 + size_t{count} * 12;
  ifd.end = ifd.next_field + 4;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + 2 + size_t{i} * 12;
    const IfdEntry entry{static_cast<uint16_t>(ReadNumber(tiff, at, 2)),
                         static_cast<uint16_t>(ReadNumber(tiff, at + 2, 2)),
                         ReadNumber(tiff, at + 4, 4), at + 8};
    ifd.entries.push_back(entry);
    CoverValue(tiff, entry, ifd);
  }
  return ifd;
}

const IfdEntry* FindEntry(const Ifd& ifd, uint16_t tag) {
  for (const IfdEntry& entry : ifd.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// A single SHORT or LONG is kept in the entry itself; any other form is left alone.
void SetSingleNumber(Tiff& tiff, const Ifd& ifd, uint16_t tag, uint32_t value) {
  const IfdEntry* entry = FindEntry(ifd, tag);
  if (entry == nullptr || entry->count != 1) return;
  if (entry->type == TypeShort) WriteNumber(tiff, entry->field, 2, std::min(value, 0xFFFFu));
  if (entry->type == TypeLong) WriteNumber(tiff, entry->field, 4, value);
}

// The IFD an entry points to; unread when there is no such entry.
Ifd FollowEntry(const Tiff& tiff, const Ifd& from, uint16_t tag) {
  const IfdEntry* entry = FindEntry(from, tag);
  if (entry == nullptr) return {};
  return ReadIfd(tiff, ReadNumber(tiff, entry->field, 4));
}

// Where the thumbnail's IFD and data begin, or 0 when they cannot be told apart from the rest.
uint64_t FindThumbnailStart(const Tiff& tiff, const Ifd& ifd1) {
  if (!ifd1.read || ifd1.end == 0) return 0;
  uint64_t start = ifd1.start;
  if (const IfdEntry* data = FindEntry(ifd1, TagThumbnailOffset); data != nullptr) {
    start = std::min<uint64_t>(start, ReadNumber(tiff, data->field, 4));
  }
  for (const IfdEntry& entry : ifd1.entries) {
    if (TypeSize(entry.type) * entry.count > 4) {
      start = std::min<uint64_t>(start, ReadNumber(tiff, entry.field, 4));
    }
  }
  return start;
}

// Widens `end` over the IFD that `tag` in `from` links to; false when it is linked but does not
// fit in the block or one of its values is of unknown size.
bool CoverLinked(const Tiff& tiff, const Ifd& from, uint16_t tag, uint64_t& end) {
  if (FindEntry(from, tag) == nullptr) return true;
  const Ifd linked = FollowEntry(tiff, from, tag);
  if (!linked.read || linked.end == 0) return false;
  end = std::max(end, linked.end);
  return true;
}

// Unlinks IFD1 and cuts its bytes off when everything that stays ends before them.
void DropThumbnail(Tiff& tiff, const Ifd& ifd0, const Ifd& exif) {
  const uint32_t next = ReadNumber(tiff, ifd0.next_field, 4);
  if (next == 0) return;
  WriteNumber(tiff, ifd0.next_field, 4, 0);
  const uint64_t start = FindThumbnailStart(tiff, ReadIfd(tiff, next));
  uint64_t kept_end = ifd0.end;
  if (kept_end == 0 || !CoverLinked(tiff, ifd0, TagExifIfd, kept_end) ||
      !CoverLinked(tiff, ifd0, TagGpsIfd, kept_end) ||
      !CoverLinked(tiff, exif, TagInteroperabilityIfd, kept_end)) {
    return;
  }
  if (start >= kept_end && start < tiff.bytes.size()) tiff.bytes.resize(start);
}

}  // namespace

PhotoMetadata FindPhotoMetadata(std::span<const uint8_t> file) {
  if (StartsWith(file, 0, "\xFF\xD8")) return FindInJpeg(file);
  if (StartsWith(file, 0, "\x89PNG\r\n\x1A\n")) return FindInPng(file);
  if (StartsWith(file, 0, "RIFF") && StartsWith(file, 8, "WEBP")) return FindInWebp(file);
  return {};
}

std::optional<std::string> RewriteExif(std::string bytes, const ExifChanges& changes) {
  if (bytes.size() < 8) return std::nullopt;
  const bool little = bytes.starts_with(std::string_view("II*\0", 4));
  if (!little && !bytes.starts_with(std::string_view("MM\0*", 4))) return std::nullopt;
  Tiff tiff{bytes, !little};
  const Ifd ifd0 = ReadIfd(tiff, ReadNumber(tiff, 4, 4));
  if (!ifd0.read) return std::nullopt;
  const Ifd exif = FollowEntry(tiff, ifd0, TagExifIfd);
  if (FindEntry(ifd0, TagExifIfd) != nullptr && !exif.read) return std::nullopt;
  if (changes.upright) SetSingleNumber(tiff, ifd0, TagOrientation, 1);
  if (changes.srgb) SetSingleNumber(tiff, exif, TagColorSpace, 1);
  SetSingleNumber(tiff, exif, TagPixelXDimension, changes.width);
  SetSingleNumber(tiff, exif, TagPixelYDimension, changes.height);
  DropThumbnail(tiff, ifd0, exif);
  return bytes;
}
