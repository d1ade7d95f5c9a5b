// quorvant-card: captions many pictures in one go with the three Quorvant programs, a few
// pictures at a time, each in a private folder, results moved into place whole.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "card/batch.h"
#include "card/budget.h"
#include "card/job.h"
#include "card/options.h"
#include "card/process.h"
#include "card/report.h"
#include "companions/endings.h"
#include "companions/files.h"

namespace {

// Standard output must have taken everything before the status is chosen.
[[noreturn]] void EndWithStatus(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    EndWithError("die Standardausgabe nimmt nichts an");
  }
  std::exit(status);
}

void Show(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::vector<CardJob> GatherJobs(const CardOptions& options) {
  std::vector<CardJob> jobs;
  if (options.list_file.empty()) {
    jobs = MakeJobs(options.pictures, options.top.value_or(""), options.bottom.value_or(""));
  } else {
    std::string bytes;
    if (const std::optional<FileFailure> failure =
            ReadWholeFile(options.list_file, INT64_MAX, bytes)) {
      EndWithError(DescribeFileFailure(options.list_file, *failure));
    }
    const std::string folder = std::filesystem::path(options.list_file).parent_path().string();
    ReadJobs read = ReadCaptionList(bytes, folder);
    if (!read.mistake.empty()) EndWithError(Named(options.list_file) + ", " + read.mistake);
    jobs = std::move(read.jobs);
  }
  const std::string clash = NameResults(jobs, options.format);
  if (!clash.empty()) EndWithError(clash);
  return jobs;
}

JobSettings MakeSettings(const CardOptions& options, const std::vector<CardJob>& jobs,
                         int job_count) {
  JobSettings settings;
  std::string missing;
  settings.programs = FindPrograms(missing);
  if (!missing.empty()) {
    EndWithError("nicht gefunden, weder neben quorvant-card noch im PATH: " + missing);
  }
  settings.output_folder = options.output_folder;
  while (settings.output_folder.size() > 1 && settings.output_folder.back() == '/') {
    settings.output_folder.pop_back();
  }
  settings.format = options.format;
  settings.force = options.force;
  settings.timeout_seconds = options.timeout_seconds;
  settings.ink = options.ink;
  settings.outline = options.outline;
  if (options.max_width) {
    settings.picture_options.insert(settings.picture_options.end(),
                                    {"--max-width", std::to_string(*options.max_width)});
  }
  if (options.max_height) {
    settings.picture_options.insert(settings.picture_options.end(),
                                    {"--max-height", std::to_string(*options.max_height)});
  }
  if (!options.font.empty()) settings.text_options = {"--font", options.font};
  // The quantiser gains little from threads of its own and costs CPU time for them; with more
  // than one job the jobs are the parallel work, one thread each, and idle threads sleep.
  if (std::getenv("OMP_NUM_THREADS") == nullptr && job_count > 1) {
    settings.environment.push_back("OMP_NUM_THREADS=1");
  }
  if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
    settings.environment.push_back("OMP_WAIT_POLICY=PASSIVE");
  }
  for (const CardJob& job : jobs) {
    if (const std::optional<FileIdentity> input = IdentifyFile(job.picture)) {
      settings.inputs.push_back(*input);
    }
  }
  if (const std::optional<FileIdentity> list = IdentifyFile(options.list_file)) {
    settings.inputs.push_back(*list);
  }
  return settings;
}

void PrepareOutputFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder)) {
    EndWithError(Named(folder) + " ist kein Ordner" +
                 (error ? ": " + DescribeSystemError(error.value()) : ""));
  }
}

// What the workers hand to the main thread, which alone writes to standard output.
struct Board {
  std::mutex lock;
  std::vector<std::pair<size_t, JobReport>> finished;  // not yet shown
  std::string picture_in_hand;
  std::atomic<size_t> next{0};
  std::atomic<int> running_workers{0};
  int job_count = 1;
  MemoryBudget memory;
};

// The memory the job of `picture` is expected to need, judged from its size.
int64_t MemoryNeededFor(const std::string& picture) {
  std::string start;
  int64_t length = 0;
  // Only a plain file is read here: opening a FIFO would wait for a writer. An unreadable
  // picture fails in its job, with the reason.
  if (IsPlainFile(picture)) ReadFileStart(picture, PictureProbeBytes, start, length);
  return EstimateJobMemory(ProbePictureArea(std::vector<uint8_t>(start.begin(), start.end())));
}

void Work(const std::vector<CardJob>& jobs, const JobSettings& settings, Board& board) {
  for (;;) {
    const size_t index = board.next.fetch_add(1);
    if (index >= jobs.size() || IsStopping()) break;
    {
      std::lock_guard<std::mutex> guard(board.lock);
      board.picture_in_hand = jobs[index].picture;
    }
    const int64_t need = MemoryNeededFor(jobs[index].picture);
    TakeMemory(board.memory, need);
    JobReport report = RunCardJob(jobs[index], settings,
                                  ChildAddressSpace(board.memory.limit, board.job_count, need));
    GiveMemory(board.memory, need);
    std::lock_guard<std::mutex> guard(board.lock);
    board.finished.emplace_back(index, std::move(report));
  }
  board.running_workers.fetch_sub(1);
}

