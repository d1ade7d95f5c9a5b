#include "picture/jpeg_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The position in a block, in natural (row by row) order, of each coefficient in the order the
// scan codes them.
constexpr std::array<uint8_t, 64> Natural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The largest differences and coefficients of 8-bit samples, in bits, and the largest DC value
// (any larger comes only from a damaged or hostile file, which libjpeg is left to judge).
constexpr int LargestDcSize = 11;
constexpr int LargestAcSize = 10;
constexpr int LargestDc = 2047;

int ReadBigEndian16(const uint8_t* at) { return at[0] << 8 | at[1]; }

// One Huffman table of a DHT segment from `at`, `left` bytes before the segment ends; gives the
// bytes it took, 0 where it is not a valid table.
size_t ReadHuffmanTable(const uint8_t* at, size_t left, bool dc, HuffmanTable& table) {
  if (left < 16) return 0;
  size_t total = 0;
  for (int l = 0; l < 16; ++l) total += at[l];
  if (total > 256 || left < 16 + total) return 0;
  // A DC table codes sizes, which libjpeg takes up to 15.
  if (dc && std::any_of(at + 16, at + 16 + total, [](uint8_t symbol) { return symbol > 15; })) {
    return 0;
  }
  table = {};
  std::copy(at + 16, at + 16 + total, table.symbols.begin());
  // Codes are handed out in order of length, each length's after the shorter ones' (canonical).
  int32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    const int count = at[l - 1];
    table.offset[static_cast<size_t>(l)] = static_cast<int32_t>(k) - code;
    for (int i = 0; i < count; ++i, ++code, ++k) {
      const uint8_t symbol = table.symbols[k];
      table.code[symbol] = static_cast<uint16_t>(code);
      table.length[symbol] = static_cast<uint8_t>(l);
      if (l <= 9) {
        const int spread = 1 << (9 - l);
        for (int s = 0; s < spread; ++s) {
          table.fast[static_cast<size_t>(code << (9 - l) | s)] =
              static_cast<uint16_t>(symbol << 4 | l);
        }
      }
    }
    table.largest[static_cast<size_t>(l)] = count > 0 ? code - 1 : -1;
    // More codes than the length holds; the code of all ones is kept free, as libjpeg asks.
    if (count > 0 && code >= (1 << l)) return 0;
    code <<= 1;
  }
  if (!dc) {
    for (size_t i = 0; i < table.fast.size(); ++i) {
      const int entry = table.fast[i];
      const int length = entry & 15;
      const int run = entry >> 8 & 15;
      const int size = entry >> 4 & 15;
      if (entry == 0 || size == 0 || length + size > 9) continue;
      const auto bits = static_cast<int32_t>(i >> (9 - length - size) & ((1U << size) - 1));
      const int32_t value = bits < (1 << (size - 1)) ? bits - ((1 << size) - 1) : bits;
      table.fast_ac[i] = value * 65536 + run * 256 + length + size;
    }
  }
  table.defined = true;
  return 16 + total;
}

bool ReadHuffmanSegment(const uint8_t* at, size_t length, InterleavedScan& scan) {
  while (length > 0) {
    const int kind = at[0] >> 4;
    const int slot = at[0] & 15;
    if (kind > 1 || slot > 3) return false;
    const size_t taken = ReadHuffmanTable(
        at + 1, length - 1, kind == 0,
        kind == 0 ? scan.dc[static_cast<size_t>(slot)] : scan.ac[static_cast<size_t>(slot)]);
    if (taken == 0) return false;
    at += 1 + taken;
    length -= 1 + taken;
  }
  return true;
}

struct Frame {
  bool seen = false;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> ids;
  std::vector<ScanComponent> components;
};

bool ReadFrame(const uint8_t* at, size_t length, int components, Frame& frame) {
  if (frame.seen || length < 6 || at[0] != 8) return false;
  frame.seen = true;
  frame.height = ReadBigEndian16(at + 1);
  frame.width = ReadBigEndian16(at + 3);
  const int count = at[5];
  if (frame.height == 0 || frame.width == 0 || count != components ||
      length != 6 + 3 * static_cast<size_t>(count)) {
    return false;
  }
  for (int c = 0; c < count; ++c) {
    const uint8_t* entry = at + 6 + 3 * c;
    ScanComponent component;
    component.across = entry[1] >> 4;
    component.down = entry[1] & 15;
    if (component.across < 1 || component.across > 4 || component.down < 1 || component.down > 4) {
      return false;
    }
    frame.ids.push_back(entry[0]);
    frame.components.push_back(component);
  }
  return true;
}

