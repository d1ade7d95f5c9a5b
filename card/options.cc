/*
 * Turns the words of the command line into a CardCommand that asks for help, for the version or
 * for a run, or carries a German sentence saying what is wrong. The words are split against a
 * table of options, and a callback writes the values into the command's options while the
 * splitting goes on. Rules that concern several options together are checked once all words are
 * in, since options may come in any order. Nothing here opens a file or ends the program; main
 * acts on what is returned.
 */
#include "card/options.h"

#include <set>

#include "companions/options.h"

#ifndef QUORVANT_VERSION
// Must expand to a string, because CardVersionText appends it to one; a build that defines its own
// value keeps it.
#define QUORVANT_VERSION "unknown"
#endif

namespace {

// Sets the sentence but not the kind, so it relies on a fresh CardCommand already counting as a
// mistake. ParseCardCommand sets the kind itself for help, version and run.
CardCommand Mistake(std::string what) {
  CardCommand command;
  command.mistake = std::move(what);
  return command;
}

// Both bounds are 32-bit, so a value accepted between them survives the narrowing cast unchanged.
// Nothing is returned for text that is refused, and the caller words the message.
std::optional<int32_t> ReadWhole(const std::string& digits, int32_t lowest, int32_t highest) {
  const std::optional<int64_t> value = ReadWholeNumber(digits, lowest, highest);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// Short and long spellings are separate entries here; ParseCardCommand folds them into the long
// name afterwards. The false marks --force as taking no value. A new option needs an entry here
// and a branch in TakeOption as well: without the branch its value would pass through the last
// else there and be dropped silently.
constexpr OptionRule CardRules[] = {
    {"--top"},  {"--bottom"},    {"--list"},       {"-o"},        {"--output"},       {"--format"},
    {"-j"},     {"--jobs"},      {"--shard"},      {"--memory"},  {"--timeout"},      {"--ink"},
    {"--font"}, {"--max-width"}, {"--max-height"}, {"--outline"}, {"--force", false},
};

std::string WordCardMistake(WordMistake what, const std::string& name, const std::string&) {
  switch (what) {
    case WordMistake::UnknownOption:
      return "unbekannte Option " + name;
    case WordMistake::MissingValue:
      return "der Option " + name + " fehlt ihr Wert";
    case WordMistake::ValueForFlag:
      return "die Option " + name + " nimmt keinen Wert";
    // Leaves the switch for the return below it, which also gives the function a result on the
    // path after the switch.
    case WordMistake::GivenTwice:
      break;
  }
  return "die Option " + name + " ist doppelt angegeben";
}

// Takes one option's value into `options`; returns what is wrong with it, or "".
std::string TakeOption(const std::string& option, const std::string& value, CardOptions& options) {
  // An empty text is accepted for --top and --bottom: the optional then holds "", which differs
  // from not being given and satisfies the later check for texts.
  if (option == "--top") {
    options.top = value;
  } else if (option == "--bottom") {
    options.bottom = value;
  } else if (option == "--force") {
    options.force = true;
  } else if (option == "--jobs") {
    // Zero is refused, which keeps it free in main: there only a count above 0 replaces the number
    // of processors.
    const std::optional<int32_t> jobs = ReadWhole(value, 1, LargestJobCount);
    if (!jobs) {
      return "-j braucht eine Zahl von 1 bis " + std::to_string(LargestJobCount) + ", nicht \"" +
             value + "\"";
    }
    options.jobs = *jobs;
  } else if (option == "--shard") {
    const std::optional<Shard> shard = ReadShard(value);
    if (!shard) return "--shard braucht K/N mit 1 <= K <= N, nicht \"" + value + "\"";
    options.shard = *shard;
  } else if (option == "--memory") {
    // The value stays in MiB; main shifts it left by 20 bits in 64-bit arithmetic, so 512 becomes
    // 536870912 bytes and the upper bound still fits.
    options.memory_mib = ReadWhole(value, 1, 100000000);
    if (!options.memory_mib) return "--memory braucht MiB ab 1, nicht \"" + value + "\"";
  } else if (option == "--timeout") {
    // Unlike the other numbers, this one may be 0, which means that a job has no time limit.
    const std::optional<int32_t> seconds = ReadWhole(value, 0, 1000000000);
    if (!seconds) return "--timeout braucht Sekunden ab 0, nicht \"" + value + "\"";
    options.timeout_seconds = *seconds;
  } else if (option == "--format") {
    if (value == "bmp") {
      options.format = ResultFormat::Bmp;
    } else if (value == "png") {
      options.format = ResultFormat::Png;
    } else if (value == "jpg" || value == "jpeg") {
      options.format = ResultFormat::Jpeg;
    } else {
      return "--format kennt bmp, png und jpg, nicht \"" + value + "\"";
    }
  } else if (option == "--max-width" || option == "--max-height") {
    // Both options share the check, and the conditional below then picks the field to assign, so
    // the message must name the option from the variable.
    const std::optional<int32_t> side = ReadWhole(value, 1, 1000000000);
    if (!side) return option + " braucht eine Pixelzahl ab 1, nicht \"" + value + "\"";
    (option == "--max-width" ? options.max_width : options.max_height) = side;
  } else {
    // For the options that end up here an empty value is a mistake, because an empty string
    // elsewhere means "not given": ParseCardCommand tests the list, folder and outline that way,
    // and main the font.
    if (value.empty()) return "der Wert von " + option + " ist leer";
    if (option == "--list") options.list_file = value;
    if (option == "--output") options.output_folder = value;
    if (option == "--ink") options.ink = value;
    if (option == "--font") options.font = value;
    if (option == "--outline") options.outline = value;
  }
  return "";
}

}  // namespace

// Reads K/N, split at the first slash: "2/5" gives index 2 of 5, while "5/2" is refused because
// the index exceeds the count. The index counts from 1.
std::optional<Shard> ReadShard(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::optional<int32_t> index = ReadWhole(text.substr(0, slash), 1, 1000000);
  const std::optional<int32_t> count = ReadWhole(text.substr(slash + 1), 1, 1000000);
  if (!index || !count || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

CardCommand ParseCardCommand(const std::vector<std::string>& args) {
  CardCommand command;
  CardOptions& options = command.options;
  std::set<std::string> seen;  // by the long name, so -o and --output count as one
  const OptionGrammar grammar{CardRules, true, false, WordCardMistake};
  // Runs during the splitting, so options can be partly filled when the request turns out to be
  // help, version or a mistake; main uses them only for a run.
  const CommandWords words = ReadCommandWords(args, grammar, [&](const GivenOption& given) {
    const std::string option = given.name == "-o"   ? "--output"
                               : given.name == "-j" ? "--jobs"
                                                    : given.name;
    // The name is recorded before its value is looked at, so "-o a --output b" fails at the second
    // one rather than letting the later folder win.
    if (!seen.insert(option).second) return "die Option " + option + " ist doppelt angegeben";
    return TakeOption(option, given.value, options);
  });
  // Help and version return before the checks for completeness, so --help alone is not answered
  // with a complaint about the output folder.
  switch (words.request) {
    case CommandRequest::Help:
      command.kind = CardCommandKind::Help;
      return command;
    case CommandRequest::Version:
      command.kind = CardCommandKind::Version;
      return command;
    case CommandRequest::Mistake:
      return Mistake(words.mistake);
    case CommandRequest::Run:
      break;
  }
  options.pictures = words.names;

  if (options.output_folder.empty()) return Mistake("der Ausgabeordner fehlt (-o ORDNER)");
  if (!options.list_file.empty()) {
    // Tests presence, not content: even an empty --top conflicts with a list.
    if (options.top || options.bottom) {
      return Mistake("--list bringt die Texte selbst und schließt --top und --bottom aus");
    }
    if (!options.pictures.empty()) {
      return Mistake("mit --list stehen die Bilder in der Liste, nicht auf der Befehlszeile (\"" +
                     options.pictures.front() + "\")");
    }
  } else {
    // One of the two texts is enough; main puts an empty text in place of the other.
    if (!options.top && !options.bottom) return Mistake("es fehlen --top und --bottom oder --list");
    if (options.pictures.empty()) return Mistake("es fehlt wenigstens ein BILD");
  }
  // With --list there are no pictures at this point, so the loop covers only names from the
  // command line.
  for (const std::string& picture : options.pictures) {
    if (picture.empty()) return Mistake("ein leerer Bildname");
  }
  // A BMP result keeps the tool's palette, which has no room for a second colour.
  if (!options.outline.empty() && options.format == ResultFormat::Bmp) {
    // Can be judged only here, as --outline may stand before the --format that permits it.
    return Mistake("--outline gibt es nur mit --format png und jpg");
  }
  // Set last, so a run is reported only after the checks above have passed.
  command.kind = CardCommandKind::Run;
  return command;
}

// The limits and defaults in this text are typed by hand; a change to an option's default, range
// or accepted values has to be repeated here.
std::string CardHelpText() {
  return "Aufruf: quorvant-card [OPTIONEN] --top TEXT --bottom TEXT -o ORDNER BILD...\n"
         "       quorvant-card [OPTIONEN] --list LISTE.tsv -o ORDNER\n"
         "\n"
         "Beschriftet viele Bilder in einem Gang: jedes Bild (PNG, JPEG, BMP, WebP, HEIF, AVIF)\n"
         "wird wie mit quorvant-picture vorbereitet, beide Texte werden mit quorvant-text\n"
         "--fit in einer Größe dafür gesetzt (der größten, in der beide passen), und\n"
         "quorvant stempelt sie ein, jedes Bild in einem eigenen Arbeitsordner.\n"
         "Für png und jpg malt quorvant-picture --paint die Schrift, die quorvant gestempelt\n"
         "hat, auf das Foto in voller Farbe; bmp bleibt die 8-Bit-Ausgabe von quorvant.\n"
         "Das Ergebnis kommt unter dem Namen des Bildes in den ORDNER (a.jpg wird a.bmp).\n"
         "\n"
         "Optionen:\n"
         "  --top TEXT          oberer Text für jedes Bild\n"
         "  --bottom TEXT       unterer Text für jedes Bild\n"
         "  --list LISTE.tsv    je Zeile Bild, oberer und unterer Text, durch Tabulatoren\n"
         "                      getrennt (UTF-8; eine Kopfzeile \"Bild...\" ist erlaubt; Namen\n"
         "                      gelten vom Ordner der Liste aus; ein Feld darf leer sein)\n"
         "  -o, --output ORDNER Ausgabeordner, wird angelegt, wenn er fehlt\n"
         "  --format FORMAT     bmp (die Ausgabe von quorvant, 256 Farben, Vorgabe), png\n"
         "                      (verlustfrei) oder jpg (hohe Qualität, mit den EXIF-Daten\n"
         "                      des Fotos), beide in voller Farbe\n"
         "  --force             vorhandene Ergebnisse ersetzen (sonst bleiben sie)\n"
         "  -j, --jobs N        N Bilder zugleich (Vorgabe: so viele wie Prozessoren)\n"
         "  --shard K/N         nur jedes N-te Bild, beginnend mit dem K-ten, etwa um einen\n"
         "                      Stapel auf mehrere Rechner zu verteilen\n"
         "  --memory MIB        so viel Speicher dürfen alle Bilder in Arbeit zusammen\n"
         "                      brauchen; ein Bild wartet, bis es Platz hat, und bekommt\n"
         "                      höchstens seinen Teil davon (Vorgabe: die Hälfte des freien\n"
         "                      Speichers)\n"
         "  --timeout SEKUNDEN  ein Bild, das länger braucht, wird abgebrochen und als\n"
         "                      fehlgeschlagen gemeldet (Vorgabe: 300; 0: keine Frist)\n"
         "  --ink FARBE         Textfarbe, wie bei quorvant-picture (Vorgabe: auto, Schwarz\n"
         "                      oder Weiß, was sich besser abhebt; bei png und jpg für jede\n"
         "                      Zeile für sich)\n"
         "  --outline FARBE[:BREITE]\n"
         "                      ein Umriss in FARBE um die Schrift, BREITE Pixel breit, wie\n"
         "                      bei quorvant-picture --paint; nur mit png und jpg\n"
         "  --font MUSTER       Schrift, wie bei quorvant-text\n"
         "  --max-width B       Bilder höchstens B Pixel breit\n"
         "  --max-height H      Bilder höchstens H Pixel hoch\n"
         "  -h, --help          diese Hilfe zeigen\n"
         "  --version           die Version zeigen\n"
         "\n"
         "Auf einem Terminal zeigt ein Balken den Fortschritt, sonst steht eine Zeile je Bild da;\n"
         "am Ende eine Zusammenfassung mit den Fehlschlägen und den Warnungen von\n"
         "quorvant-picture. Ctrl+C beendet den Stapel sauber: fertige Ergebnisse\n"
         "bleiben, kein halbes und kein Arbeitsordner.\n"
         "Exit-Status: 0, wenn kein Bild fehlschlug (auch wenn Ergebnisse schon da waren),\n"
         "1 sonst, 2 bei falschem Aufruf, 130 nach Ctrl+C.\n";
}

std::string CardVersionText() { return std::string("quorvant-card ") + QUORVANT_VERSION + "\n"; }
