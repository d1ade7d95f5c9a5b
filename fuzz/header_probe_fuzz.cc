// The header pre-read, the presence check and the header probe on a file holding any bytes.
// Each input replaces the file's contents, so state that the file layer keeps between opens is
// tested too. The probe must give the little-endian words at positions 19 and 23, with zeros for
// bytes beyond the end, must leave the file as it was and must close every channel it took.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bitmap/files.h"
#include "bitmap/header.h"
#include "bitmap/presence.h"
#include "check.h"

namespace {

std::string probe_path;

int32_t ModelWord(const uint8_t* data, size_t size, size_t offset) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t byte = offset + i < size ? data[offset + i] : 0;
    word |= byte << (8 * i);
  }
  return static_cast<int32_t>(word);
}

void ReplaceContents(const uint8_t* data, size_t size) {
  const int descriptor = open(probe_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RequireThat(descriptor >= 0, "cannot write the probe file");
  for (size_t done = 0; done < size;) {
    const ssize_t put = write(descriptor, data + done, size - done);
    RequireThat(put > 0, "cannot write the probe file");
    done += static_cast<size_t>(put);
  }
  close(descriptor);
}

std::string ReadContents() {
  std::string bytes;
  const int descriptor = open(probe_path.c_str(), O_RDONLY | O_CLOEXEC);
  RequireThat(descriptor >= 0, "the probe file has gone");
  char buffer[4096];
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(descriptor);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string directory = "/tmp/quorvant-probe-XXXXXX";
  RequireThat(mkdtemp(directory.data()) != nullptr, "mkdtemp");
  probe_path = directory + "/PROBE.BMP";
  static std::string made = directory;
  std::atexit([] {
    unlink(probe_path.c_str());
    rmdir(made.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReplaceContents(data, size);
  PreReadHeader(probe_path);
  if (size > 0) CheckPresence(probe_path, "Die Bilddatei ");  // an empty file ends the run
  const BitmapSize got = ReadBitmapSize(probe_path);
  const BitmapSize again = ReadBitmapSize(probe_path);

  const std::string detail = ShowBytes(std::string(reinterpret_cast<const char*>(data), size)) +
                             " gave width " + std::to_string(got.width) + ", height " +
                             std::to_string(got.height);
  RequireThat(got.width == ModelWord(data, size, 18), "width from positions 19 to 22", detail);
  RequireThat(got.height == ModelWord(data, size, 22), "height from positions 23 to 26", detail);
  RequireThat(again.width == got.width && again.height == got.height, "a second probe differs",
              detail);
  RequireThat(FreeChannel() == 1, "a channel was left open", detail);
  RequireThat(ReadContents() == std::string(reinterpret_cast<const char*>(data), size),
              "the probed file was changed", detail);
  return 0;
}
