#include "text/lettering.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "companions/endings.h"

struct Lettering {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string name;  // for messages
};

namespace {

const char* const GenericFamilies[] = {"sans-serif", "sans",    "serif",     "monospace", "mono",
                                       "cursive",    "fantasy", "system-ui", "emoji",     "math"};

// Family names as fontconfig compares them: ASCII case and blanks do not count.
std::string FoldFamily(const std::string& family) {
  std::string folded;
  for (char c : family) {
    if (c == ' ') continue;
    folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
  }
  return folded;
}

std::vector<std::string> FamiliesOf(FcPattern* pattern) {
  std::vector<std::string> families;
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    families.emplace_back(reinterpret_cast<const char*>(family));
  }
  return families;
}

bool IsGeneric(const std::string& family) {
  const std::string folded = FoldFamily(family);
  return std::any_of(std::begin(GenericFamilies), std::end(GenericFamilies),
                     [&](const char* generic) { return folded == generic; });
}

std::string CodePointName(char32_t point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(point));
  return name;
}

struct Glyph {
  int64_t left = 0;  // column of the bitmap's left edge, from the pen's start
  int64_t top = 0;   // rows above the baseline of the bitmap's top edge
  int32_t width = 0;
  int32_t rows = 0;
  std::vector<uint8_t> ink;  // width * rows, 1 is ink
};

Glyph CopyGlyph(const FT_GlyphSlot slot, int64_t pen_column, const std::string& font) {
  const FT_Bitmap& bitmap = slot->bitmap;
  Glyph glyph{pen_column + slot->bitmap_left,
              slot->bitmap_top,
              static_cast<int32_t>(bitmap.width),
              static_cast<int32_t>(bitmap.rows),
              {}};
  glyph.ink.resize(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows));
  if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    EndWithError("die Schrift " + font + " liefert kein einfarbiges Bild ihrer Zeichen");
  }
  const int pitch = bitmap.pitch;
  for (int32_t row = 0; row < glyph.rows; ++row) {
    // A negative pitch stores the rows bottom first.
    const int32_t stored = pitch >= 0 ? row : glyph.rows - 1 - row;
    const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(stored) * std::abs(pitch);
    for (int32_t column = 0; column < glyph.width; ++column) {
      const bool ink = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                           ? ((line[column >> 3] >> (7 - (column & 7))) & 1) != 0
                           : line[column] >= 128;
      glyph.ink[static_cast<size_t>(row) * static_cast<size_t>(glyph.width) +
                static_cast<size_t>(column)] = ink ? 1 : 0;
    }
  }
  return glyph;
}

// The glyphs of `text` in a row, each placed at its pen position with kerning.
std::vector<Glyph> LoadGlyphs(FT_Face face, const std::vector<char32_t>& text,
                              const std::string& font, FT_Pos& pen) {
  std::vector<Glyph> glyphs;
  pen = 0;  // 26.6 fixed point
  FT_UInt previous = 0;
  for (char32_t point : text) {
    const FT_UInt index = FT_Get_Char_Index(face, point);
    if (index == 0) {
      EndWithError("die Schrift " + font + " hat kein Zeichen fuer " + CodePointName(point));
    }
    if (previous != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kerning{};
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kerning) == 0) {
        pen += kerning.x;
      }
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
      EndWithError("die Schrift " + font + " kann " + CodePointName(point) + " nicht zeichnen");
    }
    glyphs.push_back(CopyGlyph(face->glyph, (pen + 32) >> 6, font));
    pen += face->glyph->advance.x;
    previous = index;
  }
  return glyphs;
}

// The line box, in columns from the pen's start and rows above the baseline.
struct LineBox {
  int64_t left = 0;
  int64_t right = 0;
  int64_t top = 0;
  int64_t bottom = 0;  // negative: below the baseline
};

