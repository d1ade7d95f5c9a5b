// quorvant-text: writes one line of text as an 8-bit text bitmap that quorvant stamps.
#include <string>
#include <vector>

#include "companions/endings.h"
#include "companions/files.h"
#include "stamp/rules.h"
#include "text/fit.h"
#include "text/lettering.h"
#include "text/options.h"
#include "text/raster.h"
#include "text/utf8.h"

namespace {

// Reading and writing fail with the file's name and what the system said.
[[noreturn]] void EndWithFileFailure(const std::string& path, const FileFailure& failure) {
  const bool reading = failure.problem == FileProblem::Open ||
                       failure.problem == FileProblem::Directory ||
                       failure.problem == FileProblem::Read;
  EndWithError(std::string(reading ? "kann nicht lesen: " : "kann nicht schreiben: ") + path +
               ": " + DescribeSystemError(failure.error));
}

std::string ReadPictureStart(const std::string& path) {
  std::string bytes;
  if (const std::optional<FileFailure> failure = ReadFileStart(path, 26, bytes)) {
    EndWithFileFailure(path, *failure);
  }
  return bytes;
}

std::vector<char32_t> DecodeText(const std::string& text) {
  const std::optional<std::vector<char32_t>> points = DecodeUtf8(text);
  if (!points) EndWithError("der TEXT ist kein gueltiges UTF-8");
  for (char32_t point : *points) {
    if (point < 0x20 || (point >= 0x7F && point < 0xA0)) {
      EndWithError("der TEXT enthaelt ein Steuerzeichen; er ist eine einzige Zeile");
    }
  }
  return *points;
}

std::string SizeText(PixelSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height) + " Pixel";
}

void WriteTextBitmap(const TextOptions& options) {
  const std::vector<char32_t> text = DecodeText(options.text);
  std::optional<PixelSize> picture;
  if (!options.fit_picture.empty()) {
    picture = DecodePictureSize(ReadPictureStart(options.fit_picture));
    if (!picture) EndWithError(options.fit_picture + " ist keine BMP-Datei");
  }
  const FontFile font =
      options.font_file.empty() ? FindFont(options.font_pattern) : FontFile{options.font_file, 0};
  Lettering* lettering = OpenLettering(font);
  const int64_t frame = 2 * int64_t{options.margin};
  const auto measure = [&](int32_t size) {
    const Raster line = RenderLine(lettering, text, size);
    return PixelSize{line.width + frame, line.height + frame};
  };

  int32_t size = options.size.value_or(DefaultTextSize);
  PixelSize bitmap;
  if (picture) {
    const std::optional<FitChoice> choice = options.size
                                                ? CheckFitSize(*picture, *options.size, measure)
                                                : ChooseFitSize(*picture, LargestTextSize, measure);
    if (!choice) {
      EndWithError(
          "der TEXT passt " +
          (options.size ? "in der Groesse " + std::to_string(*options.size)
                        : "auch in der kleinsten Groesse " + std::to_string(SmallestFitSize)) +
          " nicht oben und unten in " + options.fit_picture + " (" + SizeText(*picture) + ")");
    }
    size = choice->size;
    bitmap = choice->bitmap;
  } else {
    bitmap = measure(size);
    if (options.width) {
      if (bitmap.width > *options.width) {
        EndWithError("der TEXT ist mit Rand " + std::to_string(bitmap.width) +
                     " Pixel breit und passt nicht in --width " + std::to_string(*options.width));
      }
      bitmap.width = *options.width;
    }
  }
  // A bitmap whose pixels lie beyond the tool's file positions is of no use to it.
  if (bitmap.width > INT32_MAX || bitmap.height > INT32_MAX ||
      !IsTextWithinReach(
          {static_cast<int32_t>(bitmap.width), static_cast<int32_t>(bitmap.height)})) {
    EndWithError("die Bitmap wuerde mit " + SizeText(bitmap) + " zu gross");
  }
  const Raster line = RenderLine(lettering, text, size);
  CloseLettering(lettering);
  const Raster canvas =
      CentreRaster(line, static_cast<int32_t>(bitmap.width), static_cast<int32_t>(bitmap.height));
  if (const std::optional<FileFailure> failure =
          ReplaceFile(options.output, EncodeBitmapFile(canvas))) {
    EndWithFileFailure(options.output, *failure);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramVoice({"quorvant-text", "", "Hilfe: quorvant-text --help\n"});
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
  return 0;
}
