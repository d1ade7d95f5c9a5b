// The file operations of the companion programs. Each ends the run with a German message naming
// the file (EndWithError) when it fails, so that callers read as the happy path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Up to `count` bytes from the start of the regular file at `path`.
std::string ReadFileStart(const std::string& path, size_t count);

// The whole of the regular file at `path`, refused when it is longer than `largest` bytes.
std::string ReadWholeFile(const std::string& path, int64_t largest);

// Writes `bytes` to a new temporary file beside `path` and renames it to `path`, so that `path`
// holds either its old contents or all of `bytes`, never a part. The temporary file is removed
// when anything fails.
void ReplaceFile(const std::string& path, std::string_view bytes);

// The German text for a system error number, for messages about a file.
std::string DescribeSystemError(int error);
