#include "stamp/transfer.h"

#include <algorithm>
#include <memory>
#include <source_location>

#include "bitmap/ink.h"
#include "bitmap/step_hook.h"
#include "bitmap/walk.h"
#include "console/endings.h"
#include "platform/failure_numbers.h"

namespace {

struct Walk {
  Channel text_channel = 0;
  Channel output = 0;
  BitmapSize text;
  uint8_t key = 0;
  int64_t source_stride = 0;
  int64_t destination_stride = 0;
  int64_t destination_first = 0;  // position before the first receiving byte of row 1
  bool shared = false;            // the text is the output file itself
  // Every read and every write fails at these, a failure reporting one address for each.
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

// Text bytes read ahead, many rows of a narrow text in one read.
constexpr size_t TextBufferBytes = 64 * 1024;
constexpr size_t SlabPixels = std::min(InkSpanLimit, TextBufferBytes);

struct TextBuffer {
  std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(TextBufferBytes);
  int64_t first = 0;  // position of bytes[0]; 0 while it holds nothing
  size_t count = 0;   // the bytes it holds
};

// The `count` text bytes from `position`, read in when the buffer does not hold them. A text
// that is the output is read no further ahead than asked: the walk's writes change it.
const uint8_t* TextBytes(const Walk& walk, TextBuffer& buffer, int64_t position, size_t count) {
  if (buffer.first == 0 || position < buffer.first ||
      position + static_cast<int64_t>(count) > buffer.first + static_cast<int64_t>(buffer.count)) {
    buffer.count = walk.shared ? count : TextBufferBytes;
    ReadSpanAt(walk.text_channel, position, std::span(buffer.bytes.get(), buffer.count),
               walk.read_where);
    buffer.first = position;
  }
  return buffer.bytes.get() + (position - buffer.first);
}

// A row at a time, in slabs: the text bytes read, and the ink from the slab's first to its last
// ink byte written into the receiving span of the output (bitmap/walk.h). A user break is acted
// on between rows; the test builds cut the slab at the very step a break is raised at.
//
// Where the text is the output, each row's text bytes are read after the writes of the rows
// before it, which may have inked them (a text that starts a row below itself reads the rows it
// has just stamped), and nothing read ahead outlives a write: so every read sees what a walk by
// single bytes sees. Within a row no write comes before a read of the same byte: a text is
// narrower than the picture and placed at least one row up, so a row's receiving bytes begin
// more than a picture row after its own.
void WalkSlabs(const Walk& walk) {
  TextBuffer buffer;
  int64_t known_length = INT64_MIN;
  for (int64_t row = 1; row <= walk.text.height; ++row) {
    const int64_t source_row = SourceRow(walk, row);
    if (TextEndsBefore(walk, source_row, known_length)) break;
    const int64_t destination_row = DestinationRow(walk, row);
    for (int64_t column = 1; column <= walk.text.width; column += int64_t{SlabPixels}) {
      const auto count =
          static_cast<size_t>(std::min<int64_t>(int64_t{SlabPixels}, walk.text.width - column + 1));
      const InkRow ink{.text = TextBytes(walk, buffer, source_row + column, count),
                       .key = walk.key};
      const size_t first = NextInk(ink, 0, count);
      const size_t reached = CountSpanSteps(ink, count);
      if (first < reached) {
        // A test build's chosen step may have cut the slab before its last ink byte.
        const size_t last = LastInkBefore(ink, reached);
        WriteInkAt(walk.output, destination_row + column, ink, first, last, walk.write_where);
        if (walk.shared) buffer.first = 0;
      }
      if (reached < count) break;
    }
    CheckUserBreak();
  }
}

// The text's first pixel, the key: a step of the walk, as each pixel read is.
uint8_t ReadKey(Channel text_channel, std::source_location where) {
  CountWalkStep();
  uint8_t key = 0;
  ReadAt(text_channel, PixelDataOffset + 1, std::span(&key, 1), where);
  return key;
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
  walk.key = ReadKey(walk.text_channel, walk.read_where);
  walk.source_stride = RowStride(text.width);
  walk.destination_stride = RowStride(picture_width);
  walk.destination_first =
      PixelDataOffset + int64_t{placement.y} * walk.destination_stride + placement.x;
  walk.shared = ShareFile(walk.text_channel, output);
  WalkSlabs(walk);
  CloseChannel(walk.text_channel);
}
