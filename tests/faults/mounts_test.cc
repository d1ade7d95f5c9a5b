// Real file systems that run out or refuse: a small tmpfs for a full disk and a full
// directory, and a read-only remount, each in a private mount namespace of its own run. Where
// the machine allows no mount namespace the cases are skipped with a message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/tool_run.h"

namespace {

bool CanMountPrivately() {
  return std::system("unshare -m sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") == 0;
}

struct MountCase {
  const char* name;
  const char* mount_options;  // of the tmpfs the run's directory becomes
  bool read_only_after_staging;
  Files before;
  int want_status;  // a failure number, whose text the report must show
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

std::string Ink(int32_t width, int32_t height) {
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), '\x09'));
  rows[0][0] = '\x01';  // the key: every other pixel is ink
  return MakeBitmapRows(width, rows);
}

TEST(RealMounts, FullDiskFullDirectoryAndReadOnlyEndAsTheRulesSay) {
  if (!CanMountPrivately()) GTEST_SKIP() << "no private mount namespace on this machine";
  const std::string picture = MakeBitmap(300, 300, 5);
  const MountCase cases[] = {
      {"the copy meets a full disk",
       "size=160k",
       false,
       {{"bild.bmp", picture}, {"oben.bmp", Ink(20, 5)}, {"unten.bmp", Ink(20, 5)}},
       61},
      // A picture file far shorter than its header: the ink lengthens the output until the
      // disk is full, in the middle of the top text's walk.
      {"the walk meets a full disk",
       "size=96k",
       false,
       {{"bild.bmp", MakeHeader(2000, 2000)},
        {"oben.bmp", Ink(100, 300)},
        {"unten.bmp", Ink(20, 5)}},
       61},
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
    // The same run with the cache and as the plain byte walk: the same report, the same bytes.
    Files left[2];
    std::string out[2];
    for (int uncached = 0; uncached < 2; ++uncached) {
      const fs::path scratch = MakeScratchDirectory();
      ToolOptions options;
      if (uncached) options.build = ToolOptions::Build::Uncached;
      const ToolResult result = RunOnMount(scratch, c, options);
      EXPECT_EQ(c.want_status, result.status) << result.out;
      const std::string tail = FailureTextOf(c.want_status);
      EXPECT_NE(std::string::npos, result.out.find(tail)) << result.out;
      EXPECT_TRUE(c.before.at("bild.bmp") == ReadBytes(scratch / "after" / "bild.bmp"))
          << "the picture is never written";
      left[uncached] = ListFiles(scratch / "after");
      out[uncached] = result.out;
      fs::remove_all(scratch);
    }
    EXPECT_EQ(out[1], out[0]);
    EXPECT_TRUE(left[0] == left[1]) << "the cached run left other bytes than the byte walk";
  }
}

}  // namespace
