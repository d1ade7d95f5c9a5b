// Report lines: text items and number items on an emulated 80-column screen, or on redirected
// standard output. An item that does not fit the rest of the line starts a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t ConsoleWidth = 80;

// Decides once whether standard output is the screen and which encoding own texts take.
void StartConsole();

// Whether standard input, respectively standard output, is redirected (not a terminal).
bool IsInputRedirected();
bool IsOutputRedirected();

void ClearScreen();
void PutText(std::string_view text);
void PutNumber(int64_t value);
void EndLine();

// The name between double quotes.
std::string QuoteName(std::string_view name);

// Sign position (blank or minus), the digits, one blank.
std::string FormatNumberItem(int64_t value);

// The fit rule: whether an item of `length` characters after `used` ones needs a new line.
bool NeedsNewLine(size_t used, size_t length);

// Writes report bytes as they are, outside the fit rule; the line counts as ended afterwards
// only when the bytes end with a line end.
void WriteReportBytes(std::string_view bytes);

// A line on standard error, beside the report: the report's own bytes stay as they are.
void PutAside(std::string_view line);

// A warning line on standard error with the report's line end, its bytes as they are, as a report
// line's: a name in it stays as typed, and its own words are ASCII.
void PutWarning(std::string_view line);

inline constexpr std::string_view LineEnd = "\r\n";
