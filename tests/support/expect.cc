/*
 * Builds the expected report bytes from fixed German texts and number items, and compares real
 * output with them. The line builders share NumberItem. The failure and stop reports both go
 * through FailureBytes, which writes the code address with its line already masked. Real output
 * therefore has to pass through MaskAddressLine before it can equal such a report, as
 * EndsWithFailureReport does.
 */
#include "support/expect.h"

#include <algorithm>

std::string NumberItem(int64_t value) {
  // to_string already supplies the minus, so only the other numbers need the leading blank: -5
  // gives "-5 ", 0 gives " 0 ".
  const std::string digits = std::to_string(value);
  return value < 0 ? digits + " " : " " + digits + " ";
}

std::string SizeLine(const std::string& label, const std::string& name, int64_t height,
                     int64_t width) {
  // The item's own trailing blank stands before the comma: a height of 20 and a width of 30 read
  // "Hoehe: 20 , Breite: 30 ".
  return label + "\"" + name + "\", Hoehe:" + NumberItem(height) + ", Breite:" + NumberItem(width) +
         "\r\n";
}

std::string PlaceLines(const std::string& band, int64_t x, int64_t y, int64_t pixels) {
  return "Positionierung " + band + " bei x:" + NumberItem(x) + ", y:" + NumberItem(y) +
         "Pixel.\r\nInsgesamt" + NumberItem(pixels) + "Pixel.\r\n";
}

std::string CopyLine(int64_t bytes) { return "Groesse:" + NumberItem(bytes) + "Bytes.\r\n"; }

std::string LayoutWarning(const std::string& name) {
  return "Warnung: \"" + name +
         "\" ist nicht im klassischen Aufbau (8 Bit, unkomprimiert, Bilddaten ab Byte 1078); das "
         "Ergebnis ist unbrauchbar. Umwandeln mit quorvant-picture.\r\n";
}

bool HeaderProvesOtherLayout(const std::string& file) {
  // The field at 0-based `offset`, or -1 when the file ends inside it.
  const auto field = [&file](size_t offset, size_t width) -> int64_t {
    // A cut-off field becomes -1, which matches no known header size and fails each "> 0" test
    // below, so it proves nothing.
    if (file.size() < offset + width) return -1;
    // Collected unsigned and widened on return, so a field of FF FF FF FF becomes 4294967295 and
    // cannot be mistaken for the -1 above.
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      value |= uint32_t{static_cast<unsigned char>(file[offset + i])} << (8 * i);
    }
    return value;
  };
  if (file.size() < 2 || file.compare(0, 2, "BM") != 0) return false;
  const int64_t information = field(14, 4);
  const std::vector<int64_t> known = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(known.begin(), known.end(), information) == known.end()) return false;
  // The 12-byte header has 16-bit sizes, which puts its bit count at 24 instead of 28. It has no
  // compression field, hence the -1.
  const int64_t bits = information == 12 ? field(24, 2) : field(28, 2);
  const int64_t compression = information == 12 ? -1 : field(30, 4);
  const int64_t offset = field(10, 4);
  // One deviating field is enough: 24 bits prove another layout even with the offset at 1078. 8
  // bits, compression 0 and offset 1078 prove none.
  return (bits > 0 && bits != 8) || compression > 0 || (offset > 0 && offset != 1078);
}

