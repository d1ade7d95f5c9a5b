// The lettering on its pixels, as a typesetter would set it: OpenType kerning, a combining mark
// on its base, Arabic letters joined and set right to left. DejaVu Sans, which the project's
// dependencies install, has all three.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include "text/lettering.h"

namespace {

constexpr int Size = 48;

Raster Render(const std::u32string& text) {
  static const FontFile font = FindFont("DejaVu Sans");
  static const OpenFont lettering = OpenLettering(font);
  return RenderLine(lettering.get(), std::vector<char32_t>(text.begin(), text.end()), Size);
}

// Columns [from, from + width) of `raster`, every row.
std::vector<uint8_t> Columns(const Raster& raster, int32_t from, int32_t width) {
  std::vector<uint8_t> columns;
  for (int32_t y = 0; y < raster.height; ++y) {
    for (int32_t x = from; x < from + width; ++x) {
      columns.push_back(raster.ink[static_cast<size_t>(y * raster.width + x)]);
    }
  }
  return columns;
}

// What "AV" would measure set glyph after glyph on their advances, without kerning.
int64_t UnkernedWidth() {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(0, FT_Init_FreeType(&library));
  EXPECT_EQ(0, FT_New_Face(library, FindFont("DejaVu Sans").path.c_str(), 0, &face));
  FT_Set_Pixel_Sizes(face, 0, Size);
  FT_Load_Char(face, 'A', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
  const int64_t a_left = face->glyph->bitmap_left;
  const int64_t a_advance = (face->glyph->advance.x + 32) >> 6;
  FT_Load_Char(face, 'V', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
  const int64_t v_right = int64_t{face->glyph->bitmap_left} + int64_t{face->glyph->bitmap.width};
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return a_advance + v_right - a_left;
}

TEST(Shaping, KernsAPairTheFontKerns) {
  const Raster kerned = Render(U"AV");
  EXPECT_LT(kerned.width, UnkernedWidth() - 1) << "A and V set without their kerning";
}

TEST(Shaping, SetsACombiningMarkOnItsBase) {
  // e with a combining acute accent looks as the precomposed é does.
  const Raster combined = Render(U"Re\u0301sume\u0301");
  const Raster precomposed = Render(U"R\u00E9sum\u00E9");
  ASSERT_EQ(precomposed.width, combined.width);
  ASSERT_EQ(precomposed.height, combined.height);
  EXPECT_EQ(precomposed.ink, combined.ink);
}

TEST(Shaping, JoinsArabicAndSetsItRightToLeft) {
  // Seen, seen: joined they take other forms than apart (a zero-width non-joiner between).
  const Raster joined = Render(U"\u0633\u0633");
  const Raster apart = Render(U"\u0633\u200C\u0633");
  EXPECT_NE(joined.ink, apart.ink);
  EXPECT_LT(joined.width, apart.width) << "joined letters take less room";

  // Beh then alef, kept apart: the first letter stands on the right.
  const Raster beh = Render(U"\u0628");
  const Raster alef = Render(U"\u0627");
  const Raster word = Render(U"\u0628\u200C\u0627");
  ASSERT_EQ(alef.height, word.height);
  ASSERT_GE(word.width, beh.width + alef.width);
  EXPECT_EQ(Columns(alef, 0, alef.width), Columns(word, 0, alef.width)) << "alef on the left";
  EXPECT_EQ(Columns(beh, 0, beh.width), Columns(word, word.width - beh.width, beh.width))
      << "beh on the right";
}

}  // namespace
