/*
 * Turns the program's arguments into a ParsedCommand and holds the help and version texts.
 * ReadCommandWords splits the arguments by the rule table and hands options to ApplyOption, which
 * writes their values straight into the result's TextOptions and answers with a message, or ""
 * when the value is fine. ParseCommandLine then settles help, version and mistakes, refuses
 * options that contradict each other, and finally takes the two names. The result becomes a Render
 * command only after all these checks have passed.
 */
#include "text/options.h"

#include "companions/endings.h"
#include "companions/options.h"

#ifndef QUORVANT_VERSION
// Used when the build defines no version. VersionText appends the macro to a std::string, so a
// definition from the build has to expand to text, quotes included.
#define QUORVANT_VERSION "unknown"
#endif

namespace {

// The `false` marks --force as the one option without a value. The spellings must agree with those
// compared in ApplyOption and IsGiven: a name added here alone would end up in ApplyOption's last
// branch and be read as a margin.
const OptionRule TextOptionRules[] = {{"--font"},   {"--font-file"},   {"--size"},
                                      {"--margin"}, {"--width"},       {"--fit"},
                                      {"--match"},  {"--force", false}};

// An unknown option leaves the switch for the final return, so there is a message for every kind
// of mistake.
std::string WordTextMistake(WordMistake what, const std::string& name, const std::string&) {
  switch (what) {
    case WordMistake::MissingValue:
      return "der Option " + name + " fehlt ihr Wert";
    case WordMistake::GivenTwice:
      return "die Option " + name + " ist doppelt angegeben";
    case WordMistake::ValueForFlag:
      return "die Option " + name + " nimmt keinen Wert";
    case WordMistake::UnknownOption:
      break;
  }
  return "unbekannte Option " + name;
}

// Starts from a fresh ParsedCommand, so options already read into the caller's result are dropped
// and only the message goes back.
ParsedCommand Mistake(std::string what) {
  ParsedCommand parsed;
  parsed.kind = CommandKind::Mistake;
  parsed.mistake = std::move(what);
  return parsed;
}

// A pixel count within [1, highest], or the mistake that names the option and the range. More
// than nine digits are refused even when they are leading zeros.
std::string ReadPixelCount(const GivenOption& option, int32_t highest,
                           std::optional<int32_t>& count) {
  // The length is tested before the number is read: "0000000040" has ten characters and is
  // refused, although 40 would be in range. `count` is written only on success, which ApplyOption
  // relies on for the margin.
  const std::optional<int64_t> value =
      option.value.size() > 9 ? std::nullopt : ReadWholeNumber(option.value, 1, highest);
  if (!value) {
    return option.name + " braucht eine Pixelzahl von 1 bis " + std::to_string(highest) +
           ", nicht " + Quoted(option.value);
  }
  count = static_cast<int32_t>(*value);
  return "";
}

// Sets what `option` says in `options`; the mistake in its value, or "".
std::string ApplyOption(const GivenOption& option, TextOptions& options) {
  const std::string& name = option.name;
  if (name == "--force") {
    options.force = true;
    return "";
  }
  if (name == "--font" || name == "--font-file" || name == "--fit" || name == "--match") {
    // An empty font_file, fit_picture or match_text stands for an option that was not given, so
    // "--fit=" has to be refused here or it would pass unnoticed as no --fit at all.
    if (option.value.empty()) return "der Wert von " + name + " ist leer";
    // The last arm takes whatever the others do not name, at present --match. A further option in
    // the condition above needs its own arm, or its value would land in match_text.
    std::string& field = name == "--font"        ? options.font_pattern
                         : name == "--font-file" ? options.font_file
                         : name == "--fit"       ? options.fit_picture
                                                 : options.match_text;
    field = option.value;
    return "";
  }
  if (name == "--size") return ReadPixelCount(option, LargestTextSize, options.size);
  if (name == "--width") return ReadPixelCount(option, LargestWidth, options.width);
  // At least one pixel of margin, so that the first pixel byte is always background.
  std::optional<int32_t> margin;
  // Reached by elimination, for --margin. The field is a plain integer that starts at its default,
  // not an optional, so the value goes through a local one and a mistake leaves the default of 2
  // in place.
  std::string mistake = ReadPixelCount(option, LargestMargin, margin);
  if (margin) options.margin = *margin;
  return mistake;
}

// Asks the words as given, not TextOptions: font_pattern starts as "sans-serif", so the field
// cannot show whether --font was on the command line.
bool IsGiven(const CommandWords& words, std::string_view name) {
  for (const GivenOption& option : words.options) {
    if (option.name == name) return true;
  }
  return false;
}

}  // namespace

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  const OptionGrammar grammar{TextOptionRules, true, true, WordTextMistake};
  // The callback fills parsed.options while the words are still being read; the combinations can
  // be judged only afterwards, when all options are known.
  const CommandWords words = ReadCommandWords(args, grammar, [&](const GivenOption& option) {
    return ApplyOption(option, parsed.options);
  });
  // Help and version return before the checks on combinations and names, so "-h" alone is a
  // complete command line.
  switch (words.request) {
    case CommandRequest::Help:
      parsed.kind = CommandKind::Help;
      return parsed;
    case CommandRequest::Version:
      parsed.kind = CommandKind::Version;
      return parsed;
    case CommandRequest::Mistake:
      return Mistake(words.mistake);
    case CommandRequest::Run:
      break;
  }
  if (IsGiven(words, "--font") && IsGiven(words, "--font-file")) {
    return Mistake("--font und --font-file schließen einander aus");
  }
  if (IsGiven(words, "--fit") && IsGiven(words, "--width")) {
    return Mistake("--fit wählt die Breite selbst und schließt --width aus");
  }
  // --match together with --fit is let through, as is --size with --fit: the size is then given,
  // and the fitting only checks it.
  if (IsGiven(words, "--match") && IsGiven(words, "--size")) {
    return Mistake("--match übernimmt die Größe und schließt --size aus");
  }
  const std::vector<std::string>& names = words.names;
  // One name has its own wording for the singular; any other count is printed, so no names give
  // "gegeben sind 0 Namen".
  if (names.size() != 2) {
    return Mistake("erwartet werden genau TEXT und AUSGABE.bmp, " +
                   (names.size() == 1 ? std::string("gegeben ist nur ein Name")
                                      : "gegeben sind " + std::to_string(names.size()) + " Namen"));
  }
  // An empty argument still counts as a name and passes the count above, so emptiness needs its
  // own check.
  if (names[0].empty()) return Mistake("der TEXT ist leer");
  if (names[1].empty()) return Mistake("der Name der AUSGABE ist leer");
  parsed.options.text = names[0];
  parsed.options.output = names[1];
  parsed.kind = CommandKind::Render;
  return parsed;
}

