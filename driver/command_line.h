// The banner and the three names of the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Names as typed, the ASCII letters upper-cased.
struct RunNames {
  std::string picture;
  std::string top;
  std::string bottom;  // the rest of the tail: may be empty, may hold inner blanks
};

void ShowBanner();

// The arguments joined by one blank each, as the tail a DOS program got.
std::string FormCommandTail(const std::vector<std::string>& arguments);

// Leading blanks skipped, cut at the first CR or NUL, a to z upper-cased.
std::string ReadCommandTail(std::string_view raw_tail);

// The same tail with the letters as typed, for finding the files as the user spelled them.
std::string ReadTypedCommandTail(std::string_view raw_tail);

// Splits at blanks only; a missing separator ends the run with failure 5.
RunNames SplitRunNames(std::string_view tail);

// Whether the one argument asks for the usage text (--help, -h or --version). A single name
// always ends with failure 5, so no run that could succeed is taken from the tool.
bool IsUsageRequest(int argc, char** argv);

// The short German usage text on standard output, in the console's encoding (driver/usage.cc).
void ShowUsage();
