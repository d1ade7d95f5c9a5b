// One picture of the batch: prepared, lettered and stamped by the three programs in a private
// folder inside the output folder (for a PNG or JPEG then painted in true colour), then moved
// into place by one rename.
#pragma once

#include <string>
#include <vector>

#include "card/batch.h"
#include "card/lettering.h"
#include "card/options.h"
#include "card/process.h"
#include "card/report.h"
#include "companions/files.h"

// The status of a program ended by Ctrl+C, the three and this one alike.
inline constexpr int BreakStatus = 130;

struct Programs {
  std::string tool;     // quorvant
  std::string text;     // quorvant-text
  std::string picture;  // quorvant-picture
};

// The three programs beside this one's own executable, else on PATH; `missing` names those
// found in neither place.
Programs FindPrograms(std::string& missing);

struct JobSettings {
  Programs programs;
  std::string output_folder;
  ResultFormat format = ResultFormat::Bmp;
  bool force = false;
  std::string ink = "auto";                  // for the picture program, preparing or painting
  std::string outline;                       // for the painting program, when given
  std::vector<std::string> picture_options;  // before the names of quorvant-picture
  std::vector<std::string> text_options;     // before the text of quorvant-text
  std::vector<std::string> environment;      // added to every child's
  std::vector<FileIdentity> inputs;          // never replaced by a result
  int32_t timeout_seconds = 0;               // a job's time; 0: no end
  LetteringCache* lettering = nullptr;       // the text bitmaps the batch has made so far
};

// Makes one result. Made, Exists (kept), Failed with its reason, or Stopped by a break;
// whatever the outcome, the private folder is gone when it returns. A BMP result is the tool's
// own; a PNG or JPEG one is the tool's ink painted onto the photo by the picture program, so
// that this program itself never reads or writes a picture's pixels.
// Each of its children maps at most `address_space` bytes (0: no limit).
JobReport RunCardJob(const CardJob& job, const JobSettings& settings, int64_t address_space);
