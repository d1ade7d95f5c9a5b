#include "driver/run.h"

#include "bitmap/files.h"
#include "bitmap/header.h"
#include "bitmap/presence.h"
#include "console/endings.h"
#include "console/report.h"
#include "driver/command_line.h"
#include "output/copy.h"
#include "platform/signals.h"
#include "stamp/placement.h"
#include "stamp/transfer.h"

void StartTool() {
  InstallSignalHandling();
  StartConsole();
  InstallFileClosing();
}

void EndRun() { EndNormally(); }

void RunQuorvant(std::string_view raw_tail) {
  ShowBanner();
  const RunNames names = SplitRunNames(ReadCommandTail(raw_tail));

  PreReadHeader(names.picture);
  PreReadHeader(names.top);
  PreReadHeader(names.bottom);

  CheckPresence(names.picture, "Die Bilddatei ");
  CheckPresence(names.top, "Die Obendatei ");
  CheckPresence(names.bottom, "Die Untendatei ");

  const BitmapSize picture = ShowBitmapSize("Bild: ", names.picture);
  BitmapSize text = ShowBitmapSize("Oben: ", names.top);
  Placement placement = PlaceText(TextBand::Top, picture, text);

  const Channel output = MakeOutputCopy(names.picture);
  StampText(names.top, text, placement, picture.width, output);

  text = ShowBitmapSize("Unten: ", names.bottom);
  placement = PlaceText(TextBand::Bottom, picture, text);
  StampText(names.bottom, text, placement, picture.width, output);

  CheckUserBreak();
  CloseAll();
  EndRun();
}
