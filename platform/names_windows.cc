/*
 * Converts names to UTF-16 and back in two Win32 calls each way, the first measuring the length,
 * the second filling a string of that size.
 */
#include "platform/names_windows.h"

#include <windows.h>

unsigned NameCodePage() {
  const UINT console = GetConsoleCP();
  return console != 0 ? console : GetOEMCP();
}

std::optional<std::wstring> WideFromNameBytes(std::string_view name) {
  // A zero length is an error to MultiByteToWideChar, so without this return an empty name would
  // come back as nullopt.
  if (name.empty()) return std::wstring();
  const int length = static_cast<int>(name.size());
  const int wide_length =
      MultiByteToWideChar(NameCodePage(), MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(NameCodePage(), MB_ERR_INVALID_CHARS, name.data(), length, wide.data(),
                      wide_length);
  return wide;
}

std::string NameBytesFromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int byte_length =
      WideCharToMultiByte(NameCodePage(), 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  // A failed conversion still gives text: one '?' for each UTF-16 unit, so three for L"abc".
  if (byte_length <= 0) return std::string(wide.size(), '?');
  std::string bytes(static_cast<size_t>(byte_length), '\0');
  WideCharToMultiByte(NameCodePage(), 0, wide.data(), length, bytes.data(), byte_length, nullptr,
                      nullptr);
  return bytes;
}
