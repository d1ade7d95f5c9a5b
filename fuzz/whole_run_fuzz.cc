// A whole run of the real tool on three fuzzed files in a scratch directory. The input is a
// naming scheme and the three files; a model of the run, written from the tool's rules, says
// what the run must print, with which exit status it must end and which files, with which
// bytes, it must leave. Any difference, any output on standard error (where the sanitizers
// report) and any run that does not end within its time is a finding.
//
// Input: byte 0 picks the naming scheme; the rest is split at "|Q|" into the picture, the top
// text and the bottom text. The first byte of each part says how the file is made of the rest:
// as it is, with a header of up to 54 bytes spread to a full header and palette of 1078 bytes
// (so that short inputs reach the pixels), or missing. An empty part is an empty file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "support/expect.h"
#include "support/process_run.h"
#include "support/scratch.h"

namespace {

constexpr std::string_view PartSeparator = "|Q|";
constexpr std::string_view OutputName = "quorvant.bmp";
// Walks beyond these are left to the tables of hostile headers: modelling them byte by byte
// would make each input cost seconds.
constexpr int64_t WalkPixelBudget = int64_t{1} << 20;
constexpr int64_t OutputPositionBudget = int64_t{1} << 24;
constexpr double RunSeconds = 60;

fs::path base_directory;

// --- the input --------------------------------------------------------------------------------

enum class Scheme { Distinct, TopIsBottom, BottomIsOutput, PictureIsOutput };

struct RunInput {
  Scheme scheme = Scheme::Distinct;
  std::optional<std::string> files[3];  // picture, top, bottom; empty optional: missing
};

std::optional<std::string> MakeFile(std::string_view part) {
  if (part.empty()) return std::string();
  const std::string_view rest = part.substr(1);
  switch (part[0] % 3) {
    case 0:
      return std::string(rest);
    case 1: {
      std::string file(rest.substr(0, std::min<size_t>(rest.size(), 54)));
      file.resize(1078, '\0');
      if (rest.size() > 54) file += rest.substr(54);
      return file;
    }
    default:
      return std::nullopt;
  }
}

RunInput DecodeInput(std::string_view data) {
  RunInput input;
  if (data.empty()) return input;
  input.scheme = static_cast<Scheme>(static_cast<unsigned char>(data[0]) % 4);
  std::string_view rest = data.substr(1);
  for (auto& file : input.files) {
    const size_t end = rest.find(PartSeparator);
    file = MakeFile(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 3);
  }
  return input;
}

// The names typed and the files put in place before the run.
struct RunSetup {
  std::vector<std::string> args;
  Files before;
};

RunSetup SetUpRun(const RunInput& input) {
  RunSetup setup;
  const std::string names[3] = {
      input.scheme == Scheme::PictureIsOutput ? "quorvant.bmp" : "bild.bmp", "oben.bmp",
      input.scheme == Scheme::TopIsBottom      ? "oben.bmp"
      : input.scheme == Scheme::BottomIsOutput ? "quorvant.bmp"
                                               : "unten.bmp"};
  const size_t file_count = input.scheme == Scheme::TopIsBottom ? 2 : 3;
  for (size_t i = 0; i < file_count; ++i) {
    if (input.files[i]) setup.before[names[i]] = *input.files[i];
  }
  setup.args.assign(std::begin(names), std::end(names));
  return setup;
}

// --- the model of the run ---------------------------------------------------------------------

struct Size {
  int32_t width = 0;
  int32_t height = 0;
};

struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
  Files after;
  bool over_budget = false;
};

std::string Upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The file a name finds: as typed, then as the tool holds it (upper-cased), else the first in
// byte order that equals it ignoring ASCII case. The output's name is its own typed spelling.
std::optional<std::string> FindFile(const Files& files, std::string_view name) {
  if (files.count(std::string(name)) != 0) return std::string(name);
  if (files.count(Upper(name)) != 0) return Upper(name);
  for (const auto& [on_disk, bytes] : files) {
    if (Upper(on_disk) == Upper(name)) return on_disk;
  }
  return std::nullopt;
}

uint8_t ByteAt(const std::string& file, int64_t position) {
  return position <= static_cast<int64_t>(file.size())
             ? static_cast<uint8_t>(file[static_cast<size_t>(position - 1)])
             : 0;
}

int32_t WordAt(const std::string& file, int64_t position) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= uint32_t{ByteAt(file, position + i)} << (8 * i);
  return static_cast<int32_t>(word);
}

void EndWithStop(Outcome& outcome, const char* subsystem) {
  outcome.out += StopBytes(subsystem);
  outcome.status = 1;
}

void EndWithOverflow(Outcome& outcome) {
  outcome.out += FailureReport(6, '3');
  outcome.status = 6;
}

int64_t Stride(int64_t width) { return (width + 3) / 4 * 4; }

