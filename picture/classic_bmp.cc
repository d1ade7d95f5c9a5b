/*
 * Turns an indexed picture into the bytes of an 8-bit BMP and moves whole files between memory and
 * disk. The encoder works purely in memory, and its result can go straight to the writer, which
 * puts a finished file in place under the wanted name. Writer and reader report failure as German
 * text instead of throwing, and an empty text means success.
 */
#include "picture/classic_bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Lowest byte first, whatever the machine's own order: 1078 in four bytes becomes 0x36 0x04 0x00
// 0x00. With two bytes the upper half of the value is dropped.
void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads errno, so it has to run before another system call can change it.
std::string DescribeErrno(const std::string& what, const std::string& path) {
  return what + " \"" + path + "\": " + std::strerror(errno);
}

}  // namespace

std::vector<uint8_t> EncodeClassicBmp(const IndexedPicture& picture) {
  // File header, info header and 256 palette entries of four bytes: 1078. The palette loop must
  // write exactly 256 entries, or the pixels do not start where the header says.
  constexpr uint32_t PixelDataOffset = 14 + 40 + 256 * 4;
  const auto width = static_cast<uint32_t>(picture.width);
  const auto height = static_cast<uint32_t>(picture.height);
  // Rows are padded to a multiple of four bytes: a width of 5 gives 8, a width of 8 stays 8.
  const uint32_t stride = (width + 3) / 4 * 4;
  const uint32_t data_size = stride * height;
  std::vector<uint8_t> out;
  out.reserve(PixelDataOffset + data_size);
  out.push_back('B');
  out.push_back('M');
  PutLittleEndian(out, PixelDataOffset + data_size, 4);
  PutLittleEndian(out, 0, 4);  // both reserved fields
  PutLittleEndian(out, PixelDataOffset, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, width, 4);
  PutLittleEndian(out, height, 4);  // positive: rows bottom-up
  PutLittleEndian(out, 1, 2);       // planes
  PutLittleEndian(out, 8, 2);       // bits per pixel
  PutLittleEndian(out, 0, 4);       // no compression
  PutLittleEndian(out, data_size, 4);
  PutLittleEndian(out, 2835, 4);  // 72 dots per inch, in pixels per metre
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 256, 4);  // palette entries
  PutLittleEndian(out, 0, 4);    // all of them important
  for (const Rgb& colour : picture.palette) {
    out.push_back(colour.blue);
    out.push_back(colour.green);
    out.push_back(colour.red);
    out.push_back(0);
  }
  // The test comes before the decrement, so a height of 3 visits rows 2, 1, 0 and the unsigned
  // counter ends the loop without using a wrapped value.
  for (uint32_t row = height; row-- > 0;) {
    const uint8_t* first = &picture.indices[static_cast<size_t>(row) * width];
    out.insert(out.end(), first, first + width);
    out.insert(out.end(), stride - width, 0);
  }
  return out;
}

// The temporary file lies in the target's own directory because rename cannot cross file systems.
// Until the rename, an existing file under the path stays untouched.
std::string WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = directory + "." + name + ".XXXXXX";
  const int file = mkstemp(temporary.data());
  if (file < 0)
    return DescribeErrno("kann keine Datei anlegen in", directory.empty() ? "." : directory);
  std::string error;
  size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from what is done.
  while (done < bytes.size() && error.empty()) {
    const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) error = DescribeErrno("kann nicht schreiben", temporary);
    if (wrote >= 0) done += static_cast<size_t>(wrote);
  }
  // mkstemp makes the file private; give it the mode a plain new file would get.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old one is put back at once. A mask of 022
  // gives the file mode 0644.
  umask(mask);
  if (error.empty() && fchmod(file, 0666 & ~mask) != 0)
    error = DescribeErrno("kann die Rechte nicht setzen", temporary);
  if (error.empty() && fsync(file) != 0) error = DescribeErrno("kann nicht schreiben", temporary);
  // Closes after a failure too, but keeps the first error.
  if (close(file) != 0 && error.empty()) error = DescribeErrno("kann nicht schreiben", temporary);
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) {
    error = DescribeErrno("kann nicht umbenennen zu", path);
  }
  if (!error.empty()) unlink(temporary.c_str());
  return error;
}

// The limit itself is still allowed. The error must come in empty, since any text left in it
// clears the bytes at the end.
std::vector<uint8_t> ReadWholeFile(const std::string& path, int64_t largest, std::string& error) {
  std::vector<uint8_t> bytes;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    error = DescribeErrno("kann nicht öffnen", path);
    return bytes;
  }
  struct stat status {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read.
  if (fstat(file, &status) != 0) {
    error = DescribeErrno("kann nicht lesen", path);
  } else if (!S_ISREG(status.st_mode)) {
    error = "\"" + path + "\" ist keine gewöhnliche Datei";
  } else if (status.st_size > largest) {
    error = "\"" + path + "\" ist zu groß (" + std::to_string(status.st_size) +
            " Byte, höchstens " + std::to_string(largest) + ")";
  } else {
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = read(file, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = DescribeErrno("kann nicht lesen", path);
        break;
      }
      if (got == 0) break;  // the file shrank while it was read
      done += static_cast<size_t>(got);
    }
    // Cuts off the zeros that a shortened file left unfilled.
    bytes.resize(done);
  }
  close(file);
  if (!error.empty()) bytes.clear();
  return bytes;
}
