#include "console/failures.h"

// Umlauts as code page 437 bytes: 0x84 a-umlaut, 0x94 o-umlaut, 0x81 u-umlaut, 0x9A U-umlaut.
std::string_view FailureText(uint8_t number) {
  switch (number) {
    case 5:
      return "Unzul\x84ssiger Funktionsaufruf";
    case 6:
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
    default:
      return "Fehler kann nicht ausgegeben werden";
  }
}
