// A window of a file mapped into memory, shared with every other view of the file, and the
// stores of zeros that the stamping makes through it.
//
// A store into a shared mapping changes exactly the bytes stored, in the one copy of the file
// that the kernel keeps for every reader and writer: no byte around them is read and written
// back, so nothing another writer changed meanwhile is undone. A store the kernel cannot back
// (the file shrank under the window, the disk refused the page) is caught and reported, never a
// crash; the caller then writes through the descriptor, which tells why.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

struct OsMapping {
  uint8_t* bytes = nullptr;
  int64_t offset = 0;  // file offset of bytes[0], a multiple of the page size
  size_t length = 0;
};

// The page size that window offsets are multiples of.
int64_t OsPageSize();

// Maps `length` bytes from `offset` (a multiple of OsPageSize()) for reading and writing; a file
// opened without read access, or one that cannot be mapped, gives a mapping without bytes.
OsMapping MapOsFile(OsFile file, int64_t offset, size_t length);

void UnmapOsFile(OsMapping mapping);

// Stores 0 at mapping byte `at + i` for every set bit i (bit i % 64 of word i / 64) below
// `count`, in increasing order. False when a store faulted: the bytes before it are stored, the
// rest are not.
bool StoreZerosAt(OsMapping mapping, size_t at, const uint64_t* bits, size_t count);
