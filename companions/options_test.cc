#include "companions/options.h"

#include <gtest/gtest.h>

namespace {

const OptionRule Rules[] = {{"--size"}, {"--font"}, {"--quiet", false}};

std::string Show(const CommandWords& words) {
  std::string shown;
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
      {"a lone minus is a name", {"-", "b"}, "[-] [b] "},
      {"nothing at all", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandWords words = ReadCommandWords(c.args, Rules);
    EXPECT_EQ(CommandRequest::Run, words.request) << words.mistake;
    EXPECT_EQ(c.want, Show(words));
  }
}

TEST(ReadCommandWords, HelpAndVersionDecideAtOnce) {
  struct Case {
    std::vector<std::string> args;
    CommandRequest want;
  };
  const Case cases[] = {
      {{"--help", "--colour"}, CommandRequest::Help},
      {{"a", "-h"}, CommandRequest::Help},
      {{"--version", "--size"}, CommandRequest::Version},
      {{"--colour", "--help"}, CommandRequest::Mistake},  // what comes first decides
      {{"--", "--help"}, CommandRequest::Run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(c.want, ReadCommandWords(c.args, Rules).request);
  }
}

TEST(ReadCommandWords, NamesWhatIsWrong) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      {"unknown option", {"--colour=red", "a"}, "unbekannte Option \"--colour\""},
      {"a text that looks like an option", {"-5", "a"}, "unbekannte Option \"-5\""},
      {"value missing at the end", {"a", "--size"}, "--size braucht einen Wert"},
      {"a value for a flag", {"--quiet=yes"}, "--quiet nimmt keinen Wert"},
      {"an option twice", {"--size", "1", "--size=2"}, "die Option --size ist doppelt angegeben"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandWords words = ReadCommandWords(c.args, Rules);
    EXPECT_EQ(CommandRequest::Mistake, words.request);
    EXPECT_EQ(c.want, words.mistake);
  }
}

TEST(ReadWholeNumber, TakesPlainDigitsWithinTheRange) {
  struct Case {
    const char* digits;
    int64_t lowest, highest;
    std::optional<int64_t> want;
  };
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
