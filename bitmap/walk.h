// The reads and writes of the pixel walk, a slab of a text row at a time. The stamping
// (stamp/transfer.cc) and the file layer's tests include this.
//
// Step boundaries: a break asked for while a row is walked is acted on after the row's writes,
// between rows, which are step boundaries of a walk by single bytes too; the test builds cut the
// row at the very step a break is raised at (CountSpanSteps), so the disk holds what such a walk
// leaves at that step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>

#include "bitmap/files.h"
#include "bitmap/ink.h"

// Whether two channels hold the same file, which a walk then reads while it writes.
bool ShareFile(Channel one, Channel other);

// Fills `into` from the bytes at `position`; what lies at or beyond the end of the file reads
// as 0. No user break is acted on here.
void ReadSpanAt(Channel channel, int64_t position, std::span<uint8_t> into,
                std::source_location where);

// The longest span of ink one call writes.
inline constexpr size_t InkSpanLimit = 64 * 1024;

// Writes 0 at position + i for every ink index i of `ink` from `first` to `last`, both ink and
// last - first below InkSpanLimit, and changes no other byte: what writes of those bytes one at
// a time, in increasing order, leave, a write the disk refuses failing at the same byte with the
// same failure and leaving the file as long.
//
// Inside the file the bytes from one ink byte to another go in one read and one write, a span
// split wherever a whole file-system block between holds no ink, so no block the single writes
// would leave alone is written; past the end only each run of ink is written, so the file grows
// exactly to its last ink byte. Where the file ends is taken from the span's own read, so a file
// cut meanwhile reads as the zeros its lengthening gives. A channel that may not read (an output
// opened write only) writes each run of ink. Other runs of the tool are kept out by the lock; a
// program that ignores it can lose a write only inside one span, between its read and its write,
// and never one to a later row, whose span is read only when its turn comes.
void WriteInkAt(Channel channel, int64_t position, InkRow ink, size_t first, size_t last,
                std::source_location where);
