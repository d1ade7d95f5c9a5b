// What only a terminal shows: the display clear, the 80-column wrap, the key prompt and its
// wait, and Ctrl+C. Every run has a deadline after which the tool is killed and the test fails.
#include <gtest/gtest.h>

#include "terminal/pty_run.h"

namespace {

const std::string Clear = "\x1b[H\x1b[2J";
const std::string Prompt =
    "Beliebige Taste zum Fortsetzen dr\x81"
    "cken";
const std::string Failure5 = FailureReport(5, '1');

const std::string Picture = MakeBitmap(10, 6, 200);
const std::string Letters = MakeBitmapRows(4, {"\x05\x05\x09\x05", "\x09\x05\x05\x05"});

fs::path UsualFiles(const std::string& picture_name = "bild.bmp") {
  const fs::path directory = MakeScratchDirectory();
  WriteFiles(directory, {{picture_name, Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}});
  return directory;
}

TEST(KeyPrompt, WaitsForOneKeyWithoutEchoAndRestoresTheTerminal) {
  const fs::path directory = UsualFiles();
  TerminalRun run = StartOnTerminal(directory, {"bild.bmp"}, Stream::Terminal, Stream::Terminal);
  ASSERT_TRUE(ReadUntil(run, Prompt)) << run.screen;
  EXPECT_EQ(Clear + BannerBytes + Failure5 + "\r\n" + Prompt, MaskAddressLine(run.screen));
  ASSERT_TRUE(WaitUntilKeyAwaited(run));
  // A key typed before this point went with the typeahead; the tool must still be waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(IsRunning(run)) << "ended without a key";
  Type(run, "x");
  EXPECT_EQ(5, Finish(run));
  EXPECT_EQ(Clear + BannerBytes + Failure5 + "\r\n" + Prompt + "\r\n",
            MaskAddressLine(run.screen));  // the key is not echoed
  termios after{};
  ASSERT_EQ(0, tcgetattr(run.terminal, &after));
  EXPECT_TRUE(SameSettings(run.settings, after)) << "terminal not restored";
  CloseTerminal(run);
  if (!HasFailure()) fs::remove_all(directory);
}

TEST(KeyPrompt, AbsentWhenEitherStreamIsRedirected) {
  struct Case {
    const char* name;
    Stream input;
    Stream output;
    std::string want_screen;
    std::string want_out;
  };
  const Case cases[] = {
      {"standard input redirected", Stream::Redirected, Stream::Terminal,
       Clear + BannerBytes + Failure5, ""},
      // The clear goes to the terminal itself, never into the redirected output.
      {"standard output redirected", Stream::Terminal, Stream::Redirected, Clear,
       BannerBytes + Failure5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = UsualFiles();
    TerminalRun run = StartOnTerminal(directory, {"bild.bmp"}, c.input, c.output);
    EXPECT_EQ(5, Finish(run)) << "waited for a key";
    EXPECT_EQ(c.want_screen, MaskAddressLine(run.screen));
    EXPECT_EQ(c.want_out, MaskAddressLine(run.out));
    CloseTerminal(run);
    if (!HasFailure()) fs::remove_all(directory);
  }
}

// The screen is 80 columns whatever the terminal's width. The fit rule then counts the row the
// cursor is on: after the wrapped name 70 characters stand there, so the height still fits and
// ", Breite:" starts a new row.
TEST(Screen, LongItemWrapsAtColumnEighty) {
  const std::string name = std::string(130, 'a') + ".bmp";
  const std::string item = "Bild: \"" + std::string(130, 'A') + ".BMP\", Hoehe:";
  ASSERT_EQ(150u, item.size());
  const fs::path directory = UsualFiles(name);
  TerminalRun run = StartOnTerminal(directory, {name, "oben.bmp", "unten.bmp"}, Stream::Redirected,
                                    Stream::Terminal);
  EXPECT_EQ(0, Finish(run));
  EXPECT_EQ(Clear + BannerBytes + item.substr(0, 80) + "\r\n" + item.substr(80) + " 6 \r\n" +
                ", Breite: 10 \r\n" + "Oben: \"OBEN.BMP\", Hoehe: 2 , Breite: 4 \r\n" +
                "Positionierung oben bei x: 3 , y: 3 Pixel.\r\n" + "Insgesamt 8 Pixel.\r\n" +
                "Groesse: 1150 Bytes.\r\n" + "Unten: \"UNTEN.BMP\", Hoehe: 2 , Breite: 4 \r\n" +
                "Positionierung unten bei x: 3 , y: 1 Pixel.\r\n" + "Insgesamt 8 Pixel.\r\n",
            run.screen);
  CloseTerminal(run);
  if (!HasFailure()) fs::remove_all(directory);
}

// Ctrl+C while the top text is walked (16 million pixels, no ink): the break report where the
// output stands, the prompt, exit status 130; the output picture stays as far as it got.
TEST(UserBreak, CtrlCEndsTheRunWithUnterbrochen) {
  const fs::path directory = MakeScratchDirectory();
  // A top text of 1.6 thousand million background pixels, held in a sparse file: a walk that
  // lasts long enough to be interrupted however fast a step is.
  const Files before = {{"bild.bmp", MakeHeader(40002, 40003)},
                        {"oben.bmp", MakeHeader(40000, 40000)},
                        {"unten.bmp", Letters}};
  WriteFiles(directory, before);
  fs::resize_file(directory / "oben.bmp", 1078 + uint64_t{40000} * 40000);
  const std::string lines =
      "Bild: \"BILD.BMP\", Hoehe: 40003 , Breite: 40002 \r\n"
      "Oben: \"OBEN.BMP\", Hoehe: 40000 , Breite: 40000 \r\n"
      "Positionierung oben bei x: 1 , y: 2 Pixel.\r\n"
      "Insgesamt 1600000000 Pixel.\r\n"
      "Groesse: 1078 Bytes.\r\n";
  TerminalRun run = StartOnTerminal(directory, {"bild.bmp", "oben.bmp", "unten.bmp"},
                                    Stream::Terminal, Stream::Terminal);
  ASSERT_TRUE(ReadUntil(run, "Groesse: 1078 Bytes.\r\n")) << run.screen;
  Type(run, "\x03");  // the terminal's interrupt character: SIGINT to the tool
  ASSERT_TRUE(ReadUntil(run, Prompt)) << run.screen;
  ASSERT_TRUE(WaitUntilKeyAwaited(run));
  Type(run, " ");
  EXPECT_EQ(130, Finish(run));
  // "^C" is the terminal's own echo of the interrupt character, written before the signal.
  EXPECT_EQ(Clear + BannerBytes + lines + "^C*Unterbrochen*\r\n" + Prompt + "\r\n", run.screen);
  // Not read whole: the top text is 1.6 GB as far as reading is concerned.
  EXPECT_EQ(before.at("bild.bmp"), ReadBytes(directory / "quorvant.bmp"));
  EXPECT_EQ(before.at("bild.bmp"), ReadBytes(directory / "bild.bmp"));
  EXPECT_EQ(before.at("unten.bmp"), ReadBytes(directory / "unten.bmp"));
  EXPECT_EQ(uint64_t{1078} + uint64_t{40000} * 40000, fs::file_size(directory / "oben.bmp"));
  EXPECT_EQ(4, std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
  CloseTerminal(run);
  if (!HasFailure()) fs::remove_all(directory);
}

}  // namespace
