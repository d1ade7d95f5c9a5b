// The EXIF carried into a painted JPEG: found in each format, rewritten for the new picture, and
// never read outside its block whatever its offsets, counts and links claim.
#include "picture/exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// How the test camera's block is built: IFD0 (Orientation, Make, the Exif link), its Make text,
// the Exif IFD (ColorSpace, PixelXDimension as LONG, PixelYDimension as SHORT), then IFD1 with
// a thumbnail at the end of the block.
struct CameraExif {
  bool big_endian = false;
  uint32_t orientation = 6;
  uint32_t colour_space = 0xFFFF;  // uncalibrated, as a camera in Adobe RGB says
  uint32_t width = 4000;
  uint32_t height = 3000;
  bool link_thumbnail = true;     // IFD0 links IFD1
  bool thumbnail_bytes = true;    // IFD1 and the thumbnail are in the block
  bool maker_note_after = false;  // the Exif IFD keeps a value behind the thumbnail
};

class TiffWriter {
 public:
  explicit TiffWriter(bool big_endian) : big_endian_(big_endian) {}
  void Put(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = big_endian_ ? 8 * (bytes - 1 - i) : 8 * i;
      out += static_cast<char>(value >> shift & 0xFF);
    }
  }
  // One entry; a SHORT value sits in the first two of its four bytes.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put(tag, 2);
    Put(type, 2);
    Put(count, 4);
    if (type == 3 && count == 1) {
      Put(value, 2);
      Put(0, 2);
    } else {
      Put(value, 4);
    }
  }
  std::string out;

 private:
  bool big_endian_;
};

// Offsets of the block's pieces, fixed so that a test can name them.
constexpr uint32_t Ifd0At = 8;
constexpr uint32_t MakeAt = Ifd0At + 2 + 3 * 12 + 4;  // 50
constexpr uint32_t ExifAt = MakeAt + 8;               // 58
uint32_t ExifEntries(const CameraExif& c) { return c.maker_note_after ? 4 : 3; }
uint32_t Ifd1At(const CameraExif& c) { return ExifAt + 2 + ExifEntries(c) * 12 + 4; }
uint32_t ThumbnailAt(const CameraExif& c) { return Ifd1At(c) + 2 + 3 * 12 + 4; }
constexpr uint32_t ThumbnailSize = 10;

std::string MakeCameraExif(const CameraExif& c) {
  TiffWriter w(c.big_endian);
  w.out = c.big_endian ? "MM" : "II";
  w.Put(42, 2);
  w.Put(Ifd0At, 4);
  w.Put(3, 2);
  w.Entry(0x0112, 3, 1, c.orientation);
  w.Entry(0x010F, 2, 7, MakeAt);
  w.Entry(0x8769, 4, 1, ExifAt);
  w.Put(c.link_thumbnail ? Ifd1At(c) : 0, 4);
  w.out += std::string("Kamera\0\0", 8);
  w.Put(ExifEntries(c), 2);
  w.Entry(0xA001, 3, 1, c.colour_space);
  w.Entry(0xA002, 4, 1, c.width);
  w.Entry(0xA003, 3, 1, c.height);
  const uint32_t maker_note_at = ThumbnailAt(c) + ThumbnailSize;
  if (c.maker_note_after) w.Entry(0x927C, 7, 8, maker_note_at);
  w.Put(0, 4);
  if (!c.thumbnail_bytes) return w.out;
  w.Put(3, 2);
  w.Entry(0x0103, 3, 1, 6);
  w.Entry(0x0201, 4, 1, ThumbnailAt(c));
  w.Entry(0x0202, 4, 1, ThumbnailSize);
  w.Put(0, 4);
  w.out += std::string("\xFF\xD8thumb\0\xFF\xD9", ThumbnailSize);
  if (c.maker_note_after) w.out += "maker:-)";
  return w.out;
}

