/*
 * Asks ComputePlacement where the text goes, then writes the placement lines or ends the run with
 * the refusal's message. No placement line is printed before the check has passed.
 */
#include "stamp/placement.h"

#include "console/endings.h"
#include "console/report.h"
#include "platform/failure_numbers.h"

Placement PlaceText(TextBand band, BitmapSize picture, BitmapSize text) {
  CheckUserBreak();
  const bool top = band == TextBand::Top;
  const PlacementOutcome outcome = ComputePlacement(band, picture, text);
  // Only Fits has a break: the other cases rely on their calls not returning, or control would
  // slide on and report a placement of 0, 0.
  switch (outcome.check) {
    case PlacementCheck::Overflow:
      EndWithFailure(FailureOverflow);
    case PlacementCheck::TooWide:
      StopWithMessage(top ? "Der obere Text ist zu breit!" : "Der untere Text ist zu breit!");
    case PlacementCheck::TooHigh:
      StopWithMessage(top ? "Der obere Text ist zu hoch!" : "Der untere Text ist zu hoch!");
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
