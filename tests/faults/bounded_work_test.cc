// Bounded work for any header: sizes at the edges of 32 bits, in picture and texts, end within
// seconds with the report the rules give. The hostile case is a short file whose header claims a
// huge size: the walk over its missing rows must not cost a system call per pixel.
#include <gtest/gtest.h>

#include <climits>

#include "fault_run.h"

namespace {

// Width comes first here, while the SizeLine calls below take the height first. Both are signed
// because several cases put negative values into the header.
struct Size {
  int32_t width;
  int32_t height;
};

// One row of the table: three headers that go in, and the text and status that must come out. The
// test puts the banner in front and the numbered report behind, so want_out holds neither; a STOP!
// line itself does belong in it.
struct BoundedCase {
  const char* name;
  Size picture, top, bottom;
  std::string want_out;  // what comes after the banner, before any report
  int want_status;       // 0, 1 after a stop line, or a failure number
};

// The expected places follow from the sizes: x is half the difference of the widths, the top
// text's y is picture height - text height - 1, the bottom text's y is 1. Heights 32000 and 31998
// give y = 1. In the zero-size case the bottom width of -1 gives (10 + 1) / 2 = 5.5, shown as 6.
// Pixel counts may pass INT32_MAX, so the larger products are worked out in 64 bits.
std::vector<BoundedCase> BoundedCases() {
  const std::string bild = SizeLine("Bild: ", "BILD.BMP", 32000, 65534);
  // 65532 * 31998 = 2096892936 pixels, and the last of them still has a position within 32 bits,
  // so this case has to finish with status 0.
  const std::string stamp_huge = SizeLine("Oben: ", "OBEN.BMP", 31998, 65532) +
                                 PlaceLines("oben", 1, 1, 2096892936) + "Groesse: 1078 Bytes.\r\n";
  // In the second case the stride is 65536, so the top text's last row ends at position 1078 +
  // 32767 * 65536 + 1 + 65532 = 2147484723, past INT32_MAX, while the row before still fits; the
  // placement lines therefore come before the failure. With widths of opposite extremes the
  // difference is already 4294967295, and no placement lines appear.
  return {
      {"header-only texts claiming two thousand million pixels",
       {65534, 32000},
       {65532, 31998},
       {65532, 31999},
       bild + stamp_huge + SizeLine("Unten: ", "UNTEN.BMP", 31999, 65532) +
           PlaceLines("unten", 1, 1, int64_t{65532} * 31999),
       0},
      {"last destination one row past the position range",
       {65534, 32769},
       {65532, 32767},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 32769, 65534) + SizeLine("Oben: ", "OBEN.BMP", 32767, 65532) +
           PlaceLines("oben", 1, 1, 2147287044) + "Groesse: 1078 Bytes.\r\n",
       6},
      {"picture stride of 2^31",
       {INT32_MAX, 10},
       {INT32_MAX - 2, 1},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 10, INT32_MAX) +
           SizeLine("Oben: ", "OBEN.BMP", 1, INT32_MAX - 2) + PlaceLines("oben", 1, 8, 2147483645) +
           "Groesse: 1078 Bytes.\r\n",
       6},
      {"widths of opposite extremes",
       {INT32_MAX, 10},
       {INT32_MIN, 1},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 10, INT32_MAX) + SizeLine("Oben: ", "OBEN.BMP", 1, INT32_MIN),
       6},
      {"most negative picture width",
       {INT32_MIN, 10},
       {1, 1},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 10, INT32_MIN) + SizeLine("Oben: ", "OBEN.BMP", 1, 1),
       6},
      {"minus one everywhere",
       {-1, -1},
       {-1, -1},
       {-1, -1},
       SizeLine("Bild: ", "BILD.BMP", -1, -1) + SizeLine("Oben: ", "OBEN.BMP", -1, -1) +
           "Der obere Text ist zu breit!\r\nSTOP!\r\n",
       1},
      {"top height most negative",
       {10, 10},
       {2, INT32_MIN},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 10, 10) + SizeLine("Oben: ", "OBEN.BMP", INT32_MIN, 2),
       6},
      {"top height largest",
       {10, 10},
       {2, INT32_MAX},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 10, 10) + SizeLine("Oben: ", "OBEN.BMP", INT32_MAX, 2),
       6},
      {"empty top text far taller than the picture",
       {10, 6},
       {0, INT32_MAX},
       {1, 1},
       SizeLine("Bild: ", "BILD.BMP", 6, 10) + SizeLine("Oben: ", "OBEN.BMP", INT32_MAX, 0),
       6},
      {"zero sizes pass and stamp nothing",
       {10, 6},
       {0, 0},
       {-1, INT32_MIN},
       SizeLine("Bild: ", "BILD.BMP", 6, 10) + SizeLine("Oben: ", "OBEN.BMP", 0, 0) +
           PlaceLines("oben", 5, 5, 0) + "Groesse: 1078 Bytes.\r\n" +
           SizeLine("Unten: ", "UNTEN.BMP", INT32_MIN, -1) +
           PlaceLines("unten", 6, 1, int64_t{2147483648}),
       0},
      {"bottom text taller than a tall picture",
       {4, INT32_MAX},
       {2, INT32_MAX - 2},
       {2, INT32_MAX},
       SizeLine("Bild: ", "BILD.BMP", INT32_MAX, 4) +
           SizeLine("Oben: ", "OBEN.BMP", INT32_MAX - 2, 2) +
           PlaceLines("oben", 1, 1, int64_t{2} * (INT32_MAX - 2)) + "Groesse: 1078 Bytes.\r\n",
       6},
  };
}