int RunBatch(const std::vector<CardJob>& jobs, const JobSettings& settings, int job_count,
             int64_t memory_limit) {
  const bool terminal = IsTerminal(1);
  const auto start = std::chrono::steady_clock::now();
  Board board;
  board.memory.limit = memory_limit;
  board.running_workers = job_count;
  board.job_count = job_count;
  std::vector<std::thread> workers;
  for (int i = 0; i < job_count; ++i) {
    workers.emplace_back(Work, std::cref(jobs), std::cref(settings), std::ref(board));
  }

  BatchCounts counts;
  std::vector<std::string> failures;
  std::vector<std::string> warnings;  // the picture program's, by the picture's name
  int64_t done = 0;
  bool broken = false;
  const auto total = static_cast<int64_t>(jobs.size());
  for (;;) {
    const bool last_round = board.running_workers.load() == 0;
    std::vector<std::pair<size_t, JobReport>> finished;
    std::string picture;
    {
      std::lock_guard<std::mutex> guard(board.lock);
      finished.swap(board.finished);
      picture = board.picture_in_hand;
    }
    std::string shown = terminal && !finished.empty() ? "\r\x1b[K" : "";
    for (const auto& [index, report] : finished) {
      if (report.outcome == JobOutcome::Stopped) continue;
      ++done;
      if (report.outcome == JobOutcome::Made) ++counts.made;
      if (report.outcome == JobOutcome::Exists) ++counts.exists;
      if (report.outcome == JobOutcome::Failed) {
        ++counts.failed;
        failures.push_back(jobs[index].picture + ": " + report.reason);
      }
      for (const std::string& warning : report.warnings) {
        warnings.push_back(jobs[index].picture + ": " + warning);
      }
      // On a terminal the bar stands for the pictures made; only the others get a line.
      if (!terminal || report.outcome != JobOutcome::Made) {
        shown += FormatJobLine(done, total, jobs[index].picture, report);
      }
    }
    if (terminal) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      shown += '\r';
      shown += FormatProgressBar({done, total, picture, seconds}, TerminalColumns(1));
      shown += "\x1b[K";
      if (last_round) shown += "\n";
    }
    Show(shown);
    std::fflush(stdout);
    if (last_round) break;
    // A child that saw Ctrl+C itself may stop the batch before this thread sees the signal.
    if ((WaitForBreak(100) || IsStopping()) && !broken) {
      broken = true;
      StopAllChildren();
    }
  }
  for (std::thread& worker : workers) worker.join();
  counts.not_begun = total - done;
  Show(FormatSummary(counts, broken, failures, warnings));
  if (broken) return BreakStatus;
  // A result that exists already is no failure: with nothing left to do, the batch did its job.
  return counts.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram({"quorvant-card",
                "Aufruf: quorvant-card [OPTIONEN] --top TEXT --bottom TEXT -o ORDNER BILD... "
                "(--help zeigt mehr)\n"});
  const CardCommand command = ParseCardCommand(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.kind) {
    case CardCommandKind::Help:
      EndWithOutput(CardHelpText());
    case CardCommandKind::Version:
      EndWithOutput(CardVersionText());
    case CardCommandKind::Mistake:
      EndWithUsageError(command.mistake);
    case CardCommandKind::Run:
      break;
  }
  const CardOptions& options = command.options;
  const std::vector<CardJob> all = GatherJobs(options);
  const std::vector<CardJob> jobs = SelectShard(all, options.shard);
  // Each job holds a few open files; more jobs than the limit allows would fail by the dozen.
  const int room = CountJobsDescriptorsAllow();
  const int wanted = options.jobs > 0 ? options.jobs : CountProcessors();
  if (options.jobs > room && static_cast<int64_t>(jobs.size()) > room) {
    WriteWarning("-j " + std::to_string(options.jobs) +
                 " ist mehr, als die Grenze für offene Dateien zulässt; es gilt -j " +
                 std::to_string(room));
  }
  const int job_count =
      static_cast<int>(std::min<size_t>(jobs.size(), static_cast<size_t>(std::min(wanted, room))));
  LetteringCache lettering;
  JobSettings with_lettering = MakeSettings(options, all, job_count);
  with_lettering.lettering = &lettering;
  const JobSettings& settings = with_lettering;
  PrepareOutputFolder(settings.output_folder);
  RemoveStaleFolders(settings.output_folder);
  HoldBreakSignals();
  // Half of what the machine has free, unless told: room for the rest of its work.
  const int64_t memory_limit =
      options.memory_mib
          ? int64_t{*options.memory_mib} << 20
          : std::max(AvailableMemory().value_or(int64_t{4} << 30) / 2, int64_t{256} << 20);
  EndWithStatus(RunBatch(jobs, settings, std::max(job_count, 0), memory_limit));
}
