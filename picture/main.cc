// quorvant-picture: reads a PNG, JPEG or BMP and writes it in the classic 8-bit layout that
// quorvant stamps into, with palette entry 0 reserved for the colour of the texts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "picture/classic_bmp.h"
#include "picture/picture.h"
#include "picture/prepare.h"

namespace {

constexpr int64_t LargestInputFile = int64_t{1} << 28;

constexpr std::string_view HelpText =
    "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp\n"
    "\n"
    "Liest ein Bild (PNG, JPEG oder BMP jeder gängigen Art) und schreibt es als\n"
    "unkomprimierte 8-Bit-Bitmap mit 256 Paletteneinträgen, wie quorvant sie liest.\n"
    "Palettenfarbe 0 ist die Farbe der eingestempelten Texte; kein Pixel des Bildes\n"
    "benutzt sie, außer es hat genau diese Farbe.\n"
    "\n"
    "Optionen:\n"
    "  --ink FARBE       Textfarbe: black, white, red, green, blue, yellow, grey\n"
    "                    (auch deutsch), #RRGGBB oder auto (Schwarz oder Weiß, je\n"
    "                    nachdem, was sich oben und unten im Bild besser abhebt);\n"
    "                    Vorgabe: black\n"
    "  --no-dither       beim Reduzieren auf 255 Farben nicht rastern\n"
    "  --max-width B     höchstens B Pixel breit (verkleinert, Seitenverhältnis bleibt)\n"
    "  --max-height H    höchstens H Pixel hoch\n"
    "  --help            diese Hilfe zeigen\n"
    "  --version         die Version zeigen\n"
    "\n"
    "Beendet sich mit 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n";

struct Options {
  std::string input;
  std::string output;
  std::string ink = "black";
  bool dither = true;
  bool rotate = true;
  std::string background = "white";
  int32_t max_width = LargestPlaceableWidth;
  int32_t max_height = LargestPlaceableHeight;
};

[[noreturn]] void EndWithUsageError(const std::string& text) {
  std::fprintf(stderr, "quorvant-picture: %s\n", text.c_str());
  std::fprintf(stderr,
               "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp (--help zeigt mehr)\n");
  std::exit(2);
}

[[noreturn]] void EndWithError(const std::string& text) {
  std::fprintf(stderr, "quorvant-picture: Fehler: %s\n", text.c_str());
  std::exit(1);
}

// Standard output must have taken everything before the run counts as a success.
[[noreturn]] void EndWithOutput(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "quorvant-picture: Fehler: die Standardausgabe nimmt nichts an\n");
    std::exit(1);
  }
  std::exit(0);
}

int32_t ParseSide(std::string_view option, std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > INT32_MAX) value = -1;
    if (value < 0) break;
    value = value * 10 + (c - '0');
  }
  if (text.empty() || value < 1 || value > INT32_MAX) {
    EndWithUsageError(std::string(option) + " erwartet eine ganze Zahl ab 1, nicht \"" +
                      std::string(text) + "\"");
  }
  return static_cast<int32_t>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> names;
  bool only_names = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_names || arg.empty() || arg[0] != '-' || arg == "-") {
      names.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_names = true;
      continue;
    }
    if (arg == "--help") EndWithOutput(std::string(HelpText));
    if (arg == "--version") EndWithOutput("quorvant-picture " QUORVANT_VERSION "\n");
    if (arg == "--no-dither") {
      options.dither = false;
      continue;
    }
    if (arg == "--no-rotate") {
      options.rotate = false;
      continue;
    }
    // The options with a value take it as the next argument or after "=".
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (const size_t equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      has_value = true;
    }
    if (name != "--ink" && name != "--background" && name != "--max-width" &&
        name != "--max-height") {
      EndWithUsageError("unbekannte Option \"" + std::string(arg) + "\"");
    }
    if (!has_value) {
      if (i + 1 >= argc) EndWithUsageError(std::string(name) + " braucht einen Wert");
      value = argv[++i];
    }
    if (name == "--ink") options.ink = value;
    if (name == "--background") options.background = value;
    if (name == "--max-width")
      options.max_width = std::min(ParseSide(name, value), LargestPlaceableWidth);
    if (name == "--max-height")
      options.max_height = std::min(ParseSide(name, value), LargestPlaceableHeight);
  }
  if (names.size() != 2)
    EndWithUsageError("erwartet genau zwei Dateinamen: EINGABE und AUSGABE.bmp");
  options.input = names[0];
  options.output = names[1];
  if (options.ink != "auto" && !ParseInkColour(options.ink)) {
    EndWithUsageError("unbekannte Farbe \"" + options.ink +
                      "\" (ein Name wie black oder white, #RRGGBB oder auto)");
  }
  if (!ParseInkColour(options.background)) {
    EndWithUsageError("unbekannte Hintergrundfarbe \"" + options.background +
                      "\" (ein Name wie black oder white oder #RRGGBB)");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);

  std::string error;
  const std::vector<uint8_t> bytes = ReadWholeFile(options.input, LargestInputFile, error);
  if (!error.empty()) EndWithError(error);
  DecodeRequest request;
  request.max_width = options.max_width;
  request.max_height = options.max_height;
  request.keep_orientation = !options.rotate;
  const Rgb background = *ParseInkColour(options.background);
  request.background = {background.red, background.green, background.blue};
  DecodeResult decoded = DecodePicture(bytes, request);
  if (!decoded.error.empty()) EndWithError("\"" + options.input + "\": " + decoded.error);
  const Picture& picture = decoded.picture;
  if (picture.width < SmallestPlaceableSide || picture.height < SmallestPlaceableSide) {
    std::fprintf(stderr,
                 "quorvant-picture: Warnung: ein Bild von %d × %d Pixeln nimmt keinen Text auf; "
                 "quorvant braucht mindestens %d × %d\n",
                 picture.width, picture.height, SmallestPlaceableSide, SmallestPlaceableSide);
  }

  const Rgb ink = options.ink == "auto" ? PickAutoInk(picture) : *ParseInkColour(options.ink);
  const IndexedPicture indexed = MapToPalette(picture, ink, options.dither, error);
  if (!error.empty()) EndWithError(error);
  error = WriteFileReplacing(options.output, EncodeClassicBmp(indexed));
  if (!error.empty()) EndWithError(error);

  std::string report = options.output + ": " + std::to_string(indexed.width) + " × " +
                       std::to_string(indexed.height) + " Pixel";
  if (picture.width != decoded.full_width || picture.height != decoded.full_height) {
    report += " (verkleinert von " + std::to_string(decoded.full_width) + " × " +
              std::to_string(decoded.full_height) + ")";
  }
  report += ", " + std::to_string(indexed.colours) + (indexed.colours == 1 ? " Farbe" : " Farben");
  if (indexed.reduced) report += options.dither ? " (reduziert, gerastert)" : " (reduziert)";
  report += ", Textfarbe " + FormatColour(ink) + "\n";
  EndWithOutput(report);
}