// All folders and plans are made first and handed to RunAll together; outcomes[i] is then matched
// with cases[i] by index. The same number names the folder, which is how the second loop finds it
// again.
TEST(BoundedWork, EdgeSizesEndWithinSecondsAsTheRulesSay) {
  const std::vector<BoundedCase> cases = BoundedCases();
  const fs::path root = MakeScratchDirectory();
  std::vector<RunPlan> plans;
  for (size_t i = 0; i < cases.size(); ++i) {
    const BoundedCase& c = cases[i];
    const fs::path dir = root / std::to_string(i);
    fs::create_directory(dir);
    // Headers alone: every pixel lies past the end of its file.
    WriteDatedFiles(dir, {{"bild.bmp", MakeHeader(c.picture.width, c.picture.height)},
                          {"oben.bmp", MakeHeader(c.top.width, c.top.height)},
                          {"unten.bmp", MakeHeader(c.bottom.width, c.bottom.height)}});
    RunPlan plan = MakeRunPlan(CheckedTool, dir, {"bild.bmp", "oben.bmp", "unten.bmp"});
    // Turns an endless walk over missing pixels into a timed-out outcome that the check below can
    // name.
    plan.deadline_seconds = 10;
    plans.push_back(plan);
  }
  const std::vector<RunOutcome> outcomes = RunAll(plans);
  bool all_passed = true;
  for (size_t i = 0; i < cases.size(); ++i) {
    const BoundedCase& c = cases[i];
    const RunOutcome& outcome = outcomes[i];
    SCOPED_TRACE(c.name);
    // A run cut off by the deadline has no finished report to compare, so only the timeout is
    // recorded and the next case follows.
    if (outcome.timed_out) {
      ADD_FAILURE() << "still running after " << outcome.seconds << " s";
      all_passed = false;
      continue;
    }
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(c.want_status, outcome.status);
    const std::string masked = MaskAddressLine(outcome.out);
    std::string want = BannerBytes + c.want_out;
    // The number in the stop report depends on the last message: 0003 for a text too high or too
    // wide, otherwise 0002. The case with minus one everywhere ends in "breit!" and so gets 0003.
    if (c.want_status == 1)
      want += StopBytes(c.want_out.ends_with("hoch!\r\nSTOP!\r\n") ||
                                c.want_out.ends_with("breit!\r\nSTOP!\r\n")
                            ? "0003"
                            : "0002");
    if (c.want_status > 1) want += FailureReport(c.want_status, '3');
    EXPECT_EQ(want, masked);
    // Nothing written: the headers hold no ink, and no byte lands past the position range.
    const fs::path dir = root / std::to_string(i);
    const auto after = SnapshotDirectory(dir);
    // A run may end before it makes the output, so its absence is no failure here.
    if (after.contains("quorvant.bmp")) {
      EXPECT_EQ(MakeHeader(c.picture.width, c.picture.height), after.at("quorvant.bmp").bytes);
    }
    // Three inputs, and the output if there is one: a stray file raises the count and fails the
    // case.
    EXPECT_EQ(after.size(), after.contains("quorvant.bmp") ? 4u : 3u);
    all_passed = all_passed && !HasFailure();
  }
  // After a failure the folders stay, so that the files of the failed run can be looked at.
  if (all_passed) fs::remove_all(root);
}

}  // namespace
