/*
 * Turns the state and the results of a batch into the German text shown to the user: the progress
 * bar, a line for a picture's job and the closing summary. The functions keep no state and print
 * nothing; they hand back strings built from their arguments alone. Picture names, results and
 * reasons go through EscapeUnprintable before they join a line, and the bar measures its parts in
 * characters, since bytes would overstate the width of UTF-8 text.
 */
#include "card/report.h"

#include <algorithm>
#include <cmath>

#include "companions/endings.h"

namespace {

std::string OneDecimal(double value) {
  const auto tenths = static_cast<int64_t>(std::llround(value * 10));
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

// Characters, not bytes: a UTF-8 continuation byte adds none.
size_t CountCharacters(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The last `keep` characters, after an ellipsis when any were cut.
std::string KeepEnd(const std::string& text, size_t keep) {
  if (CountCharacters(text) <= keep) return text;
  if (keep == 0) return "";
  size_t start = text.size();
  // The ellipsis takes one of the `keep` places, so keep = 8 leaves the last 7 characters. Only a
  // byte that begins a character counts, so the cut cannot fall inside a UTF-8 sequence.
  for (size_t kept = 0; kept + 1 < keep && start > 0;) {
    --start;
    kept += (static_cast<unsigned char>(text[start]) & 0xC0) != 0x80;
  }
  return "…" + text.substr(start);
}

// A last line without a newline gets one, a blank line stays free of indentation, and an empty
// report adds nothing.
std::string Indented(const std::string& report) {
  std::string out;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += line.empty() ? "\n" : "    " + line + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace

// Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05", and a
// negative time "0:00".
std::string FormatDuration(double seconds) {
  const int64_t whole = std::max<int64_t>(0, std::llround(seconds));
  const int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  const auto two = [](int64_t n) {
    std::string digits = std::to_string(n);
    return digits.size() < 2 ? digits.insert(0, 1, '0') : digits;
  };
  if (hours > 0) return std::to_string(hours) + ":" + two(minutes) + ":" + two(rest);
  return std::to_string(minutes) + ":" + two(rest);
}

std::string FormatRate(int64_t done, double seconds) {
  if (done <= 0 || seconds <= 0) return "-";
  const double rate = static_cast<double>(done) / seconds;
  if (rate >= 1) return OneDecimal(rate) + " Bilder/s";
  // Slow work reads better turned round: 3 pictures in 12 seconds are a rate of 0.25, shown as
  // "4,0 s/Bild".
  return OneDecimal(1 / rate) + " s/Bild";
}

std::string FormatProgressBar(const ProgressState& state, int columns) {
  const size_t width = static_cast<size_t>(std::max(columns, 20)) - 1;  // the cursor's column
  const size_t bar = width >= 59 ? 20 : 10;
  // Rounds down, so the last cell fills only when done reaches total: 39 of 40 fill 19 of 20
  // cells. The clamp keeps `filled` within `bar`; otherwise the unsigned `bar - filled` below
  // would wrap.
  const size_t filled =
      state.total > 0 ? bar * static_cast<size_t>(std::clamp<int64_t>(state.done, 0, state.total)) /
                            static_cast<size_t>(state.total)
                      : 0;
  std::string head(1, '[');
  head.append(filled, '#').append(bar - filled, '-');
  head += "]  " + std::to_string(state.done) + "/" + std::to_string(state.total);
  const std::string rate = "  " + FormatRate(state.done, state.seconds);
  std::string left;
  if (state.done > 0 && state.done < state.total && state.seconds > 0) {
    // Mean time per finished picture times the pictures left: 10 of 40 after 30 seconds gives 3 *
    // 30, "1:30".
    left = "  noch " + FormatDuration(state.seconds / static_cast<double>(state.done) *
                                      static_cast<double>(state.total - state.done));
  }
  // What matters most stays when the line is short: the count, then the rate, the time left,
  // and the picture's name in whatever room is left, its end kept.
  std::string tail;
  if (CountCharacters(head + rate + left) <= width) {
    tail = rate + left;
  } else if (CountCharacters(head + rate) <= width) {
    tail = rate;
  }
  const size_t used = CountCharacters(head + tail) + 2;
  std::string name;
  // The name needs room for at least 8 characters; the same test keeps the unsigned `width - used`
  // from wrapping.
  if (used + 8 <= width && !state.picture.empty()) {
    name = "  " + KeepEnd(EscapeUnprintable(state.picture), width - used);
  }
  return head + name + tail;
}

std::string FormatJobLine(int64_t number, int64_t total, const std::string& picture,
                          const JobReport& report) {
  std::string line = std::to_string(number) + "/" + std::to_string(total) + " " +
                     EscapeUnprintable(picture) + ": ";
  const std::string result = EscapeUnprintable(report.result);
  switch (report.outcome) {
    case JobOutcome::Made:
      return line + "gemacht, " + result + "\n";
    case JobOutcome::Exists:
      return line + "übersprungen, " + result + " gibt es schon\n";
    case JobOutcome::Failed:
      return line + "fehlgeschlagen, " + EscapeUnprintable(report.reason) + "\n" +
             Indented(report.tool_report);
    case JobOutcome::Stopped:
      break;
  }
  return line + "abgebrochen\n";
}

std::string FormatSummary(const BatchCounts& counts, bool broken,
                          const std::vector<std::string>& failures,
                          const std::vector<std::string>& warnings) {
  std::string out = broken ? "Abgebrochen: " : "Fertig: ";
  out += std::to_string(counts.made) + " gemacht, " + std::to_string(counts.exists) +
         " übersprungen (gibt es schon), " + std::to_string(counts.failed) + " fehlgeschlagen";
  if (counts.not_begun > 0) out += ", " + std::to_string(counts.not_begun) + " nicht gemacht";
  out += ".\n";
  for (const std::string& failure : failures) out += "  " + EscapeUnprintable(failure) + "\n";
  for (const std::string& warning : warnings) out += "  " + EscapeUnprintable(warning) + "\n";
  return out;
}
