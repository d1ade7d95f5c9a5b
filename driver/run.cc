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

void EndRun() { EndNormally(); }

void RunQuorvant(std::string_view raw_tail) {
  ShowBanner();
  const RunNames names = SplitRunNames(ReadCommandTail(raw_tail));
  const RunNames typed = SplitRunNames(ReadTypedCommandTail(raw_tail));
  for (std::string_view name : {std::string_view(typed.picture), std::string_view(typed.top),
                                std::string_view(typed.bottom), OutputName}) {
    NoteOsTypedName(name);
  }

  PreReadHeader(names.picture);
  PreReadHeader(names.top);
  PreReadHeader(names.bottom);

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
  CloseAll();
  EndRun();
}
