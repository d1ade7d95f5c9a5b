#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picture/threads.h"

namespace {

// A worker's stack: its work keeps a few numbers there.
constexpr size_t WorkerStackBytes = size_t{512} << 10;

// What a started thread takes of the address space, with room for the stack's guard and what
// the C library sets up for it; and what the run needs besides, which its threads must leave.
constexpr uint64_t ThreadAddressBytes = uint64_t{2} << 20;
constexpr uint64_t KeptAddressBytes = uint64_t{64} << 20;

unsigned chosen_threads = 0;  // 0: not set by --threads

unsigned ReadOpenMpThreads() {
  const char* setting = std::getenv("OMP_NUM_THREADS");
  if (setting == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(setting, &end, 10);  // "4,2" names 4 for the outer level
  if (end == setting || value < 1) return 0;
  return static_cast<unsigned>(std::min<long>(value, 1024));
}

// The address space still free under a limit, or UINT64_MAX when there is none.
uint64_t MeasureFreeAddressSpace() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  unsigned long long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return UINT64_MAX;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return UINT64_MAX;
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return used >= limit.rlim_cur ? 0 : limit.rlim_cur - used;
}

void* RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

void SetWorkThreads(unsigned threads) { chosen_threads = threads; }

unsigned PlanWorkThreads(unsigned useful) {
  unsigned threads = chosen_threads;
  if (threads == 0) threads = ReadOpenMpThreads();
  // The remap is bound by its reads of the memo, which every thread fetches anew: on a 24 MP
  // photo four threads cut the run's wall time by a quarter (0.92 s to 0.68 s) for 40 % more
  // processor time. One thread is already faster than the usual programs, and a batch runs
  // several pictures at once; more threads are there when asked for.
  if (threads == 0) threads = 1;
  threads = std::clamp(std::min(threads, useful), 1u, 1024u);
  const uint64_t free_space = MeasureFreeAddressSpace();
  if (free_space != UINT64_MAX) {
    const uint64_t room = free_space > KeptAddressBytes ? free_space - KeptAddressBytes : 0;
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, 1 + room / ThreadAddressBytes));
  }
  return threads;
}

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
  std::vector<pthread_t> started;
  pthread_attr_t attributes;
  if (threads > 1 && pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, WorkerStackBytes);
    for (unsigned t = 1; t < threads; ++t) {
      pthread_t thread;
      // No room for another thread: the ones there share the work.
      if (pthread_create(&thread, &attributes, RunWork,
                         const_cast<std::function<void()>*>(&work)) != 0) {
        break;
      }
      started.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
  }
  work();
  for (pthread_t thread : started) pthread_join(thread, nullptr);
}

void KeepOpenMpToThisThread() { omp_set_num_threads(1); }