// The defaults (32 and 2) and the upper limits (2000 and 1000) are written out here by hand; they
// repeat constants from options.h and have to be changed along with them.
std::string HelpText() {
  return "Aufruf: quorvant-text [OPTIONEN] TEXT AUSGABE.bmp\n"
         "\n"
         "Schreibt TEXT (UTF-8, eine Zeile) als Textbitmap für quorvant: ein unkomprimiertes\n"
         "8-Bit-BMP mit 256 Farben, einfarbig gerendert. Hintergrund ist der Palettenindex 255\n"
         "(weiß), Schrift der Index 0 (schwarz); das erste Pixel ist immer Hintergrund, sodass\n"
         "quorvant genau die Buchstaben einstempelt.\n"
         "\n"
         "Optionen:\n"
         "  --font MUSTER      Schrift als fontconfig-Muster, etwa \"DejaVu Sans:bold\"\n"
         "                     (Vorgabe: sans-serif)\n"
         "  --font-file DATEI  Schriftdatei statt eines Musters\n"
         "  --size PIXEL       Schriftgröße in Pixeln je Geviert, 1 bis 2000 (Vorgabe: 32)\n"
         "  --margin PIXEL     Hintergrundrand um den Text, 1 bis 1000 (Vorgabe: 2)\n"
         "  --width PIXEL      Bitmap genau so breit, Text waagerecht mittig; ein Fehler, wenn\n"
         "                     der Text mit Rand nicht hineinpasst\n"
         "  --fit BILD.bmp     Größe und Breite so wählen, dass quorvant die Bitmap in\n"
         "                     BILD.bmp oben wie unten annimmt. Die Schriftgröße ist ein\n"
         "                     Zehntel der Bildhöhe, kleiner, wenn der Text sonst an den\n"
         "                     Seiten nicht je ein Zwanzigstel der Bildbreite frei ließe\n"
         "                     oder oberer und unterer Text einander überlappten,\n"
         "                     mindestens aber 6 Pixel. Mit --size wird nur diese Größe\n"
         "                     geprüft. Für sehr breite oder hohe Bilder wird die Bitmap\n"
         "                     mit Hintergrund auf das Maß erweitert, das quorvant verlangt.\n"
         "                     BILD.bmp muss so sein, wie quorvant es stempelt\n"
         "                     (klassischer Aufbau: 8 Bit, unkomprimiert, Bilddaten\n"
         "                     ab Byte 1078; von unten nach oben, vollständig);\n"
         "                     quorvant-picture bringt ein Bild in diese Form.\n"
         "  --match TEXT.bmp   dieselbe Schriftgröße wie in TEXT.bmp, einer Textbitmap\n"
         "                     derselben Schrift und desselben Randes (etwa der oberen\n"
         "                     Zeile), damit beide Zeilen einer Karte gleich groß sind;\n"
         "                     mit --fit wird nur diese Größe geprüft\n"
         "  --force            eine vorhandene AUSGABE.bmp auch ersetzen, wenn sie weder\n"
         "                     leer noch ein 8-Bit-BMP im klassischen Aufbau ist\n"
         "  -h, --help         diese Hilfe zeigen\n"
         "  --version          die Version zeigen\n"
         "  --                 beendet die Optionen, etwa vor einem TEXT wie \"-5 °C\"\n"
         "\n"
         "AUSGABE.bmp muss auf .bmp enden und darf keine andere genannte Datei sein (auch\n"
         "nicht über einen Verweis); ein Verzeichnis, ein Gerät, eine FIFO oder eine\n"
         "schreibgeschützte Datei wird nie ersetzt. Die Bitmap hat höchstens 134217728 Pixel.\n"
         "Sie wird als temporäre Datei neben AUSGABE.bmp geschrieben und erst fertig\n"
         "umbenannt; ein Fehler oder eine Unterbrechung (Strg+C, SIGTERM) hinterlässt keine\n"
         "halbe Datei.\n"
         "Exit-Status: 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n";
}

// The std::string comes first because two string literals cannot be joined with +. Without a
// version from the build this gives "quorvant-text unknown" and a line end.
std::string VersionText() { return std::string("quorvant-text ") + QUORVANT_VERSION + "\n"; }
