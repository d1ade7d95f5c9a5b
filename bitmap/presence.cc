#include "bitmap/presence.h"

#include <string>

#include "bitmap/files.h"
#include "console/report.h"
#include "driver/stop.h"

void CheckPresence(std::string_view name, std::string_view label) {
  constexpr Channel channel = 1;  // nothing else is open at this point of the run
  OpenFile(name, channel, OpenMode::ReadWrite);
  if (FileLength(channel) == 0) {
    PutText(std::string(label) + QuoteName(name) + " existiert nicht.");
    EndLine();
    PutText("STOP!");
    EndLine();
    CloseChannel(channel);
    RemoveFile(name);
    StopRun();
  }
  CloseChannel(channel);
}
