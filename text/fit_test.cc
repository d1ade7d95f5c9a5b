#include "text/fit.h"

#include <gtest/gtest.h>

#include <string>

TEST(FitsPicture, FollowsTheToolsChecksAtTheirEdges) {
  struct Case {
    const char* name;
    PixelSize picture;
    PixelSize text;
    bool want;
  };
  // The columns follow from half the difference in width, with halves rounded to the even number:
  // 0.5 gives 0 and 32767.5 gives 32768. The top row is the difference in height less 1, so 50 and
  // 48 give row 1. In the last case the differences of 64 and 7230 are harmless, but 65536 x 32770
  // is 2147614720 pixels, more than a signed 32-bit number holds.
  const Case cases[] = {
      {"one column narrower: half of 1 rounds to 0", {100, 50}, {99, 10}, false},
      {"two columns narrower: x is 1", {100, 50}, {98, 10}, true},
      {"as wide as the picture", {100, 50}, {100, 10}, false},
      {"x of 32767 at a difference of 65534", {65634, 50}, {100, 10}, true},
      {"a difference of 65535 rounds x to 32768", {65635, 50}, {100, 10}, false},
      {"top row 1 at height PH - 2", {100, 50}, {10, 48}, true},
      {"height PH - 1 puts the top text at row 0", {100, 50}, {10, 49}, false},
      {"top row 32767", {100, 32778}, {10, 10}, true},
      {"top row 32768 overflows the tool's 16 bits", {100, 32779}, {10, 10}, false},
      {"negative picture height", {100, -50}, {10, 10}, false},
      {"empty text", {100, 50}, {0, 10}, false},
      {"pixels beyond the tool's 32-bit positions", {65600, 40000}, {65536, 32770}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, FitsPicture(c.picture, c.text));
  }
}

TEST(PadForPicture, GrowsOnlyWhereThePictureIsHuge) {
  struct Case {
    const char* name;
    PixelSize picture;
    PixelSize natural;
    PixelSize want;
  };
  // The grown sides land exactly on the limits: 70000 - 65534 is 4466 columns, and 40000 - 32768
  // is 7232 rows, which puts the top text at row 32767.
  const Case cases[] = {
      {"ordinary picture", {640, 480}, {200, 60}, {200, 60}},
      {"very wide picture", {70000, 480}, {200, 60}, {4466, 60}},
      {"very high picture", {640, 40000}, {200, 60}, {200, 7232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelSize got = PadForPicture(c.picture, c.natural);
    EXPECT_EQ(c.want.width, got.width);
    EXPECT_EQ(c.want.height, got.height);
    // Whatever the growing returns must also pass the placement check, or the two rules have
    // drifted apart.
    EXPECT_TRUE(FitsPicture(c.picture, got));
  }
}

// A text that grows linearly with its size, as lettering roughly does.
PixelSize MeasureTenWide(int32_t size) { return {10 * int64_t{size} + 4, int64_t{size} + 4}; }

TEST(ChooseFitSize, TakesTheLargestSizeFromATenthOfTheHeightDown) {
  struct Case {
    const char* name;
    PixelSize picture;
    int32_t want_size;
    PixelSize want_bitmap;
  };
  // The measure gives 10 times the size plus 4 in width and the size plus 4 in height, so size 48
  // makes 484 x 52. For the picture 40000 high, a tenth would be 4000, the limit passed below cuts
  // it to 2000, and the height of 2004 is then grown to 7232.
  const Case cases[] = {
      {"a tenth of the height fits", {640, 480}, 48, {484, 52}},
      {"too wide at a tenth: the largest size that leaves a twentieth free at each side",
       {200, 480},
       17,
       {174, 21}},
      {"no size leaves the side margin: the largest the tool still stamps", {68, 480}, 6, {64, 10}},
      {"low picture: the smallest size", {100, 25}, 6, {64, 10}},
      {"high picture: the largest size, grown to the tool's limit",
       {30000, 40000},
       2000,
       {20004, 7232}},
      {"wide picture: grown to the tool's limit", {100000, 100}, 10, {34466, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FitChoice> got = ChooseFitSize(c.picture, 2000, MeasureTenWide);
    // Stops the test here when there is no choice, since the lines below read through the
    // optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(c.want_size, got->size);
    EXPECT_EQ(c.want_bitmap.width, got->bitmap.width);
    EXPECT_EQ(c.want_bitmap.height, got->bitmap.height);
  }
}

TEST(ChooseFitSize, RefusesWhatEvenTheSmallestSizeCannotFit) {
  struct Case {
    const char* name;
    PixelSize picture;
  };
  // Size 6 measures 64 x 10. In a width of 65 the difference of 1 rounds to column 0, and in a
  // height of 21 two texts need 20 rows where only 19 are allowed.
  const Case cases[] = {
      {"too narrow", {65, 480}},
      {"too low for two texts apart", {640, 21}},
      {"no picture at all", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ChooseFitSize(c.picture, 2000, MeasureTenWide).has_value());
  }
}

TEST(CheckFitSize, KeepsTheGivenSizeOrRefusesIt) {
  // Size 48 would fit this picture too, yet the given 30 is kept.
  EXPECT_EQ(30, CheckFitSize({640, 480}, 30, MeasureTenWide)->size);
  // Size 20 is 204 columns wide, more than the picture's 200.
  EXPECT_FALSE(CheckFitSize({200, 480}, 20, MeasureTenWide).has_value());
}

TEST(DecodePictureSize, ReadsSignedLittleEndianFields) {
  const auto header = [](std::string width, std::string height) {
    // Two letters and 16 zero bytes put the width at offset 18 and the height at 22.
    return "BM" + std::string(16, '\0') + width + height;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PixelSize> want;
  };
  // The lowest byte comes first: 0x80 0x02 is 2 * 256 + 128 = 640. The header with a height of
  // three bytes is 25 bytes long, one short of the least accepted.
  const Case cases[] = {
      {"640 x 480", header({'\x80', '\x02', 0, 0}, {'\xE0', '\x01', 0, 0}), PixelSize{640, 480}},
      {"top-down height is negative", header({1, 0, 0, 0}, {'\xFF', '\xFF', '\xFF', '\xFF'}),
       PixelSize{1, -1}},
      {"high bytes count", header({0, 0, 1, 0}, {0, 0, 0, 1}), PixelSize{65536, 16777216}},
      {"ends inside the height", header({1, 0, 0, 0}, {1, 0, 0}), std::nullopt},
      {"not a bitmap", "PK" + header({1, 0, 0, 0}, {1, 0, 0, 0}).substr(2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PixelSize> got = DecodePictureSize(c.bytes);
    ASSERT_EQ(c.want.has_value(), got.has_value());
    // An expected refusal has no sizes to compare.
    if (!got) continue;
    EXPECT_EQ(c.want->width, got->width);
    EXPECT_EQ(c.want->height, got->height);
  }
}
