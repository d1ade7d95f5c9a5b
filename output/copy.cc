#include "output/copy.h"

#include "console/endings.h"
#include "console/report.h"

Channel MakeOutputCopy(std::string_view picture_name) {
  CheckUserBreak();
  // In the process itself, never through a command interpreter, so no name can be read as
  // command syntax. The same file under both names is left as it is, to be stamped in place.
  CopyContents(picture_name, OutputName);
  CheckUserBreak();
  const Channel channel = FreeChannel();
  OpenFile(OutputName, channel, OpenMode::ReadWrite);
  PutText("Groesse:");
  PutNumber(FileLength(channel));
  PutText("Bytes.");
  EndLine();
  return channel;
}
