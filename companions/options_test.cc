/*
 * Checks the argument reader and the number parser with tables of inputs and wanted results. Read
 * joins the fixed Rules, the wording in Word and the taker Take into one call, and the tests vary
 * only the arguments and the two grammar switches. What was read is flattened to text by Show, and
 * a mistake is recognised by the text that Word or Take made for it.
 */
#include "companions/options.h"

#include <gtest/gtest.h>

namespace {

const OptionRule Rules[] = {{"--size"}, {"--font"}, {"--quiet", false}};

// Says which mistake, and for what, so that the tables see what the reader found.
std::string Word(WordMistake what, const std::string& name, const std::string& argument) {
  // Indexed by the enumerator's value, so the order must stay that of WordMistake.
  const char* kinds[] = {"unknown", "missing", "flag", "twice"};
  return std::string(kinds[static_cast<int>(what)]) + " " + name + " in " + argument;
}

// The taker refuses a size of 0, as a program refuses a value it cannot use.
std::string Take(const GivenOption& option) {
  // Compares the text, not the number: "0" is refused, while "00" would be taken. An empty result
  // means the option is accepted.
  return option.name == "--size" && option.value == "0" ? "bad size" : "";
}

CommandWords Read(const std::vector<std::string>& args, bool short_help = true,
                  bool each_once = true) {
  // The braces fill OptionGrammar by position, so a change in the order of its members must be
  // followed here.
  return ReadCommandWords(args, {Rules, short_help, each_once, Word}, Take);
}

std::string Show(const CommandWords& words) {
  std::string shown;
  // Options come first and names after them, so their order relative to each other is lost: "a
  // --size=12 b" shows as "--size=12 [a] [b] ". Each item ends in a blank, as the wanted texts do.
  // A flag looks like an option with an empty value.
  for (const GivenOption& option : words.options) shown += option.name + "=" + option.value + " ";
  for (const std::string& name : words.names) shown += "[" + name + "] ";
  return shown;
}

TEST(ReadCommandWords, ReadsOptionsFlagsAndNames) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      {"value as the next argument", {"--size", "12", "a", "b.bmp"}, "--size=12 [a] [b.bmp] "},
      {"value after an equals sign", {"a", "--size=12", "b"}, "--size=12 [a] [b] "},
      {"an empty value after the sign", {"--font=", "a"}, "--font= [a] "},
      {"a value may begin with a minus", {"--font", "-x", "a"}, "--font=-x [a] "},
      {"a flag", {"--quiet", "a"}, "--quiet= [a] "},
      {"-- ends the options", {"--", "--size", "-5"}, "[--size] [-5] "},
      {"a lone minus and an empty word are names", {"-", ""}, "[-] [] "},
      {"nothing at all", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandWords words = Read(c.args);
    EXPECT_EQ(CommandRequest::Run, words.request) << words.mistake;
    EXPECT_EQ(c.want, Show(words));
  }
  // With each_once off, both values are kept in the order given; the later one does not replace
  // the earlier.
  const CommandWords repeated = Read({"--size", "1", "--size=2"}, true, false);
  EXPECT_EQ(CommandRequest::Run, repeated.request) << repeated.mistake;
  EXPECT_EQ("--size=1 --size=2 ", Show(repeated));
}

TEST(ReadCommandWords, TheFirstRequestOrMistakeDecides) {
  struct Case {
    std::vector<std::string> args;
    bool short_help;
    CommandRequest want;
    const char* want_mistake;
  };
  // Several rows put a second decisive word behind the first to show that it is not reached:
  // "--colour" after "--help" goes unnoticed, and the refused size 0 wins over a later "--help".
  // With short_help off, "-h" is looked up like any option and is unknown. "-5" is no name unless
  // "--" stands before it.
  const Case cases[] = {
      {{"--help", "--colour"}, true, CommandRequest::Help, ""},
      {{"a", "-h"}, true, CommandRequest::Help, ""},
      {{"a", "-h"}, false, CommandRequest::Mistake, "unknown -h in -h"},
      {{"--version", "--size"}, true, CommandRequest::Version, ""},
      {{"--", "--help"}, true, CommandRequest::Run, ""},
      {{"--help=1"}, true, CommandRequest::Mistake, "unknown --help in --help=1"},
      {{"--colour=red", "--help"},
       true,
       CommandRequest::Mistake,
       "unknown --colour in --colour=red"},
      {{"-5", "a"}, true, CommandRequest::Mistake, "unknown -5 in -5"},
      {{"a", "--size"}, true, CommandRequest::Mistake, "missing --size in --size"},
      {{"--quiet=yes"}, true, CommandRequest::Mistake, "flag --quiet in --quiet=yes"},
      {{"--size", "1", "--size=2"}, true, CommandRequest::Mistake, "twice --size in --size=2"},
      {{"--size", "0", "--help"}, true, CommandRequest::Mistake, "bad size"},
  };
  for (const Case& c : cases) {
    // Uses the first argument as the label, so a row must have at least one.
    SCOPED_TRACE(c.args.front());
    const CommandWords words = Read(c.args, c.short_help);
    EXPECT_EQ(c.want, words.request);
    EXPECT_EQ(c.want_mistake, words.mistake);
  }
}

TEST(ReadWholeNumber, TakesPlainDigitsWithinTheRange) {
  struct Case {
    const char* digits;
    int64_t lowest, highest;
    std::optional<int64_t> want;
  };
  // The rows sit on the edges of the range. 2147483648 is refused at its last digit, because
  // 214748364 is above (2147483647 - 8) / 10 = 214748363. The long row of nines is refused at the
  // nineteenth digit, before the value could overflow int64_t. Leading zeros are allowed and do
  // not change the value.
  const Case cases[] = {
      {"1", 1, 2000, 1},
      {"2000", 1, 2000, 2000},
      {"0012", 1, 2000, 12},
      {"2001", 1, 2000, std::nullopt},
      {"0", 1, 2000, std::nullopt},
      {"", 1, 2000, std::nullopt},
      {"+12", 1, 2000, std::nullopt},
      {"-1", 0, 2000, std::nullopt},
      {"12px", 1, 2000, std::nullopt},
      {" 12", 1, 2000, std::nullopt},
      {"2147483647", 1, INT32_MAX, INT32_MAX},
      {"2147483648", 1, INT32_MAX, std::nullopt},
      {"99999999999999999999999", 1, INT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(c.want, ReadWholeNumber(c.digits, c.lowest, c.highest));
  }
}

}  // namespace
