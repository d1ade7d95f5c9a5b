#include "card/job.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "card/convert.h"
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

// What a job's children share: the address-space limit and the job's deadline.
struct JobRun {
  const JobSettings& settings;
  ChildLimits limits;
};

JobReport Failure(std::string reason, std::string tool_report = "") {
  JobReport report;
  report.outcome = JobOutcome::Failed;
  report.reason = std::move(reason);
  report.tool_report = std::move(tool_report);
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

// A companion's own error line says best what went wrong; it names the picture as the user did,
// not by the absolute name it was given.
JobReport CompanionFailure(const std::string& program, const ChildResult& run,
                           const std::string& given_name, const std::string& named_name,
                           const ChildLimits& limits) {
  if (!run.started) return Failure(Trimmed(run.err));
  std::string said = Trimmed(run.err);
  said = said.substr(0, said.find('\n'));
  // The companion shows a name escaped; so is it looked for.
  const std::string given = EscapeUnprintable(given_name);
  const std::string named = EscapeUnprintable(named_name);
  for (size_t at = said.find(given); at != std::string::npos && !given.empty();
       at = said.find(given, at + named.size())) {
    said.replace(at, given.size(), named);
  }
  // Out of memory under the card's limit: the picture wanted more than its share.
  if (limits.address_space > 0 && LimitsAddressSpace() &&
      said.find("zu wenig Arbeitsspeicher") != std::string::npos) {
    said += " (höchstens " + std::to_string(limits.address_space >> 20) +
            " MiB je Programm, nach --memory)";
  }
  if (!said.empty()) return Failure(said);
  return Failure(program + " endete mit Status " + std::to_string(run.status));
}

// The result of the stamping tool, in the chosen format, ready to be renamed into place.
JobReport FinishResult(const std::string& folder, ResultFormat format, std::string& ready) {
  std::string error;
  ready = folder + "/quorvant.bmp";
  if (format == ResultFormat::Bmp) {
    if (!SyncFile(ready, error)) return Failure("das Ergebnis erreicht die Platte nicht: " + error);
    return {JobOutcome::Made, "", "", ""};
  }
  std::string bytes;
  if (const std::optional<FileFailure> failure = ReadWholeFile(ready, INT64_MAX, bytes)) {
    return Failure("quorvant.bmp: " + (failure->error != 0 ? DescribeSystemError(failure->error)
                                                           : "keine gewöhnliche Datei"));
  }
  const std::optional<ClassicBitmap> image = DecodeClassicBitmap(bytes);
  if (!image) return Failure("quorvant.bmp ist kein 8-Bit-BMP");
  bytes.clear();
  bytes.shrink_to_fit();
  const std::vector<uint8_t> encoded =
      format == ResultFormat::Png ? EncodePalettePng(*image) : EncodeJpeg(*image);
  if (encoded.empty()) return Failure("das Ergebnis lässt sich nicht umwandeln");
  ready = folder + (format == ResultFormat::Png ? "/ergebnis.png" : "/ergebnis.jpg");
  if (!WriteNewFile(ready, encoded, error)) return Failure("das Ergebnis: " + error);
  return {JobOutcome::Made, "", "", ""};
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

// The height of the bitmap at `path`, from its header.
std::optional<int32_t> ReadBitmapHeight(const std::string& path) {
  std::string header;
  int64_t length = 0;
  if (ReadFileStart(path, 26, header, length) || header.size() < 26) return std::nullopt;
  const int32_t height = ReadHeaderSize(header).height;
  if (height == INT32_MIN) return std::nullopt;
  return height < 0 ? -height : height;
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

JobReport RunInFolder(const CardJob& job, const JobRun& job_run, const std::string& folder,
                      const std::string& target) {
  const JobSettings& settings = job_run.settings;
  const Programs& programs = settings.programs;
  const std::string picture = std::filesystem::absolute(job.picture).string();
  std::vector<std::string> args = settings.picture_options;
  args.insert(args.end(), {"--", picture, "bild.bmp"});
  ChildResult run = RunChild(programs.picture, args, folder, settings.environment, job_run.limits);
  CardStep("prepared");
  if (EndedByBreak(run)) return {};
  if (run.timed_out) return TimedOut(settings);
  if (run.status != 0) {
    return CompanionFailure(programs.picture, run, picture, job.picture, job_run.limits);
  }

  if (!ReadBitmapHeight(folder + "/bild.bmp")) {
    return Failure("quorvant-picture hat aus " + Quoted(job.picture) +
                   " keine lesbare Bitmap gemacht");
  }
  const Lettering lettering = LetterInOneSize(job, job_run, folder);
  CardStep("lettered");
  if (lettering.stopped) return {};
  if (lettering.timed_out) return TimedOut(settings);
  if (lettering.failed) {
    // The lettering program knows the picture by its name in the work folder; the user by its own.
    return CompanionFailure(programs.text, lettering.failed_run, "bild.bmp", job.picture,
                            job_run.limits);
  }

  run = RunChild(programs.tool, {"bild.bmp", "oben.bmp", "unten.bmp"}, folder, settings.environment,
                 job_run.limits);
  CardStep("stamped");
  if (EndedByBreak(run)) return {};
  if (run.timed_out) return TimedOut(settings);
  if (!run.started) return Failure(Trimmed(run.err));
  if (run.status != 0) {
    return Failure("quorvant endete mit Status " + std::to_string(run.status), run.out);
  }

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
      return {JobOutcome::Made, target, "", ""};
    case PlaceOutcome::Exists:
      return {JobOutcome::Exists, target, "", ""};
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
  if (!settings.force && Exists(target)) return {JobOutcome::Exists, target, "", ""};
  if (IsStopping()) return {};
  if (!IdentifyFile(job.picture)) return Failure("das Bild fehlt");
  // A FIFO or a device would keep the preparing program waiting, or reading without end.
  if (!IsPlainFile(job.picture)) return Failure("das Bild ist keine gewöhnliche Datei");
  JobRun job_run{settings, {address_space, std::chrono::steady_clock::time_point::max()}};
  if (settings.timeout_seconds > 0) {
    job_run.limits.deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeout_seconds);
  }
  std::string error;
  PrivateFolder folder = MakePrivateFolder(settings.output_folder, error);
  if (folder.path.empty()) return Failure(error);
  JobReport report = RunInFolder(job, job_run, folder.path, target);
  RemovePrivateFolder(folder);
  return report;
}
