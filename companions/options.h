// The command line mechanics the companion programs share: options as "--name value" or
// "--name=value", flags without a value, "--" before names that begin with a minus sign, -h and
// --help, --version, and whole numbers with a range. What an option means is each program's own.
#pragma once

#include <cstdint>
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

enum class CommandRequest { Run, Help, Version, Mistake };

struct CommandWords {
  CommandRequest request = CommandRequest::Mistake;
  std::vector<GivenOption> options;  // in the order given, each name once
  std::vector<std::string> names;    // every argument that is not an option
  std::string mistake;               // what is wrong, for CommandRequest::Mistake
};

// Reads the arguments after the program name against `rules`. The first of -h, --help and
// --version decides at once, whatever follows it; an unknown option, a missing value, a value
// given to a flag and an option given twice are mistakes. "-" alone is a name.
CommandWords ReadCommandWords(const std::vector<std::string>& args,
                              std::span<const OptionRule> rules);

// Plain decimal digits within [lowest, highest]; nothing for a sign, a blank, a suffix or a
// value out of range, however many digits it has.
std::optional<int64_t> ReadWholeNumber(std::string_view digits, int64_t lowest, int64_t highest);
