#include "stamp/placement.h"

#include "console/endings.h"
#include "console/report.h"
#include "driver/stop.h"

namespace {

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }
bool FitsInt16(int64_t value) { return value >= INT16_MIN && value <= INT16_MAX; }

[[noreturn]] void StopWith(const char* message) {
  PutText(message);
  EndLine();
  PutText("STOP!");
  EndLine();
  StopRun();
}

}  // namespace

int64_t HalveToEven(int64_t d) {
  const int64_t floor_half = (d - (d & 1)) / 2;  // exact: d - (d & 1) is even
  if ((d & 1) == 0) return floor_half;
  return floor_half % 2 == 0 ? floor_half : floor_half + 1;
}

// The steps in their order; the first that fails decides the outcome.
PlacementOutcome ComputePlacement(TextBand band, BitmapSize picture, BitmapSize text) {
  PlacementOutcome outcome;
  const int64_t d = int64_t{picture.width} - text.width;
  if (!FitsInt32(d)) return {PlacementCheck::Overflow, {}};
  const int64_t x = HalveToEven(d);
  if (!FitsInt16(x)) return {PlacementCheck::Overflow, {}};
  if (x < 1) return {PlacementCheck::TooWide, {}};
  int64_t y = 1;
  if (band == TextBand::Top) {
    const int64_t difference = int64_t{picture.height} - text.height;
    if (!FitsInt32(difference) || !FitsInt32(difference - 1)) return {PlacementCheck::Overflow, {}};
    y = difference - 1;
    if (!FitsInt16(y)) return {PlacementCheck::Overflow, {}};
    if (y < 1) return {PlacementCheck::TooHigh, {}};
  } else if (int64_t{text.height} > int64_t{picture.height} - 1) {
    return {PlacementCheck::TooHigh, {}};
  }
  outcome.placement = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  return outcome;
}

Placement PlaceText(TextBand band, BitmapSize picture, BitmapSize text) {
  CheckUserBreak();
  const bool top = band == TextBand::Top;
  const PlacementOutcome outcome = ComputePlacement(band, picture, text);
  switch (outcome.check) {
    case PlacementCheck::Overflow:
      EndWithFailure(6);
    case PlacementCheck::TooWide:
      StopWith(top ? "Der obere Text ist zu breit!" : "Der untere Text ist zu breit!");
    case PlacementCheck::TooHigh:
      StopWith(top ? "Der obere Text ist zu hoch!" : "Der untere Text ist zu hoch!");
    case PlacementCheck::Fits:
      break;
  }
  PutText(top ? "Positionierung oben bei x:" : "Positionierung unten bei x:");
  PutNumber(outcome.placement.x);
  PutText(", y:");
  PutNumber(outcome.placement.y);
  PutText("Pixel.");
  EndLine();
  PutText("Insgesamt");
  PutNumber(int64_t{text.width} * text.height);  // exact even where 32 bits would not hold it
  PutText("Pixel.");
  EndLine();
  return outcome.placement;
}
