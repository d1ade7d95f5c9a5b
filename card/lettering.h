// The text bitmaps of a batch, kept while it runs: the lettering program gives the same bitmaps
// for the same texts on a picture of the same size, so a batch of one camera's photos under one
// pair of texts letters them once. The first job to need a pair makes it; the others wait for
// it and take a copy, or make their own when it could not be made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct LetteringKey {
  int32_t width = 0;
  int32_t height = 0;
  std::string top;
  std::string bottom;
  friend bool operator==(const LetteringKey&, const LetteringKey&) = default;
};

struct LetteringEntry {
  LetteringKey key;
  bool done = false;    // its maker has finished, well or not
  bool usable = false;  // and the bitmaps are these
  std::string top_bitmap;
  std::string bottom_bitmap;
};

struct LetteringCache {
  std::mutex lock;
  std::condition_variable finished;
  std::list<std::shared_ptr<LetteringEntry>> entries;  // the newest first
};

// What a job is to do for `key`: take the bitmaps found, or make them (and, when `maker`, say
// with KeepLettering how that went, whatever happened); `timed_out` when the job's `deadline`
// came while it waited for another job making them.
struct LetteringClaim {
  bool found = false;
  bool maker = false;
  bool timed_out = false;
  std::string top_bitmap;
  std::string bottom_bitmap;
};
LetteringClaim ClaimLettering(LetteringCache& cache, const LetteringKey& key,
                              std::chrono::steady_clock::time_point deadline);

// The maker's bitmaps for `key`, or that there are none (`usable` false): each job waiting for
// them then makes its own.
void KeepLettering(LetteringCache& cache, const LetteringKey& key, bool usable,
                   std::string top_bitmap, std::string bottom_bitmap);
