#include "card/lettering.h"

#include <algorithm>
#include <utility>

namespace {

// Finished pairs kept at once: a batch mixes few sizes of picture, and a pair of a photo of
// 16000 pixels across takes a few MiB.
constexpr size_t KeptPairs = 4;

std::shared_ptr<LetteringEntry> FindEntry(LetteringCache& cache, const LetteringKey& key) {
  for (const std::shared_ptr<LetteringEntry>& entry : cache.entries) {
    if (entry->key == key) return entry;
  }
  return nullptr;
}

}  // namespace

LetteringClaim ClaimLettering(LetteringCache& cache, const LetteringKey& key,
                              std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(cache.lock);
  std::shared_ptr<LetteringEntry> entry = FindEntry(cache, key);
  if (entry == nullptr) {
    entry = std::make_shared<LetteringEntry>();
    entry->key = key;
    cache.entries.push_front(entry);
    // The oldest finished pairs go; one still being made stays for those waiting on it.
    size_t finished = 0;
    for (auto at = cache.entries.begin(); at != cache.entries.end();) {
      if ((*at)->done && ++finished > KeptPairs) {
        at = cache.entries.erase(at);
      } else {
        ++at;
      }
    }
    return {false, true, false, {}, {}};
  }
  const auto made = [&] { return entry->done; };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    cache.finished.wait(guard, made);
  } else if (!cache.finished.wait_until(guard, deadline, made)) {
    return {false, false, true, {}, {}};
  }
  if (!entry->usable) return {};
  return {true, false, false, entry->top_bitmap, entry->bottom_bitmap};
}

void KeepLettering(LetteringCache& cache, const LetteringKey& key, bool usable,
                   std::string top_bitmap, std::string bottom_bitmap) {
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (std::shared_ptr<LetteringEntry> entry = FindEntry(cache, key)) {
      entry->done = true;
      entry->usable = usable;
      entry->top_bitmap = std::move(top_bitmap);
      entry->bottom_bitmap = std::move(bottom_bitmap);
      // A pair that could not be made is made again by the next job that needs it.
      if (!usable) cache.entries.remove(entry);
    }
  }
  cache.finished.notify_all();
}
