/*
 * Checks the small text helpers under the report against literal expectations: number items, the
 * fit rule at column 80, the conversions between code page 437 and UTF-8, and the number derived
 * from a source folder. The table tests name each case through SCOPED_TRACE, so a failure tells
 * which row broke. The output encoding is a setting shared by the whole program, so the test that
 * switches it sets it back to code page 437 at its end.
 */
#include "console/report.h"

#include <gtest/gtest.h>

#include "console/encoding.h"
#include "console/endings.h"

TEST(FormatNumberItem, SignDigitsAndOneBlank) {
  struct Case {
    const char* name;
    int64_t value;
    const char* want;
  };
  const Case cases[] = {
      {"zero", 0, " 0 "},
      {"positive", 480, " 480 "},
      {"negative has no blank before its minus", -3, "-3 "},
      {"most negative 32-bit", INT32_MIN, "-2147483648 "},
      {"largest 32-bit", INT32_MAX, " 2147483647 "},
      {"beyond 32 bits", int64_t{4611686014132420609}, " 4611686014132420609 "},
      {"most negative 64-bit", INT64_MIN, "-9223372036854775808 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, FormatNumberItem(c.value));
  }
}

TEST(NeedsNewLine, FitsUpToColumnEighty) {
  struct Case {
    const char* name;
    size_t used;
    size_t length;
    bool want;
  };
  // A new line is needed once used plus length exceeds 80, provided the line has begun: 75 + 5 =
  // 80 still fits, 76 + 5 = 81 does not.
  const Case cases[] = {
      {"480 after 75 ends exactly at column 80", 75, 5, false},
      {"480 after 76 starts a new line", 76, 5, true},
      {"an item beginning a line never gets a line end before it", 0, 500, false},
      {"empty item on a full line", 80, 0, false},
      {"empty item on an over-long redirected line", 81, 0, true},
      {"one character on a full line", 80, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, NeedsNewLine(c.used, c.length));
  }
}

TEST(EncodeOwnText, CodePage437OrUtf8) {
  const std::string cp437 = "Unzul\x84ssig \x94\x81\x9A\xE1";
  ChooseUtf8Output(false);
  EXPECT_EQ(cp437, EncodeOwnText(cp437));
  // One byte is one character in code page 437, while the UTF-8 form below takes two bytes for
  // each umlaut and must still count the same.
  EXPECT_EQ(cp437.size(), CountCharacters(cp437));
  ChooseUtf8Output(true);
  EXPECT_EQ("Unzul\xC3\xA4ssig \xC3\xB6\xC3\xBC\xC3\x9C\xC3\x9F", EncodeOwnText(cp437));
  EXPECT_EQ(cp437.size(), CountCharacters(EncodeOwnText(cp437)));
  EXPECT_EQ("\xE2\x96\x91", Cp437ToUtf8(0xB0));
  EXPECT_EQ("\xC2\xA0", Cp437ToUtf8(0xFF));
  ChooseUtf8Output(false);
}

// The companions' UTF-8 texts go back to code page 437 through the same table: every byte comes
// back as itself, and what the code page lacks becomes '?' (the multiplication sign 'x').
TEST(Utf8ToCp437, InvertsTheTableAndMarksWhatItLacks) {
  // An int counter, because an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<unsigned char>(byte);
    EXPECT_EQ(std::string(1, static_cast<char>(c)), Utf8ToCp437(Cp437ToUtf8(c))) << byte;
  }
  // The literal is split after the escapes because the following e and b are hexadecimal digits
  // and would be read as part of them.
  EXPECT_EQ(
      "Gr\x94\xE1"
      "e 64 x 48, \x9A"
      "ber ? ?",
      Utf8ToCp437("Größe 64 × 48, Über € 😀"));
  EXPECT_EQ("", Utf8ToCp437(""));
}

TEST(SubsystemOf, FolderOfTheSourceFile) {
  struct Case {
    const char* file;
    uint16_t want;
  };
  // The number follows the folder directly above the file, with or without a path before it; other
  // folders and a bare file name give 0.
  const Case cases[] = {{"/src/driver/run.cc", 1},    {"/src/bitmap/files.cc", 2},
                        {"stamp/transfer.cc", 3},     {"/x/output/copy.cc", 4},
                        {"/x/console/report.cc", 5},  {"/x/platform/files_posix.cc", 6},
                        {"/x/elsewhere/thing.cc", 0}, {"main.cc", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.want, SubsystemOf(c.file));
  }
}
