// The command of quorvant-text: one line of text as an 8-bit text bitmap that quorvant stamps.
#include "text/command.h"

#include <string>
#include <vector>

#include "companions/classic_bmp.h"
#include "companions/endings.h"
#include "companions/files.h"
#include "companions/output.h"
#include "companions/steps.h"
#include "stamp/rules.h"
#include "text/fit.h"
#include "text/lettering.h"
#include "text/options.h"
#include "text/raster.h"
#include "text/utf8.h"

namespace {

// The most pixels a text bitmap may have: a line far wider than any picture the tool takes, yet
// small enough that its file is made in a few hundred MiB.
constexpr int64_t LargestBitmapPixels = int64_t{1} << 27;

// The size of the picture to fit, which must be one the tool stamps into as it is.
PixelSize ReadFitPicture(const std::string& path) {
  std::string start;
  int64_t length = 0;
  if (const std::optional<FileFailure> failure =
          ReadFileStart(path, ClassicHeaderBytes, start, length)) {
    EndWithError(DescribeFileFailure(path, *failure));
  }
  if (start.size() < 2 || start.substr(0, 2) != "BM") {
    EndWithError(Named(path) + " ist keine BMP-Datei");
  }
  if (const std::string reason = CheckClassicLayout(start, length); !reason.empty()) {
    EndWithError(Named(path) + " " + reason + "; quorvant stempelt nur Bitmaps im " +
                 std::string(ClassicLayoutWords) +
                 ", von unten nach oben gespeichert. quorvant-picture bringt das Bild in "
                 "diese Form.");
  }
  return *DecodePictureSize(start);
}

std::vector<char32_t> DecodeText(const std::string& text) {
  const std::optional<std::vector<char32_t>> points = DecodeUtf8(text);
  if (!points) EndWithError("der TEXT ist kein gültiges UTF-8");
  for (char32_t point : *points) {
    if (point < 0x20 || (point >= 0x7F && point < 0xA0)) {
      EndWithError("der TEXT enthält ein Steuerzeichen; er ist eine einzige Zeile");
    }
  }
  return *points;
}

std::string SizeText(PixelSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height) + " Pixel";
}

// The bitmap size for the line: chosen for the picture, given by --width, or the line's own.
PixelSize ChooseBitmap(const TextOptions& options, const std::optional<PixelSize>& picture,
                       const std::function<PixelSize(int32_t)>& measure, int32_t& size) {
  size = options.size.value_or(DefaultTextSize);
  if (picture) {
    const std::optional<FitChoice> choice = options.size
                                                ? CheckFitSize(*picture, *options.size, measure)
                                                : ChooseFitSize(*picture, LargestTextSize, measure);
    if (!choice) {
      EndWithError("der TEXT passt " +
                   (options.size
                        ? "in der Größe " + std::to_string(*options.size)
                        : "auch in der kleinsten Größe " + std::to_string(SmallestFitSize)) +
                   " nicht oben und unten in " + Named(options.fit_picture) + " (" +
                   SizeText(*picture) + ")");
    }
    size = choice->size;
    return choice->bitmap;
  }
  PixelSize bitmap = measure(size);
  if (options.width) {
    if (bitmap.width > *options.width) {
      EndWithError("der TEXT ist mit Rand " + std::to_string(bitmap.width) +
                   " Pixel breit und passt nicht in --width " + std::to_string(*options.width));
    }
    bitmap.width = *options.width;
  }
  return bitmap;
}

// The options with --match turned into the size it stands for: the largest whose bitmap is no
// higher than the matched one. A line's height is the font's ascent and descent, whatever its
// letters, so with the same font and margin this is the size the matched text was made in.
TextOptions WithMatchedSize(const TextOptions& options,
                            const std::function<PixelSize(int32_t)>& measure) {
  if (options.match_text.empty()) return options;
  const int64_t height = ReadFitPicture(options.match_text).height;
  if (measure(1).height > height) {
    EndWithError(Named(options.match_text) + " ist mit " + std::to_string(height) +
                 " Pixeln niedriger als jede Größe dieser Schrift mit diesem Rand");
  }
  int32_t low = 1;  // measured no higher than the matched bitmap
  int32_t high = LargestTextSize + 1;
  while (high - low > 1) {
    const int32_t middle = low + (high - low) / 2;
    (measure(middle).height <= height ? low : high) = middle;
  }
  TextOptions sized = options;
  sized.size = low;
  return sized;
}

