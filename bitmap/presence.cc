#include "bitmap/presence.h"

#include <string>

#include "bitmap/files.h"
#include "console/endings.h"
#include "console/report.h"

void CheckPresence(FileName name, std::string_view label) {
  constexpr Channel channel = 1;  // nothing else is open at this point of the run
  OpenFile(name, channel, OpenMode::ReadWrite);
  if (FileLength(channel) == 0) {
    PutStopLines(std::string(label) + QuoteName(name.held) + " existiert nicht.");
    // Looked at again right before the removal: a file that has gained bytes since is kept.
    CloseAndRemoveIfEmpty(channel, name);
    StopRun();
  }
  CloseChannel(channel);
}