// Half to the nearest integer, a tie to the even neighbour.
int64_t Half(int64_t d) {
  const int64_t low = d >= 0 ? d / 2 : -((-d + 1) / 2);  // floor
  if (d % 2 == 0) return low;
  return low % 2 == 0 ? low : low + 1;
}

// Returns false when the run has ended.
bool Place(Outcome& outcome, bool top, Size picture, Size text, int64_t& x, int64_t& y) {
  const int64_t d = int64_t{picture.width} - text.width;
  x = Half(d);
  if (d < INT32_MIN || d > INT32_MAX || x < -32768 || x > 32767) {
    EndWithOverflow(outcome);
    return false;
  }
  auto stop = [&](const char* message) {
    outcome.out += std::string(message) + "\r\nSTOP!\r\n";
    EndWithStop(outcome, "0003");
    return false;
  };
  if (x < 1) return stop(top ? "Der obere Text ist zu breit!" : "Der untere Text ist zu breit!");
  if (top) {
    const int64_t first = int64_t{picture.height} - text.height;
    y = first - 1;
    if (first < INT32_MIN || first > INT32_MAX || y < INT32_MIN || y < -32768 || y > 32767) {
      EndWithOverflow(outcome);
      return false;
    }
    if (y < 1) return stop("Der obere Text ist zu hoch!");
  } else {
    y = 1;
    if (text.height >= picture.height) return stop("Der untere Text ist zu hoch!");
  }
  outcome.out += PlaceLines(top ? "oben" : "unten", x, y, int64_t{text.width} * text.height);
  return true;
}

// The byte walk, on the files themselves, so that a text that is the output reads what the
// walk has written so far.
bool Stamp(Outcome& outcome, const std::string& text_name, Size text, int64_t x, int64_t y,
           int32_t picture_width, const std::string& output_name) {
  if (text.width >= 1 && text.height >= 1) {
    const int64_t last_source = 1078 + (text.height - int64_t{1}) * Stride(text.width) + text.width;
    const int64_t last_destination =
        1078 + (y + text.height - 1) * Stride(picture_width) + x + text.width;
    if (last_source > INT32_MAX || last_destination > INT32_MAX) {
      EndWithOverflow(outcome);
      return false;
    }
    if (int64_t{text.width} * text.height > WalkPixelBudget ||
        last_destination > OutputPositionBudget) {
      outcome.over_budget = true;
      return false;
    }
  }
  const uint8_t key = ByteAt(outcome.after[text_name], 1079);
  for (int64_t row = 1; row <= text.height; ++row) {
    for (int64_t column = 1; column <= text.width; ++column) {
      const int64_t source = 1078 + (row - 1) * Stride(text.width) + column;
      const int64_t destination = 1078 + (y + row - 1) * Stride(picture_width) + x + column;
      if (ByteAt(outcome.after[text_name], source) == key) continue;
      std::string& output = outcome.after[output_name];
      if (static_cast<int64_t>(output.size()) < destination) {
        output.resize(static_cast<size_t>(destination), '\0');
      }
      output[static_cast<size_t>(destination - 1)] = '\0';
    }
  }
  return true;
}

Size ReportSize(Outcome& outcome, const char* label, const std::string& typed,
                const std::string& on_disk) {
  const std::string& file = outcome.after[on_disk];
  const Size size{WordAt(file, 19), WordAt(file, 23)};
  outcome.out += SizeLine(label, Upper(typed), size.height, size.width);
  return size;
}

Outcome ModelRun(const RunSetup& setup) {
  Outcome outcome;
  outcome.out = BannerBytes;
  outcome.after = setup.before;
  Files& files = outcome.after;
  // The header pre-read creates every missing file, empty, under the name as typed.
  for (const std::string& typed : setup.args) {
    if (!FindFile(files, typed)) files[Upper(typed)] = "";
  }
  const char* labels[] = {"Die Bilddatei ", "Die Obendatei ", "Die Untendatei "};
  std::string on_disk[3];
  for (size_t i = 0; i < 3; ++i) {
    on_disk[i] = *FindFile(files, setup.args[i]);
    if (files[on_disk[i]].empty()) {
      outcome.out +=
          std::string(labels[i]) + "\"" + Upper(setup.args[i]) + "\" existiert nicht.\r\nSTOP!\r\n";
      files.erase(on_disk[i]);
      EndWithStop(outcome, "0002");
      return outcome;
    }
  }
  const Size picture = ReportSize(outcome, "Bild: ", setup.args[0], on_disk[0]);
  Size text = ReportSize(outcome, "Oben: ", setup.args[1], on_disk[1]);
  int64_t x = 0;
  int64_t y = 0;
  if (!Place(outcome, true, picture, text, x, y)) return outcome;

  // The copy: the picture's bytes under the output name, unless the picture is that file.
  const std::string output = FindFile(files, OutputName).value_or(std::string(OutputName));
  if (output != on_disk[0]) files[output] = files[on_disk[0]];
  outcome.out += CopyLine(static_cast<int64_t>(files[output].size()));
  if (!Stamp(outcome, on_disk[1], text, x, y, picture.width, output)) return outcome;

  text = ReportSize(outcome, "Unten: ", setup.args[2], on_disk[2]);
  if (!Place(outcome, false, picture, text, x, y)) return outcome;
  if (!Stamp(outcome, on_disk[2], text, x, y, picture.width, output)) return outcome;
  // Each file in another layout as its header stood before the copy, in the order picture, top,
  // bottom; a text that is the output was read from the copy and is not judged.
  outcome.status = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0 && on_disk[i] == output) continue;
    if (!HeaderProvesOtherLayout(setup.before.at(on_disk[i]))) continue;
    outcome.err += LayoutWarning(Upper(setup.args[i]));
    outcome.status = 2;
  }
  return outcome;
}