// Umlauts as code page 437 bytes: 0x84 a-umlaut, 0x94 o-umlaut, 0x81 u-umlaut, 0x9A U-umlaut.
std::string FailureTextOf(int number) {
  switch (number) {
    case 5:
      return "Unzul\x84ssiger Funktionsaufruf";
    case 6:
      // The literal is split because a hex escape takes in every hex digit that follows: the "be"
      // would become part of it. The same holds for the "ff" after \x94 below.
      return "\x9A"
             "berlauf";
    case 7:
      return "Speicherkapazit\x84t reicht nicht aus";
    case 25:
      return "Ger\x84tefehler";
    case 52:
      return "Falscher Dateiname oder Dateinummer";
    case 53:
      return "Datei nicht gefunden";
    case 55:
      return "Datei bereits ge\x94"
             "ffnet";
    case 57:
      return "Ger\x84te-E/A-Fehler";
    case 61:
      return "Diskette/Festplatte voll";
    case 63:
      return "Falsche Datensatznummer";
    case 64:
      return "Unzul\x84ssiger Dateiname";
    case 67:
      return "Zu viele Dateien";
    case 68:
      return "Ger\x84t nicht verf\x81gbar";
    case 70:
      return "Zugriff nicht gestattet";
    case 71:
      return "Diskette nicht bereit";
    case 72:
      return "Datentr\x84gerfehler";
    case 73:
      return "Erweiterte Eigenschaft nicht verf\x81gbar";
    case 75:
      return "Pfad-/Datei-Zugriffsfehler";
    case 76:
      return "Pfad nicht gefunden";
    // Any number without a case of its own gets this general text.
    default:
      return "Fehler kann nicht ausgegeben werden";
  }
}

std::string FailureBytes(const std::string& text, const std::string& subsystem) {
  return "\r\n" + text + " in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse " + subsystem +
         ":LLLL\r\n";
}

std::string FailureReport(int number, char subsystem_digit) {
  // The std::string makes the + append the digit; on the bare literal it would move a pointer. '3'
  // gives subsystem "0003".
  return FailureBytes(FailureTextOf(number), std::string("000") + subsystem_digit);
}

std::string StopBytes(const std::string& subsystem) {
  // FailureBytes starts with a line break of its own, so the report opens with two.
  return "\r\n" + FailureBytes("STOP", subsystem);
}

std::string MaskAddressLine(const std::string& out) {
  static const std::string Marker = "an Adresse ";
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string masked = out;
  // After a malformed address the search goes on one byte further, so later addresses are still
  // masked.
  for (size_t at = masked.find(Marker); at != std::string::npos; at = masked.find(Marker, at + 1)) {
    const size_t digits = at + Marker.size();
    // An address takes 9 bytes, 4 digits, a colon and 4 digits; the length is checked before the
    // colon is read.
    if (digits + 9 > masked.size() || masked[digits + 4] != ':') continue;
    bool hex = true;
    for (size_t i = 0; i < 9; ++i) hex = hex && (i == 4 || is_hex(masked[digits + i]));
    // Four characters replace four, so the length and all later positions stay the same:
    // "0003:1A2F" becomes "0003:LLLL".
    if (hex) masked.replace(digits + 5, 4, "LLLL");
  }
  return masked;
}

bool EndsWithFailureReport(const std::string& out, const std::string& full, int number) {
  const std::string masked = MaskAddressLine(out);
  // Only the subsystems 0001 to 0006 are accepted; a report with another digit does not match.
  for (char digit = '1'; digit <= '6'; ++digit) {
    const std::string report = FailureReport(number, digit);
    if (masked.size() < report.size()) continue;
    // Everything before the report: with 300 bytes of output and a report of 90, the first 210
    // must equal the start of `full`.
    const size_t cut = masked.size() - report.size();
    if (masked.compare(cut, report.size(), report) == 0 &&
        full.compare(0, cut, masked, 0, cut) == 0 && cut <= full.size()) {
      return true;
    }
  }
  return false;
}

std::string WithZerosAt(std::string bytes, const std::vector<int64_t>& positions) {
  for (int64_t position : positions) {
    // Positions must be 1 or more. For "ab" and position 5, `at` is 4 and the string grows to 5
    // bytes, the last three of them zero; a position inside the string overwrites its byte.
    const auto at = static_cast<size_t>(position - 1);
    if (bytes.size() <= at) bytes.resize(at + 1, '\0');
    bytes[at] = '\0';
  }
  return bytes;
}