// The font's ascent and descent, grown to any ink beyond them; as wide as the ink, or as the
// advance when there is none.
LineBox MeasureLineBox(FT_Face face, const std::vector<Glyph>& glyphs, FT_Pos pen) {
  LineBox box{INT64_MAX, INT64_MIN, (face->size->metrics.ascender + 63) >> 6,
              face->size->metrics.descender >> 6};
  for (const Glyph& glyph : glyphs) {
    if (std::find(glyph.ink.begin(), glyph.ink.end(), 1) == glyph.ink.end()) continue;
    box.left = std::min(box.left, glyph.left);
    box.right = std::max(box.right, glyph.left + glyph.width);
    box.top = std::max(box.top, glyph.top);
    box.bottom = std::min(box.bottom, glyph.top - glyph.rows);
  }
  if (box.left > box.right) {  // nothing but blanks: as wide as they advance
    box.left = 0;
    box.right = std::max<int64_t>(1, (pen + 32) >> 6);
  }
  return box;
}

void PaintGlyph(const Glyph& glyph, const LineBox& box, Raster& line) {
  for (int32_t row = 0; row < glyph.rows; ++row) {
    for (int32_t column = 0; column < glyph.width; ++column) {
      if (glyph.ink[static_cast<size_t>(row) * static_cast<size_t>(glyph.width) +
                    static_cast<size_t>(column)] == 0) {
        continue;
      }
      const int64_t x = glyph.left + column - box.left;
      const int64_t y = box.top - glyph.top + row;
      line.ink[static_cast<size_t>(y) * static_cast<size_t>(line.width) + static_cast<size_t>(x)] =
          1;
    }
  }
}

}  // namespace

FontFile FindFont(const std::string& pattern) {
  if (!FcInit()) EndWithError("fontconfig laesst sich nicht einrichten");
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  if (wanted == nullptr) EndWithError("\"" + pattern + "\" ist kein gueltiges Schriftmuster");
  const std::vector<std::string> asked = FamiliesOf(wanted);
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  if (match == nullptr) EndWithError("keine Schrift passt zu \"" + pattern + "\"");

  const std::vector<std::string> found = FamiliesOf(match);
  const bool any_generic = std::any_of(asked.begin(), asked.end(), IsGeneric);
  const bool family_found = std::any_of(asked.begin(), asked.end(), [&](const std::string& a) {
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string& f) { return FoldFamily(a) == FoldFamily(f); });
  });
  if (!asked.empty() && !any_generic && !family_found) {
    const std::string nearest = found.empty() ? std::string("?") : found.front();
    FcPatternDestroy(match);
    EndWithError("keine Schrift passt zu \"" + pattern + "\" (die naechste waere \"" + nearest +
                 "\")");
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
    FcPatternDestroy(match);
    EndWithError("fontconfig nennt zu \"" + pattern + "\" keine Schriftdatei");
  }
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  FontFile font{reinterpret_cast<const char*>(file), index};
  FcPatternDestroy(match);
  FcFini();
  return font;
}

Lettering* OpenLettering(const FontFile& font) {
  auto* lettering = new Lettering;
  lettering->name = font.path;
  if (FT_Init_FreeType(&lettering->library) != 0) EndWithError("FreeType startet nicht");
  if (FT_New_Face(lettering->library, font.path.c_str(), font.index, &lettering->face) != 0) {
    EndWithError("die Schriftdatei " + font.path + " laesst sich nicht oeffnen");
  }
  return lettering;
}

void CloseLettering(Lettering* lettering) {
  FT_Done_Face(lettering->face);
  FT_Done_FreeType(lettering->library);
  delete lettering;
}

Raster RenderLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size) {
  FT_Face face = lettering->face;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
    EndWithError("die Schrift " + lettering->name + " hat keine Groesse von " +
                 std::to_string(pixel_size) + " Pixeln");
  }
  FT_Pos pen = 0;
  const std::vector<Glyph> glyphs = LoadGlyphs(face, text, lettering->name, pen);
  const LineBox box = MeasureLineBox(face, glyphs, pen);
  Raster line{static_cast<int32_t>(box.right - box.left), static_cast<int32_t>(box.top - box.bottom),
              {}};
  line.ink.resize(static_cast<size_t>(line.width) * static_cast<size_t>(line.height));
  for (const Glyph& glyph : glyphs) PaintGlyph(glyph, box, line);
  return line;
}
