#include "text/lettering.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "companions/endings.h"
#include "companions/files.h"

struct Lettering {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string name;   // for messages
  std::string bytes;  // the font file, which FreeType reads from memory for as long as it is open
};

namespace {
// Larger than any font file in use (the biggest collections stay below 64 MiB).
constexpr int64_t LargestFontFile = int64_t{1} << 28;
}  // namespace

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

// Whether the pixel at `row`, `column` of a rendered glyph is ink.
bool IsInk(const FT_Bitmap& bitmap, uint32_t row, uint32_t column) {
  const int pitch = bitmap.pitch;
  // A negative pitch stores the rows bottom first.
  const uint32_t stored = pitch >= 0 ? row : bitmap.rows - 1 - row;
  const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(stored) * std::abs(pitch);
  return bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[column >> 3] >> (7 - (column & 7))) & 1) != 0
                                                 : line[column] >= 128;
}

bool HasInk(const FT_Bitmap& bitmap) {
  for (uint32_t row = 0; row < bitmap.rows; ++row) {
    for (uint32_t column = 0; column < bitmap.width; ++column) {
      if (IsInk(bitmap, row, column)) return true;
    }
  }
  return false;
}

// Renders the glyphs of `text` one after the other, each at its pen position with kerning, and
// hands each to `use` with the column of its pen from the line's start; no glyph is kept, so a
// long line at a large size needs the memory of one glyph. Returns the whole advance, in 26.6.
template <typename Use>
FT_Pos WalkGlyphs(FT_Face face, const std::vector<char32_t>& text, const std::string& font,
                  Use&& use) {
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  for (char32_t point : text) {
    const FT_UInt index = FT_Get_Char_Index(face, point);
    if (index == 0) {
      EndWithError("die Schrift " + font + " hat kein Zeichen für " + CodePointName(point));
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
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      EndWithError("die Schrift " + font + " liefert kein einfarbiges Bild ihrer Zeichen");
    }
    use(face->glyph, (pen + 32) >> 6);
    pen += face->glyph->advance.x;
    previous = index;
  }
  return pen;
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
LineBox MeasureLineBox(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size) {
  FT_Face face = lettering->face;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) {
    EndWithError("die Schrift " + lettering->name + " hat keine Größe von " +
                 std::to_string(pixel_size) + " Pixeln");
  }
  LineBox box{INT64_MAX, INT64_MIN, (face->size->metrics.ascender + 63) >> 6,
              face->size->metrics.descender >> 6};
  const FT_Pos pen =
      WalkGlyphs(face, text, lettering->name, [&](const FT_GlyphSlot slot, int64_t pen_column) {
        if (!HasInk(slot->bitmap)) return;
        const int64_t left = pen_column + slot->bitmap_left;
        box.left = std::min(box.left, left);
        box.right = std::max(box.right, left + int64_t{slot->bitmap.width});
        box.top = std::max(box.top, int64_t{slot->bitmap_top});
        box.bottom = std::min(box.bottom, int64_t{slot->bitmap_top} - slot->bitmap.rows);
      });
  if (box.left > box.right) {  // nothing but blanks: as wide as they advance
    box.left = 0;
    box.right = std::max<int64_t>(1, (pen + 32) >> 6);
  }
  return box;
}

}  // namespace

FontFile FindFont(const std::string& pattern) {
  if (!FcInit()) EndWithError("fontconfig lässt sich nicht einrichten");
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  if (wanted == nullptr) EndWithError(Quoted(pattern) + " ist kein gültiges Schriftmuster");
  const std::vector<std::string> asked = FamiliesOf(wanted);
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  if (match == nullptr) EndWithError("keine Schrift passt zu " + Quoted(pattern));

  const std::vector<std::string> found = FamiliesOf(match);
  const bool any_generic = std::any_of(asked.begin(), asked.end(), IsGeneric);
  const bool family_found = std::any_of(asked.begin(), asked.end(), [&](const std::string& a) {
    return std::any_of(found.begin(), found.end(),
                       [&](const std::string& f) { return FoldFamily(a) == FoldFamily(f); });
  });
  if (!asked.empty() && !any_generic && !family_found) {
    const std::string nearest = found.empty() ? std::string("?") : found.front();
    FcPatternDestroy(match);
    EndWithError("keine Schrift passt zu " + Quoted(pattern) + " (die nächste wäre " +
                 Quoted(nearest) + ")");
  }
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
    FcPatternDestroy(match);
    EndWithError("fontconfig nennt zu " + Quoted(pattern) + " keine Schriftdatei");
  }
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  FontFile font{reinterpret_cast<const char*>(file), index};
  FcPatternDestroy(match);
  FcFini();
  return font;
}

OpenFont OpenLettering(const FontFile& font) {
  OpenFont lettering(new Lettering);
  lettering->name = Named(font.path);
  // Read here, so that a FIFO or a device in place of a font is refused instead of read for ever.
  if (const std::optional<FileFailure> failure =
          ReadWholeFile(font.path, LargestFontFile, lettering->bytes)) {
    EndWithError(DescribeFileFailure(font.path, *failure));
  }
  if (FT_Init_FreeType(&lettering->library) != 0) EndWithError("FreeType startet nicht");
  if (FT_New_Memory_Face(lettering->library,
                         reinterpret_cast<const FT_Byte*>(lettering->bytes.data()),
                         static_cast<FT_Long>(lettering->bytes.size()), font.index,
                         &lettering->face) != 0) {
    EndWithError("die Schriftdatei " + lettering->name + " lässt sich nicht öffnen");
  }
  return lettering;
}

void LetteringCloser::operator()(Lettering* lettering) const {
  if (lettering->face != nullptr) FT_Done_Face(lettering->face);
  if (lettering->library != nullptr) FT_Done_FreeType(lettering->library);
  delete lettering;
}

LineSize MeasureLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size) {
  const LineBox box = MeasureLineBox(lettering, text, pixel_size);
  return {box.right - box.left, box.top - box.bottom};
}

Raster RenderLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size) {
  const LineBox box = MeasureLineBox(lettering, text, pixel_size);
  Raster line{static_cast<int32_t>(box.right - box.left), static_cast<int32_t>(box.top - box.bottom),
              {}};
  line.ink.resize(static_cast<size_t>(line.width) * static_cast<size_t>(line.height));
  WalkGlyphs(lettering->face, text, lettering->name,
             [&](const FT_GlyphSlot slot, int64_t pen_column) {
               const FT_Bitmap& bitmap = slot->bitmap;
               for (uint32_t row = 0; row < bitmap.rows; ++row) {
                 for (uint32_t column = 0; column < bitmap.width; ++column) {
                   if (!IsInk(bitmap, row, column)) continue;
                   const int64_t x = pen_column + slot->bitmap_left + column - box.left;
                   const int64_t y = box.top - slot->bitmap_top + row;
                   line.ink[static_cast<size_t>(y) * static_cast<size_t>(line.width) +
                            static_cast<size_t>(x)] = 1;
                 }
               }
             });
  return line;
}
