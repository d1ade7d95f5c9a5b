/*
 * Runs the file functions against a real temporary directory. The fixture makes a fresh one per
 * test, Write fills it, Path names a file for the call under test, and Read and Names show what is
 * on disk afterwards. Failures are compared as text: Show turns a result into a short string and
 * Expect builds the same string for the wanted failure. The umask, the file size limit and the
 * signal handling belong to the whole process, so the tests that change them put them back before
 * checking the result.
 */
#include "companions/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class CompanionFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "companion-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so name holds the real directory only after this
    // call. A failure here skips the test body, but TearDown still runs.
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    dir_ = name;
  }
  void TearDown() override {
    // A failed test keeps its directory for a look at the files. The condition also covers a
    // failed SetUp, where dir_ is still empty.
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  void Write(const char* name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // A missing file reads as "", just like an empty one; use Names to tell whether a file exists.
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Directory order is unspecified, hence the sort. Names with a leading dot are listed too, so a
  // forgotten temporary file shows up.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// "problem/errno" for a failure, "" for none, so that a table can say both at once.
std::string Show(const std::optional<FileFailure>& failure) {
  if (!failure) return "";
  return std::to_string(static_cast<int>(failure->problem)) + "/" + std::to_string(failure->error);
}

std::string Expect(FileProblem problem, int error) {
  // Show looks at problem and error alone, so the remaining fields can stay zero or empty.
  return Show(FileFailure{problem, error, 0, 0, {}});
}

TEST_F(CompanionFiles, ReplaceWritesAllBytesWithTheUsualModeAndNoTemporary) {
  Write("out.bmp", "old contents, longer than the new ones");
  // A fixed mask makes the mode predictable whatever the caller's umask: 0666 without the bits of
  // 022 is 0644.
  const mode_t mask = umask(022);
  // The explicit length 9 keeps the zero byte and what follows; without it the string would end
  // after "new".
  const std::optional<FileFailure> failure =
      ReplaceFile(Path("out.bmp"), std::string("new\0bytes", 9));
  umask(mask);
  EXPECT_EQ("", Show(failure));
  EXPECT_EQ(std::string("new\0bytes", 9), Read("out.bmp"));
  EXPECT_EQ(fs::perms(0644), fs::status(dir_ / "out.bmp").permissions() & fs::perms::all);
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, Names());
}

// Pieces of every size, an empty one among them, more than one system call takes at once, and
// one buffer repeated: the file is their bytes in order. A size limit cuts a write short in
// the middle of a piece; the failure then leaves no file behind.
TEST_F(CompanionFiles, ReplaceWithPiecesWritesThemInOrderOrNothing) {
  const std::string row = "0123456789abcdef";
  std::vector<std::string_view> pieces;
  std::string want;
  for (size_t i = 0; i < 3000; ++i) {
    // Start is at most 6 and length at most 10, so a piece always fits the 16 bytes of row. For i
    // = 76 they are 6 and 10, giving "6789abcdef"; for i = 0 the piece is empty.
    const std::string_view piece = std::string_view(row).substr(i % 7, i % 11);
    pieces.push_back(piece);
    want += piece;
  }
  EXPECT_EQ("", Show(ReplaceFileWithPieces(Path("out.bmp"), pieces)));
  EXPECT_EQ(want, Read("out.bmp"));

  rlimit before{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  rlimit small = before;
  // Eleven pieces in a row hold 55 bytes, so 198 pieces make 990 and the next five add 10. The
  // limit thus falls one byte into piece 203, which is five bytes long. Only the soft limit is
  // lowered, so it can be raised again.
  small.rlim_cur = 1001;  // inside a piece
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with EFBIG instead, so this must come before setrlimit.
  void (*const previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const std::optional<FileFailure> failure = ReplaceFileWithPieces(Path("cut.bmp"), pieces);
  // The limit goes back first, while the signal is still ignored, and before any check can print
  // into a limited file.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(Expect(FileProblem::Write, EFBIG), Show(failure));
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, Names());
}

TEST_F(CompanionFiles, ReplaceFailsAndLeavesNothing) {
  EXPECT_EQ(Expect(FileProblem::Create, ENOENT), Show(ReplaceFile(Path("missing/out.bmp"), "x")));
  fs::create_directory(dir_ / "ordner");
  // The target is a directory, so the failure comes only at the rename, when the temporary file
  // has already been written and has to be removed.
  const std::optional<FileFailure> failure = ReplaceFile(Path("ordner"), "bytes");
  EXPECT_EQ(Expect(FileProblem::Rename, EISDIR), Show(failure));
  // replace_extension() without an argument drops the last suffix, so a temporary such as
  // ".ordner.x1" compares as ".ordner". This pins it to the target's own directory, where a rename
  // does not cross file systems.
  EXPECT_EQ(dir_ / ("." + std::string("ordner")), fs::path(failure->temporary).replace_extension());
  EXPECT_EQ(std::vector<std::string>{"ordner"}, Names()) << "no temporary file stays";
  EXPECT_TRUE(fs::is_empty(dir_ / "ordner"));
}

TEST_F(CompanionFiles, ReadsWhatEachReaderTakes) {
  Write("bild.bmp", "BM0123456789");
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  fs::create_directory(dir_ / "ordner");
  struct Case {
    const char* name;
    bool whole;
    // For a whole read the largest size accepted, for a start the most bytes returned. The picture
    // has 12 bytes: whole, 12 passes and 11 is too large; as a start, 6 gives "BM0123" and 100
    // gives all 12.
    size_t limit;
    std::string want_failure;
    std::string want_bytes;
  };
  const Case cases[] = {
      {"bild.bmp", false, 6, "", "BM0123"},
      {"bild.bmp", false, 100, "", "BM0123456789"},
      {"bild.bmp", true, 12, "", "BM0123456789"},
      {"bild.bmp", true, 11, Expect(FileProblem::TooLarge, 0), ""},
      {"fehlt.bmp", false, 6, Expect(FileProblem::Open, ENOENT), ""},
      {"fehlt.bmp", true, 6, Expect(FileProblem::Open, ENOENT), ""},
      {"ordner", false, 6, Expect(FileProblem::Directory, EISDIR), ""},
      {"ordner", true, 6, Expect(FileProblem::Directory, EISDIR), ""},
      // A FIFO without a writer would block an ordinary open for ever.
      {"fifo", true, 6, Expect(FileProblem::NotRegular, 0), ""},
      {"fifo", false, 6, Expect(FileProblem::NotRegular, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.whole ? " whole" : " start"));
    // Filled beforehand, so that a reader which appended to the old bytes, or left the length
    // unset, would fail the checks.
    std::string bytes = "left over";
    int64_t length = -1;
    const std::optional<FileFailure> failure =
        c.whole ? ReadWholeFile(Path(c.name), static_cast<int64_t>(c.limit), bytes)
                : ReadFileStart(Path(c.name), c.limit, bytes, length);
    if (!c.whole && !failure) {
      // The length is that of the file, even when the limit let only 6 bytes through.
      EXPECT_EQ(12, length);
    }
    EXPECT_EQ(c.want_failure, Show(failure));
    if (!failure) {
      EXPECT_EQ(c.want_bytes, bytes);
    } else if (failure->problem == FileProblem::TooLarge) {
      // The failure reports the file's real size, not the limit of 11.
      EXPECT_EQ(12, failure->size);
    }
  }
}

// Every system error is said in German or by its number alone, never in the system's English.
TEST(DescribeSystemError, SpeaksGermanOrGivesTheNumber) {
  EXPECT_EQ("Zugriff verweigert", DescribeSystemError(EACCES));
  EXPECT_EQ("nicht gefunden", DescribeSystemError(ENOENT));
  EXPECT_EQ("kein Platz mehr", DescribeSystemError(ENOSPC));
  EXPECT_EQ("Systemfehler 4095", DescribeSystemError(4095));
  for (int error = 1; error < 134; ++error) {
    SCOPED_TRACE(error);
    const std::string text = DescribeSystemError(error);
    EXPECT_EQ(std::string::npos, text.find(std::strerror(error)));
    // A text with this prefix must be the prefix and the number, nothing more; other texts need
    // only be free of the system's own wording.
    if (text.rfind("Systemfehler ", 0) == 0) {
      EXPECT_EQ("Systemfehler " + std::to_string(error), text);
    }
  }
}

TEST_F(CompanionFiles, IdentityFollowsLinksAndTellsFilesApart) {
  Write("a.bmp", "a");
  Write("b.bmp", "b");
  fs::create_hard_link(dir_ / "a.bmp", dir_ / "hart.bmp");
  // A relative link target is resolved from the link's directory, not from the working directory.
  fs::create_symlink("a.bmp", dir_ / "verweis.bmp");
  const std::optional<FileIdentity> a = IdentifyFile(Path("a.bmp"));
  // Without this stop, an identity missing everywhere would compare equal below and the test would
  // pass for nothing.
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, IdentifyFile(Path("hart.bmp")));
  EXPECT_EQ(a, IdentifyFile(Path("verweis.bmp")));
  EXPECT_EQ(a, IdentifyFile(dir_.string() + "/./a.bmp"));
  EXPECT_NE(a, IdentifyFile(Path("b.bmp")));
  EXPECT_EQ(std::nullopt, IdentifyFile(Path("fehlt.bmp")));
}

}  // namespace
