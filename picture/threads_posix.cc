#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "picture/threads.h"

namespace {

// More threads bring the reduction little, and each takes a stack of address space.
constexpr unsigned MostThreads = 8;

}  // namespace

void StartWithSleepingThreads(char** argv) {
  // A setting of the user's own wins, and it is what marks the second start.
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  setenv("OMP_NUM_THREADS", std::to_string(CountWorkThreads()).c_str(), 0);
  execv("/proc/self/exe", argv);
}

unsigned CountWorkThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, MostThreads);
}
