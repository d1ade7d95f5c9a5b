// POSIX shared mappings. In order: the window itself; the guard that turns a store the kernel
// cannot back (SIGBUS) into a result; the stores of zeros.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>

#include "platform/mapped.h"

int64_t OsPageSize() {
  static const int64_t size = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  return size;
}

OsMapping MapOsFile(OsFile file, int64_t offset, size_t length) {
  void* bytes =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file.descriptor, offset);
  if (bytes == MAP_FAILED) return {};
  return {static_cast<uint8_t*>(bytes), offset, length};
}

void UnmapOsFile(OsMapping mapping) {
  if (mapping.bytes != nullptr) munmap(mapping.bytes, mapping.length);
}

// --- the guard -------------------------------------------------------------------------------

namespace {

sigjmp_buf store_fault;
volatile sig_atomic_t storing = 0;

// A fault outside the stores is none of the guard's business: it ends the process as it would
// have without the guard.
void OnBusFault(int signal_number) {
  if (storing != 0) {
    storing = 0;
    siglongjmp(store_fault, 1);
  }
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void InstallGuard() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action {};
  action.sa_handler = OnBusFault;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: the jump out leaves the signal unblocked, with no mask to save on every call.
  action.sa_flags = SA_NODEFER;
  sigaction(SIGBUS, &action, nullptr);
  installed = true;
}

// Zeros from `from` up, in increasing order, so that a fault leaves the bytes before it stored and
// none after (a memset may store its tail first). Volatile keeps the compiler from making it one.
void StoreZeroRun(uint8_t* from, size_t length) {
  volatile uint8_t* at = from;
  volatile uint8_t* const end = from + length;
  while (at < end && reinterpret_cast<uintptr_t>(at) % 8 != 0) *at++ = 0;
  for (; end - at >= 8; at += 8) *reinterpret_cast<volatile uint64_t*>(at) = 0;
  while (at < end) *at++ = 0;
}

// Stores zeros over every run of set bits; kept apart from the guard's sigsetjmp so that none of
// its variables lives across the jump.
void StoreRuns(uint8_t* base, const uint64_t* bits, size_t count) {
  for (size_t word = 0; word * 64 < count; ++word) {
    uint64_t ink = bits[word];
    if (count - word * 64 < 64) ink &= (uint64_t{1} << (count - word * 64)) - 1;
    while (ink != 0) {
      const auto first = static_cast<unsigned>(__builtin_ctzll(ink));
      const uint64_t from_first = ~(ink >> first);
      const unsigned run = from_first == 0 ? 64 - first
                                           : static_cast<unsigned>(__builtin_ctzll(from_first));
      StoreZeroRun(base + word * 64 + first, run);
      ink = run + first >= 64 ? 0 : ink & ~(((uint64_t{1} << run) - 1) << first);
    }
  }
}

}  // namespace

bool StoreZerosAt(OsMapping mapping, size_t at, const uint64_t* bits, size_t count) {
  InstallGuard();
  if (sigsetjmp(store_fault, 0) != 0) return false;
  storing = 1;
  StoreRuns(mapping.bytes + at, bits, count);
  storing = 0;
  return true;
}
