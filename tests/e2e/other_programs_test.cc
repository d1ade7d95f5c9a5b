// Pictures as other programs write them: ImageMagick's 8-bit BMP is run-length encoded and its
// true-colour BMP has a version 5 header, Pillow writes a short palette for few colours and 24
// bits for RGB. The tool stamps each as always and then says that the result is unusable; the
// classic files these programs write on request end as a complete run always did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/scene.h"

namespace {

const std::string Letters = MakeBitmapRows(4, {"\x05\x05\x09\x05", "\x09\x05\x05\x05"});

struct Maker {
  const char* name;
  const char* program;  // what must be installed
  std::string command;  // writes bild.bmp, 64 x 32, in the current directory
  bool other_layout;
};

TEST(OtherPrograms, PicturesInAnotherLayoutWarnClassicOnesDoNot) {
  if (IsWindowsToolUnderTest()) GTEST_SKIP() << "the makers are Linux programs";
  const std::string magick = "/usr/bin/convert -size 64x32 gradient:red-blue ";
  const std::string pillow =
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('P', (64, 32)); ";
  const std::vector<Maker> makers = {
      {"ImageMagick, 8 bits (run-length encoded by default)", "/usr/bin/convert",
       magick + "-colors 200 -type Palette BMP3:bild.bmp", true},
      {"ImageMagick, 8 bits uncompressed, 256 colours", "/usr/bin/convert",
       magick + "-colors 256 -type Palette -compress None BMP3:bild.bmp", false},
      {"ImageMagick, true colour", "/usr/bin/convert", magick + "BMP:bild.bmp", true},
      {"Pillow, two colours", "/usr/bin/python3",
       pillow + "im.putpalette([0, 0, 0, 255, 255, 255]); im.save('bild.bmp')\"", true},
      {"Pillow, 256 colours", "/usr/bin/python3",
       pillow + "im.putpalette(list(range(256)) * 3); im.save('bild.bmp')\"", false},
      {"Pillow, RGB", "/usr/bin/python3",
       "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (64, 32)).save('bild.bmp')\"",
       true},
  };
  // Both texts at x 30: the top one from stored row 29, the bottom one from row 1 (stride 64).
  const std::vector<int64_t> ink = {1078 + 64 + 33, 1078 + 2 * 64 + 31, 1078 + 29 * 64 + 33,
                                    1078 + 30 * 64 + 31};
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.name);
    const fs::path directory = LayOut({{{"oben.bmp", Letters}, {"unten.bmp", Letters}}});
    const std::string made =
        "cd '" + directory.string() + "' && " + maker.command + " >/dev/null 2>&1";
    if (std::system(("test -x " + std::string(maker.program)).c_str()) != 0 ||
        std::system(made.c_str()) != 0 || !fs::exists(directory / "bild.bmp")) {
      fs::remove_all(directory);
      GTEST_SKIP() << maker.program << " cannot make the picture here";
    }
    Files after = ListFiles(directory);
    const std::string picture = after["bild.bmp"];
    after["quorvant.bmp"] = WithZerosAt(picture, ink);
    const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"});
    EXPECT_EQ(BannerBytes + SizeLine("Bild: ", "BILD.BMP", 32, 64) +
                  SizeLine("Oben: ", "OBEN.BMP", 2, 4) + PlaceLines("oben", 30, 29, 8) +
                  CopyLine(static_cast<int64_t>(picture.size())) +
                  SizeLine("Unten: ", "UNTEN.BMP", 2, 4) + PlaceLines("unten", 30, 1, 8),
              result.out);
    EXPECT_EQ(maker.other_layout ? 2 : 0, result.status);
    EXPECT_EQ(maker.other_layout ? LayoutWarning("BILD.BMP") : "", result.err);
    const Files got = ListFiles(directory);
    EXPECT_TRUE(after == got) << DescribeDifference(after, got);
    if (!HasFailure()) fs::remove_all(directory);
  }
}

}  // namespace
