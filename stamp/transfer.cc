#include "stamp/transfer.h"

#include <algorithm>
#include <memory>
#include <source_location>

#include "bitmap/cache.h"
#include "bitmap/walk.h"
#include "console/endings.h"
#include "platform/failure_numbers.h"
#include "stamp/span.h"

namespace {

struct Walk {
  Channel text_channel = 0;
  Channel output = 0;
  BitmapSize text;
  uint8_t key = 0;
  int64_t source_stride = 0;
  int64_t destination_stride = 0;
  int64_t destination_first = 0;  // position before the first receiving byte of row 1
  // Both walks fail at these: a failure reports the same address whichever walk met it.
  std::source_location read_where;
  std::source_location write_where;
};

int64_t SourceRow(const Walk& walk, int64_t row) {
  return PixelDataOffset + (row - 1) * walk.source_stride;
}

int64_t DestinationRow(const Walk& walk, int64_t row) {
  return walk.destination_first + (row - 1) * walk.destination_stride;
}

// Past the end of the text file every pixel reads as 0. With a key of 0 that is background to
// the last row: nothing more is written, so the file cannot grow into the rows left, and the
// walk over them, which a header can make billions of steps long, changes nothing.
bool TextEndsBefore(const Walk& walk, int64_t source_row, int64_t& known_length) {
  return walk.key == 0 && source_row >= known_length &&
         (known_length = FileLength(walk.text_channel)) <= source_row;
}

// A pixel at a time: the walk that the tool's files must end up as, and the one taken where the
// text is the output file itself, so that every read sees the ink written just before it.
void WalkBytes(const Walk& walk) {
  int64_t known_length = INT64_MIN;
  for (int64_t row = 1; row <= walk.text.height; ++row) {
    const int64_t source_row = SourceRow(walk, row);
    if (TextEndsBefore(walk, source_row, known_length)) break;
    const int64_t destination_row = DestinationRow(walk, row);
    for (int64_t column = 1; column <= walk.text.width; ++column) {
      const uint8_t pixel = ReadByteAt(walk.text_channel, source_row + column, walk.read_where);
      if (pixel != walk.key)
        WriteByteAt(walk.output, destination_row + column, 0, walk.write_where);
    }
  }
}

// Text bytes read ahead, many rows of a narrow text in one read.
constexpr size_t TextBufferBytes = 64 * 1024;
constexpr size_t SlabPixels = std::min(InkSpanLimit, TextBufferBytes);

struct TextBuffer {
  std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(TextBufferBytes);
  int64_t first = 0;  // position of bytes[0]; 0 while it holds nothing
};

// The `count` text bytes from `position`, read in when the buffer does not hold them.
const uint8_t* TextBytes(const Walk& walk, TextBuffer& buffer, int64_t position, size_t count) {
  if (buffer.first == 0 || position < buffer.first ||
      position + static_cast<int64_t>(count) > buffer.first + int64_t{TextBufferBytes}) {
    ReadSpanAt(walk.text_channel, position, std::span(buffer.bytes.get(), TextBufferBytes),
               walk.read_where);
    buffer.first = position;
  }
  return buffer.bytes.get() + (position - buffer.first);
}

// A row at a time, in slabs: the text bytes read, their ink marked sixteen at a time, and only
// the ink bytes written. A user break is acted on between rows; the test builds cut the slab at
// the very step a break is raised at.
void WalkSlabs(const Walk& walk) {
  TextBuffer buffer;
  uint64_t ink[InkWords(SlabPixels)];
  int64_t known_length = INT64_MIN;
  for (int64_t row = 1; row <= walk.text.height; ++row) {
    const int64_t source_row = SourceRow(walk, row);
    if (TextEndsBefore(walk, source_row, known_length)) break;
    const int64_t destination_row = DestinationRow(walk, row);
    for (int64_t column = 1; column <= walk.text.width; column += int64_t{SlabPixels}) {
      const auto count =
          static_cast<size_t>(std::min<int64_t>(SlabPixels, walk.text.width - column + 1));
      const uint8_t* text = TextBytes(walk, buffer, source_row + column, count);
      const InkRange range = MarkInk(std::span(text, count), walk.key, ink);
      const size_t reached = CountSpanSteps(ink, count);
      if (!range.empty && reached > range.first) {
        WriteInkAt(walk.output, destination_row + column, ink, reached, walk.write_where);
      }
      if (reached < count) break;
    }
    CheckUserBreak();
  }
}

}  // namespace

void StampText(FileName name, BitmapSize text, Placement placement, int32_t picture_width,
               Channel output) {
  Walk walk;
  walk.text_channel = FreeChannel();
  OpenFile(name, walk.text_channel, OpenMode::ReadOnly);
  if (!IsWithinReach(ComputeWalkBounds(text, placement, picture_width)))
    EndWithFailure(FailureOverflow);
  walk.read_where = std::source_location::current();
  walk.write_where = std::source_location::current();
  walk.output = output;
  walk.text = text;
  walk.key = ReadByteAt(walk.text_channel, PixelDataOffset + 1, walk.read_where);
  walk.source_stride = RowStride(text.width);
  walk.destination_stride = RowStride(picture_width);
  walk.destination_first =
      PixelDataOffset + int64_t{placement.y} * walk.destination_stride + placement.x;
  if (CacheEnabled && !ShareFile(walk.text_channel, output)) {
    WalkSlabs(walk);
  } else {
    WalkBytes(walk);
  }
  CloseChannel(walk.text_channel);
}
