#include "text/lettering.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include <hb-ft.h>
#include <hb.h>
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

// Whether FreeType did what it was asked; memory it could not get ends the run as memory does
// everywhere else, not as a fault of the font.
bool Succeeded(FT_Error error) {
  if (error == FT_Err_Out_Of_Memory) EndForWantOfMemory();
  return error == 0;
}

// The stored bytes of row `row` of a rendered glyph, counted from the top.
const unsigned char* GlyphRow(const FT_Bitmap& bitmap, uint32_t row) {
  const int pitch = bitmap.pitch;
  // A negative pitch stores the rows bottom first.
  const uint32_t stored = pitch >= 0 ? row : bitmap.rows - 1 - row;
  return bitmap.buffer + static_cast<ptrdiff_t>(stored) * std::abs(pitch);
}

// Whether the pixel in `column` of a glyph row is ink.
bool IsInk(const FT_Bitmap& bitmap, const unsigned char* line, uint32_t column) {
  return bitmap.pixel_mode == FT_PIXEL_MODE_MONO
             ? ((line[column >> 3] >> (7 - (column & 7))) & 1) != 0
             : line[column] >= 128;
}

// Calls `use` with the column of every ink pixel of the glyph row; a monochrome row is passed
// over eight pixels at a time where a byte holds no ink.
template <typename Use>
void ForEachInk(const FT_Bitmap& bitmap, uint32_t row, Use&& use) {
  const unsigned char* line = GlyphRow(bitmap, row);
  const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
  for (uint32_t column = 0; column < bitmap.width; ++column) {
    if (mono && (column & 7) == 0 && line[column >> 3] == 0) {
      column += 7;
      continue;
    }
    if (IsInk(bitmap, line, column)) use(column);
  }
}

bool HasInk(const FT_Bitmap& bitmap) {
  for (uint32_t row = 0; row < bitmap.rows; ++row) {
    bool found = false;
    ForEachInk(bitmap, row, [&](uint32_t) { found = true; });
    if (found) return true;
  }
  return false;
}

// A glyph as the shaper placed it, in 26.6 units from the line's start and the baseline.
struct PlacedGlyph {
  FT_UInt index = 0;
  FT_Pos x = 0;
  FT_Pos rise = 0;       // above the baseline, as a mark on its base
  uint32_t cluster = 0;  // the first character of `text` it stands for
};

struct ShapedLine {
  std::vector<PlacedGlyph> glyphs;  // in the order they are seen, left to right
  FT_Pos advance = 0;
};

// Runs of one embedding level, in the order of the text.
struct LevelRun {
  size_t start = 0;
  size_t length = 0;
  FriBidiLevel level = 0;
};

// The runs of `text` in the order they are seen: FriBidi finds each character's embedding level
// (odd: right to left), and runs are reversed from the highest level down to the lowest odd one.
std::vector<LevelRun> OrderRuns(const std::vector<char32_t>& text) {
  const auto length = static_cast<FriBidiStrIndex>(text.size());
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size(), 0);
  fribidi_get_bidi_types(chars, length, types.data());
  fribidi_get_bracket_types(chars, length, types.data(), brackets.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;  // the paragraph's from its first strong letter
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &direction,
                                          levels.data()) == 0) {
    std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
  }
  std::vector<LevelRun> runs;
  for (size_t i = 0; i < text.size(); ++i) {
    if (runs.empty() || runs.back().level != levels[i]) runs.push_back({i, 0, levels[i]});
    ++runs.back().length;
  }
  FriBidiLevel highest = 0;
  FriBidiLevel lowest_odd = FRIBIDI_BIDI_MAX_RESOLVED_LEVELS;  // none yet
  for (const LevelRun& run : runs) {
    highest = std::max(highest, run.level);
    if (run.level % 2 == 1) lowest_odd = std::min(lowest_odd, run.level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < runs.size() && runs[end].level >= level) ++end;
      std::reverse(runs.begin() + static_cast<ptrdiff_t>(i),
                   runs.begin() + static_cast<ptrdiff_t>(end));
      i = end;
    }
  }
  return runs;
}

