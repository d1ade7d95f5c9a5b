#include "stamp/transfer.h"

#include "bitmap/walk.h"
#include "console/endings.h"
#include "platform/failure_numbers.h"

void StampText(std::string_view name, BitmapSize text, Placement placement, int32_t picture_width,
               Channel output) {
  const Channel channel = FreeChannel();
  OpenFile(name, channel, OpenMode::ReadOnly);
  if (!IsWithinReach(ComputeWalkBounds(text, placement, picture_width)))
    EndWithFailure(FailureOverflow);
  const uint8_t key = ReadByteAt(channel, PixelDataOffset + 1);
  const int64_t source_stride = RowStride(text.width);
  const int64_t destination_stride = RowStride(picture_width);
  int64_t known_length = INT64_MIN;
  for (int64_t row = 1; row <= text.height; ++row) {
    const int64_t source_row = PixelDataOffset + (row - 1) * source_stride;
    // Past the end of the text file every pixel reads as 0. With a key of 0 that is background
    // to the last row: nothing more is written, so the file cannot grow into the rows left, and
    // the walk over them, which a header can make billions of steps long, changes nothing.
    if (key == 0 && source_row >= known_length &&
        (known_length = FileLength(channel)) <= source_row) {
      break;
    }
    const int64_t destination_row =
        PixelDataOffset + (placement.y + row - 1) * destination_stride + placement.x;
    for (int64_t column = 1; column <= text.width; ++column) {
      const uint8_t pixel = ReadByteAt(channel, source_row + column);
      if (pixel != key) WriteByteAt(output, destination_row + column, 0);
    }
  }
  CloseChannel(channel);
}
