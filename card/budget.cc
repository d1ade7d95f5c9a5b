/*
 * Judges what a job costs in memory and holds jobs back until there is room. The pixel area read
 * from a picture's header becomes a need in bytes, which can be booked in the shared MemoryBudget
 * and also sets a child's address-space limit. Each TakeMemory has to be paired with a GiveMemory
 * of the same need, or in_use drifts and later jobs wait wrongly.
 */
#include "card/budget.h"

#include <algorithm>

#include "bitmap/little_endian.h"

namespace {

// Walks the markers to the first start of frame; its height and width follow its precision.
int64_t ProbeJpeg(const std::vector<uint8_t>& b) {
  size_t at = 2;
  while (at + 9 < b.size()) {
    if (b[at] != 0xFF) return 0;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame)
      return int64_t{ReadBigEndian(b.data() + at + 5, 2)} * ReadBigEndian(b.data() + at + 7, 2);
    // The segment length counts its own two bytes but not the marker's, hence the extra 2, which
    // also moves the walk on when a length reads 0.
    at += 2 + ReadBigEndian(b.data() + at + 2, 2);
  }
  return 0;
}

}  // namespace

int64_t ProbePictureArea(const std::vector<uint8_t>& b) {
  static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 24 && std::equal(png, png + 8, b.begin())) {
    return int64_t{ReadBigEndian(b.data() + 16, 4)} * ReadBigEndian(b.data() + 20, 4);
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return ProbeJpeg(b);
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    const auto width = static_cast<int32_t>(ReadLittleEndian(b.data() + 18, 4));
    const auto height = static_cast<int32_t>(ReadLittleEndian(b.data() + 22, 4));
    // Widened before the sign is turned, since -INT32_MIN does not fit 32 bits.
    const int64_t rows = height < 0 ? -int64_t{height} : height;
    return width > 0 ? int64_t{width} * rows : 0;
  }
  return 0;
}

int64_t EstimateJobMemory(int64_t area) {
  // 2^40 pixels are far beyond any budget, and 16 times that still leaves room to add needs up.
  constexpr int64_t Beyond = int64_t{1} << 40;
  return 16 * std::clamp<int64_t>(area, 0, Beyond) + (int64_t{16} << 20);
}

int64_t ChildAddressSpace(int64_t budget, int job_count, int64_t need) {
  const int64_t share = budget / std::max(job_count, 1);
  return std::clamp(need, share, std::max(budget, share)) + ChildHeadroom;
}

void TakeMemory(MemoryBudget& budget, int64_t need) {
  std::unique_lock<std::mutex> guard(budget.lock);
  budget.freed.wait(
      guard, [&] { return budget.jobs_in_work == 0 || budget.in_use + need <= budget.limit; });
  budget.in_use += need;
  ++budget.jobs_in_work;
}

void GiveMemory(MemoryBudget& budget, int64_t need) {
  {
    std::lock_guard<std::mutex> guard(budget.lock);
    budget.in_use -= need;
    --budget.jobs_in_work;
  }
  // Wakes every waiter, because their needs differ and one woken alone might still not fit.
  budget.freed.notify_all();
}
