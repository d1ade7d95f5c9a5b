#include "output/copy.h"

#include "console/endings.h"
#include "console/report.h"
#include "platform/files.h"

namespace {

// In the process itself, never through a command interpreter, so no name can be read as
// command syntax. The same file under both names is left as it is, to be stamped in place.
void CopyPicture(std::string_view picture_name) {
  OsOpenResult from = OpenOsFile(picture_name, OsAccess::ReadOnly);
  if (from.failure != 0) EndWithFailure(from.failure);
  OsIdentityResult existing = IdentifyOsFile(OutputName);
  if (existing.exists && existing.identity == from.identity) {
    CloseOsFile(from.file);
    return;
  }
  OsOpenResult to = OpenOsFile(OutputName, OsAccess::WriteOnly);
  if (to.failure != 0) {
    CloseOsFile(from.file);
    EndWithFailure(to.failure);
  }
  if (to.identity == from.identity) {  // appeared under the output name meanwhile
    CloseOsFile(to.file);
    CloseOsFile(from.file);
    return;
  }
  const uint8_t failure = CopyOsFileContents(from.file, to.file);
  CloseOsFile(to.file);
  CloseOsFile(from.file);
  if (failure != 0) EndWithFailure(failure);
}

}  // namespace

Channel MakeOutputCopy(std::string_view picture_name) {
  CheckUserBreak();
  CopyPicture(picture_name);
  CheckUserBreak();
  const Channel channel = FreeChannel();
  OpenFile(OutputName, channel, OpenMode::ReadWrite);
  PutText("Groesse:");
  PutNumber(FileLength(channel));
  PutText("Bytes.");
  EndLine();
  return channel;
}
