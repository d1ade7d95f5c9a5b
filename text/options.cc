#include "text/options.h"

#include <set>

#ifndef QUORVANT_VERSION
#define QUORVANT_VERSION "unknown"
#endif

namespace {

ParsedCommand Mistake(std::string what) {
  ParsedCommand parsed;
  parsed.kind = CommandKind::Mistake;
  parsed.mistake = std::move(what);
  return parsed;
}

// Plain decimal digits within [lowest, highest]; no sign, no blanks, no suffix.
std::optional<int32_t> ReadCount(const std::string& digits, int32_t lowest, int32_t highest) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

bool TakesValue(const std::string& name) {
  static const std::set<std::string> with_value = {"--font",   "--font-file", "--size",
                                                   "--margin", "--width",     "--fit"};
  return with_value.count(name) != 0;
}

}  // namespace

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  TextOptions& options = parsed.options;
  std::vector<std::string> positional;
  std::set<std::string> seen;
  bool options_ended = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.kind = CommandKind::Help;
      return parsed;
    }
    if (arg == "--version") {
      parsed.kind = CommandKind::Version;
      return parsed;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (!TakesValue(name)) return Mistake("unbekannte Option " + name);
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return Mistake("der Option " + name + " fehlt ihr Wert");
    }
    if (!seen.insert(name).second) return Mistake("die Option " + name + " ist doppelt angegeben");

    if (name == "--font" || name == "--font-file" || name == "--fit") {
      if (value.empty()) return Mistake("der Wert von " + name + " ist leer");
      if (name == "--font") options.font_pattern = value;
      if (name == "--font-file") options.font_file = value;
      if (name == "--fit") options.fit_picture = value;
    } else if (name == "--size") {
      options.size = ReadCount(value, 1, LargestTextSize);
      if (!options.size) {
        return Mistake("--size braucht eine Pixelzahl von 1 bis " +
                       std::to_string(LargestTextSize) + ", nicht \"" + value + "\"");
      }
    } else if (name == "--margin") {
      // At least one pixel, so that the first pixel byte is always background.
      const std::optional<int32_t> margin = ReadCount(value, 1, LargestMargin);
      if (!margin) {
        return Mistake("--margin braucht eine Pixelzahl von 1 bis " +
                       std::to_string(LargestMargin) + ", nicht \"" + value + "\"");
      }
      options.margin = *margin;
    } else {
      options.width = ReadCount(value, 1, LargestWidth);
      if (!options.width) {
        return Mistake("--width braucht eine Pixelzahl von 1 bis " + std::to_string(LargestWidth) +
                       ", nicht \"" + value + "\"");
      }
    }
  }

  if (seen.count("--font") != 0 && seen.count("--font-file") != 0) {
    return Mistake("--font und --font-file schliessen einander aus");
  }
  if (seen.count("--fit") != 0 && seen.count("--width") != 0) {
    return Mistake("--fit waehlt die Breite selbst und schliesst --width aus");
  }
  if (positional.size() != 2) {
    return Mistake("erwartet werden genau TEXT und AUSGABE.bmp, gegeben " +
                   std::to_string(positional.size()) + " Namen");
  }
  if (positional[0].empty()) return Mistake("der TEXT ist leer");
  if (positional[1].empty()) return Mistake("der Name der AUSGABE ist leer");
  options.text = positional[0];
  options.output = positional[1];
  parsed.kind = CommandKind::Render;
  return parsed;
}

std::string HelpText() {
  return "Aufruf: quorvant-text [OPTIONEN] TEXT AUSGABE.bmp\n"
         "\n"
         "Schreibt TEXT (UTF-8, eine Zeile) als Textbitmap fuer quorvant: ein unkomprimiertes\n"
         "8-Bit-BMP mit 256 Farben, einfarbig gerendert. Hintergrund ist der Palettenindex 255\n"
         "(weiss), Schrift der Index 0 (schwarz); das erste Pixel ist immer Hintergrund, so dass\n"
         "quorvant genau die Buchstaben einstempelt.\n"
         "\n"
         "Optionen:\n"
         "  --font MUSTER      Schrift als fontconfig-Muster, etwa \"DejaVu Sans:bold\"\n"
         "                     (Vorgabe: sans-serif)\n"
         "  --font-file DATEI  Schriftdatei statt eines Musters\n"
         "  --size PIXEL       Schriftgroesse in Pixeln je Geviert, 1 bis 2000 (Vorgabe: 32)\n"
         "  --margin PIXEL     Hintergrundrand um den Text, 1 bis 1000 (Vorgabe: 2)\n"
         "  --width PIXEL      Bitmap genau so breit, Text waagerecht mittig; ein Fehler, wenn\n"
         "                     der Text mit Rand nicht hineinpasst\n"
         "  --fit BILD.bmp     Groesse und Breite so waehlen, dass quorvant die Bitmap in\n"
         "                     BILD.bmp oben wie unten annimmt. Die Schriftgroesse ist ein\n"
         "                     Zehntel der Bildhoehe, kleiner, wenn der Text sonst zu breit\n"
         "                     waere oder oberer und unterer Text einander ueberlappten,\n"
         "                     mindestens aber 6 Pixel. Mit --size wird nur diese Groesse\n"
         "                     geprueft. Fuer sehr breite oder hohe Bilder wird die Bitmap\n"
         "                     mit Hintergrund auf das Mass erweitert, das quorvant verlangt.\n"
         "  -h, --help         diese Hilfe zeigen\n"
         "  --version          die Version zeigen\n"
         "\n"
         "Die Bitmap wird als temporaere Datei neben AUSGABE.bmp geschrieben und erst fertig\n"
         "umbenannt; ein Fehler hinterlaesst keine halbe Datei.\n"
         "Exit-Status: 0 bei Erfolg, 1 bei einem Fehler, 2 bei falschem Aufruf.\n";
}

std::string VersionText() { return std::string("quorvant-text ") + QUORVANT_VERSION + "\n"; }
