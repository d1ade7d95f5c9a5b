// Whole runs on small bitmaps: one row per behaviour of the run, from the command line to the
// last stamped pixel, compared byte for byte with the report and the files it must leave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "e2e/scene.h"
#include "support/byte_walk.h"

namespace {

// Each test runs the tool in a scratch folder and compares its report, exit status and remaining
// files with bytes composed beforehand. MakeRunCases builds the table, EndToEnd lays out, runs and
// compares one row at a time, and WhyNotOnWindows names the rows that a Windows build has to skip.
// The single tests after the table reuse the same picture and texts for incomplete command lines,
// file modes, a lost report, breaks and folder listings. A run writes into the folder it works in,
// so each run gets a fresh one, and a folder is deleted only while the test has no failure.
struct RunCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores; GoogleTest refuses anything else.
  const char* name;
  // Passed as separate arguments, but the tool reads them as one line joined by blanks: "c.bmp"
  // and "d.bmp" in third and fourth place name the single file "c.bmp d.bmp".
  std::vector<std::string> args;
  // The folder before the run. Its braces list the files first, then the names to make read-only,
  // then the FIFOs, then the directories.
  Scene before;
  std::string want_stdout;  // exact bytes, the line digits of code addresses masked
  // In this table a run that completes gives 0, one that ends with a STOP! message gives 1, and
  // one that ends in a failure gives that failure's own number, the first argument of
  // FailureReport.
  int want_status;
  Files after;  // every regular file afterwards, and no other
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::vector<std::string> wrapper = {};
  std::string want_stderr = "";  // exact bytes
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints a
// parameter. Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// Lets a table row write its pixel rows as a braced list. The rows come in stored order, the
// lowest one first, so the last string is the top of the picture.
std::string Rows(std::initializer_list<std::string> rows, int32_t width) {
  return MakeBitmapRows(width, rows);
}

// The usual set: a 10 x 6 picture of index 200 and two 4 x 2 texts on background 5 with two
// ink pixels each (row 1 column 3, row 2 column 1).
const std::string Picture = MakeBitmap(10, 6, 200);
// The first pixel, 5, is the key: pixels equal to it are left out and the others are ink. The two
// 9s are therefore the only pixels that reach the picture.
const std::string Letters = MakeBitmapRows(4, {"\x05\x05\x09\x05", "\x09\x05\x05\x05"});
const std::string Plain = MakeBitmap(4, 2, 5);

// Top text at x 3, y 3 (stride 12): 1078 + 3 * 12 + 3 + 3 and 1078 + 4 * 12 + 3 + 1.
// Bottom text at x 3, y 1: 1096 and 1106.
const std::vector<int64_t> TopInk = {1120, 1130};
// The same two ink pixels as above, but placed from stored row 1: 1078 + 1 * 12 + 3 + 3 = 1096 and
// 1078 + 2 * 12 + 3 + 1 = 1106. Positions count from 1, so the first byte after the 1078 header
// and palette bytes is 1079.
const std::vector<int64_t> BottomInk = {1096, 1106};

// A number is printed with a place for its sign in front and a blank behind, so 6 appears as " 6 "
// and -1 as "-1 ". The height comes before the width, the reverse of MakeBitmap's arguments.
const std::string PictureLine = "Bild: \"BILD.BMP\", Hoehe: 6 , Breite: 10 \r\n";
const std::string TopLine = "Oben: \"OBEN.BMP\", Hoehe: 2 , Breite: 4 \r\n";
// x is half the free width, (10 - 4) / 2 = 3. y leaves one free row above the text, 6 - 2 - 1 = 3.
// The total is width times height, 4 * 2 = 8, and counts key pixels too.
const std::string TopPlaced =
    "Positionierung oben bei x: 3 , y: 3 Pixel.\r\n"
    "Insgesamt 8 Pixel.\r\n";
// The size of the whole file, with rows padded to a multiple of four bytes: ten pixels take 12
// bytes, so 1078 + 6 * 12 = 1150.
const std::string Copied = "Groesse: 1150 Bytes.\r\n";
const std::string BottomLine = "Unten: \"UNTEN.BMP\", Hoehe: 2 , Breite: 4 \r\n";
// x is found as for the top text, while y is 1 whatever the heights are.
const std::string BottomPlaced =
    "Positionierung unten bei x: 3 , y: 1 Pixel.\r\n"
    "Insgesamt 8 Pixel.\r\n";

// GoogleTest calls this when it registers the parameterised tests, after all static objects have
// been constructed, which is what makes it possible to use BannerBytes here. Expected reports are
// put together in the order the run prints them: banner, picture, top text, its placement, the
// copy's size, bottom text, its placement.
std::vector<RunCase> MakeRunCases() {
  // BannerBytes lives in another file: composed here, at run time, not at static start-up.
  const std::string after_top = TopPlaced + Copied + BottomLine + BottomPlaced;
  // The full report of a successful run on the usual set. Rows that vary only the blanks, the case
  // of the names or an older output reuse it, which shows that those variations leave no trace in
  // the report.
  const std::string twelve = BannerBytes + PictureLine + TopLine + after_top;
  // The picture with the ink of both texts set to 0. This is TopInk and BottomInk together; the
  // two texts share no position, because the bottom one covers stored rows 1 and 2 and the top one
  // rows 3 and 4.
  const std::string stamped = WithZerosAt(Picture, {1096, 1106, 1120, 1130});
  const Files usual = {{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
  // Takes the map by value and returns the changed copy, so the caller's set stays as it was and
  // calls can be nested. An existing name gets new bytes, a new name is added.
  auto with = [](Files files, const std::string& name, const std::string& bytes) {
    files[name] = bytes;
    return files;
  };
  // The names as typed in most rows; the report shows them in capitals while the files keep their
  // own spelling.
  const std::vector<std::string> three = {"bild.bmp", "oben.bmp", "unten.bmp"};
  // Both an absent picture and an empty one give this text. What follows differs: normally the
  // stop with status 1, but failure 75 when the empty file is read-only and cannot be removed.
  const std::string missing_picture =
      "Die Bilddatei \"BILD.BMP\" existiert nicht.\r\n"
      "STOP!\r\n";

  // With only four rows the top text lands at y 4 - 2 - 1 = 1, exactly where the bottom text goes.
  // Rows using this picture give one of the texts no ink, or reckon with both, to tell whose
  // pixels arrived. The file has 1078 + 4 * 12 = 1126 bytes.
  const std::string short_picture = MakeBitmap(10, 4, 200);
  const std::string short_picture_line = "Bild: \"BILD.BMP\", Hoehe: 4 , Breite: 10 \r\n";
  // Differs from TopPlaced only in y, which is 1 here because the picture is two rows lower.
  const std::string short_top_placed =
      "Positionierung oben bei x: 3 , y: 1 Pixel.\r\n"
      "Insgesamt 8 Pixel.\r\n";

  // Widths 100 and 640 are multiples of four, so neither text nor picture has padding. The single
  // ink pixel sits in the text's far corner, so a wrong stride or a walk that ends one pixel early
  // would move or lose it.
  std::vector<std::string> example_rows(20, std::string(100, '\x03'));
  example_rows[19][99] = '\x09';  // top row, last column
  // Large enough to make the arithmetic visible: 1078 + 480 * 640 = 308278 bytes, x (640 - 100) /
  // 2 = 270 and y 480 - 20 - 1 = 459.
  const std::string example_picture = MakeBitmap(640, 480, 200);

  // A picture whose first pixel is 0, for the texts read from the output: the top text named
  // as the output takes its size from the older output and its pixels from the copy.
  const std::string mixed_picture =
      MakeBitmapRows(10, {std::string("\x00\x00\x09\x00\x07\x00\x00\x00\x00\x00", 10),
                          std::string("\x00\x09\x09\x00\x00\x08\x00\x00\x00\x00", 10),
                          std::string("\x06\x00\x00\x09\x00\x00\x00\x05\x00\x00", 10),
                          std::string("\x00\x00\x04\x00\x00\x00\x09\x00\x00\x00", 10),
                          std::string("\x00\x03\x00\x00\x00\x00\x00\x00\x09\x00", 10),
                          std::string("\x00\x00\x00\x00\x02\x00\x00\x00\x00\x01", 10)});
  // The second name is also the name of the output, so the copy replaces the top text's file after
  // its header has been read and before its pixels are.
  const std::vector<std::string> top_is_output = {"bild.bmp", "quorvant.bmp", "unten.bmp"};
  // What the byte walk leaves, from the inputs alone (support/byte_walk.h).
  const auto walked = [&](const Files& before) { return RunByteWalk(before, top_is_output).files; };
  // The older output is 4 x 2 and the picture 10 x 6, so the reported size tells which of the two
  // the header was read from: height 2 and width 4 can only come from the older file.
  const Files older_small = {
      {"bild.bmp", mixed_picture}, {"quorvant.bmp", Letters}, {"unten.bmp", Letters}};
  // Eight wide and four high: placed at x 1, y 1, each row reads text bytes that the rows before
  // it have just inked, and an inked byte reads as the key, 0.
  const Files older_tall = {
      {"bild.bmp", mixed_picture}, {"quorvant.bmp", MakeBitmap(8, 4, 7)}, {"unten.bmp", Letters}};
  const std::string mixed_copied = "Groesse: 1150 Bytes.\r\n";

  // At 134 bytes the name is longer than the report line has room for. It is still printed in one
  // piece, and the line break comes before the next number, " 6 ".
  const std::string long_name = std::string(130, 'a') + ".bmp";
  const std::string long_shown = std::string(130, 'A') + ".BMP";

  // Each row gives name, arguments, scene, report, status and files afterwards. Environment,
  // wrapper and standard error follow only where they differ from the defaults, and because the
  // order is fixed, a row with a wrapper has to repeat the default environment first. Empty braces
  // inside a scene hold the place of a list that is not needed, as in {files, {}, {"bild.bmp"}}
  // for a FIFO.
  return {
      // The command line.
      {"complete_run", three, {usual}, twelve, 0, with(usual, "quorvant.bmp", stamped)},
      {"extra_blanks_change_nothing",
       {"", "  bild.bmp", "", "oben.bmp ", " unten.bmp", ""},
       {usual},
       twelve,
       0,
       with(usual, "quorvant.bmp", stamped)},
      {"fourth_name_belongs_to_the_bottom_text",
       {"bild.bmp", "oben.bmp", "c.bmp", "d.bmp"},
       {{{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"c.bmp d.bmp", Letters}}},
       BannerBytes + PictureLine + TopLine + TopPlaced + Copied +
           SizeLine("Unten: ", "C.BMP D.BMP", 2, 4) + BottomPlaced,
       0,
       {{"bild.bmp", Picture},
        {"oben.bmp", Letters},
        {"c.bmp d.bmp", Letters},
        {"quorvant.bmp", stamped}}},
      {"names_found_in_any_case",
       {"bild.BMP", "Oben.bmp", "UNTEN.bmp"},
       {{{"Bild.bmp", Picture}, {"OBEN.bmp", Letters}, {"unten.BMP", Letters}}},
       twelve,
       0,
       {{"Bild.bmp", Picture},
        {"OBEN.bmp", Letters},
        {"unten.BMP", Letters},
        {"quorvant.bmp", stamped}}},
      {"spelling_as_typed_before_other_cases",
       three,
       {with(usual, "Bild.bmp", MakeBitmap(12, 6, 200))},
       twelve,
       0,
       with(with(usual, "Bild.bmp", MakeBitmap(12, 6, 200)), "quorvant.bmp", stamped)},
      // Each name keeps the spelling typed for it: none lends it to another name, the output's
      // included.
      {"typed_spelling_of_the_picture_is_not_the_outputs",
       {"Quorvant.bmp", "oben.bmp", "unten.bmp"},
       {with(with(usual, "Quorvant.bmp", Picture), "quorvant.bmp", MakeBitmap(10, 6, 7))},
       BannerBytes + SizeLine("Bild: ", "QUORVANT.BMP", 6, 10) + TopLine + after_top,
       0,
       with(with(usual, "Quorvant.bmp", Picture), "quorvant.bmp", stamped)},
      {"top_text_found_as_typed_beside_the_picture_in_another_case",
       {"A.bmp", "a.bmp", "u.bmp"},
       {{{"A.bmp", Picture}, {"a.bmp", Letters}, {"u.bmp", Letters}}},
       BannerBytes + SizeLine("Bild: ", "A.BMP", 6, 10) + SizeLine("Oben: ", "A.BMP", 2, 4) +
           TopPlaced + Copied + SizeLine("Unten: ", "U.BMP", 2, 4) + BottomPlaced,
       0,
       {{"A.bmp", Picture}, {"a.bmp", Letters}, {"u.bmp", Letters}, {"quorvant.bmp", stamped}}},
      // A name too long for the system is refused before any folder of it is looked for.
      {"name_of_4096_bytes_in_missing_folders_is_invalid",
       {[] {
          // 8 bytes, then 20 times a slash and 200 bytes, then a slash and 67 bytes: 8 + 4020 + 68
          // = 4096. Linux allows 4096 including the closing zero byte, so this is one too many,
          // while every single component stays below the limit of 255. Only the total length can
          // cause the refusal.
          std::string name = "nirgends";  // 21 folders of 200 bytes each: 4096 bytes in all
          for (int i = 0; i < 20; ++i) name += "/" + std::string(200, 'a');
          return name + "/" + std::string(67, 'b');
        }(),
        "oben.bmp", "unten.bmp"},
       {usual},
       BannerBytes + FailureReport(64, '2'),
       64,
       usual},
      {"component_of_256_bytes_in_missing_folders_is_invalid",
       {"nirgends/" + std::string(256, 'a') + "/bild.bmp", "oben.bmp", "unten.bmp"},
       {usual},
       BannerBytes + FailureReport(64, '2'),
       64,
       usual},
      {"letters_beyond_ascii_kept_as_typed",
       {"b\x84ume.bmp", "oben.bmp", "unten.bmp"},
       {{{"b\x84ume.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}},
       BannerBytes + SizeLine("Bild: ", "B\x84UME.BMP", 6, 10) + TopLine + after_top,
       0,
       {{"b\x84ume.bmp", Picture},
        {"oben.bmp", Letters},
        {"unten.bmp", Letters},
        {"quorvant.bmp", stamped}}},
      {"utf8_locale_writes_umlauts_as_utf8",
       {"bild.bmp"},
       {usual},
       BannerBytes + FailureBytes("Unzul\xC3\xA4ssiger Funktionsaufruf", "0001"),
       5,
       usual,
       {"LC_ALL=C.UTF-8"}},
      {"locale_not_installed_still_names_utf8",
       {"bild.bmp"},
       {usual},
       BannerBytes + FailureBytes("Unzul\xC3\xA4ssiger Funktionsaufruf", "0001"),
       5,
       usual,
       {"LC_ALL=", "LC_CTYPE=xx_XX.utf8@quorvant", "LANG=C"}},
      {"locale_not_installed_naming_another_codeset",
       {"bild.bmp"},
       {usual},
       BannerBytes + FailureBytes("Unzul\x84ssiger Funktionsaufruf", "0001"),
       5,
       usual,
       {"LC_ALL=xx_XX.ISO-8859-15"}},
      {"long_item_overruns_the_redirected_line",
       {long_name, "oben.bmp", "unten.bmp"},
       {{{long_name, Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}},
       BannerBytes + "Bild: \"" + long_shown + "\", Hoehe:\r\n 6 , Breite: 10 \r\n" + TopLine +
           after_top,
       0,
       {{long_name, Picture},
        {"oben.bmp", Letters},
        {"unten.bmp", Letters},
        {"quorvant.bmp", stamped}}},

      // The header pre-read and the presence check.
      {"missing_top_text_created_reported_removed",
       three,
       {{{"bild.bmp", Picture}, {"unten.bmp", Letters}}},
       BannerBytes + "Die Obendatei \"OBEN.BMP\" existiert nicht.\r\nSTOP!\r\n" + StopBytes("0002"),
       1,
       {{"bild.bmp", Picture}, {"unten.bmp", Letters}}},
      {"all_missing_leaves_empty_text_files",
       three,
       {},
       BannerBytes + missing_picture + StopBytes("0002"),
       1,
       {{"OBEN.BMP", ""}, {"UNTEN.BMP", ""}}},
      {"empty_picture_reported_and_deleted",
       three,
       {with(usual, "bild.bmp", "")},
       BannerBytes + missing_picture + StopBytes("0002"),
       1,
       {{"oben.bmp", Letters}, {"unten.bmp", Letters}}},
      {"empty_read_only_picture_stays",
       three,
       {with(usual, "bild.bmp", ""), {"bild.bmp"}},
       BannerBytes + missing_picture + FailureReport(75, '2'),
       75,
       with(usual, "bild.bmp", "")},
      {"empty_bottom_name",
       {"bild.bmp", "oben.bmp", ""},
       {{{"bild.bmp", Picture}}},
       BannerBytes + FailureReport(52, '2'),
       52,
       {{"bild.bmp", Picture}, {"OBEN.BMP", ""}}},
      {"wildcard_in_a_name",
       {"b*.bmp", "oben.bmp", "unten.bmp"},
       {usual},
       BannerBytes + FailureReport(64, '2'),
       64,
       usual},
      {"device_name",
       {"com1:", "oben.bmp", "unten.bmp"},
       {usual},
       BannerBytes + FailureReport(68, '2'),
       68,
       usual},
      {"fifo_is_a_device_and_never_blocks",
       three,
       {{{"oben.bmp", Letters}, {"unten.bmp", Letters}}, {}, {"bild.bmp"}},
       BannerBytes + FailureReport(68, '2'),
       68,
       {{"oben.bmp", Letters}, {"unten.bmp", Letters}}},
      {"directory_as_picture",
       three,
       {{{"oben.bmp", Letters}, {"unten.bmp", Letters}}, {}, {}, {"bild.bmp"}},
       BannerBytes + FailureReport(75, '2'),
       75,
       {{"oben.bmp", Letters}, {"unten.bmp", Letters}}},
      {"missing_directory",
       {"fehlt/bild.bmp", "oben.bmp", "unten.bmp"},
       {usual},
       BannerBytes + FailureReport(76, '2'),
       76,
       usual},

      // Sizes taken as stored.
      {"one_byte_picture_has_size_zero",
       three,
       {with(usual, "bild.bmp", "B")},
       BannerBytes + "Bild: \"BILD.BMP\", Hoehe: 0 , Breite: 0 \r\n" + TopLine +
           "Der obere Text ist zu breit!\r\nSTOP!\r\n" + StopBytes("0003"),
       1,
       with(usual, "bild.bmp", "B")},
      {"header_cut_after_the_width",
       three,
       {with(usual, "oben.bmp", Letters.substr(0, 22))},
       BannerBytes + PictureLine + "Oben: \"OBEN.BMP\", Hoehe: 0 , Breite: 4 \r\n" +
           "Positionierung oben bei x: 3 , y: 5 Pixel.\r\nInsgesamt 0 Pixel.\r\n" + Copied +
           BottomLine + BottomPlaced,
       0,
       {{"bild.bmp", Picture},
        {"oben.bmp", Letters.substr(0, 22)},
        {"unten.bmp", Letters},
        {"quorvant.bmp", WithZerosAt(Picture, BottomInk)}}},
      {"negative_width_and_height_shown_and_walk_nothing",
       three,
       {{{"bild.bmp", Picture},
         {"oben.bmp", MakeHeader(-1, 2, "\x05\x09\x09\x09\x09\x09\x09\x09")},
         {"unten.bmp", MakeHeader(4, -2, "\x05\x09\x09\x09\x09\x09\x09\x09")}}},
       BannerBytes + PictureLine + "Oben: \"OBEN.BMP\", Hoehe: 2 , Breite:-1 \r\n" +
           "Positionierung oben bei x: 6 , y: 3 Pixel.\r\nInsgesamt-2 Pixel.\r\n" + Copied +
           "Unten: \"UNTEN.BMP\", Hoehe:-2 , Breite: 4 \r\n" +
           "Positionierung unten bei x: 3 , y: 1 Pixel.\r\nInsgesamt-8 Pixel.\r\n",
       0,
       {{"bild.bmp", Picture},
        {"oben.bmp", MakeHeader(-1, 2, "\x05\x09\x09\x09\x09\x09\x09\x09")},
        {"unten.bmp", MakeHeader(4, -2, "\x05\x09\x09\x09\x09\x09\x09\x09")},
        {"quorvant.bmp", Picture}}},

      // Placement and the transfer.
      {"worked_example_writes_1096_and_1106",
       three,
       {{{"bild.bmp", short_picture}, {"oben.bmp", Plain}, {"unten.bmp", Letters}}},
       BannerBytes + short_picture_line + TopLine + short_top_placed + "Groesse: 1126 Bytes.\r\n" +
           BottomLine + BottomPlaced,
       0,
       {{"bild.bmp", short_picture},
        {"oben.bmp", Plain},
        {"unten.bmp", Letters},
        {"quorvant.bmp", WithZerosAt(short_picture, {1096, 1106})}}},
      {"picture_640_by_480_with_text_100_by_20",
       three,
       {{{"bild.bmp", example_picture},
         {"oben.bmp", MakeBitmapRows(100, example_rows)},
         {"unten.bmp", MakeBitmap(100, 20, 3)}}},
       BannerBytes + "Bild: \"BILD.BMP\", Hoehe: 480 , Breite: 640 \r\n" +
           "Oben: \"OBEN.BMP\", Hoehe: 20 , Breite: 100 \r\n" +
           "Positionierung oben bei x: 270 , y: 459 Pixel.\r\nInsgesamt 2000 Pixel.\r\n" +
           "Groesse: 308278 Bytes.\r\n" + "Unten: \"UNTEN.BMP\", Hoehe: 20 , Breite: 100 \r\n" +
           "Positionierung unten bei x: 270 , y: 1 Pixel.\r\nInsgesamt 2000 Pixel.\r\n",
       0,
       {{"bild.bmp", example_picture},
        {"oben.bmp", MakeBitmapRows(100, example_rows)},
        {"unten.bmp", MakeBitmap(100, 20, 3)},
        // stored row 478, column 369, both from 0: 1078 + 478 * 640 + 369 + 1
        {"quorvant.bmp", WithZerosAt(example_picture, {307368})}}},
      {"bottom_too_high_after_the_top_was_stamped",
       three,
       {with(usual, "unten.bmp", MakeBitmap(4, 6, 5))},
       BannerBytes + PictureLine + TopLine + TopPlaced + Copied +
           "Unten: \"UNTEN.BMP\", Hoehe: 6 , Breite: 4 \r\n" +
           "Der untere Text ist zu hoch!\r\nSTOP!\r\n" + StopBytes("0003"),
       1,
       with(with(usual, "unten.bmp", MakeBitmap(4, 6, 5)), "quorvant.bmp",
            WithZerosAt(Picture, TopInk))},
      {"ink_of_any_value_becomes_zero_and_key_inside_a_letter_stays",
       three,
       {{{"bild.bmp", Picture},
         {"oben.bmp", Rows({"\x0F\x01\x07", "\xFF\x0F\x09", "\x09\x09\x09"}, 3)},
         {"unten.bmp", Plain}}},
       BannerBytes + PictureLine + "Oben: \"OBEN.BMP\", Hoehe: 3 , Breite: 3 \r\n" +
           "Positionierung oben bei x: 4 , y: 2 Pixel.\r\nInsgesamt 9 Pixel.\r\n" + Copied +
           BottomLine + BottomPlaced,
       0,
       {{"bild.bmp", Picture},
        {"oben.bmp", Rows({"\x0F\x01\x07", "\xFF\x0F\x09", "\x09\x09\x09"}, 3)},
        {"unten.bmp", Plain},
        // x 4, y 2: 1078 + (2 + row - 1) * 12 + 4 + column
        {"quorvant.bmp", WithZerosAt(Picture, {1108, 1109, 1119, 1121, 1131, 1132, 1133})}}},
      {"key_byte_zero",
       three,
       {{{"bild.bmp", Picture},
         {"oben.bmp",
          Rows({std::string("\0\5\0", 3), std::string(3, '\0'), std::string("\xC8\0\0", 3)}, 3)},
         {"unten.bmp", Plain}}},
       BannerBytes + PictureLine + "Oben: \"OBEN.BMP\", Hoehe: 3 , Breite: 3 \r\n" +
           "Positionierung oben bei x: 4 , y: 2 Pixel.\r\nInsgesamt 9 Pixel.\r\n" + Copied +
           BottomLine + BottomPlaced,
       0,
       {{"bild.bmp", Picture},
        {"oben.bmp",
         Rows({std::string("\0\5\0", 3), std::string(3, '\0'), std::string("\xC8\0\0", 3)}, 3)},
        {"unten.bmp", Plain},
        {"quorvant.bmp", WithZerosAt(Picture, {1108, 1131})}}},
      {"text_cut_short_after_two_pixels",
       three,
       {{{"bild.bmp", short_picture},
         {"oben.bmp", MakeHeader(4, 2, "\x05\x05")},
         {"unten.bmp", Plain}}},
       BannerBytes + short_picture_line + TopLine + short_top_placed + "Groesse: 1126 Bytes.\r\n" +
           BottomLine + BottomPlaced,
       0,
       {{"bild.bmp", short_picture},
        {"oben.bmp", MakeHeader(4, 2, "\x05\x05")},
        {"unten.bmp", Plain},
        {"quorvant.bmp", WithZerosAt(short_picture, {1096, 1097, 1106, 1107, 1108, 1109})}}},
      {"text_without_pixel_bytes_writes_nothing",
       three,
       {{{"bild.bmp", Picture}, {"oben.bmp", MakeHeader(4, 2)}, {"unten.bmp", Plain}}},
       twelve,
       0,
       {{"bild.bmp", Picture},
        {"oben.bmp", MakeHeader(4, 2)},
        {"unten.bmp", Plain},
        {"quorvant.bmp", Picture}}},
      {"picture_shorter_than_its_header_is_lengthened",
       three,
       {{{"bild.bmp", MakeHeader(10, 4)}, {"oben.bmp", Letters}, {"unten.bmp", Plain}}},
       BannerBytes + short_picture_line + TopLine + short_top_placed + "Groesse: 1078 Bytes.\r\n" +
           BottomLine + BottomPlaced,
       0,
       {{"bild.bmp", MakeHeader(10, 4)},
        {"oben.bmp", Letters},
        {"unten.bmp", Plain},
        {"quorvant.bmp", WithZerosAt(MakeHeader(10, 4), {1096, 1106})}}},

      // The output picture.
      {"bottom_text_read_from_the_output_as_stamped",
       {"bild.bmp", "oben.bmp", "quorvant.bmp"},
       {{{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"quorvant.bmp", Letters}}},
       BannerBytes + PictureLine + TopLine + TopPlaced + Copied +
           "Unten: \"QUORVANT.BMP\", Hoehe: 6 , Breite: 10 \r\n" +
           "Der untere Text ist zu breit!\r\nSTOP!\r\n" + StopBytes("0003"),
       1,
       {{"bild.bmp", Picture},
        {"oben.bmp", Letters},
        {"quorvant.bmp", WithZerosAt(Picture, TopInk)}}},
      {"bottom_text_named_in_this_folder_is_the_output_too",
       {"bild.bmp", "oben.bmp", "./quorvant.bmp"},
       {{{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"quorvant.bmp", Letters}}},
       BannerBytes + PictureLine + TopLine + TopPlaced + Copied +
           "Unten: \"./QUORVANT.BMP\", Hoehe: 6 , Breite: 10 \r\n" +
           "Der untere Text ist zu breit!\r\nSTOP!\r\n" + StopBytes("0003"),
       1,
       {{"bild.bmp", Picture},
        {"oben.bmp", Letters},
        {"quorvant.bmp", WithZerosAt(Picture, TopInk)}}},
      {"picture_that_is_the_output_is_stamped_in_place",
       {"quorvant.bmp", "oben.bmp", "unten.bmp"},
       {{{"quorvant.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}},
       BannerBytes + "Bild: \"QUORVANT.BMP\", Hoehe: 6 , Breite: 10 \r\n" + TopLine + after_top,
       0,
       {{"quorvant.bmp", stamped}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}},
      {"top_text_named_quorvant_bmp_over_an_older_smaller_output",
       top_is_output,
       {older_small},
       BannerBytes + PictureLine + SizeLine("Oben: ", "QUORVANT.BMP", 2, 4) + TopPlaced +
           mixed_copied + BottomLine + BottomPlaced,
       0,
       walked(older_small)},
      {"tall_text_named_quorvant_bmp_reads_its_own_ink",
       top_is_output,
       {older_tall},
       BannerBytes + PictureLine + SizeLine("Oben: ", "QUORVANT.BMP", 4, 8) +
           PlaceLines("oben", 1, 1, 32) + mixed_copied + BottomLine + BottomPlaced,
       0,
       walked(older_tall)},
      {"longer_old_output_loses_its_tail",
       three,
       {with(usual, "quorvant.bmp", std::string(5000, 'x'))},
       twelve,
       0,
       with(usual, "quorvant.bmp", stamped)},
      {"upper_case_output_name_is_the_same_file",
       three,
       {with(usual, "QUORVANT.BMP", std::string(5000, 'x'))},
       twelve,
       0,
       with(usual, "QUORVANT.BMP", stamped)},
      {"read_only_output_fails_before_its_size_line",
       three,
       {with(usual, "quorvant.bmp", "alt"), {"quorvant.bmp"}},
       BannerBytes + PictureLine + TopLine + TopPlaced + FailureReport(75, '4'),
       75,
       with(usual, "quorvant.bmp", "alt")},
      {"file_size_limit_below_the_picture",
       three,
       {usual},
       BannerBytes + PictureLine + TopLine + TopPlaced + FailureReport(61, '4'),
       61,
       with(usual, "quorvant.bmp", Picture.substr(0, 1100)),
       {"LC_ALL=C"},
       {"prlimit", "--fsize=1100", "--"}},
      {"file_size_limit_leaves_nothing_of_a_longer_old_output",
       three,
       {with(usual, "quorvant.bmp", std::string(5000, 'x'))},
       BannerBytes + PictureLine + TopLine + TopPlaced + FailureReport(61, '4'),
       61,
       with(usual, "quorvant.bmp", Picture.substr(0, 1100)),
       {"LC_ALL=C"},
       {"prlimit", "--fsize=1100", "--"}},

      // Positions beyond the 32-bit file position end the run before any pixel moves.
      {"top_walk_beyond_the_position_range",
       three,
       {{{"bild.bmp", MakeHeader(65000, 40000)},
         {"oben.bmp", MakeHeader(100, 7300, "\x05")},
         {"unten.bmp", Plain}}},
       BannerBytes + "Bild: \"BILD.BMP\", Hoehe: 40000 , Breite: 65000 \r\n" +
           "Oben: \"OBEN.BMP\", Hoehe: 7300 , Breite: 100 \r\n" +
           "Positionierung oben bei x: 32450 , y: 32699 Pixel.\r\n" +
           "Insgesamt 730000 Pixel.\r\n" + "Groesse: 1078 Bytes.\r\n" + FailureReport(6, '3'),
       6,
       {{"bild.bmp", MakeHeader(65000, 40000)},
        {"oben.bmp", MakeHeader(100, 7300, "\x05")},
        {"unten.bmp", Plain},
        {"quorvant.bmp", MakeHeader(65000, 40000)}}},
      {"bottom_walk_beyond_the_position_range_with_a_64_bit_total",
       three,
       {{{"bild.bmp", MakeHeader(30000000, 100)},
         {"oben.bmp", MakeHeader(29990000, 0)},
         {"unten.bmp", MakeHeader(29990000, 99, "\x05")}}},
       BannerBytes + "Bild: \"BILD.BMP\", Hoehe: 100 , Breite: 30000000 \r\n" +
           "Oben: \"OBEN.BMP\", Hoehe: 0 , Breite: 29990000 \r\n" +
           "Positionierung oben bei x: 5000 , y: 99 Pixel.\r\nInsgesamt 0 Pixel.\r\n" +
           "Groesse: 1078 Bytes.\r\n" + "Unten: \"UNTEN.BMP\", Hoehe: 99 , Breite: 29990000 \r\n" +
           "Positionierung unten bei x: 5000 , y: 1 Pixel.\r\n" +
           "Insgesamt 2969010000 Pixel.\r\n" + FailureReport(6, '3'),
       6,
       {{"bild.bmp", MakeHeader(30000000, 100)},
        {"oben.bmp", MakeHeader(29990000, 0)},
        {"unten.bmp", MakeHeader(29990000, 99, "\x05")},
        {"quorvant.bmp", MakeHeader(30000000, 100)}}},
  };
}

// Why a case cannot run against the Windows build, or nothing when it can.
const char* WhyNotOnWindows(const RunCase& c) {
  // Checks run from top to bottom and the first match gives the skip message, so a row with
  // several obstacles reports just one.
  if (!c.before.fifos.empty()) return "Windows has no FIFOs; its devices are in the Windows table";
  if (!c.wrapper.empty()) return "a file-size limit is a POSIX resource limit";
  // Serves as a set of lower-case names; the bytes stored with them are not read.
  Files folded;
  for (const auto& [name, bytes] : c.before.files) {
    std::string lowered = name;
    for (char& letter : lowered) {
      // Folds A to Z only, which is enough for the names in the table that differ in case.
      if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    }
    // emplace inserts nothing and returns false in second when the key is already there. "A.bmp"
    // and "a.bmp" both fold to "a.bmp", so the second one ends the search and the row is skipped.
    if (!folded.emplace(lowered, bytes).second) {
      return "a Windows folder holds no two names that differ only in case";
    }
  }
  // Compares with the default member value instead of a second copy of it, so the two cannot drift
  // apart. Rows that spell out LC_ALL=C only to reach the wrapper field still count as unchanged.
  if (c.environment != RunCase{}.environment) {
    return "the Windows build follows the console's code page, not LC_ALL";
  }
  for (const std::string& arg : c.args) {
    for (char byte : arg) {
      // Where char is signed, the byte \x84 is negative and would never be 0x80 or more; the cast
      // gives its value from 0 to 255.
      if (static_cast<unsigned char>(byte) >= 0x80) {
        return "Windows names are characters, not bytes; the Windows table types umlauts";
      }
    }
  }
  // The caller tests the pointer itself: null means that the row can run.
  return nullptr;
}

// Has no set-up of its own and only ties the tests to RunCase. Rows share no files, so they can
// run in any order or singly.
class EndToEnd : public testing::TestWithParam<RunCase> {};

// Uses EXPECT throughout, so one run shows every difference in report, status and files, and the
// clean-up decision at the end is still reached.
TEST_P(EndToEnd, LeavesExactlyTheExpectedBytes) {
  const RunCase& c = GetParam();
  // Decided before the folder is made: GTEST_SKIP returns from the test at once and would
  // otherwise leave the folder behind.
  if (IsWindowsToolUnderTest()) {
    if (const char* reason = WhyNotOnWindows(c)) GTEST_SKIP() << reason;
  }
  const fs::path directory = LayOut(c.before);
  ToolOptions options;
  // Replaces the whole list, so a row's environment has to name everything it needs.
  options.environment = c.environment;
  options.wrapper = c.wrapper;
  const ToolResult result = RunTool(directory, c.args, options);
  EXPECT_EQ(c.want_stdout, MaskAddressLine(result.out));
  EXPECT_EQ(c.want_status, result.status);
  EXPECT_EQ(c.want_stderr, result.err);
  // The listing holds regular files only, which is why FIFOs and directories are missing from the
  // rows' expected files and are checked on their own below.
  const Files after = ListFiles(directory);
  EXPECT_TRUE(c.after == after) << DescribeDifference(c.after, after) << "kept in " << directory;
  // The tool must neither remove a FIFO nor put a regular file in its place; the comparison of
  // files alone would not notice a FIFO that had vanished.
  for (const std::string& name : c.before.fifos) EXPECT_TRUE(fs::is_fifo(directory / name));
  for (const std::string& name : c.before.directories) {
    EXPECT_TRUE(fs::is_directory(directory / name));
  }
  if (!HasFailure()) fs::remove_all(directory);
}

// The last argument turns each row's name into the test's name, as in
// Runs/EndToEnd.LeavesExactlyTheExpectedBytes/complete_run, which can be given to --gtest_filter
// to run that row alone.
INSTANTIATE_TEST_SUITE_P(Runs, EndToEnd, testing::ValuesIn(MakeRunCases()),
                         [](const testing::TestParamInfo<RunCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Every tail that lacks a separator ends right after the banner, before any file is touched.
TEST(CommandLine, MissingSeparatorEndsWithFailure5AfterTheBanner) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Three names need two separating blanks. Blanks after a lone first name do not count as the
  // second separator, and a tab counts as none. A blank after the second name does count: the
  // table's empty_bottom_name row gets past this check and fails later with 52.
  const Case cases[] = {
      {"empty tail", {}},
      {"blanks only", {"   "}},
      {"one name", {"bild.bmp"}},
      {"one name and blanks", {"bild.bmp", "", ""}},
      {"two names", {"bild.bmp", "oben.bmp"}},
      {"tab for the first separator", {"bild.bmp\toben.bmp", "unten.bmp"}},
      {"tab for the second separator", {"bild.bmp", "oben.bmp\tunten.bmp"}},
      {"carriage return ends the tail", {"bild.bmp\r", "oben.bmp", "unten.bmp"}},
  };
  // A complete set of inputs, so a run that wrongly went on would leave quorvant.bmp and the
  // comparison of files would show it.
  const Files usual = {{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = LayOut({usual});
    const ToolResult result = RunTool(directory, c.args);
    EXPECT_EQ(BannerBytes + FailureReport(5, '1'), MaskAddressLine(result.out));
    EXPECT_EQ(5, result.status);
    EXPECT_TRUE(usual == ListFiles(directory)) << "kept in " << directory;
    // HasFailure speaks for the whole test, so after one failing case the folders of the later
    // cases are kept as well.
    if (!HasFailure()) fs::remove_all(directory);
  }
}

// The read-only attribute does not travel with the copy; the picture is left as it was.
TEST(OutputCopy, ReadOnlyPictureGivesAnOutputWithTheModeOfANewFile) {
  // The mask belongs to the process and is inherited by the tool. Fixing it at 022 makes the
  // expected mode 0666 without 022, that is 0644, whatever mask the tests were started with.
  const mode_t saved = umask(022);
  const fs::path directory = LayOut(
      {{{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}, {"bild.bmp"}});
  const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"});
  // Put back straight after the run so that later tests in this process create files under the
  // mask they started with.
  umask(saved);
  EXPECT_EQ(0, result.status) << result.out;
  EXPECT_EQ(0644u, PermissionsOf(directory / "quorvant.bmp"));
  // Shows that the picture really was read-only during the run and that the tool did not change
  // its mode to get its work done.
  EXPECT_EQ(0444u, PermissionsOf(directory / "bild.bmp"));
  EXPECT_EQ(Picture, ReadBytes(directory / "bild.bmp"));
  EXPECT_EQ(WithZerosAt(Picture, {1096, 1106, 1120, 1130}), ReadBytes(directory / "quorvant.bmp"));
  if (!HasFailure()) fs::remove_all(directory);
}

// A report that cannot be written never passes as success: the run itself completes, and the
// exit status says that its report was lost.
TEST(Report, LostStandardOutputIsNoSuccess) {
  const fs::path directory =
      LayOut({{{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}}, {}});
  ToolOptions options;
  // Each write to /dev/full fails as if the disk were full. The last "sh" becomes $0, so "$@"
  // begins with the tool, and exec puts the tool in the shell's place, so the status is the tool's
  // own.
  options.wrapper = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"}, options);
  EXPECT_EQ(57, result.status);
  // The stamped output must be complete all the same, since only the report was lost.
  EXPECT_EQ(WithZerosAt(Picture, {1096, 1106, 1120, 1130}), ReadBytes(directory / "quorvant.bmp"));
  if (!HasFailure()) fs::remove_all(directory);
}

// A break from outside (SIGINT on POSIX, the console's Ctrl+C under Windows) ends the run at
// the step boundary after it arrives, as the break raised inside the tool at that step does: the
// test build stops at the step and says so, and the shell then breaks it from outside.
TEST(UserBreak, BreakFromOutsideEndsWhereTheInsideBreakEnds) {
  // The tool runs in the background with standard error going to a FIFO. read blocks until the
  // tool's line arrives, so the signal cannot come before the step, and wait hands on the tool's
  // status. A shell without job control starts background commands with SIGINT ignored, so the
  // break works only if the tool sets its own handling. Status 99 marks a FIFO that could not be
  // made.
  const std::vector<std::string> from_outside = {
      "sh", "-c",
      "f=$(mktemp -u) && mkfifo \"$f\" || exit 99\n"
      "\"$@\" 2>\"$f\" & pid=$!\n"
      "read -r line <\"$f\"; rm -f \"$f\"; kill -INT \"$pid\"; wait \"$pid\"",
      "sh"};
  const Files usual = {{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
  // All that is printed before the first top text pixel is moved; a break in the top text adds
  // nothing but its own message.
  const std::string before_walk = BannerBytes + PictureLine + TopLine + TopPlaced + Copied;
  struct Case {
    long long step;
    std::string want_stdout;
  };
  // The top text has 4 * 2 = 8 pixels, so step 12 lies beyond it, and by then both lines about the
  // bottom text are printed. The message ends the report without a line break.
  const Case cases[] = {
      {1, before_walk + "*Unterbrochen*"},                               // the first top text pixel
      {12, before_walk + BottomLine + BottomPlaced + "*Unterbrochen*"},  // in the bottom text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step));
    const std::string step = std::to_string(c.step);
    ToolOptions outside;
    outside.build = ToolOptions::Build::Steps;
    outside.wrapper = from_outside;
    // Added to the environment that ToolOptions already holds, not put in its place.
    outside.environment.push_back("QUORVANT_TEST_WAIT_AT_STEP=" + step);
    ToolOptions inside;
    inside.build = ToolOptions::Build::Steps;
    inside.environment.push_back("QUORVANT_TEST_BREAK_AT_STEP=" + step);
    // Separate folders, so the second run does not find the output that the first one left.
    const fs::path outside_directory = LayOut({usual});
    const fs::path inside_directory = LayOut({usual});
    const std::vector<std::string> three = {"bild.bmp", "oben.bmp", "unten.bmp"};
    const ToolResult broken = RunTool(outside_directory, three, outside);
    const ToolResult raised = RunTool(inside_directory, three, inside);
    EXPECT_EQ(c.want_stdout, broken.out);
    // 128 plus 2, the number of SIGINT, as shells report it. The inside break must give the same
    // value although nobody sends a signal.
    EXPECT_EQ(130, broken.status);
    EXPECT_EQ(raised.out, broken.out);
    EXPECT_EQ(130, raised.status);
    const Files after = ListFiles(outside_directory);
    EXPECT_TRUE(ListFiles(inside_directory) == after);
    // The three inputs and quorvant.bmp: a break leaves the partly stamped output in place.
    EXPECT_EQ(4u, after.size());
    if (!HasFailure()) {
      fs::remove_all(outside_directory);
      fs::remove_all(inside_directory);
    }
  }
}

// The case-insensitive lookup reads a folder at most once per run, however many opens the run
// makes and however the names spell the way to it, and a name found as typed costs no listing.
TEST(NameLookup, ListsEachFolderAtMostOnce) {
  if (IsWindowsToolUnderTest()) GTEST_SKIP() << "the POSIX build's own lookup; Windows finds names";
  // A shell that does not find strace returns a status other than 0, so the test is skipped rather
  // than failed.
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool lists_sub;
  };
  // Where a typed name exists, no listing is needed. In the last case the same folder is reached
  // through the current folder, through its parent and by its full path, and none of the file
  // names has the case used on disk.
  const Case cases[] = {
      {"names as typed", {"Sub/bild.bmp", "Sub/oben.bmp", "Sub/unten.bmp"}, false},
      {"names in other cases", {"sub/Bild.bmp", "SUB/OBEN.BMP", "Sub/Unten.bmp"}, true},
      {"one folder by three ways",
       {"./Sub/Bild.bmp", "../@/Sub/OBEN.BMP", "@/Sub/unten.BMP"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = LayOut({});
    std::vector<std::string> args = c.args;  // @ stands for the scratch folder's own name
    for (std::string& arg : args) {
      const size_t at = arg.find('@');
      if (at == std::string::npos) continue;
      // At the start of an argument @ becomes the full path, giving an absolute name; elsewhere it
      // becomes the folder's last component, so "../@/Sub" leads out of the folder and back into
      // it.
      arg.replace(at, 1, at == 0 ? directory.string() : directory.filename().string());
    }
    fs::create_directory(directory / "Sub");
    WriteFiles(directory / "Sub",
               {{"bild.bmp", Picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}});
    // Kept apart from the scene, so that the log does not appear in a folder whose lookups are
    // being counted.
    const fs::path log_directory = MakeScratchDirectory();
    const fs::path log = log_directory / "calls";
    ToolOptions options;
    // -f follows child processes, -qq silences strace's own messages and -o sends the calls to the
    // log, so the tool's output stays free of them. strace ends with the status of the program it
    // traced, which is what the check for 0 relies on.
    options.wrapper = {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log.string()};
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // no leak check under ptrace
    const ToolResult result = RunTool(directory, args, options);
    EXPECT_EQ(0, result.status) << result.out;
    // The inputs lie in Sub, but the output belongs in the folder the tool was started in.
    EXPECT_EQ(WithZerosAt(Picture, {1096, 1106, 1120, 1130}),
              ReadBytes(directory / "quorvant.bmp"));
    // Counts by path exactly as the tool passed it to the system, so one folder opened under two
    // spellings makes two entries.
    std::map<std::string, int> listings;
    std::istringstream calls(ReadBytes(log));
    for (std::string line; std::getline(calls, line);) {
      // A listing opens the folder to read it; O_PATH opens only hold a place in a walk.
      if (line.find("O_DIRECTORY") == std::string::npos || line.find("O_PATH") != std::string::npos)
        continue;
      // The path is the first quoted text of the call: openat(AT_FDCWD, "./Sub",
      // O_RDONLY|O_DIRECTORY) gives ./Sub.
      const size_t open_quote = line.find('"');
      const size_t close_quote = line.find('"', open_quote + 1);
      ++listings[line.substr(open_quote + 1, close_quote - open_quote - 1)];
    }
    // Adds up the different spellings of Sub. Listing it once as "./Sub" and once by its full path
    // would pass the check of each entry, but the sum of 2 would fail.
    int sub_listings = 0;
    for (const auto& [folder, times] : listings) {
      EXPECT_EQ(1, times) << folder;
      if (folder.ends_with("Sub")) sub_listings += times;
    }
    // Exactly one listing is expected where the case differs, not merely one at most; a count of 0
    // would mean that the trace had missed the lookup.
    EXPECT_EQ(c.lists_sub ? 1 : 0, sub_listings);
    if (!HasFailure()) {
      fs::remove_all(directory);
      fs::remove_all(log_directory);
    }
  }
}

}  // namespace
