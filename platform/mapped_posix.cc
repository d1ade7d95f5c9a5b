// POSIX shared mappings. In order: the window itself; the guard that turns a store the kernel
// cannot back (SIGBUS) into a result; the stores of zeros.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "platform/mapped.h"

int64_t OsPageSize() {
  static const int64_t size = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  return size;
}

OsMapping MapOsFile(OsFile file, int64_t offset, size_t length) {
  void* bytes = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file.descriptor, offset);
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

// Zeros over every set bit, in increasing order, so that a fault leaves the bytes before it
// stored and none after (a memset may store its tail first). A word of ink throughout goes in
// eight stores of eight bytes, kept in order and apart by the empty barriers; any other word a
// byte at a time. Kept apart from the guard's sigsetjmp, so none of its variables lives across
// the jump.
void StoreRuns(uint8_t* base, const uint64_t* bits, size_t count) {
  static constexpr uint64_t zero = 0;
  for (size_t word = 0; word * 64 < count; ++word) {
    uint64_t ink = bits[word];
    uint8_t* const at = base + word * 64;
    if (count - word * 64 < 64) {
      ink &= (uint64_t{1} << (count - word * 64)) - 1;
    } else if (ink == ~uint64_t{0}) {
      for (size_t eighth = 0; eighth < 64; eighth += 8) {
        std::memcpy(at + eighth, &zero, 8);
        asm volatile("" ::: "memory");
      }
      continue;
    }
    for (; ink != 0; ink &= ink - 1) at[__builtin_ctzll(ink)] = 0;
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
