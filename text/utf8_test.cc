/*
 * Runs DecodeUtf8 over two tables, one of well-formed strings with their exact code points and one
 * of malformed strings that must yield no value.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

TEST(DecodeUtf8, GivesCodePointsOfEveryLength) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<char32_t> want;
  };
  // Literals are split before a letter e because a hex escape takes in every hex digit after it,
  // so \x9Fe would be one escape.
  const Case cases[] = {
      {"empty", "", {}},
      {"German letters",
       "Gr\xC3\xB6\xC3\x9F"
       "e \xC3\x84\xC3\x9C",
       {U'G', U'r', 0xF6, 0xDF, U'e', U' ', 0xC4, 0xDC}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}},
      {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"smallest two-byte form", "\xC2\x80", {0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<char32_t>> got = DecodeUtf8(c.text);
    // Ends the test on failure, as *got must not be read when empty.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(c.want, *got);
  }
}

TEST(DecodeUtf8, RefusesMalformedText) {
  struct Case {
    const char* name;
    const char* text;
  };
  // F4 90 80 80 would give 0x110000, one past the limit; F0 8F BF BF would give 0xFFFF, which fits
  // in three bytes.
  const Case cases[] = {
      {"Latin-1 umlaut",
       "Gr\xF6\xDF"
       "e"},
      {"stray continuation byte", "a\x80"},
      {"sequence cut short at the end", "a\xC3"},
      {"lead byte followed by a letter", "\xC3("},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte form", "\xE0\x80\xAF"},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"byte FF", "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeUtf8(c.text).has_value());
  }
}