// The scan header: every component of the frame, in its order, all 64 coefficients at once.
bool ReadScanHeader(const uint8_t* at, size_t length, Frame& frame, InterleavedScan& scan) {
  if (!frame.seen || length < 1) return false;
  const size_t count = at[0];
  if (count != frame.ids.size() || length != 4 + 2 * count) return false;
  int blocks = 0;
  for (size_t c = 0; c < count; ++c) {
    if (at[1 + 2 * c] != frame.ids[c]) return false;
    ScanComponent& component = frame.components[c];
    component.dc = at[2 + 2 * c] >> 4;
    component.ac = at[2 + 2 * c] & 15;
    if (component.dc > 3 || component.ac > 3 ||
        !scan.dc[static_cast<size_t>(component.dc)].defined ||
        !scan.ac[static_cast<size_t>(component.ac)].defined) {
      return false;
    }
    blocks += component.across * component.down;
  }
  const uint8_t* spectrum = at + 1 + 2 * count;
  if (spectrum[0] != 0 || spectrum[1] != 63 || spectrum[2] != 0 || blocks > 10) return false;
  int most_across = 1;
  int most_down = 1;
  for (const ScanComponent& component : frame.components) {
    most_across = std::max(most_across, component.across);
    most_down = std::max(most_down, component.down);
  }
  scan.components = frame.components;
  scan.blocks_per_mcu = blocks;
  scan.mcus_across = (int64_t{frame.width} + most_across * 8 - 1) / (most_across * 8);
  scan.mcus_down = (int64_t{frame.height} + most_down * 8 - 1) / (most_down * 8);
  return true;
}

uint64_t LoadBigEndian64(const uint8_t* at) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | at[i];
  return word;
}

// The top bit of each byte of `word` that is 0xFF.
uint64_t FindFfBytes(uint64_t word) {
  const uint64_t inverted = ~word;  // 0xFF bytes become zero bytes
  constexpr uint64_t Ones = 0x0101010101010101;
  constexpr uint64_t Tops = 0x8080808080808080;
  // Every 0xFF byte is marked; above the lowest, a 0xFE byte may be too, which only sends the
  // work the byte by byte way.
  return (inverted - Ones) & ~inverted & Tops;
}

// The coded data, a bit at a time from the most significant: stuffed bytes (0xFF 0x00) read as
// 0xFF, and at a marker or the end of the file the data ends, which reads as zero bits.
struct BitReader {
  const uint8_t* at = nullptr;
  const uint8_t* end = nullptr;
  uint64_t bits = 0;  // the bits held, from the top
  int count = 0;
  int padding = 0;  // of those, the zeros past the data's end, at the bottom
  bool ended = false;
  uint64_t fed = 0;  // bits held so far, the padding with them

  // Bits past the data's end were taken: fewer are held than the zeros fed.
  bool Overrun() const { return count < padding; }
  uint64_t Taken() const { return fed - static_cast<uint64_t>(count); }

  void Fill() {
    // As many whole bytes as fit, eight read at once, where none of them is 0xFF.
    if (!ended && end - at >= 8 && count <= 56) {
      const int room = (64 - count) / 8;
      const uint64_t word = LoadBigEndian64(at);
      const uint64_t top = ~uint64_t{0} << (64 - 8 * room);
      if ((FindFfBytes(word) & top) == 0) {
        bits |= (word & top) >> count;
        count += 8 * room;
        fed += static_cast<uint64_t>(8 * room);
        at += room;
      }
    }
    while (count <= 56) {
      uint64_t byte = 0;
      if (ended) {
        padding += 8;
      } else if (at < end && *at != 0xFF) {
        byte = *at++;
      } else if (end - at >= 2 && at[1] == 0x00) {
        byte = 0xFF;
        at += 2;
      } else {
        ended = true;
        continue;
      }
      bits |= byte << (56 - count);
      count += 8;
      fed += 8;
    }
  }

  // The next `n` bits, 1 to 32, with at least that many held.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }

