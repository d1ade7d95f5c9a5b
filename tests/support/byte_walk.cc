#include "support/byte_walk.h"

#include <algorithm>

#include "stamp/rules.h"

namespace {

constexpr int64_t PixelsAt = 1078;  // 0-based offset of the first pixel byte

std::string Lower(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return name;
}

// A little-endian field of the file as the tool reads it: bytes past the end read as 0.
int32_t FieldAt(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (at + i < bytes.size()) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  }
  return static_cast<int32_t>(value);
}

BitmapSize SizeOf(const std::string& bytes) { return {FieldAt(bytes, 18), FieldAt(bytes, 22)}; }

uint8_t ByteAt(const std::string& bytes, int64_t offset) {
  return offset < static_cast<int64_t>(bytes.size())
             ? static_cast<uint8_t>(bytes[static_cast<size_t>(offset)])
             : 0;
}

struct Walker {
  Files& files;
  const ByteWalkLimits& limits;
  long long steps = 0;
  int status = 0;  // set when the walk ends the run

  bool Step() {
    ++steps;
    if (steps == limits.break_at) status = 130;
    return status == 0;
  }

  // One text over the output, a pixel at a time; false when the run ends in it.
  bool Walk(const std::string& text_name, BitmapSize text, Placement placement,
            int32_t picture_width) {
    std::string& output = files["quorvant.bmp"];
    const auto source = [&]() -> const std::string& { return files[text_name]; };
    if (!Step()) return false;
    const uint8_t key = ByteAt(source(), PixelsAt);
    const int64_t source_stride = (int64_t{text.width} + 3) / 4 * 4;
    const int64_t destination_stride = (int64_t{picture_width} + 3) / 4 * 4;
    for (int64_t row = 0; row < text.height; ++row) {
      const int64_t source_row = PixelsAt + row * source_stride;
      // Past the text's end every pixel reads as 0: with a key of 0 nothing more is written.
      if (key == 0 && source_row >= static_cast<int64_t>(source().size())) break;
      const int64_t destination_row =
          PixelsAt + (placement.y + row) * destination_stride + placement.x;
      for (int64_t column = 0; column < text.width; ++column) {
        if (!Step()) return false;
        if (ByteAt(source(), source_row + column) == key) continue;
        if (!Step()) return false;
        const int64_t at = destination_row + column;
        if (limits.file_size > 0 && at >= limits.file_size) {
          status = 61;
          return false;
        }
        if (static_cast<int64_t>(output.size()) <= at) output.resize(static_cast<size_t>(at + 1));
        output[static_cast<size_t>(at)] = '\0';
      }
    }
    return true;
  }
};

int PlacementStatus(PlacementCheck check) { return check == PlacementCheck::Overflow ? 6 : 1; }

}  // namespace

ByteWalkEnding RunByteWalk(Files files, const std::vector<std::string>& args,
                           const ByteWalkLimits& limits) {
  ByteWalkEnding ending;
  const std::string picture = Lower(args[0]), top = Lower(args[1]), bottom = Lower(args[2]);
  for (const std::string& name : {picture, top, bottom}) {
    if (!files.contains(name) || files[name].empty()) return {-1, files, ""};
  }
  const BitmapSize picture_size = SizeOf(files[picture]);
  BitmapSize text = SizeOf(files[top]);
  PlacementOutcome placed = ComputePlacement(TextBand::Top, picture_size, text);
  const auto end = [&](int status, std::string stops_before) {
    return ByteWalkEnding{status, files, std::move(stops_before)};
  };
  if (placed.check != PlacementCheck::Fits) return end(PlacementStatus(placed.check), "Unten: ");
  if (picture != "quorvant.bmp") {
    files["quorvant.bmp"] = files[picture];
    // The copy refused from the size limit on keeps what it wrote before.
    if (limits.file_size > 0 && static_cast<int64_t>(files[picture].size()) > limits.file_size) {
      files["quorvant.bmp"].resize(static_cast<size_t>(limits.file_size));
      return end(61, "Groesse:");
    }
  }
  Walker walker{files, limits};
  if (!IsWithinReach(ComputeWalkBounds(text, placed.placement, picture_size.width))) {
    return end(6, "Unten: ");
  }
  if (!walker.Walk(top, text, placed.placement, picture_size.width)) {
    return end(walker.status, "Unten: ");
  }
  text = SizeOf(files[bottom]);  // read after the top text's walk: it may be the output
  placed = ComputePlacement(TextBand::Bottom, picture_size, text);
  if (placed.check != PlacementCheck::Fits) return end(PlacementStatus(placed.check), "");
  if (!IsWithinReach(ComputeWalkBounds(text, placed.placement, picture_size.width))) {
    return end(6, "");
  }
  if (!walker.Walk(bottom, text, placed.placement, picture_size.width)) {
    return end(walker.status, "");
  }
  return end(0, "");
}
