/*
 * Forms the command tail from the program arguments, cleans it and splits it at blanks into the
 * three file names, and also prints the banner. The tail exists in two spellings, as typed and
 * upper-cased, which are cut by the same code and so split at the same places. A tail without two
 * separators ends the run during the split.
 */
#include "driver/command_line.h"

#include "console/endings.h"
#include "console/report.h"
#include "platform/failure_numbers.h"

namespace {

// A text of blanks alone has no first other character and gives an empty view, as an empty text
// does.
std::string_view DropLeadingBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view DropTrailingBlanks(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

}  // namespace

void ShowBanner() {
  ClearScreen();
  PutText("Quorvant - Texte in BMP einfuegen.");
  EndLine();
  PutText("von den Quorvant-Autoren, Version 1.00 vom 26.09.2004");
  EndLine();
  PutText("Siehe auch https://quorvant.example.org/");
  EndLine();
  EndLine();
}

std::string FormCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments[i];
  }
  return tail;
}

std::string ReadTypedCommandTail(std::string_view raw_tail) {
  std::string_view tail = DropLeadingBlanks(raw_tail);
  // A mark that is absent gives npos, the largest value, so the minimum picks the earlier mark
  // present, and with neither the whole tail stays.
  return std::string(tail.substr(0, std::min(tail.find('\r'), tail.find('\0'))));
}

std::string ReadCommandTail(std::string_view raw_tail) {
  std::string normalised = ReadTypedCommandTail(raw_tail);
  for (char& c : normalised) {
    // Only a to z move, by 0x20 (0x61 becomes 0x41); umlauts and other bytes outside ASCII keep
    // their value.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return normalised;
}

// For example "a.bmp  b.bmp c d.bmp " gives "a.bmp", "b.bmp" and "c d.bmp": only the last name can
// hold blanks.
RunNames SplitRunNames(std::string_view tail) {
  RunNames names;
  tail = DropLeadingBlanks(tail);
  size_t blank = tail.find(' ');
  if (blank == std::string_view::npos) EndWithFailure(FailureIllegalFunctionCall);
  names.picture = tail.substr(0, blank);
  std::string_view rest = DropLeadingBlanks(tail.substr(blank + 1));
  blank = rest.find(' ');
  // "a b" ends here, while "a b " passes with an empty bottom name.
  if (blank == std::string_view::npos) EndWithFailure(FailureIllegalFunctionCall);
  names.top = rest.substr(0, blank);
  names.bottom = DropTrailingBlanks(DropLeadingBlanks(rest.substr(blank + 1)));
  return names;
}
