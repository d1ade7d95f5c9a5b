// What quorvant-card shows: the progress bar on a terminal, one line per picture elsewhere, and
// the summary. Pure formatting, so it is tested by tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class JobOutcome { Made, Exists, Failed, Stopped };

struct JobReport {
  JobOutcome outcome = JobOutcome::Stopped;
  std::string result;                 // the result's path, for Made and Exists
  std::string reason;                 // why it failed
  std::string tool_report;            // the stamping tool's whole report when it failed, else empty
  std::vector<std::string> warnings;  // the picture program's warning lines, whole
};

struct ProgressState {
  int64_t done = 0;  // pictures finished in any way
  int64_t total = 0;
  std::string picture;  // the picture started last
  double seconds = 0;   // since the batch began
};

// "1:05" below an hour, "2:01:05" beyond.
std::string FormatDuration(double seconds);

// "2,5 Bilder/s" at one a second or more, "3,2 s/Bild" below; "-" before the first.
std::string FormatRate(int64_t done, double seconds);

// One terminal line of at most `columns` characters (UTF-8 counted as characters):
// "[#####-----]  5/12  IMG_0004.jpg  2,5 Bilder/s  noch 0:03".
std::string FormatProgressBar(const ProgressState& state, int columns);

// The plain line of a finished picture, "5/12 fotos/a.jpg: gemacht, karten/a.bmp\n", and for a
// failed one the tool's report after it, each line indented.
std::string FormatJobLine(int64_t number, int64_t total, const std::string& picture,
                          const JobReport& report);

struct BatchCounts {
  int64_t made = 0;
  int64_t exists = 0;
  int64_t failed = 0;
  int64_t not_begun = 0;  // left by a break
};

// "Fertig: 10 gemacht, 1 übersprungen (gibt es schon), 1 fehlgeschlagen.\n" and a line per
// failure with its reason, then one per warning; "Abgebrochen: ..." after a break.
std::string FormatSummary(const BatchCounts& counts, bool broken,
                          const std::vector<std::string>& failures,
                          const std::vector<std::string>& warnings = {});
