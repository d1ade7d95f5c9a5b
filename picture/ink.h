// The colour the texts are stamped in: named, given as #RRGGBB, or chosen to stand out from the
// picture where the texts go.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "companions/classic_bmp.h"
#include "picture/picture.h"

// The ink colour from a name (black, white, ...) or #RRGGBB; nothing for any other text.
std::optional<Rgb> ParseInkColour(std::string_view text);

std::string FormatColour(Rgb colour);

// Black or white, whichever contrasts more with the rows at the top and at the bottom of the
// picture, where the texts go: the choice that is best for the worse of the two bands.
Rgb PickAutoInk(const Picture& picture);
