/*
 * Compares names ignoring ASCII case, screens them against the tool's own rules, and copies open
 * files in blocks. The screening uses that comparison for device names and works on the text
 * alone, without touching the file system.
 */
#include "platform/file_rules.h"

#include <vector>

#include "platform/failure_numbers.h"

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

uint8_t CheckToolFileName(std::string_view name) {
  for (char c : name) {
    // Plain char may be signed, so without the cast a UTF-8 byte such as 0xC3 would count as below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '*' || c == '?' || byte < 0x20 || byte == 0x7F) return FailureBadFileName;
  }
  static constexpr std::string_view Devices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  // `com1:x` is refused, while `COM1` without a colon passes.
  if (name.size() >= 5 && name[4] == ':') {
    for (std::string_view device : Devices) {
      if (EqualIgnoringAsciiCase(name.substr(0, 4), device)) return FailureDeviceUnavailable;
    }
  }
  return 0;
}

uint8_t CopyOsFileByBlocks(OsFile from, OsFile to, int64_t& offset) {
  std::vector<uint8_t> block(size_t{1} << 20);
  for (;;) {
    OsTransferResult got = ReadOsFile(from, offset, block.data(), block.size());
    if (got.failure != 0) return got.failure;
    // A count of zero without a failure is the end of the source.
    if (got.count == 0) return 0;
    OsTransferResult put = WriteOsFile(to, offset, block.data(), got.count);
    if (put.failure != 0) {
      offset += static_cast<int64_t>(put.count);  // a short write's bytes are the copy's too
      return put.failure;
    }
    offset += static_cast<int64_t>(got.count);
  }
}
