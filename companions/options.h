// The command line mechanics the companion programs share: options as "--name value" or
// "--name=value", flags without a value, "--" before names that begin with a minus sign, the
// help and version requests, and whole numbers with a range. What an option means, and how a
// mistake is worded, is each program's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OptionRule {
  std::string_view name;  // with its dashes, "--size"
  bool takes_value = true;
};

struct GivenOption {
  std::string name;
  std::string value;  // empty for a flag
};

// The mistakes in the words themselves, before any value is looked at.
enum class WordMistake { UnknownOption, MissingValue, ValueForFlag, GivenTwice };

struct OptionGrammar {
  std::span<const OptionRule> rules;
  bool short_help = true;  // -h asks for help as --help does
  bool each_once = true;   // an option given twice is a mistake; otherwise each is taken
  // The program's words for a mistake: the option's name (before any "="), the whole argument.
  std::function<std::string(WordMistake, const std::string& name, const std::string& argument)>
      word;
};

enum class CommandRequest { Run, Help, Version, Mistake };

struct CommandWords {
  CommandRequest request = CommandRequest::Mistake;
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> names;    // every argument that is not an option
  std::string mistake;               // what is wrong, for CommandRequest::Mistake
};

// Takes one option as soon as it is read, so that a bad value ends the reading where it stands;
// returns the mistake in the value, or "".
using OptionTaker = std::function<std::string(const GivenOption&)>;

// Reads the arguments after the program name. The first help or version request decides at once,
// whatever follows it; so does the first mistake, in the words or in a value. "-" alone is a name.
CommandWords ReadCommandWords(const std::vector<std::string>& args, const OptionGrammar& grammar,
                              const OptionTaker& take);

// Plain decimal digits within [lowest, highest]; nothing for a sign, a blank, a suffix or a
// value out of range, however many digits it has.
std::optional<int64_t> ReadWholeNumber(std::string_view digits, int64_t lowest, int64_t highest);
