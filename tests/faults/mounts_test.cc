// Real file systems that run out or refuse: a small tmpfs for a full disk and a full
// directory, and a read-only remount, each in a private mount namespace of its own run. Where
// the machine allows no mount namespace the cases are skipped with a message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fault_run.h"

namespace {

bool CanMountPrivately() {
  return std::system("unshare -m sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") == 0;
}

struct MountCase {
  const char* name;
  const char* mount_options;  // of the tmpfs the run's directory becomes
  bool read_only_after_staging;
  Files before;
  int want_status;                // a failure number, whose text the report must show
  std::vector<int64_t> ink = {};  // the positions the walk inks, in walk order
};

// Runs the tool in `directory` with a tmpfs mounted over it, the staged files copied in, and
// what the run left copied back out to `after` before the namespace, and the tmpfs, go away.
ToolResult RunOnMount(const fs::path& scratch, const MountCase& c, ToolOptions options) {
  const fs::path stage = scratch / "stage";
  const fs::path run = scratch / "run";
  const fs::path after = scratch / "after";
  fs::create_directories(stage);
  fs::create_directories(run);
  fs::create_directories(after);
  WriteFiles(stage, c.before);
  const std::string script = std::string("mount -t tmpfs -o ") + c.mount_options +
                             " tmpfs \"$PWD\" && cd \"$PWD\" && " + "cp \"$STAGE\"/* . && " +
                             (c.read_only_after_staging ? "mount -o remount,ro \"$PWD\" && " : "") +
                             "{ \"$@\"; status=$?; cp ./* \"$AFTER\"/ 2>/dev/null; exit $status; }";
  options.wrapper = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
  options.environment.push_back("STAGE=" + stage.string());
  options.environment.push_back("AFTER=" + after.string());
  return RunTool(run, {"bild.bmp", "oben.bmp", "unten.bmp"}, options);
}

std::vector<std::string> InkRows(int32_t width, int32_t height) {
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), '\x09'));
  rows[0][0] = '\x01';  // the key: every other pixel is ink
  return rows;
}

std::string Ink(int32_t width, int32_t height) {
  return MakeBitmapRows(width, InkRows(width, height));
}

// The positions both texts ink in a picture of `picture_width` × `picture_height`, centred.
std::vector<int64_t> BothTextsInk(int32_t picture_width, int32_t picture_height,
                                  std::pair<int32_t, int32_t> top,
                                  std::pair<int32_t, int32_t> bottom) {
  std::vector<int64_t> ink =
      InkPositions(InkRows(top.first, top.second), picture_width, (picture_width - top.first) / 2,
                   picture_height - top.second - 1);
  for (int64_t position : InkPositions(InkRows(bottom.first, bottom.second), picture_width,
                                       (picture_width - bottom.first) / 2, 1)) {
    ink.push_back(position);
  }
  return ink;
}

TEST(RealMounts, FullDiskFullDirectoryAndReadOnlyEndAsTheRulesSay) {
  if (!CanMountPrivately()) GTEST_SKIP() << "no private mount namespace on this machine";
  const std::string picture = MakeBitmap(300, 300, 5);
  const MountCase cases[] = {
      {"the copy meets a full disk",
       "size=160k",
       false,
       {{"bild.bmp", picture}, {"oben.bmp", Ink(20, 5)}, {"unten.bmp", Ink(20, 5)}},
       61,
       BothTextsInk(300, 300, {20, 5}, {20, 5})},
      // A picture file far shorter than its header: the ink lengthens the output until the
      // disk is full, in the middle of the top text's walk.
      {"the walk meets a full disk",
       "size=96k",
       false,
       {{"bild.bmp", MakeHeader(2000, 2000)},
        {"oben.bmp", Ink(100, 300)},
        {"unten.bmp", Ink(20, 5)}},
       61,
       BothTextsInk(2000, 2000, {100, 300}, {20, 5})},
      {"no inode left to create a missing text",
       "nr_inodes=3",
       false,
       {{"bild.bmp", picture}, {"oben.bmp", Ink(20, 5)}},
       67},
      {"a read-only file system refuses the output",
       "size=1m",
       true,
       {{"bild.bmp", picture}, {"oben.bmp", Ink(20, 5)}, {"unten.bmp", Ink(20, 5)}},
       70},
  };
  for (const MountCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scratch = MakeScratchDirectory();
    const ToolResult result = RunOnMount(scratch, c, {});
    EXPECT_EQ(c.want_status, result.status) << result.out;
    const std::string tail = FailureTextOf(c.want_status);
    EXPECT_NE(std::string::npos, result.out.find(tail)) << result.out;
    Files left = ListFiles(scratch / "after");
    const auto output = left.extract("quorvant.bmp");
    for (const auto& [name, bytes] : c.before) {
      EXPECT_TRUE(left.count(name) == 0 || left.at(name) == bytes) << name << " was written";
    }
    EXPECT_TRUE(c.before.at("bild.bmp") == left.at("bild.bmp")) << "the picture is never written";
    // What writes of single ink bytes leave where the disk refuses one: a part of the copy, or
    // the copy with the ink before the refused byte and not one byte beyond it.
    if (!output.empty()) {
      const std::string& bytes = output.mapped();
      const std::string& picture_bytes = c.before.at("bild.bmp");
      bool allowed = bytes.size() <= picture_bytes.size() &&
                     picture_bytes.compare(0, bytes.size(), bytes) == 0;
      std::string walked = picture_bytes;  // ApplyInk of a growing count, one ink byte at a time
      for (size_t count = 0; !allowed; ++count) {
        allowed = walked.size() == bytes.size() && walked == bytes;
        if (count == c.ink.size()) break;
        const auto at = static_cast<size_t>(c.ink[count] - 1);
        if (walked.size() <= at) walked.resize(at + 1, '\0');
        walked[at] = '\0';
      }
      EXPECT_TRUE(allowed) << "the output is neither a part of the copy nor the copy with a "
                              "prefix of the ink, "
                           << bytes.size() << " bytes";
    }
    fs::remove_all(scratch);
  }
}

}  // namespace
