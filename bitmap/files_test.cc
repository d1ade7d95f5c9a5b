// The file layer's own rules. A failure ends the process with the failure number as its exit
// status, so each failing case runs in a child (a death test).
#include "bitmap/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bitmap/walk.h"

namespace fs = std::filesystem;

namespace {

uint8_t ReadByteAt(Channel channel, int64_t position) {
  uint8_t byte = 0;
  ReadAt(channel, position, std::span(&byte, 1));
  return byte;
}

void WriteByteAt(Channel channel, int64_t position, uint8_t value) {
  WriteAt(channel, position, std::span(&value, 1));
}

class FileLayer : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvant-files-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    directory_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(directory_);
    InstallFileClosing();
  }
  void TearDown() override {
    CloseAll();
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  fs::path directory_;
  fs::path previous_;
};

using FileLayerDeathTest = FileLayer;

TEST_F(FileLayer, ReadsPastTheEndGiveZeros) {
  std::string twenty(20, '\x11');
  twenty[18] = '\x34';
  twenty[19] = '\x12';
  Write("X.BMP", twenty);
  OpenFile("x.bmp", 1, OpenMode::ReadOnly);
  EXPECT_EQ(0x1234, ReadInt32At(1, 19));
  EXPECT_EQ(0, ReadByteAt(1, 21));
  EXPECT_EQ(0, ReadByteAt(1, 2'000'000'000));
  EXPECT_EQ(20, FileLength(1));
  CloseChannel(1);
}

TEST_F(FileLayer, ChannelsCountUpFromOne) {
  EXPECT_EQ(1, FreeChannel());
  OpenFile("A", FreeChannel(), OpenMode::ReadOnly);
  EXPECT_EQ(2, FreeChannel());
  CloseChannel(2);  // nothing open there: passed over
  CloseChannel(1);
  EXPECT_EQ(1, FreeChannel());
  EXPECT_TRUE(fs::exists("A")) << "a file an open created stays";
  EXPECT_EQ(0u, fs::file_size("A"));
}

TEST_F(FileLayer, AReadSeesEveryEarlierWriteOnAnyChannel) {
  Write("OUT", std::string(3000, '\x05'));
  OpenFile("OUT", 1, OpenMode::ReadWrite);
  OpenFile("OUT", 2, OpenMode::ReadOnly);
  WriteByteAt(1, 1500, 9);
  WriteByteAt(1, 4000, 7);  // past the end: the file grows to this byte
  EXPECT_EQ(9, ReadByteAt(2, 1500));
  EXPECT_EQ(7, ReadByteAt(2, 4000));
  EXPECT_EQ(0, ReadByteAt(2, 3500));
  EXPECT_EQ(4000, FileLength(2));
  CloseAll();
  EXPECT_EQ(4000u, fs::file_size("OUT"));
}

TEST_F(FileLayerDeathTest, EachRuleEndsWithItsFailureNumber) {
  Write("RO", "x");
  fs::permissions("RO", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    const char* name;
    void (*operation)();
    int failure;
  };
  const Case cases[] = {
      {"position 0", [] { OpenFile("A", 1, OpenMode::ReadOnly), ReadByteAt(1, 0); }, 63},
      {"negative position", [] { OpenFile("A", 1, OpenMode::ReadWrite), WriteByteAt(1, -5, 0); },
       63},
      {"closed channel", [] { ReadByteAt(3, 1); }, 52},
      {"length of a closed channel", [] { FileLength(4); }, 52},
      {"occupied channel",
       [] { OpenFile("A", 1, OpenMode::ReadOnly), OpenFile("B", 1, OpenMode::ReadOnly); }, 55},
      {"empty name", [] { OpenFile("", 1, OpenMode::ReadOnly); }, 52},
      {"wildcard", [] { OpenFile("A*", 1, OpenMode::ReadOnly); }, 64},
      {"device name", [] { OpenFile("lpt1:x", 1, OpenMode::ReadOnly); }, 68},
      {"missing directory", [] { OpenFile("NONE/A", 1, OpenMode::ReadOnly); }, 76},
      {"a directory", [] { OpenFile(".", 1, OpenMode::ReadOnly); }, 75},
      {"write through a read-only file",
       [] { OpenFile("ro", 1, OpenMode::ReadWrite), WriteByteAt(1, 1, 0); }, 75},
      {"remove a read-only file", [] { RemoveFile("ro"); }, 75},
      {"remove a missing file", [] { RemoveFile("NOTHING"); }, 53},
      {"remove an open file", [] { OpenFile("A", 1, OpenMode::ReadOnly), RemoveFile("a"); }, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.operation(), testing::ExitedWithCode(c.failure), "");
  }
}

// Ink at both ends of a span whose middle blocks hold none: only the two blocks with ink are
// written, so a hole stays a hole (a rewritten block would need the disk's space), and every
// byte but the ink keeps its value.
TEST_F(FileLayer, InkSpansLeaveBlocksWithoutInkAlone) {
  Write("HOLES", "");
  fs::resize_file("HOLES", 65536);
  {
    std::fstream file("HOLES", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.write("abcdef", 6);
  }
  struct stat before {};
  ASSERT_EQ(0, stat("HOLES", &before));
  const int64_t block = before.st_blksize;
  if (block < 4096 || 60000 / block < 3) GTEST_SKIP() << "blocks too large for the case";
  std::string text(60001, 'k');
  text[0] = 'x';      // position 101, in the first block with "abcdef"
  text[2] = 'x';      // position 103
  text[60000] = 'x';  // position 60101, in a hole well past the next block
  const InkRow ink{.text = reinterpret_cast<const uint8_t*>(text.data()), .key = 'k'};
  OpenFile("HOLES", 1, OpenMode::ReadWrite);
  WriteInkAt(1, 101, ink, 0, 60000, std::source_location::current());
  CloseAll();
  struct stat after {};
  ASSERT_EQ(0, stat("HOLES", &after));
  EXPECT_EQ(before.st_blocks + block / 512, after.st_blocks) << "one block more, for the far ink";
  std::string want(65536, '\0');
  want.replace(100, 6, std::string("\0b\0def", 6));
  std::ifstream in("HOLES", std::ios::binary);
  EXPECT_EQ(want, std::string(std::istreambuf_iterator<char>(in), {}));
}

// A channel that may only write (an output of mode 0200) cannot read its span: the ink goes in
// run by run, past the end too, and the file ends at the last ink byte.
TEST_F(FileLayer, InkIntoAWriteOnlyFileGoesInRuns) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 0200 all the same";
  Write("WO", std::string(10, 'x'));
  fs::permissions("WO", fs::perms::owner_write);
  const std::string text = "kxkkxkxx";  // ink at indexes 1, 4, 6, 7
  const InkRow ink{.text = reinterpret_cast<const uint8_t*>(text.data()), .key = 'k'};
  OpenFile("WO", 1, OpenMode::ReadWrite);
  WriteInkAt(1, 6, ink, 1, 7, std::source_location::current());  // positions 7, 10, 12, 13
  CloseAll();
  fs::permissions("WO", fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in("WO", std::ios::binary);
  EXPECT_EQ(std::string("xxxxxx\0xx\0\0\0\0", 13),
            std::string(std::istreambuf_iterator<char>(in), {}));
}

void WriteAcrossASizeLimit() {
  const rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_IGN);  // as the tool does at start
  OpenFile("BIG", 1, OpenMode::ReadWrite);
  WriteByteAt(1, 999, 1);
  WriteByteAt(1, 1001, 1);
  CloseAll();  // not reached: the second byte meets the limit
}

// A file-size limit refuses the write; the channel is closed before the failure ends the run.
TEST_F(FileLayerDeathTest, AWriteTheLimitRefusesIsDiskFull) {
  EXPECT_EXIT(WriteAcrossASizeLimit(), testing::ExitedWithCode(61), "");
  EXPECT_EQ(999u, fs::file_size("BIG")) << "the byte before the limit was written";
}

}  // namespace