  void Take(int n) {
    bits <<= n;
    count -= n;
  }

  int Decode(const HuffmanTable& table) {
    if (count < 32) Fill();
    const uint16_t entry = table.fast[Peek(9)];
    if (entry != 0) {
      Take(entry & 15);
      return entry >> 4;
    }
    const uint32_t next = Peek(16);
    for (int l = 10; l <= 16; ++l) {
      const auto code = static_cast<int32_t>(next >> (16 - l));
      if (code <= table.largest[static_cast<size_t>(l)]) {
        Take(l);
        return table.symbols[static_cast<size_t>(code + table.offset[static_cast<size_t>(l)])];
      }
    }
    return -1;
  }

  // A coefficient of `size` bits (1 to 11), after Decode has filled the bits.
  int32_t Receive(int size) {
    const auto value = static_cast<int32_t>(Peek(size));
    Take(size);
    // A value whose top bit is clear stands for value - (2^size - 1).
    const int32_t negative = ((value >> (size - 1)) & 1) ^ 1;
    return value - (((1 << size) - 1) & -negative);
  }

  void Skip(uint64_t n) {
    while (n > 0) {
      const int step = static_cast<int>(std::min<uint64_t>(n, 32));
      if (count < step) Fill();
      Take(step);
      n -= static_cast<uint64_t>(step);
    }
  }

  // At the end of a stretch of data: what is left of its last byte is padding, and `marker`
  // follows at once. Past it when it does.
  bool EndAt(int marker) {
    Fill();
    if (Overrun() || !ended || count - padding >= 8 || end - at < 2 || at[0] != 0xFF ||
        at[1] != marker) {
      return false;
    }
    at += 2;
    bits = 0;
    count = 0;
    padding = 0;
    ended = false;
    return true;
  }
};

// Writes into `out`, which it keeps at least Room bytes longer than what it holds, and cuts to
// what it wrote when done.
struct BitWriter {
  // More than an MCU's bits can take, every byte stuffed.
  static constexpr size_t Room = 8192;
  std::string& out;
  size_t length = 0;  // bytes written
  uint64_t bits = 0;  // the lowest `count` are still to go
  int count = 0;

  explicit BitWriter(std::string& into) : out(into), length(into.size()) { MakeRoom(); }

  void MakeRoom() {
    if (out.size() - length < Room) {
      out.resize(std::max({out.size() * 2, length + Room, out.capacity()}));
    }
  }

  void Put(uint32_t value, int length_in_bits) {
    bits = bits << length_in_bits | value;
    count += length_in_bits;
    if (count >= 32) {
      // Four bytes at once where none of them needs stuffing.
      const auto word = static_cast<uint32_t>(bits >> (count - 32));
      if ((FindFfBytes(word) & 0x80808080U) == 0) {
        for (size_t i = 0; i < 4; ++i) {
          out[length + i] = static_cast<char>(static_cast<uint8_t>(word >> (24 - 8 * i)));
        }
        length += 4;
        count -= 32;
      }
    }
    while (count >= 8) {
      count -= 8;
      const auto byte = static_cast<char>(static_cast<uint8_t>(bits >> count));
      out[length++] = byte;
      if (byte == '\xff') out[length++] = '\0';
    }
  }

  // Pads the last byte with one bits, as the standard asks before a marker.
  void Align() {
    if (count > 0) Put((1U << (8 - count)) - 1, 8 - count);
  }

  void Raw(std::string_view bytes) {
    if (out.size() - length < bytes.size() + Room) out.resize(length + bytes.size() + Room);
    std::memcpy(out.data() + length, bytes.data(), bytes.size());
    length += bytes.size();
  }

  void Copy(BitReader& from, uint64_t n) {
    while (n > 0) {
      if (out.size() - length < Room) MakeRoom();
      const int step = static_cast<int>(std::min<uint64_t>(n, 32));
      if (from.count < step) from.Fill();
      Put(from.Peek(step), step);
      from.Take(step);
      n -= static_cast<uint64_t>(step);
    }
  }

  void Finish() { out.resize(length); }
};

