// The colour the texts are stamped in: named, given as #RRGGBB, or chosen to stand out from the
// picture where the texts go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "companions/classic_bmp.h"
#include "picture/picture.h"

// The ink colour from a name (black, white, ...) or #RRGGBB; nothing for any other text.
std::optional<Rgb> ParseInkColour(std::string_view text);

std::string FormatColour(Rgb colour);

// The rows of each text band, at the top and at the bottom: `rows` when given (not 0), else a
// tenth of the height, the largest lettering quorvant-text --fit chooses. At most the height.
int32_t CountBandRows(const Picture& picture, int32_t rows);

// How well an ink reads in the two bands: the contrast ratio (1 to 21, as WCAG measures it)
// that the weakest tenth of each band's pixels gives, where a text would fade first.
struct InkReading {
  Rgb ink;
  double top = 0;
  double bottom = 0;
};

// Black or white, whichever reads better in the weaker of the two bands.
InkReading PickAutoInk(const Picture& picture, int32_t band_rows);

// Below this contrast a text reads poorly, whatever its size.
inline constexpr double PoorContrast = 3.0;

// Black or white, whichever reads better on the pixels of `box` (inside the picture, not
// empty), by the same measure as for the bands, and the contrast it gives there.
struct BoxReading {
  Rgb ink;
  double contrast = 0;
};
BoxReading PickInkForBox(const Picture& picture, const PixelBox& box);
// How `ink` reads on the pixels of `box`.
double MeasureInkOnBox(const Picture& picture, const PixelBox& box, Rgb ink);

// The warning for a line of text, named as `line` ("die obere Zeile"), whose ink gives only
// `contrast` (below PoorContrast) where it is painted.
std::string DescribeWeakLine(const std::string& line, Rgb ink, double contrast);

// "" when the ink reads in both bands; else a warning that names the weaker band, its
// contrast, and a named colour that reads better there.
std::string DescribeWeakBand(const Picture& picture, const InkReading& reading, int32_t band_rows);
