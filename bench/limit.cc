// The physical limit of the tool's job, for bench/run: the picture copied into the output in the
// kernel (copy_file_range), over the old bytes when the output exists and cut to the picture's
// length, then both texts read. No report, no walk: what any program doing the job must spend.
//
// With --spans it also does what the walk cannot do without: for every text row, one positioned
// read and one positioned write of the output bytes that receive it (the row's whole width, as
// the bench's texts have ink from near their first to near their last pixel), the bytes written
// back as they were read. No ink is looked for or set, so this is the floor of a walk that reads
// and writes each receiving span once: what is left above it is the walk's own work.
//
//   bench-limit [--spans] PICTURE OUTPUT TOP BOTTOM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Width and height from a bitmap's header, read on a little-endian machine.
bool ReadSize(const char* name, int32_t& width, int32_t& height) {
  const int file = open(name, O_RDONLY | O_CLOEXEC);
  unsigned char header[26] = {};
  const bool got = file >= 0 && pread(file, header, sizeof header, 0) == sizeof header;
  if (file >= 0) close(file);
  std::memcpy(&width, header + 18, 4);
  std::memcpy(&height, header + 22, 4);
  return got;
}

int64_t Stride(int32_t width) { return (int64_t{width} + 3) / 4 * 4; }

int32_t HalfToEven(int32_t d) { return d / 2 % 2 == 0 || d % 2 == 0 ? d / 2 : d / 2 + 1; }

// One read and one write of each receiving span of a text placed at row `y` of the picture.
bool MoveSpans(int output, int32_t picture_width, const char* text_name, int32_t y) {
  constexpr int64_t PixelsAt = 1078;
  int32_t width = 0, height = 0;
  if (!ReadSize(text_name, width, height)) return false;
  const int64_t first =
      PixelsAt + int64_t{y} * Stride(picture_width) + HalfToEven(picture_width - width);
  std::vector<unsigned char> span(static_cast<size_t>(width));
  for (int32_t row = 0; row < height; ++row) {
    const off_t at = first + int64_t{row} * Stride(picture_width);
    if (pread(output, span.data(), span.size(), at) != static_cast<ssize_t>(span.size()) ||
        pwrite(output, span.data(), span.size(), at) != static_cast<ssize_t>(span.size()))
      return false;
  }
  return true;
}

bool MoveAllSpans(const char* picture, const char* output_name, const char* top,
                  const char* bottom) {
  int32_t width = 0, height = 0, top_width = 0, top_height = 0;
  if (!ReadSize(picture, width, height) || !ReadSize(top, top_width, top_height)) return false;
  const int output = open(output_name, O_RDWR | O_CLOEXEC);
  const bool moved = output >= 0 && MoveSpans(output, width, top, height - top_height - 1) &&
                     MoveSpans(output, width, bottom, 1);
  return moved && close(output) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool spans = argc == 6 && std::strcmp(argv[1], "--spans") == 0;
  if (argc != 5 && !spans) {
    std::fprintf(stderr, "usage: bench-limit [--spans] PICTURE OUTPUT TOP BOTTOM\n");
    return 2;
  }
  char** names = argv + (spans ? 2 : 1);
  if (!CopyInKernel(names[0], names[1]) || !ReadWhole(names[2]) || !ReadWhole(names[3])) return 1;
  return !spans || MoveAllSpans(names[0], names[1], names[2], names[3]) ? 0 : 1;
}
