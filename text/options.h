// The command line of quorvant-text: options, the text and the output name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t DefaultTextSize = 32;
inline constexpr int32_t LargestTextSize = 2000;
inline constexpr int32_t DefaultMargin = 2;
inline constexpr int32_t LargestMargin = 1000;
// Far beyond any picture the stamping tool can take a text for (its x stays below 32768).
inline constexpr int32_t LargestWidth = 1000000;

struct TextOptions {
  std::string text;                         // UTF-8, as given
  std::string output;                       // the bitmap to write
  std::string font_pattern = "sans-serif";  // a fontconfig pattern
  std::string font_file;                    // when set, used in place of the pattern
  std::optional<int32_t> size;              // pixels per em
  int32_t margin = DefaultMargin;           // background pixels on every side, at least 1
  std::optional<int32_t> width;             // exact bitmap width
  std::string fit_picture;                  // when set, size and width are chosen for it
  std::string match_text;                   // a text bitmap whose lettering size is taken
  bool force = false;                       // an existing file that is no BMP may be replaced
};

enum class CommandKind { Render, Help, Version, Mistake };

struct ParsedCommand {
  CommandKind kind = CommandKind::Mistake;
  TextOptions options;
  std::string mistake;  // what is wrong with the command line, for CommandKind::Mistake
};

// Reads the arguments after the program name. Options take their value as the next argument or
// after "="; "--" ends the options, so a text may begin with a minus sign.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

// The text of --help, ending in a line end.
std::string HelpText();

// The text of --version, ending in a line end.
std::string VersionText();
