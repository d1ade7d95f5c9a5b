#include "card/job.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "card/steps.h"
#include "companions/classic_bmp.h"
#include "companions/endings.h"
#include "companions/files.h"
#include "companions/output.h"

namespace {

std::string FindProgram(const std::string& name) {
  const std::string own = OwnProgramFolder();
  if (!own.empty() && IsRunnable(own + "/" + name)) return own + "/" + name;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (IsRunnable(folder + "/" + name)) {
      return std::filesystem::absolute(folder + "/" + name).string();
    }
    start = end + 1;
  }
  return "";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What a job's children share: the address-space limit and the job's deadline; and what the
// picture program warned of, kept for the summary.
struct JobRun {
  const JobSettings& settings;
  ChildLimits limits;
  std::vector<std::string> warnings;
};

JobReport Failure(std::string reason, std::string tool_report = "") {
  JobReport report;
  report.outcome = JobOutcome::Failed;
  report.reason = std::move(reason);
  report.tool_report = std::move(tool_report);
  return report;
}

JobReport Outcome(JobOutcome outcome, const std::string& result) {
  JobReport report;
  report.outcome = outcome;
  report.result = result;
  return report;
}

// A result never replaces an input, with --force or without: a target that is one is refused
// as such, never reported as a result that exists already.
std::optional<JobReport> RefuseInputAsResult(const std::string& target,
                                             const JobSettings& settings) {
  if (const std::optional<FileIdentity> there = IdentifyFile(target)) {
    for (const FileIdentity& input : settings.inputs) {
      if (*there == input) return Failure(target + " ist ein Eingabebild und bleibt, wie es ist");
    }
  }
  return std::nullopt;
}

// A companion's line names the picture as the user did, not by the names it was given (the
// absolute one, or its copy in the work folder). The companion shows a name escaped; so is it
// looked for.
std::string NameAsGiven(std::string said, const std::vector<std::string>& given_names,
                        const std::string& named_name) {
  const std::string named = EscapeUnprintable(named_name);
  for (const std::string& given_name : given_names) {
    const std::string given = EscapeUnprintable(given_name);
    for (size_t at = said.find(given); at != std::string::npos && !given.empty();
         at = said.find(given, at + named.size())) {
      said.replace(at, given.size(), named);
    }
  }
  return said;
}

// A companion's own error line says best what went wrong.
JobReport CompanionFailure(const std::string& program, const ChildResult& run,
                           const std::vector<std::string>& given_names,
                           const std::string& named_name, const ChildLimits& limits) {
  if (!run.started) return Failure(Trimmed(run.err));
  std::string said = Trimmed(run.err);
  said = NameAsGiven(said.substr(0, said.find('\n')), given_names, named_name);
  // Out of memory under the card's limit: the picture wanted more than its share.
  if (limits.address_space > 0 && LimitsAddressSpace() &&
      said.find("zu wenig Arbeitsspeicher") != std::string::npos) {
    said += " (höchstens " + std::to_string(limits.address_space >> 20) +
            " MiB je Programm, nach --memory)";
  }
  if (!said.empty()) return Failure(said);
  return Failure(program + " endete mit Status " + std::to_string(run.status));
}

// The picture program's warnings, each a line of its standard error.
void KeepWarnings(const std::string& err, const std::vector<std::string>& given_names,
                  const std::string& named_name, std::vector<std::string>& warnings) {
  static constexpr std::string_view Mark = "quorvant-picture: Warnung: ";
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = Trimmed(err.substr(start, end - start));
    if (line.rfind(Mark, 0) == 0) warnings.push_back(NameAsGiven(line, given_names, named_name));
    start = end + 1;
  }
}

// The result the picture's job made, on the disk before it is renamed into place.
JobReport FinishResult(const std::string& folder, ResultFormat format, std::string& ready) {
  ready = folder + (format == ResultFormat::Bmp   ? "/quorvant.bmp"
                    : format == ResultFormat::Png ? "/ergebnis.png"
                                                  : "/ergebnis.jpg");
  std::string error;
  if (!SyncFile(ready, error)) return Failure("das Ergebnis erreicht die Platte nicht: " + error);
  return Outcome(JobOutcome::Made, "");
}

