#include "bitmap/presence.h"

#include <string>

#include "bitmap/files.h"
#include "console/endings.h"
#include "console/report.h"

void CheckPresence(std::string_view name, std::string_view label) {
  constexpr Channel channel = 1;  // nothing else is open at this point of the run
  OpenFile(name, channel, OpenMode::ReadWrite);
  if (FileLength(channel) == 0) {
    PutStopLines(std::string(label) + QuoteName(name) + " existiert nicht.");
    CloseChannel(channel);
    RemoveFile(name);
    StopRun();
  }
  CloseChannel(channel);
}