// Every file the command line names besides the output, for the output rule.
OutputRequest DescribeOutput(const TextOptions& options, const FontFile& font) {
  OutputRequest request{options.output, {}, options.force, ""};
  request.named.push_back({"der TEXT", options.text});
  if (!options.fit_picture.empty()) request.named.push_back({"das Bild", options.fit_picture});
  request.named.push_back({"die Schriftdatei", font.path});
  if (Exists(options.text)) {
    request.swap_hint = "sind TEXT und AUSGABE vertauscht? Der TEXT " + Quoted(options.text) +
                        " ist der Name einer vorhandenen Datei";
  }
  return request;
}

void WriteTextBitmap(const TextOptions& options) {
  const std::vector<char32_t> text = DecodeText(options.text);
  std::optional<PixelSize> picture;
  if (!options.fit_picture.empty()) picture = ReadFitPicture(options.fit_picture);
  const FontFile font =
      options.font_file.empty() ? FindFont(options.font_pattern) : FontFile{options.font_file, 0};
  const OpenFont lettering = OpenLettering(font);
  const int64_t frame = 2 * int64_t{options.margin};
  // A text for a picture is of no use once it is wider than the picture, so measuring stops there.
  const int64_t stop_width = picture ? picture->width : INT64_MAX;
  const auto measure = [&](int32_t size) {
    const LineSize line = MeasureLine(lettering.get(), text, size, stop_width);
    return PixelSize{line.width + frame, line.height + frame};
  };
  int32_t size = 0;
  const PixelSize bitmap = ChooseBitmap(WithMatchedSize(options, measure), picture, measure, size);
  // Checked before a pixel is drawn. A bitmap whose pixels lie beyond the tool's file positions
  // is of no use to it.
  if (bitmap.width > INT32_MAX || bitmap.height > INT32_MAX ||
      !IsTextWithinReach(
          {static_cast<int32_t>(bitmap.width), static_cast<int32_t>(bitmap.height)}) ||
      bitmap.width * bitmap.height > LargestBitmapPixels) {
    EndWithError("die Bitmap würde mit " + SizeText(bitmap) + " zu groß (höchstens " +
                 std::to_string(LargestBitmapPixels) + " Pixel)");
  }
  if (const std::string refusal = RefuseOutput(DescribeOutput(options, font)); !refusal.empty()) {
    EndWithError(refusal);
  }
  CompanionStep("measured");
  const auto width = static_cast<int32_t>(bitmap.width);
  const auto height = static_cast<int32_t>(bitmap.height);
  // The glyphs go straight into the file's pixel rows: no other copy of the bitmap is made.
  std::string file = MakeBlankBitmapFile(width, height);
  DrawLine(lettering.get(), text, size, [&](LineSize line) {
    return CentreInFile(file, width, height, line.width, line.height);
  });
  CompanionStep("rendered");
  if (const std::optional<FileFailure> failure = ReplaceFile(options.output, file)) {
    EndWithError(DescribeFileFailure(options.output, *failure));
  }
}

}  // namespace

void RunText(int argc, char** argv) {
  StartProgram({"quorvant-text", "Hilfe: quorvant-text --help\n"});
  const ParsedCommand parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.kind) {
    case CommandKind::Help:
      EndWithOutput(HelpText());
    case CommandKind::Version:
      EndWithOutput(VersionText());
    case CommandKind::Mistake:
      EndWithUsageError(parsed.mistake);
    case CommandKind::Render:
      break;
  }
  WriteTextBitmap(parsed.options);
}
