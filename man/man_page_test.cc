// The manual pages against the tool itself: the catalogue of failures is documented entry by
// entry with its exact text, and the pages format cleanly. Text drawn from the tool, not copied.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/encoding.h"
#include "console/failures.h"

namespace {

struct Formatted {
  std::string text;      // standard output, blanks and line ends collapsed to one blank
  std::string warnings;  // standard error
};

// Formats a page as plain UTF-8 text on one very long line length, so that no entry is broken
// across lines; warnings are asked for in full.
Formatted FormatPage(const std::string& page) {
  const std::string errors = testing::TempDir() + "man_page_warnings.txt";
  const std::string command = std::string(GROFF_PATH) + " -man -Tutf8 -ww -rLL=2000n -P-cbou " +
                              MAN_DIR + "/" + page + " 2>" + errors;
  Formatted formatted;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return formatted;
  bool blank = false;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == ' ' || c == '\n' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !formatted.text.empty()) formatted.text += ' ';
    blank = false;
    formatted.text += static_cast<char>(c);
  }
  pclose(pipe);
  if (FILE* file = std::fopen(errors.c_str(), "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) formatted.warnings += static_cast<char>(c);
    std::fclose(file);
  }
  return formatted;
}

std::string Utf8Of(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437) utf8 += Cp437ToUtf8(static_cast<unsigned char>(c));
  return utf8;
}

const char* const Pages[] = {"quorvant.1",         "en/quorvant.1",      "quorvant-text.1",
                             "en/quorvant-text.1", "quorvant-picture.1", "en/quorvant-picture.1",
                             "quorvant-card.1",    "en/quorvant-card.1"};

}  // namespace

TEST(ManPage, FormatsWithoutWarnings) {
  for (const char* page : Pages) {
    SCOPED_TRACE(page);
    const Formatted formatted = FormatPage(page);
    EXPECT_EQ("", formatted.warnings);
    EXPECT_NE(std::string::npos, formatted.text.find("NAME")) << "nothing formatted";
  }
}

TEST(ManPage, ListsEveryFailureWithItsText) {
  const std::string fallback(FailureText(0));
  for (const char* page : {"quorvant.1", "en/quorvant.1"}) {
    SCOPED_TRACE(page);
    const std::string text = FormatPage(page).text;
    for (int number = 1; number <= 255; ++number) {
      const std::string_view failure = FailureText(static_cast<uint8_t>(number));
      if (failure == fallback) continue;
      // "N Text -" as the list of failure numbers shows an entry, with its en dash.
      const std::string entry = std::to_string(number) + " " + Utf8Of(failure) + " \u2013";
      EXPECT_NE(std::string::npos, text.find(entry)) << "missing: " << entry;
    }
    EXPECT_NE(std::string::npos, text.find(fallback)) << "missing the text for unknown numbers";
  }
}
