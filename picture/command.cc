// The command of quorvant-picture: reads a PNG, JPEG, BMP, WebP, HEIF or AVIF, turns it upright
// and writes it in the classic 8-bit layout that quorvant stamps into, with palette entry 0
// reserved for the colour of the texts.
#include "picture/command.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companions/classic_bmp.h"
#include "companions/endings.h"
#include "companions/files.h"
#include "companions/options.h"
#include "companions/output.h"
#include "companions/steps.h"
#include "picture/ink.h"
#include "picture/palette.h"
#include "picture/picture.h"
#include "picture/scale.h"
#include "picture/threads.h"
#include "stamp/rules.h"

namespace {

constexpr int64_t LargestInputFile = int64_t{1} << 28;

constexpr std::string_view HelpText =
    "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp\n"
    "        quorvant-picture --check DATEI\n"
    "\n"
    "Liest ein Bild (PNG, JPEG, BMP jeder gängigen Art, WebP, HEIF oder AVIF) und\n"
    "schreibt es als unkomprimierte 8-Bit-Bitmap mit 256 Paletteneinträgen, wie\n"
    "quorvant sie liest. Palettenfarbe 0 ist die Farbe der eingestempelten Texte;\n"
    "kein Pixel des Bildes benutzt sie, außer es hat genau diese Farbe. Ein Foto\n"
    "wird aufgerichtet, wie die Kamera es vermerkt hat (EXIF-Ausrichtung).\n"
    "\n"
    "Optionen:\n"
    "  --ink FARBE       Textfarbe: black, white, red, green, blue, yellow, grey\n"
    "                    (auch deutsch), #RRGGBB oder auto (Schwarz oder Weiß, je\n"
    "                    nachdem, was sich in den Textbändern oben und unten\n"
    "                    besser abhebt; warnt, wenn keine gut lesbar ist);\n"
    "                    Vorgabe: black\n"
    "  --bands H         die Textbänder für --ink auto sind H Zeilen hoch\n"
    "                    (Vorgabe: ein Zehntel der Bildhöhe)\n"
    "  --background FARBE  Farbe unter durchsichtigen Pixeln; Vorgabe: white\n"
    "  --no-rotate       die gespeicherte Ausrichtung behalten\n"
    "  --no-dither       beim Reduzieren auf 255 Farben nicht rastern\n"
    "  --no-colour-management  ein eingebettetes Farbprofil nicht anwenden (sonst\n"
    "                    werden die Farben nach sRGB umgerechnet)\n"
    "  --threads N       mit höchstens N Threads arbeiten (Vorgabe: OMP_NUM_THREADS,\n"
    "                    sonst 1)\n"
    "  --max-width B     höchstens B Pixel breit (verkleinert, Seitenverhältnis\n"
    "                    bleibt; große Fotos schon beim Lesen, bis 2^31 Pixel)\n"
    "  --max-height H    höchstens H Pixel hoch\n"
    "  --force           eine vorhandene AUSGABE.bmp auch ersetzen, wenn sie weder leer\n"
    "                    noch ein 8-Bit-BMP im klassischen Aufbau ist\n"
    "  --check DATEI     nur prüfen, ob quorvant in DATEI stempeln kann (klassischer\n"
    "                    Aufbau: 8 Bit, unkomprimiert, Bilddaten ab Byte 1078; von\n"
    "                    unten nach oben, vollständig)\n"
    "  -h, --help        diese Hilfe zeigen\n"
    "  --version         die Version zeigen\n"
    "\n"
    "AUSGABE.bmp muss auf .bmp enden und darf nicht EINGABE sein (auch nicht über einen\n"
    "Verweis); ein Verzeichnis, ein Gerät, eine FIFO oder eine schreibgeschützte Datei\n"
    "wird nie ersetzt. Das Bild wird als temporäre Datei daneben geschrieben und erst\n"
    "fertig umbenannt; ein Fehler oder eine Unterbrechung hinterlässt keine halbe Datei.\n"
    "\n"
    "Beendet sich mit 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n";

struct Options {
  std::string input;
  std::string output;
  std::string check;  // --check FILE: only say whether the tool stamps FILE
  std::string ink = "black";
  bool dither = true;
  bool rotate = true;
  std::string background = "white";
  int32_t band_rows = 0;  // 0: as quorvant-text --fit sizes the texts
  bool force = false;
  bool manage_colour = true;
  int32_t threads = 0;  // 0: as the environment or the processors say
  int32_t max_width = LargestPlaceablePicture().width;
  int32_t max_height = LargestPlaceablePicture().height;
};

const OptionRule PictureOptionRules[] = {{"--ink"},
                                         {"--background"},
                                         {"--bands"},
                                         {"--max-width"},
                                         {"--max-height"},
                                         {"--check"},
                                         {"--threads"},
                                         {"--no-colour-management", false},
                                         {"--no-dither", false},
                                         {"--no-rotate", false},
                                         {"--force", false}};

std::string WordPictureMistake(WordMistake what, const std::string& name,
                               const std::string& argument) {
  if (what == WordMistake::MissingValue) return name + " braucht einen Wert";
  return "unbekannte Option " + Quoted(argument);
}

// A side from 1 up; larger than the tool takes is taken as the tool's largest.
std::string ReadSide(const GivenOption& option, int32_t largest, int32_t& side) {
  const std::optional<int64_t> value = ReadWholeNumber(option.value, 1, INT32_MAX);
  if (!value) return option.name + " erwartet eine ganze Zahl ab 1, nicht " + Quoted(option.value);
  side = static_cast<int32_t>(std::min<int64_t>(*value, largest));
  return "";
}

std::string ApplyOption(const GivenOption& option, Options& options) {
  if (option.name == "--ink") options.ink = option.value;
  if (option.name == "--check") options.check = option.value;
  if (option.name == "--no-dither") options.dither = false;
  if (option.name == "--no-rotate") options.rotate = false;
  if (option.name == "--background") options.background = option.value;
  if (option.name == "--force") options.force = true;
  if (option.name == "--no-colour-management") options.manage_colour = false;
  if (option.name == "--threads") return ReadSide(option, 1024, options.threads);
  if (option.name == "--max-width") {
    return ReadSide(option, LargestPlaceablePicture().width, options.max_width);
  }
  if (option.name == "--bands") return ReadSide(option, INT32_MAX, options.band_rows);
  if (option.name == "--max-height") {
    return ReadSide(option, LargestPlaceablePicture().height, options.max_height);
  }
  return "";
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  // A later option overrides an earlier one.
  const OptionGrammar grammar{PictureOptionRules, true, false, WordPictureMistake};
  const CommandWords words =
      ReadCommandWords(std::vector<std::string>(argv + 1, argv + argc), grammar,
                       [&](const GivenOption& option) { return ApplyOption(option, options); });
  if (words.request == CommandRequest::Help) EndWithOutput(std::string(HelpText));
  if (words.request == CommandRequest::Version) {
    EndWithOutput("quorvant-picture " QUORVANT_VERSION "\n");
  }
  if (words.request == CommandRequest::Mistake) EndWithUsageError(words.mistake);
  if (!options.check.empty()) {
    if (!words.names.empty())
      EndWithUsageError("--check prüft eine Datei und nimmt keine Namen dazu");
    return options;
  }
  if (words.names.size() != 2) {
    EndWithUsageError("erwartet genau zwei Dateinamen: EINGABE und AUSGABE.bmp");
  }
  options.input = words.names[0];
  options.output = words.names[1];
  if (options.ink != "auto" && !ParseInkColour(options.ink)) {
    EndWithUsageError("unbekannte Farbe " + Quoted(options.ink) +
                      " (ein Name wie black oder white, #RRGGBB oder auto)");
  }
  if (!ParseInkColour(options.background)) {
    EndWithUsageError("unbekannte Hintergrundfarbe " + Quoted(options.background) +
                      " (ein Name wie black oder white oder #RRGGBB)");
  }
  return options;
}

// --check: exit 0 when the tool stamps the file as it is, a reason otherwise.
[[noreturn]] void CheckForTheTool(const std::string& path) {
  std::string start;
  int64_t length = 0;
  if (const std::optional<FileFailure> failure =
          ReadFileStart(path, ClassicHeaderBytes, start, length)) {
    EndWithError(DescribeFileFailure(path, *failure));
  }
  if (const std::string reason = CheckClassicLayout(start, length); !reason.empty()) {
    EndWithError(Quoted(path) + " " + reason + "; quorvant stempelt nur Bitmaps im " +
                 std::string(ClassicLayoutWords) + ", von unten nach oben gespeichert");
  }
  const BitmapSize size = ReadHeaderSize(start);
  EndWithOutput(Named(path) + ": " + std::to_string(size.width) + " × " +
                std::to_string(size.height) + " Pixel, quorvant kann hineinstempeln\n");
}

// The output rule, with a word on swapped names when the output does not look like one.
void CheckOutput(const Options& options) {
  OutputRequest request{options.output, {{"die EINGABE", options.input}}, options.force, ""};
  if (NamesBmp(options.input) || Exists(options.output)) {
    request.swap_hint =
        "sind EINGABE und AUSGABE vertauscht? Aufruf: quorvant-picture EINGABE "
        "AUSGABE.bmp";
  }
  if (const std::string refusal = RefuseOutput(request); !refusal.empty()) EndWithError(refusal);
}

std::string DescribeResult(const Options& options, const DecodeResult& decoded,
                           const IndexedPicture& indexed, Rgb ink) {
  const ClassicBitmap& bitmap = indexed.bitmap;
  std::string report = Named(options.output) + ": " + std::to_string(bitmap.width) + " × " +
                       std::to_string(bitmap.height) + " Pixel";
  if (bitmap.width != decoded.full_width || bitmap.height != decoded.full_height) {
    report += " (verkleinert von " + std::to_string(decoded.full_width) + " × " +
              std::to_string(decoded.full_height) + ")";
  }
  report += ", " + std::to_string(indexed.colours) + (indexed.colours == 1 ? " Farbe" : " Farben");
  if (indexed.reduced) report += options.dither ? " (reduziert, gerastert)" : " (reduziert)";
  return report + ", Textfarbe " + FormatColour(ink) + "\n";
}

}  // namespace

