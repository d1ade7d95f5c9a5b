// The console as the operating system offers it: standard output, the controlling terminal and
// the keyboard. Nothing here knows the tool's texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool IsStandardInputTerminal();
bool IsStandardOutputTerminal();

// Whether the locale's character set is UTF-8.
bool IsLocaleUtf8();

// The arguments after the program's name, as bytes of the character set names are typed in.
std::vector<std::string> ReadProgramArguments(int argc, char** argv);

// Writes all bytes to standard output; a failure is remembered, not reported.
void WriteStandardOutput(std::string_view bytes);
bool HasStandardOutputFailed();

// Writes all bytes to standard error, as they are; a failure there is nobody's to report.
void WriteStandardError(std::string_view bytes);

// Blanks the controlling terminal's display and homes its cursor; nothing without one.
void ClearTerminalDisplay();

// Drops what was typed ahead on a terminal standard input.
void DiscardTypedAhead();

// Pauses briefly, drops what was typed ahead, then waits for one key without echo; ends early
// when the terminal cannot be read.
void WaitForKeyPress();
