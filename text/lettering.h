// Lettering with FreeType, fonts found with fontconfig. Every problem ends the run with a
// message (EndWithError): a font that cannot be found or opened, a size it lacks, a character
// it has no glyph for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text/raster.h"

struct FontFile {
  std::string path;
  int index = 0;  // the face within a collection file
};

// The font that fontconfig matches for `pattern`. A pattern that names a family must get that
// family: fontconfig's quiet fallback to another font counts as a missing font. Generic names
// (sans-serif, serif, monospace, ...) take whatever the system maps them to.
FontFile FindFont(const std::string& pattern);

struct Lettering;  // an open font, owned by the procedures below

struct LetteringCloser {
  void operator()(Lettering* lettering) const;
};
using OpenFont = std::unique_ptr<Lettering, LetteringCloser>;

// Ends the run when the font cannot be read or opened; whatever it took goes with it.
OpenFont OpenLettering(const FontFile& font);

struct LineSize {
  int64_t width = 0;
  int64_t height = 0;
};

// The size of DrawLine's box, found without keeping more than one glyph in memory. Once the line
// is wider than `stop_width`, the rest is not drawn: the width given is then only more than that.
LineSize MeasureLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size,
                     int64_t stop_width = INT64_MAX);

// Draws one line of `text` at `pixel_size` pixels per em, monochrome, into the canvas that
// `place` gives for the line's box, setting the ink bytes alone: the box is as wide as the ink
// (as the advance when there is none), as high as the font's ascent and descent or the ink,
// whichever reaches further, so texts of one font and size share their baseline.
void DrawLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size,
              const std::function<InkCanvas(LineSize)>& place);

// The line as DrawLine draws it, in a raster of its box.
Raster RenderLine(Lettering* lettering, const std::vector<char32_t>& text, int pixel_size);