// Overwrites `bytes` bytes at `at` with `value` in the block's byte order.
std::string Patch(std::string block, size_t at, uint32_t value, int bytes = 4) {
  TiffWriter w(block[0] == 'M');
  w.Put(value, bytes);
  std::copy(w.out.begin(), w.out.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
  return block;
}

TEST(Exif, RewritesTheTagsAndDropsTheThumbnail) {
  const ExifChanges both{true, true, 640, 480};
  struct Case {
    std::string name;
    std::string block;
    ExifChanges changes;
    std::optional<std::string> want;
  };
  std::vector<Case> cases;
  for (bool big : {false, true}) {
    const std::string order = big ? "big endian: " : "little endian: ";
    const CameraExif camera{.big_endian = big};
    CameraExif rewritten = camera;
    rewritten.orientation = 1;
    rewritten.colour_space = 1;
    rewritten.width = 640;
    rewritten.height = 480;
    rewritten.link_thumbnail = false;
    rewritten.thumbnail_bytes = false;
    cases.push_back({order + "all", MakeCameraExif(camera), both, MakeCameraExif(rewritten)});
    CameraExif kept = rewritten;
    kept.orientation = 6;
    kept.colour_space = 0xFFFF;
    cases.push_back({order + "--no-rotate, no profile converted",
                     MakeCameraExif(camera),
                     {false, false, 640, 480},
                     MakeCameraExif(kept)});
    // A value behind the thumbnail keeps its bytes in place: IFD1 is only unlinked.
    CameraExif noted = camera;
    noted.maker_note_after = true;
    CameraExif noted_want = rewritten;
    noted_want.maker_note_after = true;
    noted_want.thumbnail_bytes = true;
    cases.push_back({order + "value behind the thumbnail", MakeCameraExif(noted), both,
                     MakeCameraExif(noted_want)});
  }
  const std::string good = MakeCameraExif({});
  CameraExif plain_want{.orientation = 1,
                        .colour_space = 1,
                        .width = 640,
                        .height = 480,
                        .link_thumbnail = false,
                        .thumbnail_bytes = false};
  const std::string plain = MakeCameraExif(plain_want);
  const size_t exif_link = Ifd0At + 2 + 2 * 12 + 8;  // the Exif IFD's offset in IFD0
  // Hostile blocks: each is answered without reading outside it (the sanitizers watch).
  cases.push_back({"too short", good.substr(0, 7), both, std::nullopt});
  cases.push_back({"no byte order", "XX" + good.substr(2), both, std::nullopt});
  cases.push_back({"IFD0 beyond the block", Patch(good, 4, 0xFFFFFFF0), both, std::nullopt});
  cases.push_back({"IFD0 inside the header", Patch(good, 4, 2), both, std::nullopt});
  cases.push_back(
      {"IFD0 count beyond the block", Patch(good, Ifd0At, 0xFFFF, 2), both, std::nullopt});
  cases.push_back(
      {"Exif IFD beyond the block", Patch(good, exif_link, 0x7FFFFFFF), both, std::nullopt});
  cases.push_back(
      {"block ends inside the Exif IFD", good.substr(0, ExifAt + 20), both, std::nullopt});
  // The Exif link leads back to IFD0: its tags are looked for there, once; the real Exif IFD
  // is left as it was, and IFD1 still ends the block.
  cases.push_back({"Exif IFD is IFD0", Patch(good, exif_link, Ifd0At), both,
                   Patch(Patch(Patch(good, Ifd0At + 2 + 8, 1, 2), exif_link, Ifd0At), MakeAt - 4, 0)
                       .substr(0, Ifd1At({}))});
  // IFD1 leads back to IFD0 or outside: unlinked, nothing cut that is kept.
  cases.push_back({"IFD1 is IFD0", Patch(good, MakeAt - 4, Ifd0At), both,
                   Patch(plain + good.substr(plain.size()), MakeAt - 4, 0)});
  cases.push_back({"IFD1 beyond the block", Patch(good, MakeAt - 4, 0xFFFFFF00), both,
                   plain + good.substr(plain.size())});
  // A thumbnail said to lie outside the block: IFD1 itself still ends it.
  cases.push_back({"thumbnail beyond the block", Patch(good, Ifd1At({}) + 2 + 12 + 8, 0xFFFFFFF0),
                   both, plain});
  // A count whose value would lie far outside: read as a number, never followed.
  cases.push_back({"Make claims four gigabytes", Patch(good, Ifd0At + 2 + 12 + 4, 0xFFFFFFFF), both,
                   Patch(plain + good.substr(plain.size()), Ifd0At + 2 + 12 + 4, 0xFFFFFFFF)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> got = RewriteExif(c.block, c.changes);
    ASSERT_EQ(c.want.has_value(), got.has_value());
    if (c.want) {
      EXPECT_EQ(*c.want, *got);
    }
  }
  // Every cut of the block is read without reading past it.
  for (size_t length = 0; length < good.size(); ++length) RewriteExif(good.substr(0, length), both);
}

std::string BigEndian(uint32_t value, int bytes) {
  TiffWriter w(true);
  w.Put(value, bytes);
  return w.out;
}

std::string LittleEndian(uint32_t value, int bytes) {
  TiffWriter w(false);
  w.Put(value, bytes);
  return w.out;
}

TEST(Exif, IsFoundWhereEachFormatKeepsIt) {
  const std::string tiff = MakeCameraExif({});
  const std::string app1 = "\xFF\xE1" + BigEndian(static_cast<uint32_t>(tiff.size() + 8), 2) +
                           std::string("Exif\0\0", 6) + tiff;
  const std::string icc = std::string("ICC_PROFILE\0\x01\x01", 14) + "profile";
  const std::string app2 = "\xFF\xE2" + BigEndian(static_cast<uint32_t>(icc.size() + 2), 2) + icc;
  const std::string scan = "\xFF\xDA" + BigEndian(4, 2) + "\xFF\xE2";
  auto png_chunk = [](const std::string& type, const std::string& data) {
    return BigEndian(static_cast<uint32_t>(data.size()), 4) + type + data + "crc!";
  };
  const std::string png = "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", std::string(13, '\0'));
  auto webp = [](const std::string& chunks) {
    return "RIFF" + LittleEndian(static_cast<uint32_t>(chunks.size() + 4), 4) + "WEBP" + chunks;
  };
  auto riff_chunk = [](const std::string& type, const std::string& data) {
    return type + LittleEndian(static_cast<uint32_t>(data.size()), 4) + data +
           (data.size() % 2 == 1 ? std::string(1, '\0') : "");
  };
  struct Case {
    const char* name;
    std::string file;
    std::string exif;
    bool profile;
  };
  const Case cases[] = {
      {"jpeg", "\xFF\xD8" + app1 + app2 + scan, tiff, true},
      {"jpeg without profile", "\xFF\xD8" + app1 + scan, tiff, false},
      {"jpeg: nothing after the scan counts", "\xFF\xD8" + scan + app1 + app2, "", false},
      {"jpeg: segment longer than the file", "\xFF\xD8" + app1.substr(0, 30), "", false},
      {"png", png + png_chunk("iCCP", "p\0x") + png_chunk("eXIf", tiff) + png_chunk("IEND", ""),
       tiff, true},
      {"png: chunk longer than the file", png + png_chunk("eXIf", tiff).substr(0, 40), "", false},
      {"webp",
       webp(riff_chunk("VP8X", std::string(10, '\0')) + riff_chunk("ICCP", "abc") +
            riff_chunk("EXIF", tiff)),
       tiff, true},
      {"webp: with the JPEG header", webp(riff_chunk("EXIF", std::string("Exif\0\0", 6) + tiff)),
       tiff, false},
      {"bmp", "BM" + app1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhotoMetadata found =
        FindPhotoMetadata({reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size()});
    EXPECT_EQ(c.exif, found.exif);
    EXPECT_EQ(c.profile, found.has_profile);
  }
}

}  // namespace
