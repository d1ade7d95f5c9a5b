#include "companions/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "companions/endings.h"

namespace fs = std::filesystem;

namespace {

class CompanionFilesDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetProgramName("probe");
    std::string name = (fs::temp_directory_path() / "companion-files-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    dir_ = name;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  void Write(const char* name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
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

TEST_F(CompanionFilesDeathTest, ReplaceWritesAllBytesWithTheUsualModeAndNoTemporary) {
  Write("out.bmp", "old contents, longer than the new ones");
  const mode_t mask = umask(022);
  ReplaceFile(Path("out.bmp"), std::string("new\0bytes", 9));
  umask(mask);
  EXPECT_EQ(std::string("new\0bytes", 9), Read("out.bmp"));
  EXPECT_EQ(fs::perms(0644), fs::status(dir_ / "out.bmp").permissions() & fs::perms::all);
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, Names());
}

TEST_F(CompanionFilesDeathTest, ReplaceFailsWithTheNameAndLeavesNothing) {
  EXPECT_EXIT(ReplaceFile(Path("missing/out.bmp"), "bytes"), testing::ExitedWithCode(1),
              "^probe: kann \".*/missing/out.bmp\" nicht schreiben: nicht gefunden\n$");
  fs::create_directory(dir_ / "ordner");
  EXPECT_EXIT(ReplaceFile(Path("ordner"), "bytes"), testing::ExitedWithCode(1),
              "^probe: kann \".*/ordner\" nicht schreiben: ist ein Verzeichnis\n$");
  EXPECT_EQ(std::vector<std::string>{"ordner"}, Names()) << "no temporary file stays";
  EXPECT_TRUE(fs::is_empty(dir_ / "ordner"));
}

TEST_F(CompanionFilesDeathTest, ReadsRegularFilesOnly) {
  Write("bild.bmp", "BM0123456789");
  EXPECT_EQ("BM0123", ReadFileStart(Path("bild.bmp"), 6));
  EXPECT_EQ("BM0123456789", ReadFileStart(Path("bild.bmp"), 100));
  EXPECT_EQ("BM0123456789", ReadWholeFile(Path("bild.bmp"), 12));
  EXPECT_EXIT(ReadWholeFile(Path("bild.bmp"), 11), testing::ExitedWithCode(1),
              "^probe: \".*/bild.bmp\" ist zu groß \\(12 Byte, höchstens 11\\)\n$");
  EXPECT_EXIT(ReadFileStart(Path("fehlt.bmp"), 6), testing::ExitedWithCode(1),
              "^probe: kann \".*/fehlt.bmp\" nicht lesen: nicht gefunden\n$");
  // A FIFO without a writer would block an ordinary open for ever.
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  EXPECT_EXIT(ReadWholeFile(Path("fifo"), 100), testing::ExitedWithCode(1),
              "^probe: \".*/fifo\" ist keine gewöhnliche Datei\n$");
  EXPECT_EXIT(ReadFileStart(dir_.string(), 6), testing::ExitedWithCode(1),
              "ist keine gewöhnliche Datei\n$");
}

}  // namespace
