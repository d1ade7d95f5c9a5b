// The tool's walk against the byte walk (support/byte_walk.h): a run must leave the exit status
// and the bytes in every file that the byte walk leaves, also when a write is refused from a
// chosen byte on or the user breaks at a chosen step of the walk, and then end its report where
// the byte walk's run ends it.
#include <gtest/gtest.h>

#include <random>

#include "support/byte_walk.h"
#include "support/tool_run.h"

namespace {

struct Scene {
  std::string name;
  Files files;
  std::vector<std::string> args;
};

std::string RandomRows(std::mt19937& random, int32_t width, int32_t height, uint8_t key,
                       int ink_percent) {
  std::vector<std::string> rows;
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t r = 0; r < height; ++r) {
    std::string row;
    for (int32_t c = 0; c < width; ++c) {
      const bool ink = (r > 0 || c > 0) && percent(random) < ink_percent;
      row += static_cast<char>(ink ? byte(random) : key);
    }
    rows.push_back(row);
  }
  return MakeBitmapRows(width, rows);
}

// Pictures, texts and name aliasing drawn from a fixed seed, so a failure can be replayed.
Scene MakeScene(int index) {
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 17u);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  Scene scene;
  const int32_t width = pick(5, 700);
  const int32_t height = pick(4, 400);
  std::string picture = MakeBitmap(width, height, static_cast<uint8_t>(pick(1, 255)));
  if (pick(0, 3) == 0)
    picture.resize(static_cast<size_t>(pick(1078, static_cast<int>(picture.size()))));
  auto text = [&] {
    const int32_t text_width = pick(-1, width + 1);
    const int32_t text_height = pick(-1, height / 2 + 1);
    const uint8_t key = static_cast<uint8_t>(pick(0, 3) == 0 ? 0 : pick(0, 255));
    std::string bytes = text_width < 1 || text_height < 1
                            ? MakeHeader(text_width, text_height, std::string(16, '\x07'))
                            : RandomRows(random, text_width, text_height, key, pick(0, 100));
    if (pick(0, 4) == 0)
      bytes.resize(static_cast<size_t>(pick(1079, static_cast<int>(bytes.size()))));
    return bytes;
  };
  scene.files = {{"bild.bmp", picture}, {"oben.bmp", text()}, {"unten.bmp", text()}};
  scene.args = {"bild.bmp", "oben.bmp", "unten.bmp"};
  switch (pick(0, 5)) {
    case 0:  // the bottom text is the output picture as stamped so far, over an older output
      scene.files["quorvant.bmp"] = text();
      scene.args[2] = "quorvant.bmp";
      scene.name = "bottom is output";
      break;
    case 1:  // stamped in place
      scene.files["quorvant.bmp"] = scene.files["bild.bmp"];
      scene.files.erase("bild.bmp");
      scene.args[0] = "QUORVANT.BMP";
      scene.name = "picture is output";
      break;
    case 2:
      scene.args[2] = "oben.bmp";
      scene.name = "both texts one file";
      break;
    default:
      scene.name = "three files";
  }
  scene.name += " #" + std::to_string(index);
  return scene;
}

struct Outcome {
  ToolResult result;
  Files files;
};

Outcome RunScene(const Scene& scene, ToolOptions options) {
  const fs::path directory = MakeScratchDirectory();
  WriteFiles(directory, scene.files);
  Outcome outcome{RunTool(directory, scene.args, options), ListFiles(directory)};
  fs::remove_all(directory);
  return outcome;
}

// Runs the scene with `limits` and holds it to the byte walk; returns the exit status. The
// report of a run that the walk ends is the report of the run without the limits, cut where the
// byte walk's run ends, and the ending's own report.
int ExpectByteWalkOutcome(const Scene& scene, const ByteWalkLimits& limits) {
  const ByteWalkEnding want = RunByteWalk(scene.files, scene.args, limits);
  EXPECT_GE(want.status, 0) << "a scene the byte walk does not cover";
  ToolOptions options;
  if (limits.file_size > 0) {
    options.wrapper = {"prlimit", "--fsize=" + std::to_string(limits.file_size), "--"};
  }
  if (limits.break_at > 0) {
    options.build = ToolOptions::Build::Steps;
    options.environment.push_back("QUORVANT_TEST_BREAK_AT_STEP=" + std::to_string(limits.break_at));
  }
  const Outcome got = RunScene(scene, options);
  EXPECT_EQ(want.status, got.result.status);
  EXPECT_EQ(want.files.size(), got.files.size());
  for (const auto& [name, bytes] : want.files) {
    if (!got.files.count(name)) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    // Compared without printing: the files are too long for a readable message.
    EXPECT_TRUE(bytes == got.files.at(name)) << name << " differs";
  }
  if (limits.file_size > 0 || limits.break_at > 0) {
    const std::string whole = RunScene(scene, {}).result.out;
    const std::string shown =
        want.report_stops_before.empty()
            ? whole
            : whole.substr(0, std::min(whole.size(), whole.find(want.report_stops_before)));
    const std::string out = MaskAddressLine(got.result.out);
    bool ends_right = want.status == 0 && out == MaskAddressLine(whole);
    if (want.status == 130) ends_right = got.result.out == shown + "*Unterbrochen*";
    for (char digit = '1'; digit <= '6' && !ends_right; ++digit) {
      ends_right = out == MaskAddressLine(shown) + FailureReport(want.status, digit);
    }
    EXPECT_TRUE(ends_right) << got.result.out;
  }
  return want.status;
}