// A child ended by a break of its own (a signal sent to it alone) stops the batch as well.
bool EndedByBreak(const ChildResult& run) {
  if (run.timed_out) return IsStopping();
  if (run.status != BreakStatus) return IsStopping();
  StopAllChildren();
  return true;
}

JobReport TimedOut(const JobSettings& settings) {
  return Failure("nach " + std::to_string(settings.timeout_seconds) + " s abgebrochen (--timeout)");
}

// How a job ends when its child did not come to its end: stopped by a break or at its deadline.
std::optional<JobReport> Unfinished(const ChildResult& run, const JobSettings& settings) {
  if (EndedByBreak(run)) return JobReport{};
  if (run.timed_out) return TimedOut(settings);
  return std::nullopt;
}

// The height of the bitmap at `path`, from its header.
// Width and height (turned positive) as a bitmap's information header gives them.
std::optional<BitmapSize> ReadBitmapSize(const std::string& path) {
  std::string header;
  int64_t length = 0;
  if (ReadFileStart(path, 26, header, length) || header.size() < 26) return std::nullopt;
  BitmapSize size = ReadHeaderSize(header);
  if (size.height == INT32_MIN) return std::nullopt;
  if (size.height < 0) size.height = -size.height;
  return size;
}

std::optional<int32_t> ReadBitmapHeight(const std::string& path) {
  const std::optional<BitmapSize> size = ReadBitmapSize(path);
  if (!size) return std::nullopt;
  return size->height;
}

// quorvant-picture on `input`, making `output`; its warnings kept.
ChildResult RunPicture(JobRun& job_run, const std::string& folder, std::vector<std::string> args,
                       const CardJob& job, const std::string& input, const std::string& output) {
  const JobSettings& settings = job_run.settings;
  args.insert(args.end(), {"--", input, output});
  ChildResult run =
      RunChild(settings.programs.picture, args, folder, settings.environment, job_run.limits);
  KeepWarnings(run.err, {std::filesystem::absolute(job.picture).string()}, job.picture,
               job_run.warnings);
  return run;
}

// The reason is shown as the card's own line, where a name is written as it is, in plain quotes.
JobReport NothingReadableFrom(const CardJob& job, const char* what) {
  std::string reason = "quorvant-picture hat aus \"";
  reason += job.picture;
  reason += "\" ";
  reason += what;
  reason += " gemacht";
  return Failure(reason);
}

// The picture prepared for the tool, in the work folder as bild.bmp; for a true-colour result
// a stand-in of its size, every pixel one index other than the ink's, so that the tool's result
// holds the ink and nothing else at index 0.
std::optional<JobReport> PreparePicture(const CardJob& job, JobRun& job_run,
                                        const std::string& folder, int32_t& height) {
  const JobSettings& settings = job_run.settings;
  std::vector<std::string> args = settings.picture_options;
  if (settings.format == ResultFormat::Bmp) {
    args.insert(args.begin(), {"--ink", settings.ink});
  } else {
    args.insert(args.begin(), "--stand-in");
  }
  const std::string picture = std::filesystem::absolute(job.picture).string();
  const ChildResult run = RunPicture(job_run, folder, args, job, picture, "bild.bmp");
  CardStep("prepared");
  if (std::optional<JobReport> unfinished = Unfinished(run, settings)) return unfinished;
  if (run.status != 0) {
    return CompanionFailure(settings.programs.picture, run, {picture}, job.picture, job_run.limits);
  }
  const std::optional<int32_t> read = ReadBitmapHeight(folder + "/bild.bmp");
  if (!read) return NothingReadableFrom(job, "keine lesbare Bitmap");
  height = *read;
  return std::nullopt;
}

