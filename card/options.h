// The command line of quorvant-card: the texts or the list, the pictures, the output folder and
// how the batch runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t LargestJobCount = 1024;

enum class ResultFormat { Bmp, Png, Jpeg };

// Every `count`-th picture, starting with the `index`-th (both from 1).
struct Shard {
  int32_t index = 1;
  int32_t count = 1;
};

struct CardOptions {
  std::optional<std::string> top;  // one text for every picture
  std::optional<std::string> bottom;
  std::string list_file;              // or a text pair per picture from this list
  std::vector<std::string> pictures;  // from the command line, without --list
  std::string output_folder;
  ResultFormat format = ResultFormat::Bmp;
  bool force = false;  // replace existing results
  int32_t jobs = 0;    // 0: one per processor
  Shard shard;
  std::optional<int32_t> memory_mib;  // the memory all jobs in work may need together
  int32_t timeout_seconds = 300;      // a picture's job is ended after this; 0: never
  // Passed on to the preparing and the lettering program when given.
  std::string ink = "auto";
  std::string outline;  // FARBE[:BREITE] for the painting program, png and jpg only
  std::string font;
  std::optional<int32_t> max_width;
  std::optional<int32_t> max_height;
};

enum class CardCommandKind { Run, Help, Version, Mistake };

struct CardCommand {
  CardCommandKind kind = CardCommandKind::Mistake;
  CardOptions options;
  std::string mistake;  // what is wrong, for CardCommandKind::Mistake
};

// Reads the arguments after the program name. Options take their value as the next argument or
// after "="; "--" ends the options.
CardCommand ParseCardCommand(const std::vector<std::string>& args);

// "K/N" with 1 <= K <= N.
std::optional<Shard> ReadShard(const std::string& text);

std::string CardHelpText();
std::string CardVersionText();
