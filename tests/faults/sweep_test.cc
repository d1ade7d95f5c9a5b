// The failure sweep: a run on a small fixture is made once with the call log on, then once for
// every logged call of every kind failed with every errno the file layer maps (and one it does
// not), and once with a user break at every call. Each faulted run must end with the report the
// mapping gives, leave the inputs untouched, create nothing undocumented, and leave an output
// that holds the copy with a prefix of the walk's ink writes. Faults by file position come last:
// they give exact results that must not depend on how the file layer buffers.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <iostream>
#include <set>

#include "fault_run.h"

namespace {

// The failure number each errno gives, by what the failing call was doing: the file layer's one
// errno table, its opening and its reading taken together.
struct ErrnoMapping {
  int error;
  int create;  // creating a missing file
  int other;   // opening an existing file, reading, fstat
  int write;   // writing, truncating, copying
  int remove;
};
const ErrnoMapping Mappings[] = {
    {ENOSPC, 67, 75, 61, 53}, {EDQUOT, 67, 75, 61, 53}, {EFBIG, 75, 75, 61, 53},
    {EACCES, 75, 75, 75, 53}, {EPERM, 75, 75, 75, 53},  {EROFS, 70, 70, 70, 70},
    {EAGAIN, 70, 70, 70, 53}, {EIO, 57, 57, 57, 57},    {EMFILE, 75, 75, 75, 53},
    {ENOMEM, 75, 75, 75, 53},  // mapped nowhere: the catch-all
};

const std::string Picture = MakeBitmap(10, 6, 200);
const std::vector<std::string> TopRows = {"KK9K", "9KKK"};
const std::vector<std::string> BottomRows = {"AAAB", "BAAB"};
// A function, not a constant: the banner bytes live in another file's static data.
std::string CompleteLines() {
  return BannerBytes +
         "Bild: \"BILD.BMP\", Hoehe: 6 , Breite: 10 \r\n"
         "Oben: \"OBEN.BMP\", Hoehe: 2 , Breite: 4 \r\n"
         "Positionierung oben bei x: 3 , y: 3 Pixel.\r\n"
         "Insgesamt 8 Pixel.\r\n"
         "Groesse: 1150 Bytes.\r\n"
         "Unten: \"UNTEN.BMP\", Hoehe: 2 , Breite: 4 \r\n"
         "Positionierung unten bei x: 3 , y: 1 Pixel.\r\n"
         "Insgesamt 8 Pixel.\r\n";
}

std::vector<int64_t> FixtureInk() {
  std::vector<int64_t> ink = InkPositions(TopRows, 10, 3, 3);
  for (int64_t position : InkPositions(BottomRows, 10, 3, 1)) ink.push_back(position);
  return ink;
}

struct SweepCase {
  const char* name;
  std::string tool;
  std::vector<std::string> always;  // persistent faults that steer the run to another path
  Files files;
  std::string want_out;  // the unfaulted run
  int want_status;
  std::set<std::string> may_vanish;  // inputs the unfaulted run deletes
};

Files CompleteFiles() {
  return {{"bild.bmp", Picture},
          {"oben.bmp", MakeBitmapRows(4, TopRows)},
          {"unten.bmp", MakeBitmapRows(4, BottomRows)}};
}

std::vector<SweepCase> SweepCases() {
  Files stop_files = CompleteFiles();
  stop_files["oben.bmp"] = "";
  const std::string stop_out = BannerBytes +
                               "Die Obendatei \"OBEN.BMP\" existiert nicht.\r\n"
                               "STOP!\r\n" +
                               StopBytes("0002");
  return {
      {"complete run", PlainTool, {}, CompleteFiles(), CompleteLines(), 0, {}},
      {"complete run, copy by blocks",
       PlainTool,
       {"FAULT_ALWAYS=copy:" + std::to_string(EXDEV)},
       CompleteFiles(),
       CompleteLines(),
       0,
       {}},
      {"empty top text deleted", PlainTool, {}, stop_files, stop_out, 1, {"oben.bmp"}},
  };
}

struct Injection {
  std::string label;
  std::vector<std::string> settings;
  std::set<int> statuses;  // failure numbers that are right; empty: only the unfaulted run
  bool unfaulted_ok;       // the run may also end exactly as without the fault
  bool is_break = false;
};

// What a fault at `call` with `mapping` must give.
Injection InjectionFor(const LoggedCall& call, const ErrnoMapping& mapping) {
  Injection injection;
  injection.label = call.kind + " #" + std::to_string(call.index) + " (" + call.detail + ") " +
                    ErrnoName(mapping.error);
  injection.settings = {"FAULT_CALL=" + call.kind + ":" + std::to_string(call.index) + ":" +
                        std::to_string(mapping.error)};
  injection.unfaulted_ok = false;
  const bool refusal = mapping.error == EACCES || mapping.error == EPERM || mapping.error == EROFS;
  if (call.kind == "open") {
    if (call.detail.find("+create") != std::string::npos) {
      injection.statuses = {mapping.create};
    } else if (call.detail.starts_with("rw ") && refusal) {
      injection.unfaulted_ok = true;  // asked again for less access, which is granted
    } else {
      injection.statuses = {mapping.other};
    }
  } else if (call.kind == "read" || call.kind == "fstat") {
    injection.statuses = {mapping.other};
  } else if (call.kind == "write" || call.kind == "copy" || call.kind == "truncate") {
    injection.statuses = {mapping.write};
  } else if (call.kind == "unlink") {
    injection.statuses = {mapping.remove};
  } else if (call.kind == "close") {
    // The descriptor is gone whatever close says; a written file may report what it lost.
    injection.unfaulted_ok = true;
    if (call.detail.find("quorvant.bmp") != std::string::npos) injection.statuses = {mapping.write};
  }
  return injection;
}

struct Verdict {
  bool ok = true;
  std::string why;
};

Verdict Judge(const SweepCase& c, const Injection& injection, const RunOutcome& outcome,
              const std::map<std::string, EntryState>& before,
              const std::map<std::string, EntryState>& unfaulted_after, const fs::path& dir) {
  auto fail = [](std::string why) { return Verdict{false, std::move(why)}; };
  if (outcome.timed_out) return fail("did not end");
  if (!outcome.err.empty()) return fail("standard error: " + outcome.err.substr(0, 200));
  const auto after = SnapshotDirectory(dir);
  const std::string full = MaskAddressLine(c.want_out);
  auto same_files = [&]() {
    if (after.size() != unfaulted_after.size()) return false;
    for (const auto& [name, state] : unfaulted_after) {
      auto found = after.find(name);
      if (found == after.end() || found->second.bytes != state.bytes) return false;
    }
    return true;
  };
  const bool unfaulted =
      outcome.status == c.want_status && MaskAddressLine(outcome.out) == full && same_files();
  if (!(injection.unfaulted_ok && unfaulted)) {
    if (injection.is_break) {
      if (outcome.status != 130) return fail("status " + std::to_string(outcome.status));
      const std::string tail = "*Unterbrochen*";
      const std::string& out = outcome.out;
      if (!out.ends_with(tail) || full.compare(0, out.size() - tail.size(), MaskAddressLine(out), 0,
                                               out.size() - tail.size()) != 0) {
        return fail("report: " + out);
      }
    } else {
      if (!injection.statuses.contains(outcome.status)) {
        return fail("status " + std::to_string(outcome.status));
      }
      if (!EndsWithFailureReport(outcome.out, full, outcome.status)) {
        return fail("report: " + outcome.out);
      }
    }
  }
  // The inputs: unchanged, or gone where the run deletes them.
  for (const auto& [name, state] : before) {
    auto found = after.find(name);
    if (found == after.end()) {
      if (!c.may_vanish.contains(name)) return fail(name + " deleted");
    } else if (!(found->second == state)) {
      return fail(name + " changed");
    }
  }
  for (const auto& [name, state] : after) {
    if (!before.contains(name) && name != "quorvant.bmp") return fail("undocumented " + name);
  }
  auto output = after.find("quorvant.bmp");
  if (output == after.end()) return {};
  if (!output->second.regular) return fail("quorvant.bmp not a regular file");
  const std::string& bytes = output->second.bytes;
  if (outcome.out.find("Groesse:") == std::string::npos) {
    if (bytes.size() > Picture.size() || Picture.compare(0, bytes.size(), bytes) != 0) {
      return fail("output not a part of the copy");
    }
    return {};
  }
  const std::vector<int64_t> ink = FixtureInk();
  for (size_t count = 0; count <= ink.size(); ++count) {
    if (bytes == ApplyInk(Picture, ink, count)) return {};
  }
  return fail("output not the copy with a prefix of the ink");
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class FailureSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(FailureSweep, EveryFaultEndsAsTheMappingSays) {
  const SweepCase& c = GetParam();
  const fs::path root = MakeScratchDirectory();
  // The unfaulted run, with the call log on.
  const fs::path counted = root / "counted";
  fs::create_directory(counted);
  WriteDatedFiles(counted, c.files);
  const auto before = SnapshotDirectory(counted);
  std::vector<std::string> settings = c.always;
  settings.push_back("FAULT_LOG=" + (root / "calls.log").string());
  const RunPlan plan = MakeRunPlan(c.tool, counted, {"bild.bmp", "oben.bmp", "unten.bmp"},
                                   ShimEnvironment(settings));
  const RunOutcome clean = RunOne(plan);
  ASSERT_EQ(c.want_status, clean.status);
  ASSERT_EQ(MaskAddressLine(c.want_out), MaskAddressLine(clean.out));
  const auto unfaulted_after = SnapshotDirectory(counted);
  if (c.want_status == 0) {
    ASSERT_EQ(ApplyInk(Picture, FixtureInk(), FixtureInk().size()),
              unfaulted_after.at("quorvant.bmp").bytes);
  }
  const std::vector<LoggedCall> calls = ReadCallLog(root / "calls.log");
  ASSERT_FALSE(calls.empty()) << "the fault library saw no call";

  std::vector<Injection> injections;
  for (const LoggedCall& call : calls) {
    if (!c.always.empty() && call.kind == "copy") continue;  // failing already
    for (const ErrnoMapping& mapping : Mappings) injections.push_back(InjectionFor(call, mapping));
    Injection at_break;
    at_break.label =
        "break at call " + std::to_string(call.seq) + " (" + call.kind + " " + call.detail + ")";
    at_break.settings = {"FAULT_BREAK=any:" + std::to_string(call.seq)};
    at_break.is_break = true;
    // After the last step boundary there is nothing left to break.
    at_break.unfaulted_ok = &call == &calls.back();
    injections.push_back(at_break);
  }
  std::vector<RunPlan> plans;
  for (size_t i = 0; i < injections.size(); ++i) {
    const fs::path dir = root / std::to_string(i);
    fs::create_directory(dir);
    WriteDatedFiles(dir, c.files);
    std::vector<std::string> run_settings = c.always;
    run_settings.insert(run_settings.end(), injections[i].settings.begin(),
                        injections[i].settings.end());
    plans.push_back(MakeRunPlan(c.tool, dir, plan.args, ShimEnvironment(run_settings)));
  }
  const std::vector<RunOutcome> outcomes = RunAll(plans);
  // The first fault of each kind and errno that breaks a guarantee.
  std::set<std::string> reported;
  std::string report;
  for (size_t i = 0; i < injections.size(); ++i) {
    const fs::path dir = root / std::to_string(i);
    const Verdict verdict = Judge(c, injections[i], outcomes[i], before, unfaulted_after, dir);
    if (!verdict.ok) {
      const std::string group =
          injections[i].is_break ? "break"
                                 : injections[i].label.substr(0, injections[i].label.find(' ')) +
                                       injections[i].label.substr(injections[i].label.rfind(' '));
      if (reported.insert(group).second) {
        report +=
            "  " + injections[i].label + ": " + verdict.why + " (kept in " + dir.string() + ")\n";
      }
    } else {
      fs::remove_all(dir);
    }
  }
  std::cout << "swept " << calls.size() << " calls with " << injections.size() << " faults\n";
  EXPECT_TRUE(report.empty()) << "first fault of each kind that breaks a guarantee:\n" << report;
  if (report.empty()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Runs, FailureSweep, testing::ValuesIn(SweepCases()),
                         [](const testing::TestParamInfo<SweepCase>& param_info) {
                           std::string name;
                           for (char ch : std::string(param_info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace

namespace {

// A write refused from a chosen byte of the output on, as a file-size limit refuses it, on a
// picture file cut after two rows: ink lands past the end and lengthens the output. The result is
// exact: the walk's spans and runs fail at the very ink byte that writes of single bytes fail at.
TEST(PositionFaults, RefusedFromAPositionOnLeaveExactlyTheWalkBeforeIt) {
  const std::string short_picture = Picture.substr(0, 1102);
  const std::vector<int64_t> ink = FixtureInk();
  const size_t top_ink = InkPositions(TopRows, 10, 3, 3).size();
  std::vector<int64_t> positions = {1, 600, 1102, 1103};
  for (int64_t position : ink) {
    positions.push_back(position);
    positions.push_back(position + 1);
  }
  const std::string top_lines = CompleteLines().substr(0, CompleteLines().find("Groesse:"));
  const std::string size_line = "Groesse: 1102 Bytes.\r\n";
  const std::string bottom_lines =
      CompleteLines().substr(CompleteLines().find("Groesse: 1150 Bytes.\r\n") + 22);
  const fs::path root = MakeScratchDirectory();
  Files files = CompleteFiles();
  files["bild.bmp"] = short_picture;
  struct Expected {
    std::string label, out_before_report, output;
    int status;
  };
  std::vector<Expected> expected;
  std::vector<RunPlan> plans;
  for (int error : {ENOSPC, EFBIG, EIO}) {
    const int number = error == EIO ? 57 : 61;
    for (int64_t position : positions) {
      Expected want;
      want.label = ErrnoName(error) + " from position " + std::to_string(position);
      if (position <= static_cast<int64_t>(short_picture.size())) {
        want = {want.label, top_lines, short_picture.substr(0, static_cast<size_t>(position - 1)),
                number};
      } else {
        size_t k = 0;
        while (k < ink.size() && ink[k] < position) ++k;
        want.output = ApplyInk(short_picture, ink, k);
        want.status = k == ink.size() ? 0 : number;
        want.out_before_report = top_lines + size_line + (k < top_ink ? "" : bottom_lines);
      }
      expected.push_back(want);
      const fs::path dir = root / std::to_string(plans.size());
      fs::create_directory(dir);
      WriteDatedFiles(dir, files);
      plans.push_back(
          MakeRunPlan(PlainTool, dir, {"bild.bmp", "oben.bmp", "unten.bmp"},
                      ShimEnvironment({"FAULT_WRITE_AT=quorvant.bmp:" + std::to_string(position) +
                                       ":" + std::to_string(error)})));
    }
  }
  const std::vector<RunOutcome> outcomes = RunAll(plans);
  for (size_t i = 0; i < plans.size(); ++i) {
    const Expected& want = expected[i];
    SCOPED_TRACE(want.label);
    const RunOutcome& outcome = outcomes[i];
    EXPECT_EQ(want.status, outcome.status);
    const std::string masked = MaskAddressLine(outcome.out);
    bool report_ok = want.status == 0 && masked == want.out_before_report;
    for (char digit = '1'; digit <= '6' && !report_ok; ++digit) {
      report_ok = masked == want.out_before_report + FailureReport(want.status, digit);
    }
    EXPECT_TRUE(report_ok) << masked;
    EXPECT_EQ(want.output, ReadBytes(plans[i].directory / "quorvant.bmp"));
  }
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
