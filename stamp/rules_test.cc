// The stamping rules at their edges: one table each for the rounding, the placement with its
// 16-bit limits, and the walk's reach, and the two answers the companions ask of them.
#include "stamp/rules.h"

#include <gtest/gtest.h>

namespace {

// Odd values are the ones that tell: 1, 3 and 5 halve to 0.5, 1.5 and 2.5 and must give 0, 2 and
// 2, where rounding half up would give 1, 2 and 3. The pairs around 65535 and -65537 straddle the
// 16-bit limits that ComputePlacement tests next. The two 64-bit extremes show that taking off the
// low bit does not overflow.
TEST(HalveToEven, RoundsExactHalvesToTheEvenNeighbour) {
  struct Case {
    int64_t d;
    int64_t want;
  };
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {2, 1},
                        {3, 2},
                        {4, 2},
                        {5, 2},
                        {6, 3},
                        {7, 4},
                        {65534, 32767},
                        {65535, 32768},
                        {-1, 0},
                        {-3, -2},
                        {-5, -2},
                        {-65537, -32768},
                        {-65539, -32770},
                        {INT64_MAX, int64_t{1} << 62},
                        {INT64_MIN, INT64_MIN / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(c.want, HalveToEven(c.d));
  }
}

// The rows sit in pairs on either side of a limit, so moving a comparison by one, or swapping the
// order of the Overflow and the too-wide or too-high checks, turns at least one of them red.
TEST(ComputePlacement, EachCheckAtItsEdge) {
  struct Case {
    const char* name;
    TextBand band;
    BitmapSize picture;
    BitmapSize text;
    PlacementCheck want;
    // Stays 0, 0 for a refused text, since ComputePlacement then returns a default placement; the
    // loop compares it in every case.
    Placement placement;
  };
  constexpr TextBand Top = TextBand::Top;
  constexpr TextBand Bottom = TextBand::Bottom;
  // The first row by hand: x is (640 - 100) / 2 = 270 and y is 480 - 20 - 1 = 459. The row with
  // INT32_MIN has a difference that still fits 32 bits, and only the further minus one leaves
  // them. In the last row the top band would need row 39989 and overflow, while the bottom band
  // keeps row 1.
  const Case cases[] = {
      {"100 x 20 in 640 x 480", Top, {640, 480}, {100, 20}, PlacementCheck::Fits, {270, 459}},
      {"one column narrower: half of 1 is 0",
       Top,
       {100, 50},
       {99, 10},
       PlacementCheck::TooWide,
       {}},
      {"two columns narrower: x is 1", Bottom, {100, 50}, {98, 10}, PlacementCheck::Fits, {1, 1}},
      {"d of 65534: x is 32767", Top, {65634, 50}, {100, 10}, PlacementCheck::Fits, {32767, 39}},
      {"d of 65535 rounds to 32768", Top, {65635, 50}, {100, 10}, PlacementCheck::Overflow, {}},
      {"wider by 65537: x is -32768, too wide",
       Top,
       {1, 50},
       {65538, 10},
       PlacementCheck::TooWide,
       {}},
      {"wider by 65538: x below 16 bits", Top, {1, 50}, {65539, 10}, PlacementCheck::Overflow, {}},
      {"difference beyond 32 bits", Top, {INT32_MAX, 50}, {-1, 10}, PlacementCheck::Overflow, {}},
      {"top height PH - 2: row 1", Top, {100, 50}, {10, 48}, PlacementCheck::Fits, {45, 1}},
      {"top height PH - 1: row 0", Top, {100, 50}, {10, 49}, PlacementCheck::TooHigh, {}},
      {"top row 32767", Top, {100, 32778}, {10, 10}, PlacementCheck::Fits, {45, 32767}},
      {"top row 32768", Top, {100, 32779}, {10, 10}, PlacementCheck::Overflow, {}},
      {"top text taller by 32768: row -32769",
       Top,
       {100, 10},
       {10, 32778},
       PlacementCheck::Overflow,
       {}},
      {"top height minus one leaves 32 bits",
       Top,
       {100, INT32_MIN},
       {10, 0},
       PlacementCheck::Overflow,
       {}},
      {"bottom height PH - 1", Bottom, {100, 50}, {10, 49}, PlacementCheck::Fits, {45, 1}},
      {"bottom height PH", Bottom, {100, 50}, {10, 50}, PlacementCheck::TooHigh, {}},
      {"bottom row is 1 in any picture height",
       Bottom,
       {100, 40000},
       {10, 10},
       PlacementCheck::Fits,
       {45, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacementOutcome got = ComputePlacement(c.band, c.picture, c.text);
    EXPECT_EQ(c.want, got.check);
    EXPECT_EQ(c.placement.x, got.placement.x);
    EXPECT_EQ(c.placement.y, got.placement.y);
  }
}

// The first case by hand: rows are padded to a multiple of four bytes, so the text's stride is 4
// and the picture's is 12. The last source byte is at 1078 + 1 * 4 + 4 = 1086, the last
// destination byte at 1078 + 2 * 12 + 3 + 4 = 1109.
TEST(ComputeWalkBounds, LastPositionsAndTheirReach) {
  struct Case {
    const char* name;
    BitmapSize text;
    Placement placement;
    int32_t picture_width;
    WalkBounds want;
    // True for a text without pixels as well, because an empty walk touches no position.
    bool within_reach;
  };
  const Case cases[] = {
      {"4 x 2 at 3, 1 in a picture 10 wide", {4, 2}, {3, 1}, 10, {false, 1086, 1109}, true},
      {"no pixels: nothing to reach", {0, 5}, {1, 1}, 10, {true, 0, 0}, true},
      {"a negative height", {5, -1}, {1, 1}, 10, {true, 0, 0}, true},
      {"destination just past 32 bits",
       {64000, 21},
       {768, 32747},
       65535,
       {false, 1078 + 20 * int64_t{64000} + 64000,
        1078 + (int64_t{32747} + 20) * 65536 + 768 + 64000},
       false},
      {"source just past 32 bits",
       {65536, 32768},
       {1, 1},
       200000,
       {false, 1078 + int64_t{32767} * 65536 + 65536, 1078 + int64_t{32768} * 200000 + 65537},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WalkBounds got = ComputeWalkBounds(c.text, c.placement, c.picture_width);
    EXPECT_EQ(c.want.empty, got.empty);
    EXPECT_EQ(c.want.last_source, got.last_source);
    EXPECT_EQ(c.want.last_destination, got.last_destination);
    EXPECT_EQ(c.within_reach, IsWithinReach(got));
  }
  // The edge itself: the last addressable position is reached, the one after it is not.
  WalkBounds edge{false, 1079, LastFilePosition};
  // The source stays at the first pixel's position, so the destination alone decides both answers.
  EXPECT_TRUE(IsWithinReach(edge));
  edge.last_destination = LastFilePosition + 1;
  EXPECT_FALSE(IsWithinReach(edge));
}

TEST(StampsWhole, PlacementAndReachTogether) {
  struct Case {
    const char* name;
    TextBand band;
    BitmapSize picture;
    BitmapSize text;
    bool want;
  };
  // The last two rows share their sizes and differ in the band. x is 768 in both, half of 1535
  // rounded to even. The top text goes to row 32767 and ends at 1078 + 32767 * 65536 + 768 + 64000
  // = 2147483958, beyond 32 bits; the bottom text goes to row 1 and ends at 131382.
  const Case cases[] = {
      {"ordinary", TextBand::Top, {640, 480}, {100, 20}, true},
      {"too wide", TextBand::Bottom, {100, 50}, {99, 10}, false},
      {"placed, but the top walk leaves 32 bits", TextBand::Top, {65535, 32769}, {64000, 1}, false},
      {"the same text in the bottom band stays within reach",
       TextBand::Bottom,
       {65535, 32769},
       {64000, 1},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, StampsWhole(c.band, c.picture, c.text));
  }
}

TEST(GrowToPlaceable, GrowsOnlyWhereThePictureIsHuge) {
  struct Case {
    const char* name;
    BitmapSize picture;
    BitmapSize text;
    BitmapSize want;
  };
  // Only the direction that is too large grows: 70000 - 65534 = 4466 columns, 40000 - 32768 = 7232
  // rows. The other keeps the size given.
  const Case cases[] = {
      {"ordinary picture", {640, 480}, {200, 60}, {200, 60}},
      {"very wide picture", {70000, 480}, {200, 60}, {4466, 60}},
      {"very high picture", {640, 40000}, {200, 60}, {200, 7232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BitmapSize got = GrowToPlaceable(c.picture, c.text);
    EXPECT_EQ(c.want.width, got.width);
    EXPECT_EQ(c.want.height, got.height);
    // Asked of the top band because only there does y depend on the heights. The grown sizes land
    // exactly on the limit: x is 65534 / 2 = 32767, y is 32768 - 1 = 32767.
    EXPECT_NE(PlacementCheck::Overflow, ComputePlacement(TextBand::Top, c.picture, got).check);
  }
}

TEST(TakesAnyText, SmallestAndLargestPictures) {
  struct Case {
    const char* name;
    BitmapSize picture;
    bool want;
  };
  // In 3 x 3 a single pixel gets x = 1 and top row 1, the least allowed; one column less makes x
  // 0, one row less makes the top row 0. The two pictures 100000 wide both need a text of 34466 x
  // 1 at x 32767. With 30000 rows its top walk ends at 2999868311, out of reach; with 20000 rows
  // it ends at 1999868311.
  const Case cases[] = {
      {"3 x 3: one free column each side, one free row above", {3, 3}, true},
      {"2 x 3: no column to spare", {2, 3}, false},
      {"3 x 2: no row to spare", {3, 2}, false},
      {"65535 x 32769 takes a text of one pixel", {65535, 32769}, true},
      {"a picture whose last row lies beyond reach", {100000, 30000}, false},
      {"100000 x 20000", {100000, 20000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, TakesAnyText(c.picture));
  }
}

}  // namespace
