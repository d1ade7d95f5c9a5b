// Whom a run waits for: only another run of the tool by the same user. Anybody who can read the
// output can lock it; such a lock ends the run before the copy with failure 70 and a line that
// names the holder, and a lock whose holder the system cannot name is waited for a bounded time.
// The holder takes its lock before the run starts and says so in a file: nothing here depends
// on timing but the bound itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "fault_run.h"
#include "support/expect.h"

namespace {

using namespace std::chrono_literals;

const std::string Picture = MakeBitmap(10, 6, 200);
const std::string Letters = MakeBitmapRows(4, {"\x05\x05\x09\x05", "\x09\x05\x05\x05"});
const std::string OldOutput = MakeBitmap(10, 6, 7);

// The report up to the copy, then failure 70 located at the copy.
const std::string RefusedAtTheCopy = BannerBytes + SizeLine("Bild: ", "BILD.BMP", 6, 10) +
                                     SizeLine("Oben: ", "OBEN.BMP", 2, 4) +
                                     PlaceLines("oben", 3, 3, 8) + FailureReport(70, '4');

// Starts `holder` in the background in `directory` as its own process group, and waits until it
// has written its process number to "holder.pid" once its lock is taken.
long StartHolder(const fs::path& directory, const std::string& holder) {
  const std::string command = "cd '" + directory.string() + "' && setsid sh -c '" + holder +
                              "' </dev/null >/dev/null 2>&1 &";
  if (std::system(command.c_str()) != 0) return 0;
  const fs::path ready = directory / "holder.pid";
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    const std::string pid = fs::exists(ready) ? ReadBytes(ready) : "";
    if (!pid.empty() && pid.back() == '\n') return std::stol(pid);
  }
  return 0;
}

// A scratch folder with the three inputs and an old output the run must leave as it is.
fs::path LayOutInputsAndAnOldOutput() {
  const fs::path directory = MakeScratchDirectory();
  WriteFiles(directory, {{"bild.bmp", Picture},
                         {"oben.bmp", Letters},
                         {"unten.bmp", Letters},
                         {"quorvant.bmp", OldOutput}});
  return directory;
}

void StopHolder(const fs::path& directory) {
  const std::string pid = ReadBytes(directory / "group.pid");
  if (!pid.empty()) kill(-static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

TEST(LockHolder, StrangersLockEndsTheRunBeforeTheCopy) {
  const fs::path directory = LayOutInputsAndAnOldOutput();
  // flock(1) takes the lock itself and keeps it while its child sleeps: the holder the system
  // lists is the flock program, alive, of our user, but no run of the tool.
  const long holder = StartHolder(
      directory,
      "echo $$ > group.pid; exec flock -s quorvant.bmp sh -c \"echo \\$PPID > holder.pid; exec "
      "sleep 60\"");
  ASSERT_NE(0, holder);
  const RunOutcome outcome =
      RunOne(MakeRunPlan(CheckedTool, directory, {"bild.bmp", "oben.bmp", "unten.bmp"}));
  StopHolder(directory);
  EXPECT_EQ(RefusedAtTheCopy, MaskAddressLine(outcome.out));
  EXPECT_EQ("quorvant.bmp ist von Prozess " + std::to_string(holder) + " gesperrt\n", outcome.err);
  EXPECT_EQ(70, outcome.status);
  EXPECT_EQ(OldOutput, ReadBytes(directory / "quorvant.bmp")) << "written before the copy";
  if (!HasFailure()) fs::remove_all(directory);
}

// The lock was taken by a flock(1) that has ended since, handing it on to the sleeping shell's
// descriptor: the process the system names is gone, so nobody can be proven to hold it.
TEST(LockHolder, HolderTheSystemCannotNameIsWaitedForABoundedTime) {
  const fs::path directory = LayOutInputsAndAnOldOutput();
  const long holder = StartHolder(
      directory,
      "echo $$ > group.pid; exec 9<quorvant.bmp; flock -s 9; echo $$ > holder.pid; exec sleep 90");
  ASSERT_NE(0, holder);
  const auto start = std::chrono::steady_clock::now();
  RunPlan plan = MakeRunPlan(CheckedTool, directory, {"bild.bmp", "oben.bmp", "unten.bmp"});
  plan.deadline_seconds = 90;
  const RunOutcome outcome = RunOne(plan);
  const auto waited = std::chrono::steady_clock::now() - start;
  StopHolder(directory);
  EXPECT_EQ(RefusedAtTheCopy, MaskAddressLine(outcome.out));
  EXPECT_EQ(
      "quorvant: warte auf einen anderen Lauf, der quorvant.bmp bearbeitet\n"
      "quorvant.bmp ist gesperrt, von einem Prozess, den das System nicht nennt\n",
      outcome.err);
  EXPECT_EQ(70, outcome.status);
  EXPECT_GE(waited, 30s) << "the bound is the wait itself";
  EXPECT_EQ(OldOutput, ReadBytes(directory / "quorvant.bmp"));
  if (!HasFailure()) fs::remove_all(directory);
}

}  // namespace
