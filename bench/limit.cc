// The physical limit of the tool's job, for bench/run: the picture copied into the output in the
// kernel (copy_file_range), over the old bytes when the output exists and cut to the picture's
// length, then both texts read. No report, no walk: what any program doing the job must spend.
//
//   bench-limit PICTURE OUTPUT TOP BOTTOM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

bool CopyInKernel(const char* from_name, const char* to_name) {
  const int from = open(from_name, O_RDONLY | O_CLOEXEC);
  const int to = open(to_name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  struct stat status {};
  if (from < 0 || to < 0 || fstat(from, &status) != 0) return false;
  off_t in = 0, out = 0;
  while (in < status.st_size) {
    const ssize_t moved =
        copy_file_range(from, &in, to, &out, static_cast<size_t>(status.st_size - in), 0);
    if (moved <= 0) return false;
  }
  const bool cut = ftruncate(to, status.st_size) == 0;
  return close(from) == 0 && close(to) == 0 && cut;
}

bool ReadWhole(const char* name) {
  const int file = open(name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  static std::vector<char> buffer(1 << 16);
  ssize_t got = 0;
  while ((got = read(file, buffer.data(), buffer.size())) > 0) {
  }
  return close(file) == 0 && got == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench-limit PICTURE OUTPUT TOP BOTTOM\n");
    return 2;
  }
  return CopyInKernel(argv[1], argv[2]) && ReadWhole(argv[3]) && ReadWhole(argv[4]) ? 0 : 1;
}
