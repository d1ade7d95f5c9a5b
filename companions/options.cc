/*
 * Sorts a program's arguments into options and names in one pass from left to right. An option is
 * looked up in the caller's rules, given its value, checked for repetition and handed to the
 * caller's taker before it is recorded, so the order of these steps decides which mistake is
 * reported. Run is set only once the whole list has been read. The number parser stands apart and
 * keeps no state.
 */
#include "companions/options.h"

#include <algorithm>

namespace {

// The request already defaults to Mistake. Options and names read so far are left out of the
// result, though the taker has seen those options.
CommandWords Mistake(std::string what) {
  CommandWords words;
  words.mistake = std::move(what);
  return words;
}

const OptionRule* FindRule(std::span<const OptionRule> rules, std::string_view name) {
  const auto rule =
      std::find_if(rules.begin(), rules.end(), [&](const OptionRule& r) { return r.name == name; });
  return rule == rules.end() ? nullptr : &*rule;
}

bool IsGiven(const std::vector<GivenOption>& options, const std::string& name) {
  return std::any_of(options.begin(), options.end(),
                     [&](const GivenOption& option) { return option.name == name; });
}

std::optional<CommandRequest> AsRequest(const std::string& arg, const OptionGrammar& grammar) {
  if (arg == "--help" || (grammar.short_help && arg == "-h")) return CommandRequest::Help;
  if (arg == "--version") return CommandRequest::Version;
  return std::nullopt;
}

}  // namespace

CommandWords ReadCommandWords(const std::vector<std::string>& args, const OptionGrammar& grammar,
                              const OptionTaker& take) {
  CommandWords words;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test comes first, so that arg[0] is not read from an empty argument and a lone "-"
    // counts as a name.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      words.names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (const std::optional<CommandRequest> request = AsRequest(arg, grammar)) {
      words.request = *request;
      return words;
    }
    const size_t equals = arg.find('=');
    // Splits at the first "=": "--font=a=b" gives the value "a=b". Without one, npos makes substr
    // take the whole argument.
    GivenOption option{arg.substr(0, equals), ""};
    const auto mistake = [&](WordMistake what) {
      return Mistake(grammar.word(what, option.name, arg));
    };
    const OptionRule* rule = FindRule(grammar.rules, option.name);
    if (rule == nullptr) return mistake(WordMistake::UnknownOption);
    if (!rule->takes_value && equals != std::string::npos) {
      return mistake(WordMistake::ValueForFlag);
    }
    if (rule->takes_value) {
      if (equals != std::string::npos) {
        option.value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // Taken whatever it looks like, so "--font --help" sets a font and asks for no help. The
        // increment keeps the loop from reading the value again.
        option.value = args[++i];
      } else {
        return mistake(WordMistake::MissingValue);
      }
    }
    // Comes before take, so the taker does not see the refused repetition.
    if (grammar.each_once && IsGiven(words.options, option.name)) {
      return mistake(WordMistake::GivenTwice);
    }
    if (std::string wrong = take(option); !wrong.empty()) return Mistake(std::move(wrong));
    words.options.push_back(std::move(option));
  }
  words.request = CommandRequest::Run;
  return words;
}

std::optional<int64_t> ReadWholeNumber(std::string_view digits, int64_t lowest, int64_t highest) {
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int64_t digit = c - '0';
    // For highest 2000, "2001" reaches value 200 and digit 1: 200 > 1999 / 10 = 199, so it is
    // refused. "2000" passes, as 200 is not above 200.
    if (value > (highest - digit) / 10) return std::nullopt;  // checked before it could overflow
    value = value * 10 + digit;
  }
  // Checked only at the end, since the first digits of a valid number may still lie below lowest.
  if (value < lowest) return std::nullopt;
  return value;
}
