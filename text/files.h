// The two file operations of quorvant-text. Both end the run with a message on failure.
#pragma once

#include <cstddef>
#include <string>

// Up to `count` bytes from the start of the file at `path`.
std::string ReadFileStart(const std::string& path, size_t count);

// Writes `bytes` to a new temporary file beside `path` and renames it to `path`, so that `path`
// holds either its old contents or all of `bytes`, never a part. The temporary file is removed
// when anything fails.
void ReplaceFile(const std::string& path, const std::string& bytes);
