// The usage text, which the tool shows instead of a run when asked for it.
#include <string_view>

#include "console/encoding.h"
#include "console/report.h"
#include "driver/command_line.h"

bool IsUsageRequest(int argc, char** argv) {
  // argc counts the program name too, so 2 means exactly one argument; an option next to file
  // names is taken as a name.
  if (argc != 2) return false;
  const std::string_view arg = argv[1];
  return arg == "--help" || arg == "-h" || arg == "--version";
}

// Works without StartTool, since main returns right after it: no signal handling, memory reserve
// or file closing is set up. The text literal is broken around \x81 because the b after it is a
// hexadecimal digit and would be read into the escape.
void ShowUsage() {
  // Code page 437, as every own text of the tool.
  static constexpr std::string_view Usage =
      "Quorvant - Texte in BMP einfuegen. Version 1.00 vom 26.09.2004\r\n"
      "\r\n"
      "Aufruf: quorvant BILD.BMP OBEN.BMP UNTEN.BMP\r\n"
      "\r\n"
      "Kopiert BILD.BMP nach quorvant.bmp im aktuellen Verzeichnis und stempelt\r\n"
      "OBEN.BMP mittig eine Zeile unter den oberen Rand, UNTEN.BMP mittig eine Zeile\r\n"
      "\x81"
      "ber den unteren Rand. Alle drei sind unkomprimierte BMP-Dateien mit 8 Bit je\r\n"
      "Pixel. Ein Pixel eines Textes ist Schrift, wenn es vom ersten Pixel dieses\r\n"
      "Textes abweicht, und kommt als Palettenfarbe 0 ins Bild. BILD.BMP selbst\r\n"
      "bleibt, wie es ist; ein altes quorvant.bmp wird ersetzt. Namen trennt nur das\r\n"
      "Leerzeichen.\r\n"
      "\r\n"
      "Exit-Status: 0 nach einem normalen Ende, 1 nach STOP!, 2 nach einem Lauf\r\n"
      "\x81"
      "ber ein Bild oder einen Text, das nicht im klassischen Aufbau ist (8 Bit,\r\n"
      "unkomprimiert, Bilddaten ab Byte 1078): Das Ergebnis ist dann unbrauchbar,\r\n"
      "eine Warnung je Datei steht auf der Standardfehlerausgabe. Sonst die\r\n"
      "Fehlernummer des Berichts, 130 nach einer Unterbrechung.\r\n"
      "\r\n"
      "Ein Foto (PNG, JPEG, BMP) bringt quorvant-picture in die Form von BILD.BMP,\r\n"
      "eine Zeile Text macht quorvant-text zur Textbitmap, mit --fit passend zum Bild.\r\n";
  // Must come before the encoding step, as it decides whether own texts go out as code page 437 or
  // UTF-8.
  StartConsole();
  // Written past the fit rule because the text brings its own line ends; the last one leaves the
  // report's line ended.
  WriteReportBytes(EncodeOwnText(Usage));
}