struct Lettering {
  bool stopped = false;
  bool failed = false;
  bool timed_out = false;
  ChildResult failed_run;  // the lettering program's refusal
};

// Letters one text for the prepared picture, with `extra` options (a --match) before the text;
// the lettering program checks the fit itself.
Lettering LetterOne(const JobRun& job_run, const std::string& folder, const std::string& text,
                    const char* name, const std::vector<std::string>& extra) {
  const JobSettings& settings = job_run.settings;
  std::vector<std::string> args = {"--fit", "bild.bmp"};
  args.insert(args.end(), settings.text_options.begin(), settings.text_options.end());
  args.insert(args.end(), extra.begin(), extra.end());
  // An empty field still needs a bitmap for the tool: a blank one stamps nothing.
  args.insert(args.end(), {"--", text.empty() ? " " : text, name});
  ChildResult run =
      RunChild(settings.programs.text, args, folder, settings.environment, job_run.limits);
  if (EndedByBreak(run)) return {true, false, false, {}};
  if (run.timed_out) return {false, false, true, {}};
  if (run.status != 0) return {false, true, false, std::move(run)};
  return {};
}

// Both lines in one size, as a card wants them: each line as quorvant-text --fit sizes it, then
// the larger one again in the size of the smaller (--match), at which both fit.
Lettering LetterInOneSize(const CardJob& job, const JobRun& job_run, const std::string& folder) {
  for (const auto& [text, name] : {std::pair{&job.top, "oben.bmp"}, {&job.bottom, "unten.bmp"}}) {
    Lettering lettered = LetterOne(job_run, folder, *text, name, {});
    if (lettered.stopped || lettered.failed || lettered.timed_out) return lettered;
  }
  const std::optional<int32_t> top = ReadBitmapHeight(folder + "/oben.bmp");
  const std::optional<int32_t> bottom = ReadBitmapHeight(folder + "/unten.bmp");
  if (!top || !bottom || *top == *bottom) return {};
  if (*top > *bottom) {
    return LetterOne(job_run, folder, job.top, "oben.bmp", {"--match", "unten.bmp"});
  }
  return LetterOne(job_run, folder, job.bottom, "unten.bmp", {"--match", "oben.bmp"});
}

// A scratch file of the work folder: it need not wait for the disk.
bool WriteScratch(const std::string& path, std::string_view bytes) {
  return !ReplaceFileWithPieces(path, std::span<const std::string_view>(&bytes, 1), false);
}

// The largest text bitmap the lettering program writes, and its headers.
constexpr int64_t LargestTextBitmap = (int64_t{1} << 27) + (int64_t{1} << 20);

std::optional<JobReport> LetterPicture(const CardJob& job, const JobRun& job_run,
                                       const std::string& folder) {
  // Another job may have lettered the same texts for a picture of the same size already.
  LetteringCache* const cache = job_run.settings.lettering;
  const std::optional<BitmapSize> size =
      cache != nullptr ? ReadBitmapSize(folder + "/bild.bmp") : std::nullopt;
  LetteringKey key;
  LetteringClaim claim;
  if (size) {
    key = {size->width, size->height, job.top, job.bottom};
    claim = ClaimLettering(*cache, key, job_run.limits.deadline);
    if (claim.timed_out) return TimedOut(job_run.settings);
    if (claim.found && WriteScratch(folder + "/oben.bmp", claim.top_bitmap) &&
        WriteScratch(folder + "/unten.bmp", claim.bottom_bitmap)) {
      CardStep("lettered");
      return std::nullopt;
    }
  }
  const Lettering lettering = LetterInOneSize(job, job_run, folder);
  if (claim.maker) {
    std::string top;
    std::string bottom;
    const bool usable = !lettering.stopped && !lettering.failed && !lettering.timed_out &&
                        !ReadWholeFile(folder + "/oben.bmp", LargestTextBitmap, top) &&
                        !ReadWholeFile(folder + "/unten.bmp", LargestTextBitmap, bottom);
    KeepLettering(*cache, key, usable, std::move(top), std::move(bottom));
  }
  CardStep("lettered");
  if (lettering.stopped) return JobReport{};
  if (lettering.timed_out) return TimedOut(job_run.settings);
  if (!lettering.failed) return std::nullopt;
  // The lettering program knows the picture by its name in the work folder; the user by its own.
  return CompanionFailure(job_run.settings.programs.text, lettering.failed_run, {"bild.bmp"},
                          job.picture, job_run.limits);
}

