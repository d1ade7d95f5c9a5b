// The command of quorvant-picture: reads a PNG, JPEG, BMP, WebP, HEIF or AVIF, turns it upright
// and writes it in the classic 8-bit layout that quorvant stamps into, with palette entry 0
// reserved for the colour of the texts; or as it is, in true colour (PPM); or paints the texts
// the tool stamped into such a picture onto the photo (--paint).
#include "picture/command.h"

#include <algorithm>
#include <array>
#include <cstring>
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
#include "picture/encode.h"
#include "picture/exif.h"
#include "picture/ink.h"
#include "picture/paint.h"
#include "picture/palette.h"
#include "picture/picture.h"
#include "picture/retouch.h"
#include "picture/scale.h"
#include "picture/threads.h"
#include "stamp/rules.h"

namespace {

constexpr int64_t LargestInputFile = int64_t{1} << 28;

constexpr std::string_view HelpText =
    "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp\n"
    "        quorvant-picture [Optionen] EINGABE AUSGABE.ppm\n"
    "        quorvant-picture --stand-in [Optionen] EINGABE AUSGABE.bmp\n"
    "        quorvant-picture --paint MASKE.bmp [Optionen] FOTO AUSGABE.png|.jpg\n"
    "        quorvant-picture --check DATEI\n"
    "\n"
    "Liest ein Bild (PNG, JPEG, BMP jeder gängigen Art, WebP, HEIF oder AVIF) und\n"
    "schreibt es als unkomprimierte 8-Bit-Bitmap mit 256 Paletteneinträgen, wie\n"
    "quorvant sie liest. Palettenfarbe 0 ist die Farbe der eingestempelten Texte;\n"
    "kein Pixel des Bildes benutzt sie, außer es hat genau diese Farbe. Ein Foto\n"
    "wird aufgerichtet, wie die Kamera es vermerkt hat (EXIF-Ausrichtung).\n"
    "\n"
    "Mit AUSGABE.ppm entsteht dasselbe Bild (aufgerichtet, verkleinert, nach sRGB\n"
    "umgerechnet) in voller Farbe als PPM (P6), ohne Palette und ohne Textfarbe;\n"
    "--ink, --bands und --no-dither gelten dann nicht.\n"
    "\n"
    "Mit --stand-in entsteht nur ein Platzhalter: eine Bitmap in der Größe, die das\n"
    "Bild bekäme, jedes Pixel in einer Farbe (Index 1); von einem JPEG oder PNG wird\n"
    "dafür nur der Kopf gelesen. quorvant stempelt die Texte hinein, wenn nur ihre\n"
    "Schrift gebraucht wird, etwa für --paint.\n"
    "\n"
    "Mit --paint MASKE.bmp wird die Schrift, die quorvant in ein solches Bild\n"
    "gestempelt hat (jedes Pixel mit Palettenindex 0 in MASKE.bmp, die so groß sein\n"
    "muss wie das vorbereitete FOTO), in voller Farbe auf FOTO gemalt (aufgerichtet,\n"
    "verkleinert und nach sRGB umgerechnet wie sonst) und als PNG (8 Bit RGB) oder\n"
    "JPEG geschrieben; jedes andere Pixel bleibt, wie es im FOTO ist. Ein JPEG-FOTO,\n"
    "das bleibt, wie es gespeichert ist (aufrecht, nicht verkleinert, ohne\n"
    "Farbprofil), behält dabei seine Kompression: nur die Blöcke, die Schrift oder\n"
    "Umriss berühren, werden mit seinen eigenen Tabellen neu berechnet, alle\n"
    "anderen bleiben Bit für Bit. Das gilt, wo das FOTO abseits der Schrift so\n"
    "mindestens 40 dB behält (viel Schrift auf einem kleinen oder grob komprimierten\n"
    "Foto behält weniger), und für farbige Schrift nur, wo es die Farbe in voller\n"
    "Auflösung hat. Sonst entsteht ein JPEG der Qualität 95 mit voller\n"
    "Farbauflösung.\n"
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
    "\n"
    "Optionen für --paint (außerdem --no-rotate, --no-colour-management,\n"
    "--background, --max-width, --max-height, --threads und --force; --bands und\n"
    "--no-dither gelten dort nicht):\n"
    "  --line X,Y,B,H    eine Textzeile: ihr Rechteck in Pixeln, X,Y die linke obere\n"
    "                    Ecke; mehrmals in der Reihenfolge des Stempelns (die obere\n"
    "                    Zeile zuerst). Wo Rechtecke sich überschneiden, gilt das\n"
    "                    spätere; Schrift außerhalb aller hat die Farbe der ersten.\n"
    "                    Ohne --line ist das ganze Bild eine Zeile\n"
    "  --ink FARBE|auto  Schriftfarbe; Vorgabe auto: je Zeile Schwarz oder Weiß,\n"
    "                    was sich vom Foto unter der Zeile und rundum (ein Viertel\n"
    "                    ihrer Höhe, mindestens 2 Pixel) besser abhebt. Warnt je\n"
    "                    Zeile mit Schrift, die unter 3:1 bleibt, außer mit\n"
    "                    --outline\n"
    "  --outline FARBE[:BREITE]  ein Umriss von BREITE Pixeln (1 bis 100, Vorgabe 2)\n"
    "                    rund um die Schrift, unter ihr gemalt\n"
    "  --exif-from DATEI die EXIF-Daten dieses Fotos (JPEG, PNG oder WebP)\n"
    "                    übernehmen: Ausrichtung 1 (mit --no-rotate unverändert),\n"
    "                    Farbraum sRGB, wenn sein Farbprofil umgerechnet wurde, die\n"
    "                    neuen Pixelmaße, ohne Vorschaubild\n"
    "\n"
    "  --check DATEI     nur prüfen, ob quorvant in DATEI stempeln kann (klassischer\n"
    "                    Aufbau: 8 Bit, unkomprimiert, Bilddaten ab Byte 1078; von\n"
    "                    unten nach oben, vollständig)\n"
    "  -h, --help        diese Hilfe zeigen\n"
    "  --version         die Version zeigen\n"
    "\n"
    "AUSGABE.bmp muss auf .bmp enden und darf nicht EINGABE sein (auch nicht über einen\n"
    "Verweis); ein Verzeichnis, ein Gerät, eine FIFO oder eine schreibgeschützte Datei\n"
    "wird nie ersetzt. Ebenso für AUSGABE.ppm, die ohne --force nur eine leere Datei\n"
    "oder ein PPM ersetzt, und für AUSGABE.png, .jpg oder .jpeg, die weder FOTO noch\n"
    "MASKE noch die Datei von --exif-from sein darf und ohne --force nur eine leere\n"
    "Datei ersetzt. Das Bild wird als temporäre Datei daneben geschrieben und erst\n"
    "fertig umbenannt; ein Fehler oder eine Unterbrechung hinterlässt keine halbe Datei.\n"
    "\n"
    "Beendet sich mit 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n";

// The outline's width when --outline names only a colour, and the widest it may be.
constexpr int32_t DefaultOutlineWidth = 2;
constexpr int32_t WidestOutline = 100;

struct Options {
  std::string input;
  std::string output;
  std::string check;      // --check FILE: only say whether the tool stamps FILE
  std::string paint;      // --paint MASK: paint the mask's ink onto the input
  std::string exif_from;  // --exif-from FILE: the photo whose EXIF the painted picture takes
  bool stand_in = false;  // --stand-in: a bitmap of the prepared size in one colour, no pixel read
  std::vector<PixelBox> lines;
  int32_t outline_width = 0;  // 0: no --outline
  Rgb outline;
  std::vector<std::string> given;  // the names of the options on the command line
  std::string ink;                 // "": the mode's default (black, or auto for --paint)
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
                                         {"--paint"},
                                         {"--line"},
                                         {"--outline"},
                                         {"--exif-from"},
                                         {"--stand-in", false},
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

// --line X,Y,B,H: four whole numbers, the sides from 1 up.
std::string ReadLine(const std::string& value, Options& options) {
  int64_t numbers[4] = {};
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t comma = i < 3 ? value.find(',', start) : value.size();
    const std::optional<int64_t> number =
        comma == std::string::npos
            ? std::nullopt
            : ReadWholeNumber(std::string_view(value).substr(start, comma - start), i < 2 ? 0 : 1,
                              INT32_MAX);
    if (!number) {
      return "--line erwartet X,Y,B,H (vier ganze Zahlen, B und H ab 1), nicht " + Quoted(value);
    }
    numbers[i] = *number;
    start = comma + 1;
  }
  options.lines.push_back({static_cast<int32_t>(numbers[0]), static_cast<int32_t>(numbers[1]),
                           static_cast<int32_t>(numbers[2]), static_cast<int32_t>(numbers[3])});
  return "";
}

// --outline FARBE or FARBE:BREITE.
std::string ReadOutline(const std::string& value, Options& options) {
  const size_t colon = value.find(':');
  const std::optional<Rgb> colour = ParseInkColour(std::string_view(value).substr(0, colon));
  const std::optional<int64_t> width =
      colon == std::string::npos
          ? std::optional<int64_t>(DefaultOutlineWidth)
          : ReadWholeNumber(std::string_view(value).substr(colon + 1), 1, WidestOutline);
  if (!colour || !width) {
    return "--outline erwartet FARBE oder FARBE:BREITE (BREITE 1 bis " +
           std::to_string(WidestOutline) + " Pixel), nicht " + Quoted(value);
  }
  options.outline = *colour;
  options.outline_width = static_cast<int32_t>(*width);
  return "";
}

std::string ApplyOption(const GivenOption& option, Options& options) {
  options.given.push_back(option.name);
  if (option.name == "--ink") options.ink = option.value;
  if (option.name == "--paint") options.paint = option.value;
  if (option.name == "--exif-from") options.exif_from = option.value;
  if (option.name == "--line") return ReadLine(option.value, options);
  if (option.name == "--outline") return ReadOutline(option.value, options);
  if (option.name == "--check") options.check = option.value;
  if (option.name == "--stand-in") options.stand_in = true;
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

bool IsGiven(const Options& options, std::string_view name) {
  return std::find(options.given.begin(), options.given.end(), name) != options.given.end();
}

bool WritesPpm(const Options& options) {
  return options.paint.empty() && EndsWithInAnyCase(options.output, ".ppm");
}

// In paint mode: PNG, else JPEG (the output rule allows no other ending).
bool WritesPng(const Options& options) { return EndsWithInAnyCase(options.output, ".png"); }

// The options that mean nothing in the mode the command line asks for.
void CheckModeOptions(const Options& options) {
  const auto refuse = [&](std::initializer_list<std::string_view> names, const char* why) {
    for (std::string_view name : names) {
      if (IsGiven(options, name)) EndWithUsageError(std::string(name) + why);
    }
  };
  if (!options.paint.empty()) {
    refuse({"--bands", "--no-dither", "--stand-in"}, " gilt nicht mit --paint");
  } else {
    refuse({"--line", "--outline", "--exif-from"}, " gilt nur mit --paint");
  }
  if (WritesPpm(options)) {
    refuse({"--ink", "--bands", "--no-dither", "--stand-in"},
           " gilt nicht für eine AUSGABE.ppm, sie behält die Farben des Bildes");
  }
  if (options.stand_in) {
    refuse({"--ink", "--bands", "--no-dither"},
           " gilt nicht mit --stand-in, der Platzhalter hat nur eine Farbe");
  }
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
    EndWithUsageError(options.paint.empty()
                          ? "erwartet genau zwei Dateinamen: EINGABE und AUSGABE.bmp"
                          : "--paint erwartet genau zwei Dateinamen: FOTO und AUSGABE.png");
  }
  options.input = words.names[0];
  options.output = words.names[1];
  CheckModeOptions(options);
  if (options.ink.empty()) options.ink = options.paint.empty() ? "black" : "auto";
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
  request.kind = WritesPpm(options) ? OutputKind::Ppm : OutputKind::ClassicBmp;
  if (NamesBmp(options.input) || Exists(options.output)) {
    request.swap_hint =
        "sind EINGABE und AUSGABE vertauscht? Aufruf: quorvant-picture EINGABE "
        "AUSGABE.bmp";
  }
  if (const std::string refusal = RefuseOutput(request); !refusal.empty()) EndWithError(refusal);
}

void CheckPaintOutput(const Options& options) {
  OutputRequest request{options.output,
                        {{"das FOTO", options.input}, {"die MASKE", options.paint}},
                        options.force,
                        ""};
  if (!options.exif_from.empty()) request.named.push_back({"--exif-from", options.exif_from});
  request.kind = OutputKind::Photo;
  if (Exists(options.output)) {
    request.swap_hint =
        "sind FOTO und AUSGABE vertauscht? Aufruf: quorvant-picture --paint MASKE.bmp FOTO "
        "AUSGABE.png";
  }
  if (const std::string refusal = RefuseOutput(request); !refusal.empty()) EndWithError(refusal);
}

std::string DescribeFullSize(const DecodeResult& decoded) {
  const Picture& picture = decoded.picture;
  std::string size = std::to_string(picture.width) + " × " + std::to_string(picture.height);
  size += " Pixel";
  if (picture.width != decoded.full_width || picture.height != decoded.full_height) {
    size += " (verkleinert von " + std::to_string(decoded.full_width) + " × " +
            std::to_string(decoded.full_height) + ")";
  }
  return size;
}

std::string DescribeResult(const Options& options, const DecodeResult& decoded,
                           const IndexedPicture& indexed, Rgb ink) {
  std::string report = Named(options.output) + ": " + DescribeFullSize(decoded) + ", " +
                       std::to_string(indexed.colours) +
                       (indexed.colours == 1 ? " Farbe" : " Farben");
  if (indexed.reduced) report += options.dither ? " (reduziert, gerastert)" : " (reduziert)";
  return report + ", Textfarbe " + FormatColour(ink) + "\n";
}

std::string ReadInput(const std::string& path) {
  std::string bytes;
  if (const std::optional<FileFailure> failure = ReadWholeFile(path, LargestInputFile, bytes)) {
    EndWithError(DescribeFileFailure(path, *failure));
  }
  return bytes;
}

// What the options ask of the decoded input, on top of `request`.
DecodeRequest AskOfInput(const Options& options, DecodeRequest request) {
  request.keep_orientation = !options.rotate;
  request.manage_colour = options.manage_colour;
  SetWorkThreads(static_cast<unsigned>(options.threads));
  const Rgb background = *ParseInkColour(options.background);
  request.background = {background.red, background.green, background.blue};
  return request;
}

std::span<const uint8_t> AsBytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// The input decoded from `bytes`, its file, as `request` (AskOfInput) asks.
DecodeResult DecodeBytes(const Options& options, const std::string& bytes,
                         const DecodeRequest& request) {
  DecodeResult decoded = DecodePicture(AsBytes(bytes), request);
  if (!decoded.error.empty()) EndWithError(Quoted(options.input) + ": " + decoded.error);
  return decoded;
}

DecodeResult DecodeInput(const Options& options, const DecodeRequest& request) {
  return DecodeBytes(options, ReadInput(options.input), AskOfInput(options, request));
}

void WriteOutput(const std::string& path, const std::string& bytes) {
  if (const std::optional<FileFailure> failure = ReplaceFile(path, bytes)) {
    EndWithError(DescribeFileFailure(path, *failure));
  }
}

// The line's name in a warning, in stamping order: the tool's top line first, then the bottom.
std::string NameLine(size_t index, size_t count) {
  if (count == 0) return "der Text";
  if (index == 0) return "die obere Zeile";
  if (index == 1) return "die untere Zeile";
  return "Zeile " + std::to_string(index + 1);
}

// Whether any of the mask's ink lies in `box`: a line left empty has no letters to read.
bool HoldsInk(const ClassicRows& mask, const PixelBox& box) {
  const int64_t left = std::max(0, box.x);
  const int64_t right = std::min<int64_t>(mask.width, int64_t{box.x} + box.width);
  const int64_t bottom = std::min<int64_t>(mask.height, int64_t{box.y} + box.height);
  for (int64_t y = std::max(0, box.y); y < bottom && left < right; ++y) {
    const uint8_t* row = FindClassicRow(mask, static_cast<int32_t>(y)) + left;
    if (std::memchr(row, 0, static_cast<size_t>(right - left)) != nullptr) return true;
  }
  return false;
}

// The rectangles of the lines, in stamping order; the whole photo when none is given.
std::vector<PixelBox> ListLines(const Options& options, PictureSize photo) {
  if (options.lines.empty()) return {PixelBox{0, 0, photo.width, photo.height}};
  for (const PixelBox& box : options.lines) {
    if (box.x >= photo.width || box.y >= photo.height) {
      EndWithError("--line " + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                   std::to_string(box.width) + "," + std::to_string(box.height) +
                   " liegt außerhalb des Fotos von " + std::to_string(photo.width) + " × " +
                   std::to_string(photo.height) + " Pixeln");
    }
  }
  return options.lines;
}

// The band of `bands` that holds all of `box`.
size_t FindBand(const std::vector<PhotoBand>& bands, const PixelBox& box) {
  for (size_t i = 0; i < bands.size(); ++i) {
    const PhotoBand& band = bands[i];
    if (band.left <= box.x && box.x + box.width <= band.left + band.pixels.width &&
        band.top <= box.y && box.y + box.height <= band.top + band.pixels.height) {
      return i;
    }
  }
  return 0;  // the caller hands all of each line's surroundings
}

// Each line's ink, judged on the photo in `bands`, and a warning in `warnings` for each that
// holds letters and reads poorly without an outline; `masks` holds at least each band's rows of
// the mask.
PaintRequest PlanPaint(const Options& options, PictureSize photo,
                       const std::vector<PhotoBand>& bands, const std::vector<ClassicRows>& masks,
                       std::vector<std::string>& warnings) {
  PaintRequest request;
  request.outline_width = options.outline_width;
  request.outline = options.outline;
  const std::vector<PixelBox> boxes = ListLines(options, photo);
  for (size_t i = 0; i < boxes.size(); ++i) {
    PixelBox around = SurroundLine(boxes[i], photo.width, photo.height);
    const size_t index = FindBand(bands, around);
    const PhotoBand& band = bands[index];
    around.x -= band.left;
    around.y -= band.top;
    BoxReading reading{};
    if (options.ink == "auto") {
      reading = PickInkForBox(band.pixels, around);
    } else {
      reading.ink = *ParseInkColour(options.ink);
      reading.contrast = MeasureInkOnBox(band.pixels, around, reading.ink);
    }
    if (reading.contrast < PoorContrast && options.outline_width == 0 &&
        HoldsInk(masks[index], boxes[i])) {
      warnings.push_back(
          DescribeWeakLine(NameLine(i, options.lines.size()), reading.ink, reading.contrast));
    }
    request.lines.push_back({boxes[i], reading.ink});
  }
  return request;
}

// The tool's picture held open, its header checked against the photo: its rows are read
// where the painting needs them, so that no more of it is held than the parts painted.
struct MaskFile {
  FileForParts file;
  ClassicRows layout;  // no rows held
};

[[noreturn]] void EndWithMaskNotClassic(const Options& options) {
  EndWithError("die MASKE " + Quoted(options.paint) + " ist kein 8-Bit-BMP im " +
               std::string(ClassicLayoutWords));
}

MaskFile OpenMask(const Options& options, PictureSize photo) {
  MaskFile mask;
  std::string start;
  std::optional<FileFailure> failure = OpenFileForParts(options.paint, LargestInputFile, mask.file);
  if (!failure) failure = ReadFilePart(mask.file, 0, PixelDataOffset, start);
  if (failure) EndWithError(DescribeFileFailure(options.paint, *failure));
  const std::optional<ClassicRows> layout = ViewClassicHeader(start, mask.file.length);
  if (!layout) EndWithMaskNotClassic(options);
  if (layout->width != photo.width || layout->height != photo.height) {
    EndWithError("die MASKE " + Quoted(options.paint) + " hat " + std::to_string(layout->width) +
                 " × " + std::to_string(layout->height) + " Pixel, das FOTO " +
                 Quoted(options.input) + " aber " + std::to_string(photo.width) + " × " +
                 std::to_string(photo.height));
  }
  mask.layout = *layout;
  return mask;
}

// The rows [top, bottom) of the mask, read into `bytes`, which the record points into.
ClassicRows ReadMaskRows(const Options& options, const MaskFile& mask, int32_t top, int32_t bottom,
                         std::string& bytes) {
  ClassicRows rows = mask.layout;
  const int64_t offset = PixelDataOffset + (int64_t{rows.height} - bottom) * rows.stride;
  const auto count = static_cast<size_t>((int64_t{bottom} - top) * rows.stride);
  if (const std::optional<FileFailure> failure = ReadFilePart(mask.file, offset, count, bytes)) {
    EndWithError(DescribeFileFailure(options.paint, *failure));
  }
  // Cut short since its header was read, it is no longer a picture of the classic layout.
  if (bytes.size() != count) EndWithMaskNotClassic(options);
  rows.pixels = reinterpret_cast<const uint8_t*>(bytes.data());
  rows.top = top;
  rows.bottom = bottom;
  return rows;
}

// What painting reads or changes: each line's surroundings, where its ink is judged, and each
// run of rows that hold ink, as wide as the ink in them, with the outline's reach around it.
std::vector<PixelBox> ListRegionsToPaint(const Options& options, PictureSize photo,
                                         const MaskFile& mask) {
  std::vector<PixelBox> regions;
  for (const PixelBox& box : ListLines(options, photo)) {
    regions.push_back(SurroundLine(box, photo.width, photo.height));
  }
  const int32_t reach = options.outline_width;
  const int32_t height = mask.layout.height;
  const auto width = static_cast<size_t>(mask.layout.width);
  // The rows are read a MiB at a time, into the same memory.
  const auto chunk =
      static_cast<int32_t>(std::max<int64_t>(1, (int64_t{1} << 20) / mask.layout.stride));
  std::string bytes;
  ClassicRows rows;
  int32_t first_row = -1;  // of the run of rows with ink so far; -1: none
  int32_t left = 0;
  int32_t right = 0;
  for (int32_t y = 0; y <= height; ++y) {
    if (y < height && y >= rows.bottom) {
      rows = ReadMaskRows(options, mask, y, std::min(height, y + chunk), bytes);
    }
    const uint8_t* row = y < height ? FindClassicRow(rows, y) : nullptr;
    const void* ink = row != nullptr ? std::memchr(row, 0, width) : nullptr;
    if (ink == nullptr) {
      if (first_row >= 0) {
        regions.push_back(
            {left - reach, first_row - reach, right - left + 2 * reach, y - first_row + 2 * reach});
      }
      first_row = -1;
      continue;
    }
    const auto first = static_cast<int32_t>(static_cast<const uint8_t*>(ink) - row);
    auto last = static_cast<int32_t>(width);
    while (row[last - 1] != 0) --last;
    left = first_row < 0 ? first : std::min(left, first);
    right = first_row < 0 ? last : std::max(right, last);
    if (first_row < 0) first_row = y;
  }
  return regions;
}

// The EXIF data of --exif-from, changed to fit the painted picture; empty when there is none
// or it cannot be used (said in `warnings`). A JPEG's APP1 segment bounds its size. `found` is
// what the photo itself holds, when --exif-from names the photo and it was read already.
std::string TakeExif(const Options& options, PictureSize photo, const PhotoMetadata* found,
                     std::vector<std::string>& warnings) {
  if (options.exif_from.empty()) return "";
  PhotoMetadata metadata;
  if (found != nullptr) {
    metadata = *found;
  } else {
    const std::string bytes = ReadInput(options.exif_from);
    metadata = FindPhotoMetadata({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  if (metadata.exif.empty()) return "";
  ExifChanges changes;
  changes.upright = options.rotate;
  changes.srgb = options.manage_colour && metadata.has_profile;
  changes.width = static_cast<uint32_t>(photo.width);
  changes.height = static_cast<uint32_t>(photo.height);
  const std::optional<std::string> exif = RewriteExif(metadata.exif, changes);
  if (!exif) {
    warnings.push_back("die EXIF-Daten in " + Quoted(options.exif_from) +
                       " sind beschädigt und werden nicht übernommen");
    return "";
  }
  if (!WritesPng(options) && exif->size() > LargestJpegExif) {
    warnings.push_back("die EXIF-Daten in " + Quoted(options.exif_from) + " sind mit " +
                       std::to_string(exif->size()) + " Bytes zu groß für ein JPEG (höchstens " +
                       std::to_string(LargestJpegExif) + ") und werden nicht übernommen");
    return "";
  }
  return *exif;
}

std::string DescribePainting(const Options& options, PictureSize photo, const PaintRequest& request,
                             bool with_exif) {
  std::string report = Named(options.output) + ": " + std::to_string(photo.width) + " × " +
                       std::to_string(photo.height) + " Pixel, Textfarbe ";
  for (size_t i = 0; i < request.lines.size(); ++i) {
    if (i > 0) report += ", ";
    report += FormatColour(request.lines[i].ink);
  }
  if (request.outline_width > 0) {
    report += ", Umriss " + FormatColour(request.outline) + " " +
              std::to_string(request.outline_width) + " Pixel breit";
  }
  if (with_exif) report += ", EXIF aus " + Named(options.exif_from);
  return report + "\n";
}

// A JPEG photo kept as it is stored: only the blocks the paint changes are encoded anew.
// Every check and message comes in the order the photo decoded whole gives them; the warnings
// wait for the file, so that a photo the retouch declines is painted whole without repeating
// them. Returns only when it declines.
void RetouchPhoto(const Options& options, const std::string& bytes, const DecodeRequest& request,
                  PictureSize photo, const PhotoMetadata* metadata) {
  MaskFile mask;
  PaintRequest plan;
  std::vector<std::string> warnings;
  bool with_exif = false;
  RetouchSteps steps;
  steps.find_regions = [&] {
    CheckPaintOutput(options);
    mask = OpenMask(options, photo);
    return ListRegionsToPaint(options, photo, mask);
  };
  steps.paint = [&](std::vector<PhotoBand>& bands) {
    // Each band's rows of the mask, and the outline's reach above and below them.
    std::vector<std::string> mask_bytes(bands.size());
    std::vector<ClassicRows> masks(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
      masks[i] = ReadMaskRows(
          options, mask, std::max(0, bands[i].top - options.outline_width),
          std::min(photo.height, bands[i].top + bands[i].pixels.height + options.outline_width),
          mask_bytes[i]);
    }
    plan = PlanPaint(options, photo, bands, masks, warnings);
    for (size_t i = 0; i < bands.size(); ++i) {
      PhotoBand& band = bands[i];
      PaintMaskPart(band.pixels, band.left, band.top, masks[i], plan, band.painted.data());
    }
    std::string exif = TakeExif(options, photo, metadata, warnings);
    with_exif = !exif.empty();
    return exif;
  };
  const RetouchResult retouched = RetouchJpeg(AsBytes(bytes), request, steps);
  if (!retouched.error.empty()) EndWithError(Quoted(options.input) + ": " + retouched.error);
  CloseFileForParts(mask.file);
  if (retouched.declined) return;
  for (const std::string& warning : warnings) WriteWarning(warning);
  CompanionStep("converted");
  WriteOutput(options.output, retouched.file);
  EndWithReport(DescribePainting(options, photo, plan, with_exif), options.output);
}

[[noreturn]] void PaintPhoto(const Options& options) {
  DecodeRequest base;
  base.max_width = options.max_width;
  base.max_height = options.max_height;
  const DecodeRequest request = AskOfInput(options, base);
  std::string bytes = ReadInput(options.input);
  // The card names the photo for its EXIF as well: it is not read a second time.
  const bool exif_of_photo = options.exif_from == options.input;
  PhotoMetadata metadata;
  if (exif_of_photo) metadata = FindPhotoMetadata(AsBytes(bytes));
  const PhotoMetadata* found = exif_of_photo ? &metadata : nullptr;
  if (!WritesPng(options)) {
    // Black and white letters are drawn by brightness alone; letters in colour keep theirs only
    // where the photo keeps colour at every pixel.
    const auto grey = [](Rgb colour) {
      return colour.red == colour.green && colour.green == colour.blue;
    };
    const bool coloured = (options.ink != "auto" && !grey(*ParseInkColour(options.ink))) ||
                          (options.outline_width > 0 && !grey(options.outline));
    if (const std::optional<PictureSize> size =
            FindRetouchableJpeg(AsBytes(bytes), request, coloured)) {
      RetouchPhoto(options, bytes, request, *size, found);
    }
  }
  DecodeResult decoded = DecodeBytes(options, bytes, request);
  std::string().swap(bytes);  // the painting needs the memory more
  CheckPaintOutput(options);
  for (const std::string& warning : decoded.warnings) {
    WriteWarning(Quoted(options.input) + ": " + warning);
  }
  const PictureSize photo{decoded.picture.width, decoded.picture.height};
  MaskFile mask_file = OpenMask(options, photo);
  std::string mask_bytes;
  const std::vector<ClassicRows> mask = {
      ReadMaskRows(options, mask_file, 0, photo.height, mask_bytes)};
  CloseFileForParts(mask_file.file);
  std::vector<PhotoBand> bands(1);
  bands[0].pixels = std::move(decoded.picture);
  std::vector<std::string> warnings;
  const PaintRequest paint = PlanPaint(options, photo, bands, mask, warnings);
  PaintMaskPart(bands[0].pixels, 0, 0, mask[0], paint);
  std::string error;
  const std::string exif = TakeExif(options, photo, found, warnings);
  for (const std::string& warning : warnings) WriteWarning(warning);
  const std::string out = WritesPng(options) ? EncodePng(bands[0].pixels, AsBytes(exif), error)
                                             : EncodeJpeg(bands[0].pixels, AsBytes(exif), error);
  if (!error.empty()) EndWithError(error);
  CompanionStep("converted");
  WriteOutput(options.output, out);
  EndWithReport(DescribePainting(options, photo, paint, !exif.empty()), options.output);
}

// A bitmap of the size the picture is prepared in, every pixel index 1 and palette entry 0 black:
// what the tool stamps the texts into when only their ink is wanted, at the cost of reading the
// picture's header (JPEG and PNG) instead of its pixels.
[[noreturn]] void WriteStandIn(const Options& options) {
  DecodeRequest request;
  request.max_width = options.max_width;
  request.max_height = options.max_height;
  request.size_only = true;
  const DecodeResult decoded = DecodeInput(options, request);
  CheckOutput(options);
  std::array<Rgb, 256> palette;
  palette.fill(Rgb{255, 255, 255});
  palette[0] = Rgb{0, 0, 0};
  const FilledClassicBitmap stand_in =
      EncodeFilledClassicBitmap(decoded.picture.width, decoded.picture.height, palette, 1);
  std::vector<std::string_view> pieces(static_cast<size_t>(stand_in.rows) + 1, stand_in.row);
  pieces[0] = stand_in.start;
  CompanionStep("converted");
  // A stand-in holds nothing of the photo's and is made again in an instant, and the tool
  // refuses one cut short: it need not wait for the disk.
  if (const std::optional<FileFailure> failure =
          ReplaceFileWithPieces(options.output, pieces, false)) {
    EndWithError(DescribeFileFailure(options.output, *failure));
  }
  EndWithReport(Named(options.output) + ": " + DescribeFullSize(decoded) + ", Platzhalter für " +
                    Named(options.input) + "\n",
                options.output);
}

}  // namespace

void RunPicture(int argc, char** argv) {
  StartProgram({"quorvant-picture",
                "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp (--help zeigt mehr)\n"});
  const Options options = ParseOptions(argc, argv);
  if (!options.check.empty()) CheckForTheTool(options.check);
  if (!options.paint.empty()) PaintPhoto(options);
  if (options.stand_in) WriteStandIn(options);

  DecodeRequest request;
  request.max_width = options.max_width;
  request.max_height = options.max_height;
  // The file's memory is given back once it is decoded: the colour reduction needs it.
  const DecodeResult decoded = DecodeInput(options, request);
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
  if (WritesPpm(options)) {
    CompanionStep("converted");
    WriteOutput(options.output, EncodePpm(picture));
    EndWithReport(
        Named(options.output) + ": " + DescribeFullSize(decoded) + ", Farbe unverändert\n",
        options.output);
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
  WriteOutput(options.output, EncodeClassicBitmap(indexed.bitmap));
  EndWithReport(DescribeResult(options, decoded, indexed, ink), options.output);
}
