#include "output/copy.h"

#include "console/endings.h"
#include "console/report.h"

namespace {

// The names are upper-cased as given; the output's own is spelled in lower case. A leading
// "./" names the same folder, so it names the output too.
bool IsOutputName(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  if (name.size() != OutputName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char lower = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (lower != OutputName[i]) return false;
  }
  return true;
}

}  // namespace

Channel MakeOutputCopy(FileName picture_name, FileName top_name, FileName bottom_name) {
  CheckUserBreak();
  const Channel channel = FreeChannel();
  // A text is never overwritten under another name; one named as the output is the output.
  FileName kept[2] = {top_name, bottom_name};
  size_t kept_count = 0;
  for (const FileName& text : {top_name, bottom_name}) {
    if (!IsOutputName(text.held)) kept[kept_count++] = text;
  }
  // In the process itself, never through a command interpreter, so no name can be read as
  // command syntax. The same file under both names is left as it is, to be stamped in place.
  OpenFileAsCopy(picture_name, OutputName, channel, std::span(kept, kept_count));
  CheckUserBreak();
  PutText("Groesse:");
  PutNumber(FileLength(channel));
  PutText("Bytes.");
  EndLine();
  return channel;
}
