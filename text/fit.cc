/*
 * Works out which text bitmap can go on a picture and at which lettering size. A candidate size is
 * measured by the caller's function, must be low enough for two such texts, is grown where the
 * picture is huge, and is then checked at the top and the bottom. A given size takes these steps
 * once, while the search repeats them. A refusal comes back as an empty optional or false, so the
 * caller words the message.
 */
#include "text/fit.h"

#include <algorithm>
#include <cstdint>

#include "companions/classic_bmp.h"
#include "stamp/rules.h"

namespace {

// The size as the tool reads it from a header, when it can be written into one.
std::optional<BitmapSize> AsHeaderSize(PixelSize size) {
  // Sides are counted in 64 bits, so one of 2147483648 is refused here instead of changing its
  // value in the casts below.
  const auto fits = [](int64_t side) { return side >= INT32_MIN && side <= INT32_MAX; };
  if (!fits(size.width) || !fits(size.height)) return std::nullopt;
  return BitmapSize{static_cast<int32_t>(size.width), static_cast<int32_t>(size.height)};
}

std::optional<FitChoice> Accept(PixelSize picture, int32_t size, PixelSize natural) {
  // Two texts as high as this leave at least the picture's own rows between them.
  if (2 * natural.height > picture.height - 2) return std::nullopt;
  // Growing comes after the height rule, which therefore judges the lettering's own height and not
  // the added background.
  const PixelSize bitmap = PadForPicture(picture, natural);
  if (!FitsPicture(picture, bitmap)) return std::nullopt;
  return FitChoice{size, bitmap};
}

}  // namespace

std::optional<PixelSize> DecodePictureSize(std::string_view header) {
  // The height takes bytes 22 to 25, so 26 bytes are the least that hold both sides.
  if (header.size() < 26 || header.substr(0, 2) != "BM") return std::nullopt;
  const BitmapSize size = ReadHeaderSize(header);
  return PixelSize{size.width, size.height};
}

bool FitsPicture(PixelSize picture, PixelSize text) {
  const std::optional<BitmapSize> picture_size = AsHeaderSize(picture);
  const std::optional<BitmapSize> text_size = AsHeaderSize(text);
  if (!picture_size || !text_size || text.width < 1 || text.height < 1) return false;
  return StampsWhole(TextBand::Top, *picture_size, *text_size) &&
         StampsWhole(TextBand::Bottom, *picture_size, *text_size);
}

PixelSize PadForPicture(PixelSize picture, PixelSize natural) {
  const std::optional<BitmapSize> picture_size = AsHeaderSize(picture);
  const std::optional<BitmapSize> natural_size = AsHeaderSize(natural);
  if (!picture_size || !natural_size) return natural;  // FitsPicture refuses it anyway
  const BitmapSize grown = GrowToPlaceable(*picture_size, *natural_size);
  return {grown.width, grown.height};
}

std::optional<FitChoice> CheckFitSize(PixelSize picture, int32_t size,
                                      const std::function<PixelSize(int32_t)>& measure) {
  return Accept(picture, size, measure(size));
}

std::optional<FitChoice> ChooseFitSize(PixelSize picture, int32_t largest_size,
                                       const std::function<PixelSize(int32_t)>& measure) {
  const int64_t tenth = picture.height / 10;
  // A picture 480 high starts at 48, one 25 high at 6. std::clamp requires largest_size to be no
  // less than SmallestFitSize.
  const auto start =
      static_cast<int32_t>(std::clamp<int64_t>(tenth, SmallestFitSize, largest_size));
  // The start is also the upper limit: once it fits, no larger size is tried.
  if (std::optional<FitChoice> choice = CheckFitSize(picture, start, measure)) return choice;
  std::optional<FitChoice> fitting = CheckFitSize(picture, SmallestFitSize, measure);
  if (!fitting || start <= SmallestFitSize) return fitting;
  // Bisect between a size that fits and one that does not.
  int32_t too_big = start;
  // The size in fitting has passed and too_big has failed, so the loop ends when they are
  // neighbours. From 6 and 48 the first try is 27.
  while (too_big - fitting->size > 1) {
    const int32_t middle = fitting->size + (too_big - fitting->size) / 2;
    if (std::optional<FitChoice> choice = CheckFitSize(picture, middle, measure)) {
      fitting = choice;
    } else {
      too_big = middle;
    }
  }
  return fitting;
}