std::optional<JobReport> StampPicture(const JobRun& job_run, const std::string& folder,
                                      ChildResult& run) {
  const JobSettings& settings = job_run.settings;
  run = RunChild(settings.programs.tool, {"bild.bmp", "oben.bmp", "unten.bmp"}, folder,
                 settings.environment, job_run.limits);
  CardStep("stamped");
  if (std::optional<JobReport> unfinished = Unfinished(run, settings)) return unfinished;
  if (!run.started) return Failure(Trimmed(run.err));
  if (run.status != 0) {
    return Failure("quorvant endete mit Status " + std::to_string(run.status), run.out);
  }
  return std::nullopt;
}

// The number after `key` in `line`, the blanks around it passed over, as the tool prints it.
std::optional<int32_t> ReadNumberAfter(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  at = line.find_first_not_of(' ', at + key.size());
  if (at == std::string::npos) return std::nullopt;
  const size_t end = line.find_first_not_of("0123456789", at);
  if (end == at || end - at > 9 || (end != std::string::npos && line[end] != ' ')) {
    return std::nullopt;
  }
  return std::stoi(line.substr(at, end - at));
}

// The line of the tool's report that begins with `start`; empty when there is none.
std::string FindReportLine(const std::string& report, const std::string& start) {
  for (size_t at = 0; at < report.size();) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    if (report.compare(at, start.size(), start) == 0) return report.substr(at, end - at);
    at = end + 1;
  }
  return "";
}

// Where the tool stamped a line, "X,Y,B,H" top-down as the painting program takes it: the tool
// reports its size and its lower left corner counted from the picture's bottom row.
std::optional<std::string> ReadStampedLine(const std::string& report, const std::string& label,
                                           const std::string& where, int32_t picture_height) {
  const std::string size = FindReportLine(report, label + ": ");
  const std::string place = FindReportLine(report, "Positionierung " + where + " bei x:");
  const std::optional<int32_t> height = ReadNumberAfter(size, ", Hoehe:");
  const std::optional<int32_t> width = ReadNumberAfter(size, ", Breite:");
  const std::optional<int32_t> x = ReadNumberAfter(place, " bei x:");
  const std::optional<int32_t> y = ReadNumberAfter(place, ", y:");
  if (!height || !width || !x || !y || *y + *height > picture_height) return std::nullopt;
  return std::to_string(*x) + "," + std::to_string(picture_height - *y - *height) + "," +
         std::to_string(*width) + "," + std::to_string(*height);
}

// The tool's ink painted onto the photo in full colour: ergebnis.png or ergebnis.jpg.
std::optional<JobReport> PaintPicture(const CardJob& job, JobRun& job_run,
                                      const std::string& folder, const std::string& report,
                                      int32_t height) {
  const JobSettings& settings = job_run.settings;
  const std::optional<std::string> top = ReadStampedLine(report, "Oben", "oben", height);
  const std::optional<std::string> bottom = ReadStampedLine(report, "Unten", "unten", height);
  if (!top || !bottom) return Failure("der Bericht von quorvant sagt nicht, wo die Zeilen stehen");
  // The photo is prepared again as for the stand-in, so that it comes out in the stand-in's size.
  std::vector<std::string> args = settings.picture_options;
  args.insert(args.end(), {"--paint", "quorvant.bmp", "--line", *top, "--line", *bottom, "--ink",
                           settings.ink});
  if (!settings.outline.empty()) args.insert(args.end(), {"--outline", settings.outline});
  const std::string picture = std::filesystem::absolute(job.picture).string();
  args.insert(args.end(), {"--exif-from", picture});
  const ChildResult run =
      RunPicture(job_run, folder, args, job, picture,
                 settings.format == ResultFormat::Png ? "ergebnis.png" : "ergebnis.jpg");
  CardStep("painted");
  if (std::optional<JobReport> unfinished = Unfinished(run, settings)) return unfinished;
  if (run.status == 0) return std::nullopt;
  return CompanionFailure(settings.programs.picture, run, {picture}, job.picture, job_run.limits);
}

