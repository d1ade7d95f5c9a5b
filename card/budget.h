// How many pictures may be in work at once for the memory they need: each job's need is
// judged from its picture's size, and a job waits while the others would leave too little.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// The pixels of a PNG, JPEG or BMP from the start of its file; 0 when they cannot be told.
int64_t ProbePictureArea(const std::vector<uint8_t>& start);

inline constexpr size_t PictureProbeBytes = 256 * 1024;  // room for a JPEG's metadata

// Bytes a job is expected to need at its peak: the preparing program holds the decoded picture
// and its working copies, about 16 bytes a pixel, and the rest of the job a few MiB. An area
// beyond any picture counts as a need larger than any budget, never as a negative one.
int64_t EstimateJobMemory(int64_t area);

// What a child maps besides its picture's share: thread stacks, the allocator's arenas, the
// libraries and their tables.
inline constexpr int64_t ChildHeadroom = int64_t{256} << 20;

// The address space each child of a job that needs `need` may map: its share of the budget (at
// least an equal part of it, at most all of it) and the headroom, so that a picture that claims
// little and takes much fails alone instead of taking the machine's memory from the others.
int64_t ChildAddressSpace(int64_t budget, int job_count, int64_t need);

struct MemoryBudget {
  int64_t limit = 0;   // bytes
  int64_t in_use = 0;  // guarded by lock
  int32_t jobs_in_work = 0;
  std::mutex lock;
  std::condition_variable freed;
};

// Waits until `need` fits beside the jobs in work, or until none is in work, so a picture larger
// than the whole budget still gets its turn alone.
void TakeMemory(MemoryBudget& budget, int64_t need);
void GiveMemory(MemoryBudget& budget, int64_t need);