void RunPicture(int argc, char** argv) {
  StartProgram({"quorvant-picture",
                "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp (--help zeigt mehr)\n"});
  const Options options = ParseOptions(argc, argv);
  if (!options.check.empty()) CheckForTheTool(options.check);

  std::string bytes;
  if (const std::optional<FileFailure> failure =
          ReadWholeFile(options.input, LargestInputFile, bytes)) {
    EndWithError(DescribeFileFailure(options.input, *failure));
  }
  DecodeRequest request;
  request.max_width = options.max_width;
  request.max_height = options.max_height;
  request.keep_orientation = !options.rotate;
  request.manage_colour = options.manage_colour;
  SetWorkThreads(static_cast<unsigned>(options.threads));
  const Rgb background = *ParseInkColour(options.background);
  request.background = {background.red, background.green, background.blue};
  const DecodeResult decoded =
      DecodePicture({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, request);
  if (!decoded.error.empty()) EndWithError(Quoted(options.input) + ": " + decoded.error);
  std::string().swap(bytes);  // the file is decoded; its memory goes to the colour reduction
  CheckOutput(options);
  for (const std::string& warning : decoded.warnings) {
    WriteWarning(Quoted(options.input) + ": " + warning);
  }
  CompanionStep("decoded");
  const Picture& picture = decoded.picture;
  if (!TakesAnyText(BitmapSize{picture.width, picture.height})) {
    const std::string side = std::to_string(SmallestPlaceableSide());
    WriteWarning(
        "ein Bild von " + std::to_string(picture.width) + " × " + std::to_string(picture.height) +
        " Pixeln nimmt keinen Text auf; quorvant braucht mindestens " + side + " × " + side);
  }

  Rgb ink{};
  if (options.ink == "auto") {
    // A colour of the user's own is taken as chosen; the automatic one says when it falls short.
    const InkReading reading = PickAutoInk(picture, options.band_rows);
    ink = reading.ink;
    if (const std::string weak = DescribeWeakBand(picture, reading, options.band_rows);
        !weak.empty()) {
      WriteWarning(weak);
    }
  } else {
    ink = *ParseInkColour(options.ink);
  }
  std::string error;
  const IndexedPicture indexed = MapToPalette(picture, ink, options.dither, error);
  if (!error.empty()) EndWithError(error);
  CompanionStep("converted");
  if (const std::optional<FileFailure> failure =
          ReplaceFile(options.output, EncodeClassicBitmap(indexed.bitmap))) {
    EndWithError(DescribeFileFailure(options.output, *failure));
  }
  EndWithReport(DescribeResult(options, decoded, indexed, ink), options.output);
}