std::optional<JobReport> MakeResult(const CardJob& job, JobRun& job_run,
                                    const std::string& folder) {
  int32_t height = 0;
  if (std::optional<JobReport> failed = PreparePicture(job, job_run, folder, height)) return failed;
  if (std::optional<JobReport> failed = LetterPicture(job, job_run, folder)) return failed;
  ChildResult stamped;
  if (std::optional<JobReport> failed = StampPicture(job_run, folder, stamped)) return failed;
  if (job_run.settings.format == ResultFormat::Bmp) return std::nullopt;
  return PaintPicture(job, job_run, folder, stamped.out, height);
}

JobReport RunInFolder(const CardJob& job, JobRun& job_run, const std::string& folder,
                      const std::string& target) {
  const JobSettings& settings = job_run.settings;
  if (std::optional<JobReport> failed = MakeResult(job, job_run, folder)) return *failed;
  std::string ready;
  JobReport finished = FinishResult(folder, settings.format, ready);
  if (finished.outcome != JobOutcome::Made) return finished;
  CardStep("ready");
  if (IsStopping()) return {};  // ready, but a break came: it is not put in place
  if (std::optional<JobReport> refused = RefuseInputAsResult(target, settings)) return *refused;
  std::string error;
  switch (PlaceFile(ready, target, settings.force, error)) {
    case PlaceOutcome::Placed:
      CardStep("placed");
      return Outcome(JobOutcome::Made, target);
    case PlaceOutcome::Exists:
      return Outcome(JobOutcome::Exists, target);
    case PlaceOutcome::Failed:
      break;
  }
  return Failure(target + ": " + error);
}

}  // namespace

Programs FindPrograms(std::string& missing) {
  Programs programs{FindProgram("quorvant"), FindProgram("quorvant-text"),
                    FindProgram("quorvant-picture")};
  missing.clear();
  for (const auto& [path, name] :
       {std::pair{&programs.tool, "quorvant"}, std::pair{&programs.text, "quorvant-text"},
        std::pair{&programs.picture, "quorvant-picture"}}) {
    if (path->empty()) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  return programs;
}

JobReport RunCardJob(const CardJob& job, const JobSettings& settings, int64_t address_space) {
  const std::string target = settings.output_folder + "/" + job.result_name;
  // Looking first saves the work; the no-replace rename at the end is what guarantees it.
  if (std::optional<JobReport> refused = RefuseInputAsResult(target, settings)) return *refused;
  if (!settings.force && Exists(target)) return Outcome(JobOutcome::Exists, target);
  if (IsStopping()) return {};
  if (!IdentifyFile(job.picture)) return Failure("das Bild fehlt");
  // A FIFO or a device would keep the preparing program waiting, or reading without end.
  if (!IsPlainFile(job.picture)) return Failure("das Bild ist keine gewöhnliche Datei");
  JobRun job_run{settings, {address_space, std::chrono::steady_clock::time_point::max()}, {}};
  if (settings.timeout_seconds > 0) {
    job_run.limits.deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeout_seconds);
  }
  std::string error;
  PrivateFolder folder = MakePrivateFolder(settings.output_folder, error);
  if (folder.path.empty()) return Failure(error);
  JobReport report = RunInFolder(job, job_run, folder.path, target);
  RemovePrivateFolder(folder);
  report.warnings = std::move(job_run.warnings);
  return report;
}
