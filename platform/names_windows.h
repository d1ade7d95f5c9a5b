// Windows only: the code page in which the tool's names are bytes, and the conversions between
// those bytes and the wide names the Win32 calls take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The console's input code page, or the OEM code page when the process has no console: the
// bytes a user typed at that console, as a DOS program received them.
unsigned NameCodePage();

// The wide form of a name; nothing when its bytes are no text of that code page.
std::optional<std::wstring> WideFromNameBytes(std::string_view name);

// The bytes of a wide text in that code page; a character it cannot hold becomes '?'.
std::string NameBytesFromWide(std::wstring_view wide);