// DecodeBlock, storing the coefficients or not.
template <bool Store>
bool DecodeBlockAs(BitReader& reader, const HuffmanTable& dc_table, const HuffmanTable& ac_table,
                   int32_t& dc, JCOEF* block) {
  const int dc_size = reader.Decode(dc_table);
  if (dc_size < 0 || dc_size > LargestDcSize) return false;
  dc += dc_size == 0 ? 0 : reader.Receive(dc_size);
  if (std::abs(dc) > LargestDc) return false;
  if (Store) block[0] = static_cast<JCOEF>(dc);
  for (int k = 1; k < 64;) {
    if (reader.count < 32) reader.Fill();
    if (const int32_t whole = ac_table.fast_ac[reader.Peek(9)]; whole != 0) {
      k += whole >> 8 & 15;
      reader.Take(whole & 15);
      if (k > 63) return false;
      if (Store) block[Natural[static_cast<size_t>(k)]] = static_cast<JCOEF>(whole >> 16);
      ++k;
      continue;
    }
    const int symbol = reader.Decode(ac_table);
    if (symbol < 0) return false;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;  // the end of the block
      k += 16;
      continue;
    }
    k += run;
    if (k > 63 || size > LargestAcSize) return false;
    const int32_t value = reader.Receive(size);
    if (Store) block[Natural[static_cast<size_t>(k)]] = static_cast<JCOEF>(value);
    ++k;
  }
  return !reader.Overrun();
}

// One block: its DC difference from `dc`, which it moves on, and its coefficients into `block`
// (natural order; nothing stored where `block` is null).
bool DecodeBlock(BitReader& reader, const HuffmanTable& dc_table, const HuffmanTable& ac_table,
                 int32_t& dc, JCOEF* block) {
  return block != nullptr ? DecodeBlockAs<true>(reader, dc_table, ac_table, dc, block)
                          : DecodeBlockAs<false>(reader, dc_table, ac_table, dc, nullptr);
}

int BitSize(int32_t value) {
  const auto magnitude = static_cast<uint32_t>(std::abs(value));
  return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// `value`'s `size` low bits as the scan codes them: a negative one as value - 1.
uint32_t Magnitude(int32_t value, int size) {
  return static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1U << size) - 1);
}

bool PutSymbol(BitWriter& writer, const HuffmanTable& table, int symbol) {
  const int length = table.length[static_cast<size_t>(symbol)];
  if (length == 0) return false;
  writer.Put(table.code[static_cast<size_t>(symbol)], length);
  return true;
}

bool EncodeBlock(BitWriter& writer, const HuffmanTable& dc_table, const HuffmanTable& ac_table,
                 int32_t& dc, const JCOEF* block) {
  const int32_t difference = block[0] - dc;
  dc = block[0];
  const int dc_size = BitSize(difference);
  if (dc_size > LargestDcSize || !PutSymbol(writer, dc_table, dc_size)) return false;
  if (dc_size > 0) writer.Put(Magnitude(difference, dc_size), dc_size);
  int run = 0;
  for (size_t k = 1; k < 64; ++k) {
    const int32_t value = block[Natural[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) {
      if (!PutSymbol(writer, ac_table, 0xF0)) return false;
    }
    const int size = BitSize(value);
    if (size > LargestAcSize || !PutSymbol(writer, ac_table, run << 4 | size)) return false;
    writer.Put(Magnitude(value, size), size);
    run = 0;
  }
  return run == 0 || PutSymbol(writer, ac_table, 0x00);
}

// Calls `each(component, table of component)` for the blocks of an MCU, in the scan's order.
template <typename Each>
bool ForEachBlock(const InterleavedScan& scan, Each each) {
  size_t c = 0;
  for (const ScanComponent& component : scan.components) {
    for (int b = 0; b < component.across * component.down; ++b) {
      if (!each(c, component)) return false;
    }
    ++c;
  }
  return true;
}

int64_t CountMcus(const InterleavedScan& scan) { return scan.mcus_across * scan.mcus_down; }

bool StartsInterval(const InterleavedScan& scan, int64_t mcu) {
  return scan.restart_interval > 0 && mcu > 0 && mcu % scan.restart_interval == 0;
}

int RestartMarker(const InterleavedScan& scan, int64_t mcu) {
  return 0xD0 + static_cast<int>((mcu / scan.restart_interval - 1) % 8);
}

}  // namespace

