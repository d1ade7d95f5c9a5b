#include "bitmap/header.h"

#include <string>

#include "bitmap/files.h"
#include "console/report.h"

namespace {

// Positions and widths of the 16 fields of the file header and the information header.
struct HeaderField {
  int64_t position;
  int width;
};
constexpr HeaderField HeaderFields[] = {{1, 2},  {3, 4},  {7, 2},  {9, 2},  {11, 4}, {15, 4},
                                        {19, 4}, {23, 4}, {27, 2}, {29, 2}, {31, 4}, {35, 4},
                                        {39, 4}, {43, 4}, {47, 4}, {51, 4}};

constexpr int64_t WidthPosition = 19;
constexpr int64_t HeightPosition = 23;

}  // namespace

void PreReadHeader(std::string_view name) {
  const Channel channel = FreeChannel();
  OpenFile(name, channel, OpenMode::ReadOnly);
  for (const HeaderField& field : HeaderFields) {
    if (field.width == 2) {
      ReadInt16At(channel, field.position);
    } else {
      ReadInt32At(channel, field.position);
    }
  }
  CloseChannel(channel);
}

BitmapSize ReadBitmapSize(std::string_view name) {
  const Channel channel = FreeChannel();
  OpenFile(name, channel, OpenMode::ReadOnly);
  BitmapSize size;
  size.width = ReadInt32At(channel, WidthPosition);
  size.height = ReadInt32At(channel, HeightPosition);
  CloseChannel(channel);
  return size;
}

BitmapSize ShowBitmapSize(std::string_view label, std::string_view name) {
  const BitmapSize size = ReadBitmapSize(name);
  PutText(std::string(label) + QuoteName(name) + ", Hoehe:");
  PutNumber(size.height);
  PutText(", Breite:");
  PutNumber(size.width);
  EndLine();
  return size;
}
