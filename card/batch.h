// The batch before any work: the text pairs of a list file, the result name of every picture,
// the refusal of two pictures that would give the same result, and one shard of it all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/options.h"

struct CardJob {
  std::string picture;  // as named, or joined to the list's folder
  std::string top;      // the texts as UTF-8; empty stamps nothing on that side
  std::string bottom;
  std::string result_name;  // the file name in the output folder
};

struct ReadJobs {
  std::vector<CardJob> jobs;
  std::string mistake;  // the first thing wrong, naming the line; empty when all is well
};

// A list file's text: one picture per line, "picture<TAB>top<TAB>bottom", UTF-8 with or
// without a byte order mark, CR LF or LF line ends; empty lines are left out and a first line
// whose first field is a column name (Bild, Foto, Datei, Picture, Photo, File) is a header.
// Relative picture names are taken from `list_folder`.
ReadJobs ReadCaptionList(const std::string& text, const std::string& list_folder);

// The pictures of the command line, all with the same two texts.
std::vector<CardJob> MakeJobs(const std::vector<std::string>& pictures, const std::string& top,
                              const std::string& bottom);

// The file name of a picture's result: its last name part, with the extension replaced.
std::string ResultNameOf(const std::string& picture, ResultFormat format);

// Fills in every job's result name; a mistake when two pictures would give the same one.
std::string NameResults(std::vector<CardJob>& jobs, ResultFormat format);

// The jobs of one shard, in their order: every count-th, beginning with the index-th.
std::vector<CardJob> SelectShard(const std::vector<CardJob>& jobs, Shard shard);