std::optional<InterleavedScan> FindInterleavedScan(std::span<const uint8_t> file, int components) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  InterleavedScan scan;
  Frame frame;
  size_t at = 2;
  for (;;) {
    if (at >= file.size() || file[at] != 0xFF) return std::nullopt;
    while (at < file.size() && file[at] == 0xFF) ++at;  // fill bytes
    if (file.size() - at < 3) return std::nullopt;
    const size_t start = at - 1;
    const int marker = file[at];
    const auto length = static_cast<size_t>(ReadBigEndian16(&file[at + 1]));
    if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) ||
        length < 2 || file.size() - (at + 1) < length) {
      return std::nullopt;
    }
    const uint8_t* body = &file[at + 3];
    const size_t body_length = length - 2;
    const std::span<const uint8_t> segment = file.subspan(start, length + 2);
    at += 1 + length;
    bool kept = true;
    switch (marker) {
      case 0xDB:  // quantisation tables
        break;
      case 0xC4:
        if (!ReadHuffmanSegment(body, body_length, scan)) return std::nullopt;
        break;
      case 0xC0:  // baseline and extended sequential, Huffman-coded
      case 0xC1:
        if (!ReadFrame(body, body_length, components, frame)) return std::nullopt;
        break;
      case 0xDD:
        if (body_length != 2) return std::nullopt;
        scan.restart_interval = ReadBigEndian16(body);
        break;
      case 0xEE:  // Adobe's, which may say how the colours are coded
        break;
      case 0xDA:
        if (!ReadScanHeader(body, body_length, frame, scan)) return std::nullopt;
        scan.scan_header = segment;
        scan.entropy = at;
        return scan;
      default:
        // Other application segments and comments are not the pixels'; every other frame or
        // coding is not this kind of file.
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) return std::nullopt;
        kept = false;
        break;
    }
    if (kept) scan.tables.push_back(segment);
  }
}

namespace {

// One MCU's blocks, their DC differences from `dc`, which they move on; into `blocks` (zeroed
// first), or nowhere where that is null.
bool DecodeMcu(const InterleavedScan& scan, BitReader& reader, std::array<int32_t, 4>& dc,
               JBLOCK* const* blocks) {
  size_t b = 0;
  return ForEachBlock(scan, [&](size_t c, const ScanComponent& component) {
    JCOEF* block = blocks != nullptr ? blocks[b][0] : nullptr;
    if (block != nullptr) std::memset(block, 0, sizeof(JBLOCK));
    ++b;
    return DecodeBlock(reader, scan.dc[static_cast<size_t>(component.dc)],
                       scan.ac[static_cast<size_t>(component.ac)], dc[c], block);
  });
}

// Reads MCUs `first` to below `last`, the reader standing before `first` (past its restart
// marker, if it starts an interval) with `dc` the photo's DC values there; each MCU that `keep`
// asks for goes into its blocks, and with `index` each one's bits and row are noted.
bool ReadMcus(const InterleavedScan& scan, BitReader& reader, std::array<int32_t, 4> dc,
              int64_t first, int64_t last, const McuBlocks* keep, ScanIndex* index) {
  JBLOCK* blocks[10] = {};
  for (int64_t mcu = first; mcu < last; ++mcu) {
    if (mcu > first && StartsInterval(scan, mcu)) {
      if (!reader.EndAt(RestartMarker(scan, mcu))) return false;
      dc = {};
    }
    if (index != nullptr) {
      auto& before = index->dc_before[static_cast<size_t>(mcu)];
      for (size_t c = 0; c < 4; ++c) before[c] = static_cast<int16_t>(dc[c]);
      if (mcu % scan.mcus_across == 0) {
        index->rows.push_back({reader.at, reader.bits, reader.count, reader.padding, reader.ended});
      }
    }
    const bool kept = keep != nullptr && (*keep)(mcu, blocks);
    const uint64_t start = reader.Taken();
    if (!DecodeMcu(scan, reader, dc, kept ? blocks : nullptr) ||
        reader.Taken() - start > UINT32_MAX) {
      return false;
    }
    if (index != nullptr) {
      index->bits[static_cast<size_t>(mcu)] = static_cast<uint32_t>(reader.Taken() - start);
    }
  }
  return true;
}

}  // namespace