// Shapes `text` with HarfBuzz at the face's current size: OpenType kerning, ligatures, marks on
// their bases, Arabic joining; each run in its direction, the runs in the order FriBidi gives.
ShapedLine ShapeLine(FT_Face face, const std::vector<char32_t>& text, const std::string& font) {
  ShapedLine line;
  hb_font_t* shaper = hb_ft_font_create_referenced(face);
  hb_buffer_t* buffer = hb_buffer_create();
  for (const LevelRun& run : OrderRuns(text)) {
    hb_buffer_clear_contents(buffer);
    // The whole text goes in as context, so that letters join across the run's edges.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()),
                        static_cast<int>(text.size()), static_cast<unsigned>(run.start),
                        static_cast<int>(run.length));
    hb_buffer_set_direction(buffer, run.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(shaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
      if (infos[i].codepoint == 0) {
        const char32_t missing = text[infos[i].cluster];
        hb_buffer_destroy(buffer);
        hb_font_destroy(shaper);
        EndWithError("die Schrift " + font + " hat kein Zeichen für " + CodePointName(missing));
      }
      line.glyphs.push_back({infos[i].codepoint, line.advance + positions[i].x_offset,
                             positions[i].y_offset, infos[i].cluster});
      line.advance += positions[i].x_advance;
    }
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(shaper);
  return line;
}

// Renders the shaped glyphs of `text` one after the other and hands each to `use` with the
// column of its origin from the line's start and the rows it rises, until `use` says to stop;
// no glyph bitmap is kept, so a long line at a large size needs the memory of one glyph.
// Returns the whole advance.
template <typename Use>
FT_Pos WalkGlyphs(FT_Face face, const std::vector<char32_t>& text, const std::string& font,
                  Use&& use) {
  const ShapedLine line = ShapeLine(face, text, font);
  for (const PlacedGlyph& glyph : line.glyphs) {
    const char32_t point = text[glyph.cluster];
    if (!Succeeded(FT_Load_Glyph(face, glyph.index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO))) {
      EndWithError("die Schrift " + font + " kann " + CodePointName(point) + " nicht zeichnen");
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      EndWithError("die Schrift " + font + " liefert kein einfarbiges Bild ihrer Zeichen");
    }
    if (!use(face->glyph, (glyph.x + 32) >> 6, (glyph.rise + 32) >> 6)) break;
  }
  return line.advance;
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
LineBox MeasureLineBox(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size,
                       int64_t stop_width) {
  FT_Face face = lettering->face;
  if (!Succeeded(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)))) {
    EndWithError("die Schrift " + lettering->name + " hat keine Größe von " +
                 std::to_string(pixel_size) + " Pixeln");
  }
  LineBox box{INT64_MAX, INT64_MIN, (face->size->metrics.ascender + 63) >> 6,
              face->size->metrics.descender >> 6};
  const FT_Pos pen = WalkGlyphs(
      face, text, lettering->name, [&](const FT_GlyphSlot slot, int64_t pen_column, int64_t rise) {
        if (!HasInk(slot->bitmap)) return true;
        const int64_t left = pen_column + slot->bitmap_left;
        const int64_t top = rise + slot->bitmap_top;
        box.left = std::min(box.left, left);
        box.right = std::max(box.right, left + int64_t{slot->bitmap.width});
        box.top = std::max(box.top, top);
        box.bottom = std::min(box.bottom, top - slot->bitmap.rows);
        return box.right - box.left <= stop_width;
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
  if (!Succeeded(FT_Init_FreeType(&lettering->library))) EndWithError("FreeType startet nicht");
  if (!Succeeded(FT_New_Memory_Face(
          lettering->library, reinterpret_cast<const FT_Byte*>(lettering->bytes.data()),
          static_cast<FT_Long>(lettering->bytes.size()), font.index, &lettering->face))) {
    EndWithError("die Schriftdatei " + lettering->name + " lässt sich nicht öffnen");
  }
  return lettering;
}

void LetteringCloser::operator()(Lettering* lettering) const {
  if (lettering->face != nullptr) FT_Done_Face(lettering->face);
  if (lettering->library != nullptr) FT_Done_FreeType(lettering->library);
  delete lettering;
}

LineSize MeasureLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size,
                     int64_t stop_width) {
  const LineBox box = MeasureLineBox(lettering, text, pixel_size, stop_width);
  return {box.right - box.left, box.top - box.bottom};
}

void DrawLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size,
              const std::function<InkCanvas(LineSize)>& place) {
  const LineBox box = MeasureLineBox(lettering, text, pixel_size, INT64_MAX);
  const InkCanvas canvas = place({box.right - box.left, box.top - box.bottom});
  WalkGlyphs(lettering->face, text, lettering->name,
             [&](const FT_GlyphSlot slot, int64_t pen_column, int64_t rise) {
               const FT_Bitmap& bitmap = slot->bitmap;
               const int64_t left = pen_column + slot->bitmap_left - box.left;
               const int64_t top = box.top - (rise + slot->bitmap_top);
               for (uint32_t row = 0; row < bitmap.rows; ++row) {
                 uint8_t* const line = canvas.top_left + (top + row) * canvas.row_step + left;
                 ForEachInk(bitmap, row, [&](uint32_t column) { line[column] = canvas.ink; });
               }
               return true;
             });
}

Raster RenderLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size) {
  Raster line;
  DrawLine(lettering, text, pixel_size, [&](LineSize size) {
    line = {static_cast<int32_t>(size.width), static_cast<int32_t>(size.height),
            std::vector<uint8_t>(static_cast<size_t>(size.width * size.height))};
    return RasterCanvas(line);
  });
  return line;
}
