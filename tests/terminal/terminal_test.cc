// What only a terminal shows: the display clear, the 80-column wrap, the key prompt and its
// wait, and Ctrl+C. Every run has a deadline after which the tool is killed and the test fails.
#include <gtest/gtest.h>

#include "terminal/pty_run.h"

namespace {

const std::string Clear = "\x1b[H\x1b[2J";
const std::string Prompt =
    "Beliebige Taste zum Fortsetzen dr\x81"
    "cken";
const std::string Failure5 =
    "\r\nUnzul\x84ssiger Funktionsaufruf in Zeile Keine Zeilennummer in Modul QUORVANT an "
    "Adresse 0001:LLLL\r\n";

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
  const Files before = {{"bild.bmp", MakeHeader(4002, 4003)},
                        {"oben.bmp", MakeHeader(4000, 4000)},
                        {"unten.bmp", Letters}};
  WriteFiles(directory, before);
  const std::string lines =
      "Bild: \"BILD.BMP\", Hoehe: 4003 , Breite: 4002 \r\n"
      "Oben: \"OBEN.BMP\", Hoehe: 4000 , Breite: 4000 \r\n"
      "Positionierung oben bei x: 1 , y: 2 Pixel.\r\n"
      "Insgesamt 16000000 Pixel.\r\n"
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
  Files after = before;
  after["quorvant.bmp"] = before.at("bild.bmp");
  EXPECT_TRUE(after == ListFiles(directory)) << "kept in " << directory;
  CloseTerminal(run);
  if (!HasFailure()) fs::remove_all(directory);
}

}  // namespace
