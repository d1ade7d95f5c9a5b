// Runs that meet each other or run out of memory. Two runs in one folder take their turns on the
// output: whichever ends last leaves its complete result, every input stays as it was. A run
// under any address-space limit ends with a report and a defined status. The fixed interleaving
// is held by the test build's pause at a walk step; the random pairs only add weight to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "fault_run.h"

namespace {

using namespace std::chrono_literals;

const std::string LongWaitNotice =
    "quorvant: warte auf einen anderen Lauf, der quorvant.bmp bearbeitet\n";

// A text of `width` × `height` with ink spread over it; key 'A', ink 'I'.
std::vector<std::string> TextRows(size_t width, size_t height, size_t seed) {
  std::vector<std::string> rows(height, std::string(width, 'A'));
  for (size_t r = 0; r < height; ++r) {
    for (size_t c = 0; c < width; ++c) {
      if ((r * 7 + c * 3 + seed) % 5 == 0 && (r != 0 || c != 0)) rows[r][c] = 'I';
    }
  }
  return rows;
}

// Two pictures of one size, so that their results differ in every pixel the texts leave alone.
Files PairInputs() {
  return {{"P1.BMP", MakeBitmap(400, 300, 200)},
          {"P2.BMP", MakeBitmap(400, 300, 100)},
          {"OBEN.BMP", MakeBitmapRows(300, TextRows(300, 40, 1))},
          {"UNTEN.BMP", MakeBitmapRows(300, TextRows(300, 40, 2))}};
}

const std::vector<std::string> FirstArgs = {"P1.BMP", "OBEN.BMP", "UNTEN.BMP"};
const std::vector<std::string> SecondArgs = {"P2.BMP", "OBEN.BMP", "UNTEN.BMP"};

struct Solo {
  std::string out;
  std::string output;  // what quorvant.bmp holds afterwards
};

// What a run alone in its folder reports and leaves.
Solo RunAlone(const std::string& tool, const std::vector<std::string>& args) {
  const fs::path dir = MakeScratchDirectory();
  WriteFiles(dir, PairInputs());
  const RunOutcome outcome = RunOne(MakeRunPlan(tool, dir, args));
  EXPECT_EQ(0, outcome.status);
  Solo solo{outcome.out, ReadBytes(dir / "quorvant.bmp")};
  fs::remove_all(dir);
  return solo;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool IsDone(const std::future<RunOutcome>& run) {
  return run.wait_for(0s) == std::future_status::ready;
}

// A program that ignores the lock cuts the output to nothing while the walk is held in the
// middle of a row, before that row's span is read: each span read from then on finds the file's
// end itself, and only the ink goes past it, so the run ends as usual, its report unchanged, and
// the file holds exactly the ink written after the cut (zeros up to the last ink byte).
TEST(ConcurrentRuns, OutputCutUnderTheWalkEndsWithTheInkWrittenThrough) {
  const Solo alone = RunAlone(StepsTool, FirstArgs);
  const size_t last_ink = alone.output.find_last_of('\0');
  ASSERT_GT(last_ink, size_t{1078});

  const fs::path root = MakeScratchDirectory();
  const fs::path dir = root / "run";
  fs::create_directory(dir);
  WriteFiles(dir, PairInputs());
  const fs::path paused = root / "run.paused";
  RunPlan run = MakeRunPlan(
      StepsTool, dir, FirstArgs,
      {"QUORVANT_TEST_PAUSE_AT_STEP=9000", "QUORVANT_TEST_PAUSE_FILE=" + paused.string()});
  run.deadline_seconds = 60;
  auto outcome = std::async(std::launch::async, [&] { return RunOne(run); });
  const bool held =
      WaitFor([&] { return fs::exists(paused) || IsDone(outcome); }, 30s) && fs::exists(paused);
  if (held) fs::resize_file(dir / "quorvant.bmp", 0);
  fs::remove(paused);
  const RunOutcome ended = outcome.get();

  ASSERT_TRUE(held);
  EXPECT_EQ(0, ended.status) << ended.err;
  EXPECT_EQ(alone.out, ended.out);
  const std::string output = ReadBytes(dir / "quorvant.bmp");
  EXPECT_EQ(last_ink + 1, output.size());
  EXPECT_EQ(std::string::npos, output.find_first_not_of('\0'));
  fs::remove_all(root);
}

// A row's receiving span is read right before it is written, so a program that ignores the lock
// and changes a later receiving row while the walk is held between two rows keeps its change:
// that row's bytes are the other program's, except where the text's ink goes.
TEST(ConcurrentRuns, LaterRowChangedBetweenRowsKeepsItsBytesExceptTheInk) {
  const Solo alone = RunAlone(StepsTool, FirstArgs);
  const std::vector<std::string> top = TextRows(300, 40, 1);
  // Steps: the key, then a read for each pixel and a write for each ink pixel; the hold comes at
  // the first step of the second row, before anything of that row is read or written.
  long long first_row_steps = 0;
  for (char pixel : top[0]) first_row_steps += pixel == top[0][0] ? 1 : 2;
  const long long hold_step = 1 + first_row_steps + 1;
  // The top text's last row, 300 pixels from column 50 of picture row 300 - 40 - 1 + 39.
  const size_t changed_first = 1078 + (259 + 39) * 400 + 50;
  const std::string changed(300, 'U');

  const fs::path root = MakeScratchDirectory();
  const fs::path dir = root / "run";
  fs::create_directory(dir);
  WriteFiles(dir, PairInputs());
  const fs::path paused = root / "run.paused";
  RunPlan run = MakeRunPlan(StepsTool, dir, FirstArgs,
                            {"QUORVANT_TEST_PAUSE_AT_STEP=" + std::to_string(hold_step),
                             "QUORVANT_TEST_PAUSE_FILE=" + paused.string()});
  run.deadline_seconds = 60;
  auto outcome = std::async(std::launch::async, [&] { return RunOne(run); });
  const bool held =
      WaitFor([&] { return fs::exists(paused) || IsDone(outcome); }, 30s) && fs::exists(paused);
  if (held) {
    std::fstream output(dir / "quorvant.bmp", std::ios::in | std::ios::out | std::ios::binary);
    output.seekp(static_cast<std::streamoff>(changed_first));
    output.write(changed.data(), static_cast<std::streamsize>(changed.size()));
  }
  fs::remove(paused);
  const RunOutcome ended = outcome.get();

  ASSERT_TRUE(held);
  EXPECT_EQ(0, ended.status) << ended.err;
  EXPECT_EQ(alone.out, ended.out);
  std::string want = alone.output;
  for (size_t c = 0; c < changed.size(); ++c) {
    if (top[39][c] == top[0][0]) want[changed_first + c] = changed[c];
  }
  EXPECT_EQ(want, ReadBytes(dir / "quorvant.bmp"));
  if (!HasFailure()) fs::remove_all(root);
}

// The first run is held in the middle of its walk, its spans read and written only as far as it
// got; the second run must wait for it, and says so once it waits long.
TEST(ConcurrentRuns, SecondRunWaitsForTheFirstAndSaysSoOnlyWhenItWaitsLong) {
  const Solo first_alone = RunAlone(StepsTool, FirstArgs);
  const Solo second_alone = RunAlone(StepsTool, SecondArgs);
  ASSERT_NE(first_alone.output, second_alone.output);

  const fs::path root = MakeScratchDirectory();
  const fs::path dir = root / "run";
  fs::create_directory(dir);
  WriteDatedFiles(dir, PairInputs());
  const fs::path paused = root / "first.paused";
  const fs::path waits = root / "second.waits";
  const fs::path second_err = root / "second.err";

  RunPlan first = MakeRunPlan(
      StepsTool, dir, FirstArgs,
      {"QUORVANT_TEST_PAUSE_AT_STEP=9000", "QUORVANT_TEST_PAUSE_FILE=" + paused.string()});
  first.deadline_seconds = 60;
  RunPlan second =
      MakeRunPlan(StepsTool, dir, SecondArgs, {"QUORVANT_TEST_WAIT_FILE=" + waits.string()});
  second.wrapper = {"sh", "-c", "exec \"$@\" 2>" + second_err.string(), "sh"};
  second.deadline_seconds = 60;

  auto first_run = std::async(std::launch::async, [&] { return RunOne(first); });
  const bool first_paused =
      WaitFor([&] { return fs::exists(paused) || IsDone(first_run); }, 30s) && fs::exists(paused);
  // A third run that is broken off while it waits leaves the output to the others.
  RunPlan broken = MakeRunPlan(StepsTool, dir, SecondArgs, {"QUORVANT_TEST_BREAK_WHEN_WAITING=1"});
  const RunOutcome broken_outcome = first_paused ? RunOne(broken) : RunOutcome{};
  auto second_run = std::async(std::launch::async, [&] { return RunOne(second); });
  bool second_waited = false;
  bool second_told = false;
  if (first_paused) {
    WaitFor([&] { return fs::exists(waits) || IsDone(second_run); }, 30s);
    second_waited = fs::exists(waits);
    if (second_waited) {
      WaitFor([&] { return ReadBytes(second_err) == LongWaitNotice || IsDone(second_run); }, 30s);
      second_told = ReadBytes(second_err) == LongWaitNotice;
    }
  }
  fs::remove(paused);  // the first run goes on
  const RunOutcome first_outcome = first_run.get();
  const RunOutcome second_outcome = second_run.get();

  EXPECT_TRUE(first_paused);
  EXPECT_TRUE(second_waited) << "the second run did not wait for the first";
  EXPECT_TRUE(second_told);
  EXPECT_EQ(0, first_outcome.status);
  EXPECT_EQ(first_alone.out, first_outcome.out);
  EXPECT_EQ(0, second_outcome.status);
  EXPECT_EQ(second_alone.out, second_outcome.out) << "a wait leaves the report as it is";
  EXPECT_EQ(130, broken_outcome.status);
  EXPECT_EQ(second_alone.out.substr(0, second_alone.out.find("Groesse:")) + "*Unterbrochen*",
            broken_outcome.out);
  EXPECT_EQ("", broken_outcome.err);
  EXPECT_EQ("", first_outcome.err);
  EXPECT_EQ(second_alone.output, ReadBytes(dir / "quorvant.bmp")) << "not the second run's result";
  const auto after = SnapshotDirectory(dir);
  for (const auto& [name, bytes] : PairInputs()) EXPECT_EQ(bytes, after.at(name).bytes) << name;
  if (!HasFailure()) fs::remove_all(root);
}

// Many pairs started together, identical and different, in the shipped build and the plain one.
TEST(ConcurrentRuns, PairsInOneFolderLeaveTheWholeResultOfOneRun) {
  constexpr int PairsOfEachKind = 12;
  for (const std::string& tool : {CheckedTool, PlainTool}) {
    SCOPED_TRACE(tool);
    const Solo first_alone = RunAlone(tool, FirstArgs);
    const Solo second_alone = RunAlone(tool, SecondArgs);
    const fs::path root = MakeScratchDirectory();
    std::vector<RunPlan> plans;
    for (int pair = 0; pair < 2 * PairsOfEachKind; ++pair) {
      const fs::path dir = root / std::to_string(pair);
      fs::create_directory(dir);
      WriteDatedFiles(dir, PairInputs());
      const bool different = pair % 2 == 1;
      plans.push_back(MakeRunPlan(tool, dir, FirstArgs));
      plans.push_back(MakeRunPlan(tool, dir, different ? SecondArgs : FirstArgs));
    }
    const std::vector<RunOutcome> outcomes = RunAll(plans);
    for (int pair = 0; pair < 2 * PairsOfEachKind; ++pair) {
      const bool different = pair % 2 == 1;
      SCOPED_TRACE((different ? "different runs, pair " : "identical runs, pair ") +
                   std::to_string(pair));
      for (int k = 0; k < 2; ++k) {
        const RunOutcome& outcome = outcomes[static_cast<size_t>(2 * pair + k)];
        const Solo& alone = k == 1 && different ? second_alone : first_alone;
        EXPECT_EQ(0, outcome.status);
        EXPECT_EQ(alone.out, outcome.out);
        EXPECT_EQ("", outcome.err);
      }
      const fs::path dir = root / std::to_string(pair);
      const std::string output = ReadBytes(dir / "quorvant.bmp");
      EXPECT_TRUE(output == first_alone.output || (different && output == second_alone.output))
          << "the output is no run's whole result";
      const auto after = SnapshotDirectory(dir);
      for (const auto& [name, bytes] : PairInputs()) EXPECT_EQ(bytes, after.at(name).bytes) << name;
    }
    if (!HasFailure()) fs::remove_all(root);
  }
}

// From the lowest address-space limit at which the tool is loaded to beyond the one at which it
// succeeds: every run that starts ends with the full report or a prefix of it and the report of
// failure 7, never killed, and leaves no output or an empty one or the copy with a prefix of the
// walk's ink.
// The output's link is checked and resolved once; a link swapped in between that check and the
// opening (here one to somebody's thesis) changes nothing: the copy goes where the check went.
TEST(ConcurrentRuns, OutputLinkSwappedAfterItsCheckLeadsWhereTheCheckWent) {
  const fs::path root = MakeScratchDirectory();
  const fs::path dir = root / "run";
  fs::create_directory(dir);
  WriteDatedFiles(dir, PairInputs());
  WriteFiles(dir, {{"ziel.bmp", "an older result"}, {"arbeit.txt", "Diplomarbeit"}});
  fs::create_symlink("ziel.bmp", dir / "quorvant.bmp");
  const Solo alone = RunAlone(StepsTool, FirstArgs);
  const fs::path resolved = root / "resolved";
  RunPlan run =
      MakeRunPlan(StepsTool, dir, FirstArgs, {"QUORVANT_TEST_RESOLVED_FILE=" + resolved.string()});
  run.deadline_seconds = 60;
  auto outcome = std::async(std::launch::async, [&] { return RunOne(run); });
  const bool held =
      WaitFor([&] { return fs::exists(resolved) || IsDone(outcome); }, 30s) && fs::exists(resolved);
  if (held) {
    fs::remove(dir / "quorvant.bmp");
    fs::create_symlink("arbeit.txt", dir / "quorvant.bmp");
    if (geteuid() == 0) lchown((dir / "quorvant.bmp").c_str(), 65534, 65534);  // planted
  }
  fs::remove(resolved);
  const RunOutcome finished = outcome.get();
  EXPECT_TRUE(held);
  EXPECT_EQ(0, finished.status);
  EXPECT_EQ(alone.out, finished.out);
  EXPECT_EQ(alone.output, ReadBytes(dir / "ziel.bmp"));
  EXPECT_EQ("Diplomarbeit", ReadBytes(dir / "arbeit.txt"));
  EXPECT_EQ("arbeit.txt", fs::read_symlink(dir / "quorvant.bmp").string());
  if (!HasFailure()) fs::remove_all(root);
}

TEST(LackOfMemory, EveryAddressSpaceLimitEndsWithAReportAndADefinedStatus) {
  constexpr int Width = 300;
  const std::vector<std::string> top = TextRows(100, 20, 1);
  const std::vector<std::string> bottom = TextRows(100, 20, 2);
  const std::string picture = MakeBitmap(Width, 200, 200);
  const Files inputs = {{"BILD.BMP", picture},
                        {"OBEN.BMP", MakeBitmapRows(100, top)},
                        {"UNTEN.BMP", MakeBitmapRows(100, bottom)}};
  std::vector<int64_t> ink = InkPositions(top, Width, 100, 179);
  for (int64_t position : InkPositions(bottom, Width, 100, 1)) ink.push_back(position);
  const std::vector<std::string> args = {"BILD.BMP", "OBEN.BMP", "UNTEN.BMP"};

  const fs::path root = MakeScratchDirectory();
  const auto plans_for = [&](const std::vector<int64_t>& limits, const std::string& label) {
    std::vector<RunPlan> plans;
    for (int64_t limit : limits) {
      const fs::path dir = root / (label + std::to_string(limit));
      fs::create_directory(dir);
      WriteFiles(dir, inputs);
      RunPlan plan = MakeRunPlan(PlainTool, dir, args);
      if (limit > 0) plan.wrapper = {"prlimit", "--as=" + std::to_string(limit), "--"};
      plans.push_back(plan);
    }
    return plans;
  };

  const RunOutcome unlimited = RunOne(plans_for({0}, "unlimited").front());
  ASSERT_EQ(0, unlimited.status);
  ASSERT_EQ(ApplyInk(picture, ink, ink.size()), ReadBytes(root / "unlimited0" / "quorvant.bmp"));

  // Coarsely: the last limit at which the program is not even loaded, the first it succeeds at.
  constexpr int64_t MiB = 1 << 20;
  std::vector<int64_t> coarse;
  for (int64_t limit = MiB; limit <= 128 * MiB; limit += MiB) coarse.push_back(limit);
  const std::vector<RunOutcome> coarse_outcomes = RunAll(plans_for(coarse, "coarse"));
  int64_t unloaded = 0;
  int64_t succeeded = 0;
  for (size_t i = 0; i < coarse.size() && succeeded == 0; ++i) {
    if (coarse_outcomes[i].status == 127) unloaded = coarse[i];
    if (coarse_outcomes[i].status == 0) succeeded = coarse[i];
  }
  ASSERT_GT(succeeded, 0) << "no limit up to 128 MiB lets the run succeed";

  std::vector<int64_t> fine;
  for (int64_t limit = unloaded; limit <= succeeded + MiB; limit += 8 * 1024) fine.push_back(limit);
  const std::vector<RunOutcome> outcomes = RunAll(plans_for(fine, "fine"));
  int started = 0;
  for (size_t i = 0; i < fine.size(); ++i) {
    const RunOutcome& outcome = outcomes[i];
    SCOPED_TRACE("address space " + std::to_string(fine[i]));
    if (outcome.status == 127 && outcome.out.empty()) continue;  // the loader gave up
    ++started;
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 7) << outcome.status << outcome.err;
    if (outcome.status == 0) {
      EXPECT_EQ(unlimited.out, outcome.out);
    } else {
      EXPECT_TRUE(EndsWithFailureReport(outcome.out, unlimited.out, 7)) << outcome.out;
    }
    EXPECT_EQ("", outcome.err);
    const fs::path dir = root / ("fine" + std::to_string(fine[i]));
    Files allowed_inputs = ListFiles(dir);
    const auto output = allowed_inputs.extract("quorvant.bmp");
    EXPECT_EQ(inputs, allowed_inputs);
    if (output.empty() || output.mapped().empty()) continue;
    bool allowed = false;
    for (size_t count = 0; count <= ink.size() && !allowed; ++count) {
      allowed = output.mapped() == ApplyInk(picture, ink, count);
    }
    EXPECT_TRUE(allowed) << "the output is neither the copy nor the copy with a prefix of the ink";
  }
  EXPECT_GT(started, 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