// --- the real run -----------------------------------------------------------------------------

struct RealRun {
  RunOutcome outcome;
  Files after;
  std::vector<std::string> strange;  // entries that are not regular files
};

RealRun RunTool(const fs::path& directory, const std::vector<std::string>& args) {
  RunPlan plan = MakeRunPlan(TOOL_PATH, directory, args,
                             {"ASAN_OPTIONS=exitcode=223:detect_leaks=1",
                              "UBSAN_OPTIONS=print_stacktrace=1:exitcode=224"});
  plan.deadline_seconds = RunSeconds;
  RealRun run{RunOne(plan), {}, {}};
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !entry.is_symlink()) {
      run.after[name] = ReadBytes(entry.path());
    } else {
      run.strange.push_back(name);
    }
  }
  return run;
}

std::string DescribeFiles(const Files& files) {
  std::string described;
  for (const auto& [name, bytes] : files) {
    described += "  " + name + ": " + std::to_string(bytes.size()) + " bytes\n";
  }
  return described;
}

// The first position at which two files differ, for the report.
std::string FirstDifference(const Files& want, const Files& got) {
  for (const auto& [name, bytes] : want) {
    const auto found = got.find(name);
    if (found == got.end()) return name + " is missing";
    const std::string& other = found->second;
    const size_t common = std::min(bytes.size(), other.size());
    for (size_t i = 0; i < common; ++i) {
      if (bytes[i] != other[i]) {
        return name + " differs first at position " + std::to_string(i + 1) + ": want " +
               std::to_string(static_cast<unsigned char>(bytes[i])) + ", got " +
               std::to_string(static_cast<unsigned char>(other[i]));
      }
    }
    if (bytes.size() != other.size()) {
      return name + " has " + std::to_string(other.size()) + " bytes, want " +
             std::to_string(bytes.size());
    }
  }
  for (const auto& [name, bytes] : got) {
    if (want.count(name) == 0) return name + " should not be there";
  }
  return "none";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string directory = (fs::temp_directory_path() / "quorvant-run-XXXXXX").string();
  RequireThat(mkdtemp(directory.data()) != nullptr, "mkdtemp");
  base_directory = directory;
  fs::create_directory(base_directory / "run");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(base_directory, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RunInput input = DecodeInput(std::string_view(reinterpret_cast<const char*>(data), size));
  const RunSetup setup = SetUpRun(input);
  const Outcome want = ModelRun(setup);
  if (want.over_budget) return 0;

  const fs::path directory = base_directory / "run";
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
  WriteFiles(directory, setup.before);
  const RealRun run = RunTool(directory, setup.args);
  const RunOutcome& got = run.outcome;

  std::string detail = "names:";
  for (const std::string& arg : setup.args) detail += " " + arg;
  detail += "\nfiles before:\n" + DescribeFiles(setup.before) + "stdout:\n" + ShowBytes(got.out) +
            "\nwant stdout:\n" + ShowBytes(want.out) + "\nstderr:\n" + got.err + "\nstatus " +
            std::to_string(got.status) + ", want " + std::to_string(want.status);
  RequireThat(!got.timed_out, "the run did not end in time", detail);
  RequireThat(got.err == want.err, "standard error (where the sanitizers report too)",
              detail + "\nwant stderr:\n" + want.err);
  // The figures on the first line: libFuzzer's fork mode shows no more of a job's log.
  const std::string status_check = "exit status " + std::to_string(got.status) + ", want " +
                                   std::to_string(want.status) + ", stdout " + ShowBytes(got.out);
  RequireThat(got.status == want.status, status_check.c_str(), detail);
  RequireThat(MaskAddressLine(got.out) == want.out, "report bytes", detail);
  RequireThat(run.strange.empty(), "a file that is not a regular file appeared", detail);
  RequireThat(run.after == want.after, "files left behind",
              detail + "\nfiles after:\n" + DescribeFiles(run.after) + "want:\n" +
                  DescribeFiles(want.after) + FirstDifference(want.after, run.after));
  return 0;
}
