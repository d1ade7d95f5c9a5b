#include "console/report.h"

#include <cstdio>

#include "console/encoding.h"
#include "console/endings.h"
#include "platform/terminal.h"

namespace {

struct Console {
  bool input_redirected = true;
  bool output_redirected = true;
  size_t used = 0;         // characters on the current row (screen) or since the line end
  bool line_open = false;  // an item of the current report line has been written
};

Console console;

// A report line is written whole: a user break is acted on only before a line begins.
void BeginItem() {
  if (!console.line_open) {
    CheckUserBreak();
    console.line_open = true;
  }
}

void NewLine() {
  WriteStandardOutput(LineEnd);
  console.used = 0;
}

void WriteItem(std::string_view item) {
  BeginItem();
  if (NeedsNewLine(console.used, CountCharacters(item))) NewLine();
  if (console.output_redirected) {
    WriteStandardOutput(item);
    console.used += CountCharacters(item);
    return;
  }
  // The screen is 80 columns whatever the terminal's width: a character that would go past
  // column 80 starts the next row.
  std::string out;
  for (size_t at = 0; at < item.size();) {
    const size_t length = CharacterLength(item, at);
    if (console.used == ConsoleWidth) {
      out += LineEnd;
      console.used = 0;
    }
    out.append(item.substr(at, length));
    ++console.used;
    at += length;
  }
  WriteStandardOutput(out);
}

}  // namespace

void StartConsole() {
  console.input_redirected = !IsStandardInputTerminal();
  console.output_redirected = !IsStandardOutputTerminal();
  ChooseUtf8Output(IsLocaleUtf8());
}

bool IsInputRedirected() { return console.input_redirected; }
bool IsOutputRedirected() { return console.output_redirected; }

void ClearScreen() { ClearTerminalDisplay(); }

void PutText(std::string_view text) { WriteItem(text); }

void PutNumber(int64_t value) { WriteItem(FormatNumberItem(value)); }

void EndLine() {
  BeginItem();
  NewLine();
  console.line_open = false;
}

std::string QuoteName(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  quoted += name;
  quoted += '"';
  return quoted;
}

std::string FormatNumberItem(int64_t value) {
  // The magnitude as unsigned, so that the most negative value needs no special case.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::string item(1, value < 0 ? '-' : ' ');
  item += digits;
  item += ' ';
  return item;
}

bool NeedsNewLine(size_t used, size_t length) { return used > 0 && used + length > ConsoleWidth; }

void WriteReportBytes(std::string_view bytes) {
  WriteStandardOutput(bytes);
  if (bytes.ends_with(LineEnd)) {
    console.used = 0;
    console.line_open = false;
  }
}

void PutWarning(std::string_view line) {
  WriteStandardError(std::string(line) + std::string(LineEnd));
}

void PutAside(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}
