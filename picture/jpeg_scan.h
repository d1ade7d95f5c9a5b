// The entropy-coded data of a sequential JPEG with one scan of Huffman-coded blocks in which
// every component is interleaved: what baseline encoders, cameras and phones write. Painting a
// few blocks of such a photo needs neither all of its coefficients in memory nor all of them
// coded again: the scan is read once to find where each MCU's bits lie and to keep the blocks
// asked for, and the result copies the photo's bits MCU by MCU, coding anew only the MCUs that
// changed and, after them, the first MCU whose DC difference now starts from another value.
// Every other kind of JPEG (progressive, arithmetic, one scan per component, 12 bits) is left
// to libjpeg's coefficient arrays.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/jpeg_fault.h"

struct HuffmanTable {
  // Decoding: for the next 9 bits, the symbol << 4 | its length, or 0 where the code is longer;
  // for longer codes, the largest code of each length (-1: none) and where its symbols start.
  std::array<uint16_t, 512> fast{};
  std::array<int32_t, 17> largest{};
  std::array<int32_t, 17> offset{};
  std::array<uint8_t, 256> symbols{};
  // For an AC table, where the next 9 bits hold a whole coefficient (its code and its value):
  // the value << 16 | the zeros before it << 8 | the bits it takes; 0 where they do not.
  std::array<int32_t, 512> fast_ac{};
  // Encoding: each symbol's code and its length (0: the table gives it no code).
  std::array<uint16_t, 256> code{};
  std::array<uint8_t, 256> length{};
  bool defined = false;
};

struct ScanComponent {
  int across = 1;  // blocks of the MCU across and down
  int down = 1;
  int dc = 0;  // its Huffman tables
  int ac = 0;
};

struct InterleavedScan {
  int64_t mcus_across = 0;
  int64_t mcus_down = 0;
  int64_t restart_interval = 0;           // MCUs; 0: none
  std::vector<ScanComponent> components;  // in the frame's order, which the scan keeps
  int blocks_per_mcu = 0;
  std::array<HuffmanTable, 4> dc;
  std::array<HuffmanTable, 4> ac;
  // The segments the pixels depend on, as they stand, in the file's order: the quantisation
  // and Huffman tables, the frame, the restart interval, an Adobe segment; then the scan's own.
  std::vector<std::span<const uint8_t>> tables;
  std::span<const uint8_t> scan_header;
  size_t entropy = 0;  // where the coded data begins
};

// The scan of `file` when it is such a JPEG with `components` components; nothing otherwise.
std::optional<InterleavedScan> FindInterleavedScan(std::span<const uint8_t> file, int components);

// Where the reading of the coded data stands, as the start of each row of MCUs has it.
struct ScanPosition {
  const uint8_t* at = nullptr;
  uint64_t bits = 0;
  int count = 0;
  int padding = 0;
  bool ended = false;
};

// Where each MCU's bits lie: their count, and the DC value each component's difference starts
// from (the last DC of the component before it, 0 at a restart); and where each row of MCUs
// starts.
struct ScanIndex {
  std::vector<uint32_t> bits;
  std::vector<std::array<int16_t, 4>> dc_before;
  std::vector<ScanPosition> rows;
};

// The blocks of MCU `mcu` (0 at the top left, row by row): one pointer for each block, in the
// scan's order (component by component, each one's blocks row by row). False for an MCU that
// is not asked for.
using McuBlocks = std::function<bool(int64_t mcu, JBLOCK** blocks)>;

// Reads the whole scan into `index`. False where the data is not what a faithful reading needs
// (damaged, cut short, bytes before a marker): libjpeg then reads it and says why.
bool ReadScan(const InterleavedScan& scan, std::span<const uint8_t> file, ScanIndex& index);

// Reads the rows of MCUs from `first` to below `last` again, each MCU that `keep` asks for into
// its blocks, in libjpeg's natural order.
bool ReadScanRows(const InterleavedScan& scan, std::span<const uint8_t> file,
                  const ScanIndex& index, int64_t first, int64_t last, const McuBlocks& keep);

// The JPEG file: `head` (the start of the file and its application segments), the photo's
// tables and scan header, then its coded data with each MCU that `replaced` gives coded from
// those blocks, every other as the photo has it. False where a replaced block needs a code the
// photo's Huffman tables do not have.
bool WriteScan(const InterleavedScan& scan, std::span<const uint8_t> file, const ScanIndex& index,
               const McuBlocks& replaced, std::string_view head, std::string& out);
