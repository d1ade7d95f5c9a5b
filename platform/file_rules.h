// What the POSIX and the Windows file layers share: the tool's own rules for names, and the
// copy by reading and writing. For the files of platform/ alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"

char LowerAscii(char c);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// The rules every system applies: FailureBadFileName for wildcards and control characters,
// FailureDeviceUnavailable for the tool's own device names followed by a colon, else 0.
uint8_t CheckToolFileName(std::string_view name);

// Copies `from` into `to` from `offset` on, block by block, where no faster copy works;
// `offset` ends at the number of bytes copied, a short write's bytes included.
uint8_t CopyOsFileByBlocks(OsFile from, OsFile to, int64_t& offset);
