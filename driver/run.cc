#include "driver/run.h"

#include <new>

#include "bitmap/files.h"
#include "bitmap/header.h"
#include "bitmap/presence.h"
#include "console/endings.h"
#include "console/report.h"
#include "driver/command_line.h"
#include "output/copy.h"
#include "platform/failure_numbers.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "stamp/placement.h"
#include "stamp/transfer.h"

namespace {

// Kept back for the closing down that lack of memory takes: its report and closing need a
// little of it.
char* memory_reserve = nullptr;

[[noreturn]] void EndForLackOfMemory() {
  delete[] memory_reserve;
  memory_reserve = nullptr;
  EndWithFailure(FailureOutOfMemory);
}

}  // namespace

void StartTool() {
  InstallSignalHandling();
  StartConsole();
  // Once the console knows where the report goes; a reserve that cannot be had is the first lack.
  std::set_new_handler(EndForLackOfMemory);
  memory_reserve = new char[64 * 1024];
  InstallFileClosing();
}

void EndRun(int status) { EndNormally(status); }

void RunQuorvant(std::string_view raw_tail) {
  ShowBanner();
  const RunNames held = SplitRunNames(ReadCommandTail(raw_tail));
  const RunNames typed = SplitRunNames(ReadTypedCommandTail(raw_tail));
  // Each name with its own spelling as typed; the output's is its own as it stands.
  const struct {
    FileName picture, top, bottom;
  } names = {{held.picture, typed.picture}, {held.top, typed.top}, {held.bottom, typed.bottom}};
  for (std::string_view name : {std::string_view(held.picture), std::string_view(held.top),
                                std::string_view(held.bottom), OutputName}) {
    NoteOsRunName(name);
  }

  // As the headers stand before the copy, which may replace a text's.
  const bool picture_other = PreReadHeader(names.picture);
  const bool top_other = PreReadHeader(names.top);
  const bool bottom_other = PreReadHeader(names.bottom);

  CheckPresence(names.picture, "Die Bilddatei ");
  CheckPresence(names.top, "Die Obendatei ");
  CheckPresence(names.bottom, "Die Untendatei ");

  const BitmapSize picture = ShowBitmapSize("Bild: ", names.picture);
  BitmapSize text = ShowBitmapSize("Oben: ", names.top);
  Placement placement = PlaceText(TextBand::Top, picture, text);

  const Channel output = MakeOutputCopy(names.picture, names.top, names.bottom);
  StampText(names.top, text, placement, picture.width, output);

  text = ShowBitmapSize("Unten: ", names.bottom);
  placement = PlaceText(TextBand::Bottom, picture, text);
  StampText(names.bottom, text, placement, picture.width, output);

  CheckUserBreak();
  // A text that is the output itself was read from the copy of the picture, not from the file
  // whose header was judged.
  const struct {
    FileName name;
    bool other;
  } judged[] = {{names.picture, picture_other},
                {names.top, top_other && !IsFileOfChannel(names.top, output)},
                {names.bottom, bottom_other && !IsFileOfChannel(names.bottom, output)}};
  CloseAll();
  int status = ExitNormal;
  for (const auto& [name, other] : judged) {
    if (!other) continue;
    PutLayoutWarning(name);
    status = ExitOtherLayout;
  }
  EndRun(status);
}