TEST(OneWalk, LeavesWhatTheByteWalkLeaves) {
  for (int index = 0; index < 60; ++index) {
    const Scene scene = MakeScene(index);
    SCOPED_TRACE(scene.name);
    ExpectByteWalkOutcome(scene, {});
  }
}

int ExpectByteWalkOutcomeUnderLimit(const Scene& scene, int64_t limit) {
  SCOPED_TRACE("file-size limit " + std::to_string(limit));
  return ExpectByteWalkOutcome(scene, {.file_size = limit});
}

int ExpectByteWalkOutcomeWithBreakAt(const Scene& scene, long long step) {
  SCOPED_TRACE("break at step " + std::to_string(step));
  return ExpectByteWalkOutcome(scene, {.break_at = step});
}

// A file-size limit refuses every write from its position on, as a full disk refuses the
// first block it cannot give; the walk must fail at the same byte with the same report.
TEST(OneWalk, FailsAtTheSameByteAsTheByteWalk) {
  if (IsWindowsToolUnderTest()) GTEST_SKIP() << "a file-size limit is a POSIX resource limit";
  // A picture file far shorter than its header, so that the walk lengthens the output.
  const int32_t width = 1201, height = 600;
  std::mt19937 random(5);
  Scene scene;
  scene.files = {{"bild.bmp", MakeBitmap(width, height, 9).substr(0, 3000)},
                 {"oben.bmp", RandomRows(random, 800, 250, 4, 30)},
                 {"unten.bmp", RandomRows(random, 900, 300, 4, 30)}};
  scene.args = {"bild.bmp", "oben.bmp", "unten.bmp"};
  const int64_t block = 4096;  // a file-system block, and 64 KiB, the longest span
  const int64_t limits[] = {3001,  3500,  block - 1, block,  block + 1, 2 * block + 7,
                            65535, 65537, 500000,    700000, 718000};
  for (int64_t limit : limits) EXPECT_EQ(61, ExpectByteWalkOutcomeUnderLimit(scene, limit));
}

TEST(OneWalk, BreaksAtTheSameStepAsTheByteWalk) {
  std::mt19937 random(11);
  Scene scene;
  scene.files = {{"bild.bmp", MakeBitmap(700, 300, 9)},
                 {"oben.bmp", RandomRows(random, 500, 100, 4, 40)},
                 {"unten.bmp", RandomRows(random, 600, 120, 4, 40)}};
  scene.args = {"bild.bmp", "oben.bmp", "unten.bmp"};
  const long long steps[] = {1, 2, 3, 1000, 50001, 50002, 70000, 100000, 140000};
  for (long long step : steps) EXPECT_EQ(130, ExpectByteWalkOutcomeWithBreakAt(scene, step));
}

// Rows wider than the slab the row-at-a-time walk takes at once, a picture that ends inside a
// slab (the span stops at its end and the writes past it lengthen the file) and a text that
// ends inside one (the rest reads as 0, ink under a key that is not 0): the byte walk's result
// in every byte, also under a file-size limit and a break at steps on either side of the edges.
TEST(OneWalk, LeavesWhatTheByteWalkLeavesAtSlabEdges) {
  const int32_t width = 70001, height = 8;  // stride 70004; the top text lands in rows 4 to 6
  const int64_t stride = 70004;
  std::mt19937 random(23);
  const std::string picture = MakeBitmap(width, height, 9);
  const std::string top = RandomRows(random, 66000, 3, 4, 30);
  const std::string bottom = RandomRows(random, 65600, 2, 0, 50);
  const int64_t picture_end = 1078 + 6 * stride + 40000;  // in the top text's last row
  const int64_t top_end = 1078 + 66000 + 30000;           // in the top text's second row
  struct Case {
    const char* name;
    std::string picture, top;
    std::vector<int64_t> limits;
    std::vector<long long> steps;
  };
  const Case cases[] = {
      {"rows wider than a slab", picture, top, {1078 + 4 * stride + 70000}, {65536, 65537, 90001}},
      {"picture ends inside a slab",
       picture.substr(0, static_cast<size_t>(picture_end)),
       top,
       {picture_end + 1, picture_end + 5000, picture_end + 20000},
       {150000, 170000}},
      {"text ends inside a slab",
       picture,
       top.substr(0, static_cast<size_t>(top_end)),
       {},
       {100000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.files = {{"bild.bmp", c.picture}, {"oben.bmp", c.top}, {"unten.bmp", bottom}};
    scene.args = {"bild.bmp", "oben.bmp", "unten.bmp"};
    EXPECT_EQ(0, ExpectByteWalkOutcome(scene, {}));
    // A file-size limit is a POSIX resource limit; the Windows build is compared without one.
    if (!IsWindowsToolUnderTest()) {
      for (int64_t limit : c.limits) EXPECT_EQ(61, ExpectByteWalkOutcomeUnderLimit(scene, limit));
    }
    for (long long step : c.steps) EXPECT_EQ(130, ExpectByteWalkOutcomeWithBreakAt(scene, step));
  }
}

}  // namespace
