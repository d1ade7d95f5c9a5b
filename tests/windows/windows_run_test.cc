// Whole runs of the Windows build on what only Windows has: the device names of every
// directory, the read-only attribute, names typed with umlauts, backslashes and directories.
// The exact report, status and every file left are compared, as in the end-to-end table.
#include <gtest/gtest.h>

#include "e2e/scene.h"

namespace {

const std::string Picture = MakeBitmap(10, 6, 200);
const std::string Letters = MakeBitmapRows(4, {"\x05\x05\x09\x05", "\x09\x05\x05\x05"});
const std::string Stamped = WithZerosAt(Picture, {1096, 1106, 1120, 1130});
const Files Usual = {{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};

// The report of a complete run on the usual files, the picture shown as `picture`.
std::string CompleteReport(const std::string& picture) {
  return BannerBytes + SizeLine("Bild: ", picture, 6, 10) + SizeLine("Oben: ", "OBEN.BMP", 2, 4) +
         "Positionierung oben bei x: 3 , y: 3 Pixel.\r\nInsgesamt 8 Pixel.\r\n"
         "Groesse: 1150 Bytes.\r\n" +
         SizeLine("Unten: ", "UNTEN.BMP", 2, 4) +
         "Positionierung unten bei x: 3 , y: 1 Pixel.\r\nInsgesamt 8 Pixel.\r\n";
}

Files With(Files files, const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  return files;
}

struct WindowsCase {
  const char* name;
  std::vector<std::string> args;  // as typed: UTF-8, which Wine hands on as characters
  Scene before;
  std::string want_stdout;  // code page 437 bytes, the line digits of code addresses masked
  int want_status;
  Files after;  // every regular file afterwards, names as UTF-8
};

void PrintTo(const WindowsCase& c, std::ostream* out) { *out << c.name; }

std::vector<WindowsCase> MakeWindowsCases() {
  const std::vector<std::string> three = {"bild.bmp", "oben.bmp", "unten.bmp"};
  const std::string device = BannerBytes + FailureReport(68, '2');
  auto picture_named = [&](const char* name) {
    return std::vector<std::string>{name, "oben.bmp", "unten.bmp"};
  };
  return {
      // Devices in every directory, with or without extension or colon, are never opened.
      {"con_as_picture", picture_named("CON"), {Usual}, device, 68, Usual},
      {"nul_with_an_extension", picture_named("nul.bmp"), {Usual}, device, 68, Usual},
      {"aux_with_a_colon", picture_named("Aux:"), {Usual}, device, 68, Usual},
      {"com9_in_a_directory", picture_named("sub\\com9.bmp"), {Usual}, device, 68, Usual},
      {"lpt1_as_top_text", {"bild.bmp", "LPT1", "unten.bmp"}, {Usual}, device, 68, Usual},
      // The read-only attribute: texts are only read, so they need no write access; the
      // output cannot be replaced.
      {"read_only_texts_and_picture_are_read",
       three,
       {Usual, {"bild.bmp", "oben.bmp", "unten.bmp"}},
       CompleteReport("BILD.BMP"),
       0,
       With(Usual, "quorvant.bmp", Stamped)},
      {"read_only_output_is_not_replaced",
       three,
       {With(Usual, "QUORVANT.BMP", "alt"), {"QUORVANT.BMP"}},
       BannerBytes + SizeLine("Bild: ", "BILD.BMP", 6, 10) + SizeLine("Oben: ", "OBEN.BMP", 2, 4) +
           "Positionierung oben bei x: 3 , y: 3 Pixel.\r\nInsgesamt 8 Pixel.\r\n" +
           FailureReport(75, '4'),
       75,
       With(Usual, "QUORVANT.BMP", "alt")},
      // Umlauts typed on the command line reach the files as characters and the report in
      // code page 437; only a to z are upper-cased.
      {"umlaut_name",
       picture_named("b\xC3\xA4ume.bmp"),
       {{{"b\xC3\xA4ume.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}},
       CompleteReport("B\x84UME.BMP"),
       0,
       {{"b\xC3\xA4ume.bmp", Picture},
        {"oben.bmp", Letters},
        {"unten.bmp", Letters},
        {"quorvant.bmp", Stamped}}},
      {"missing_umlaut_top_text_created_reported_removed",
       {"bild.bmp",
        "\xC3\xBC"
        "ber.bmp",
        "unten.bmp"},
       {{{"bild.bmp", Picture}, {"unten.bmp", Letters}}},
       BannerBytes +
           "Die Obendatei \"\x81"
           "BER.BMP\" existiert nicht.\r\nSTOP!\r\n" +
           StopBytes("0002"),
       1,
       {{"bild.bmp", Picture}, {"unten.bmp", Letters}}},
      // Backslashes separate directories; a directory is no picture, with either separator.
      {"backslash_path",
       picture_named("sub\\bild.bmp"),
       {{{"oben.bmp", Letters}, {"unten.bmp", Letters}}, {}, {}, {"sub"}},
       BannerBytes + "Die Bilddatei \"SUB\\BILD.BMP\" existiert nicht.\r\nSTOP!\r\n" +
           StopBytes("0002"),
       1,
       {{"oben.bmp", Letters}, {"unten.bmp", Letters}}},
      {"directory_with_a_trailing_backslash",
       picture_named("sub\\"),
       {{{"oben.bmp", Letters}, {"unten.bmp", Letters}}, {}, {}, {"sub"}},
       BannerBytes + FailureReport(75, '2'),
       75,
       {{"oben.bmp", Letters}, {"unten.bmp", Letters}}},
  };
}

class WindowsRun : public testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsRun, LeavesExactlyTheExpectedBytes) {
  const WindowsCase& c = GetParam();
  const fs::path directory = LayOut(c.before);
  ToolOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};  // the test's UTF-8 names reach Wine as characters
  const ToolResult result = RunTool(directory, c.args, options);
  EXPECT_EQ(c.want_stdout, MaskAddressLine(result.out));
  EXPECT_EQ(c.want_status, result.status);
  EXPECT_EQ(c.after, ListFiles(directory)) << "kept in " << directory;
  for (const std::string& name : c.before.directories) {
    EXPECT_TRUE(fs::is_directory(directory / name));
  }
  if (!HasFailure()) fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsRun, testing::ValuesIn(MakeWindowsCases()),
                         [](const testing::TestParamInfo<WindowsCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A file that another program holds open without sharing is refused, never waited for; the
// held picture is left as it was.
TEST(WindowsRun, FileHeldWithoutSharingIsRefused) {
  struct Case {
    const char* held;
    Files before;
    std::string want_stdout;
    Files after;
  };
  const Case cases[] = {
      {"bild.bmp", Usual, BannerBytes + FailureReport(70, '2'), Usual},
      {"quorvant.bmp", With(Usual, "quorvant.bmp", "alt"),
       BannerBytes + SizeLine("Bild: ", "BILD.BMP", 6, 10) + SizeLine("Oben: ", "OBEN.BMP", 2, 4) +
           "Positionierung oben bei x: 3 , y: 3 Pixel.\r\nInsgesamt 8 Pixel.\r\n" +
           FailureReport(70, '4'),
       With(Usual, "quorvant.bmp", "alt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    const fs::path directory = LayOut({c.before});
    ToolOptions options;
    options.starter = {STARTER_PATH, "--hold", c.held};
    const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"}, options);
    EXPECT_EQ(c.want_stdout, MaskAddressLine(result.out));
    EXPECT_EQ(70, result.status);
    EXPECT_EQ(c.after, ListFiles(directory)) << "kept in " << directory;
    if (!HasFailure()) fs::remove_all(directory);
  }
}

// The report follows the output code page of the console the tool runs in: UTF-8 under 65001,
// else the code page 437 bytes, which the consoles of code pages 437 and 850 both show right.
// `script` gives the run a terminal, so that Wine gives it a console; the report goes to a file.
TEST(WindowsRun, OwnTextsFollowTheConsoleOutputCodePage) {
  struct Case {
    const char* code_page;
    std::string text5;
  };
  const Case cases[] = {
      {"65001", "Unzul\xC3\xA4ssiger Funktionsaufruf"},
      {"437", "Unzul\x84ssiger Funktionsaufruf"},
      {"850", "Unzul\x84ssiger Funktionsaufruf"},
      {"1252", "Unzul\x84ssiger Funktionsaufruf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const fs::path directory = LayOut({Usual});
    ToolOptions options;
    // Each word quoted for the shell that `script` runs the command line in.
    options.wrapper = {"sh", "-c",
                       R"(c=; for a; do c="$c '$(printf %s "$a" | sed "s/'/'\\''/g")'"; done; )"
                       R"(script -qec "$c >bericht.txt" /dev/null >/dev/null)",
                       "sh"};
    options.starter = {STARTER_PATH, "--code-page", c.code_page};
    const ToolResult result = RunTool(directory, {"bild.bmp"}, options);
    EXPECT_EQ(5, result.status);
    Files after = ListFiles(directory);
    EXPECT_EQ(BannerBytes + FailureBytes(c.text5, "0001"), MaskAddressLine(after["bericht.txt"]));
    after.erase("bericht.txt");
    EXPECT_EQ(Usual, after);
    if (!HasFailure()) fs::remove_all(directory);
  }
}

}  // namespace
