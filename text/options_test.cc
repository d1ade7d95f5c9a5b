/*
 * Checks ParseCommandLine from the outside, by passing argument lists and looking at the command
 * kind, the options and the message that come back. The first tests cover accepted command lines,
 * their defaults, help and version; the last runs a table of faulty ones. No font or picture is
 * opened, so the file names in the arguments need not exist.
 */
#include "text/options.h"

#include <gtest/gtest.h>

TEST(ParseCommandLine, ReadsOptionsInEitherForm) {
  // The text is split after \x9F because a hex escape swallows every hex digit that follows, and
  // "e" is one.
  const ParsedCommand parsed =
      ParseCommandLine({"--font", "DejaVu Sans:bold", "--size=40", "--margin", "3", "--width=300",
                        "Gr\xC3\xB6\xC3\x9F"
                        "e",
                        "oben.bmp"});
  // An ASSERT, since the options mean nothing after a mistake; the parser's message is printed to
  // show why.
  ASSERT_EQ(CommandKind::Render, parsed.kind) << parsed.mistake;
  const TextOptions& got = parsed.options;
  EXPECT_EQ("DejaVu Sans:bold", got.font_pattern);
  EXPECT_EQ(std::optional<int32_t>(40), got.size);
  EXPECT_EQ(3, got.margin);
  EXPECT_EQ(std::optional<int32_t>(300), got.width);
  EXPECT_EQ(
      "Gr\xC3\xB6\xC3\x9F"
      "e",
      got.text);
  EXPECT_EQ("oben.bmp", got.output);
}

TEST(ParseCommandLine, DefaultsAndTheEndOfOptions) {
  // Without the "--", the minus sign would make "-5 Grad" an option; the table below has that case
  // with "-5".
  const ParsedCommand parsed = ParseCommandLine({"--fit", "bild.bmp", "--", "-5 Grad", "u.bmp"});
  ASSERT_EQ(CommandKind::Render, parsed.kind) << parsed.mistake;
  EXPECT_EQ("-5 Grad", parsed.options.text);
  EXPECT_EQ("bild.bmp", parsed.options.fit_picture);
  EXPECT_EQ("sans-serif", parsed.options.font_pattern);
  EXPECT_EQ(DefaultMargin, parsed.options.margin);
  // The parser leaves an absent size empty and does not fill in DefaultTextSize, so a size that
  // was asked for can be told from none.
  EXPECT_FALSE(parsed.options.size.has_value());
  EXPECT_FALSE(parsed.options.width.has_value());
}

TEST(ParseCommandLine, HelpAndVersionWinOverEverythingAfterThem) {
  // "--colour" would be a mistake by itself, so this shows that reading it after --help does no
  // harm.
  EXPECT_EQ(CommandKind::Help, ParseCommandLine({"--help", "--colour"}).kind);
  EXPECT_EQ(CommandKind::Help, ParseCommandLine({"-h"}).kind);
  EXPECT_EQ(CommandKind::Version, ParseCommandLine({"--version", "x"}).kind);
}

TEST(ParseCommandLine, NamesWhatIsWrong) {
  struct Case {
    // Shown by SCOPED_TRACE when a check fails, to tell which row it was.
    const char* name;
    std::vector<std::string> args;
    // Only a fragment of the message, so the rest of its wording can change without touching the
    // table.
    const char* want_in_mistake;
  };
  const Case cases[] = {
      {"unknown option", {"--colour", "red", "a", "b.bmp"}, "unbekannte Option --colour"},
      {"value missing at the end", {"a", "b.bmp", "--size"}, "--size fehlt"},
      {"size zero", {"--size", "0", "a", "b.bmp"}, "--size braucht"},
      {"size above the largest", {"--size", "2001", "a", "b.bmp"}, "--size braucht"},
      {"size with a sign", {"--size", "+12", "a", "b.bmp"}, "--size braucht"},
      {"size with a unit", {"--size", "12px", "a", "b.bmp"}, "--size braucht"},
      {"margin zero would make the first pixel ink",
       {"--margin=0", "a", "b.bmp"},
       "--margin braucht"},
      {"width empty", {"--width=", "a", "b.bmp"}, "--width braucht"},
      {"option twice", {"--size", "9", "--size", "10", "a", "b.bmp"}, "doppelt"},
      {"font and font file",
       {"--font", "Sans", "--font-file", "f.ttf", "a", "b.bmp"},
       "schließen einander aus"},
      {"fit and width", {"--fit", "p.bmp", "--width", "90", "a", "b.bmp"}, "schließt --width"},
      {"empty font pattern", {"--font=", "a", "b.bmp"}, "leer"},
      {"output missing", {"a"}, "gegeben ist nur ein Name"},
      {"one name too many", {"a", "b.bmp", "c"}, "gegeben sind 3 Namen"},
      {"text that looks like an option", {"-5", "b.bmp"}, "unbekannte Option -5"},
      {"empty text", {"", "b.bmp"}, "TEXT ist leer"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after one has failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedCommand parsed = ParseCommandLine(c.args);
    EXPECT_EQ(CommandKind::Mistake, parsed.kind);
    EXPECT_NE(std::string::npos, parsed.mistake.find(c.want_in_mistake)) << parsed.mistake;
  }
}