bool ReadScan(const InterleavedScan& scan, std::span<const uint8_t> file, ScanIndex& index) {
  const int64_t mcus = CountMcus(scan);
  index.bits.assign(static_cast<size_t>(mcus), 0);
  index.dc_before.assign(static_cast<size_t>(mcus), {});
  index.rows.clear();
  index.rows.reserve(static_cast<size_t>(scan.mcus_down));
  BitReader reader{file.data() + scan.entropy, file.data() + file.size()};
  return ReadMcus(scan, reader, {}, 0, mcus, nullptr, &index) && reader.EndAt(0xD9);
}

bool ReadScanRows(const InterleavedScan& scan, std::span<const uint8_t> file,
                  const ScanIndex& index, int64_t first, int64_t last, const McuBlocks& keep) {
  if (first < 0 || first >= last || last > scan.mcus_down) return false;
  const ScanPosition& start = index.rows[static_cast<size_t>(first)];
  BitReader reader{start.at, file.data() + file.size()};
  reader.bits = start.bits;
  reader.count = start.count;
  reader.padding = start.padding;
  reader.ended = start.ended;
  const int64_t mcu = first * scan.mcus_across;
  std::array<int32_t, 4> dc{};
  for (size_t c = 0; c < 4; ++c) dc[c] = index.dc_before[static_cast<size_t>(mcu)][c];
  return ReadMcus(scan, reader, dc, mcu, last * scan.mcus_across, &keep, nullptr);
}

bool WriteScan(const InterleavedScan& scan, std::span<const uint8_t> file, const ScanIndex& index,
               const McuBlocks& replaced, std::string_view head, std::string& out) {
  out.clear();
  out.reserve(head.size() + file.size() + 4096);
  out.append(head);
  for (std::span<const uint8_t> table : scan.tables) {
    out.append(reinterpret_cast<const char*>(table.data()), table.size());
  }
  out.append(reinterpret_cast<const char*>(scan.scan_header.data()), scan.scan_header.size());
  const int64_t mcus = CountMcus(scan);
  BitReader reader{file.data() + scan.entropy, file.data() + file.size()};
  BitWriter writer{out};
  // The DC each component's next difference starts from in the result; where it is the photo's,
  // an unchanged MCU's bits are the photo's.
  std::array<int32_t, 4> dc{};
  JBLOCK* blocks[10] = {};
  JBLOCK decoded[10];
  for (int64_t mcu = 0; mcu < mcus; ++mcu) {
    if (StartsInterval(scan, mcu)) {
      if (!reader.EndAt(RestartMarker(scan, mcu))) return false;
      writer.Align();
      const char marker[2] = {'\xff', static_cast<char>(RestartMarker(scan, mcu))};
      writer.Raw(std::string_view(marker, 2));
      dc = {};
    }
    const auto& before = index.dc_before[static_cast<size_t>(mcu)];
    const uint32_t bits = index.bits[static_cast<size_t>(mcu)];
    const bool changed = replaced(mcu, blocks);
    writer.MakeRoom();
    bool same_start = true;
    for (size_t c = 0; c < scan.components.size(); ++c)
      same_start = same_start && dc[c] == before[c];
    if (!changed && same_start) {
      writer.Copy(reader, bits);
      if (mcu + 1 < mcus) {
        for (size_t c = 0; c < 4; ++c) dc[c] = index.dc_before[static_cast<size_t>(mcu + 1)][c];
      }
      continue;
    }
    if (changed) {
      reader.Skip(bits);
    } else {
      // Unchanged, after a change: read again, to be coded from the result's DC.
      std::array<int32_t, 4> source_dc{};
      for (size_t c = 0; c < 4; ++c) source_dc[c] = before[c];
      for (size_t b = 0; b < 10; ++b) blocks[b] = &decoded[b];
      if (!DecodeMcu(scan, reader, source_dc, blocks)) return false;
    }
    size_t b = 0;
    const bool written = ForEachBlock(scan, [&](size_t c, const ScanComponent& component) {
      return EncodeBlock(writer, scan.dc[static_cast<size_t>(component.dc)],
                         scan.ac[static_cast<size_t>(component.ac)], dc[c], blocks[b++][0]);
    });
    if (!written) return false;
  }
  if (!reader.EndAt(0xD9)) return false;
  writer.Align();
  writer.Raw("\xff\xd9");
  writer.Finish();
  return true;
}
