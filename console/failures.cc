/*
 * Maps a failure number to its message through a single switch. The views point at string
 * literals, so they need no heap and stay valid for the whole run, which suits EndWithFailure,
 * whose report must also work when memory has run out. The bytes are still code page 437 and have
 * to pass through the own-text encoding before they are written.
 */
#include "console/failures.h"

#include "platform/failure_numbers.h"

// Umlauts as code page 437 bytes: 0x84 a-umlaut, 0x94 o-umlaut, 0x81 u-umlaut, 0x9A U-umlaut.
std::string_view FailureText(uint8_t number) {
  switch (number) {
    case FailureIllegalFunctionCall:
      return "Unzul\x84ssiger Funktionsaufruf";
    case FailureOverflow:
      // The literal is split because a hex escape takes in every hex digit that follows: the "be"
      // would otherwise join \x9A. The "ff" after \x94 below needs the same.
      return "\x9A"
             "berlauf";
    case FailureOutOfMemory:
      return "Speicherkapazit\x84t reicht nicht aus";
    case FailureDeviceFault:
      return "Ger\x84tefehler";
    case FailureBadFileNameOrNumber:
      return "Falscher Dateiname oder Dateinummer";
    case FailureFileNotFound:
      return "Datei nicht gefunden";
    case FailureFileAlreadyOpen:
      return "Datei bereits ge\x94"
             "ffnet";
    case FailureDeviceIo:
      return "Ger\x84te-E/A-Fehler";
    case FailureDiskFull:
      return "Diskette/Festplatte voll";
    case FailureBadRecordNumber:
      return "Falsche Datensatznummer";
    case FailureBadFileName:
      return "Unzul\x84ssiger Dateiname";
    case FailureTooManyFiles:
      return "Zu viele Dateien";
    case FailureDeviceUnavailable:
      return "Ger\x84t nicht verf\x81gbar";
    case FailurePermissionDenied:
      return "Zugriff nicht gestattet";
    case FailureDiskNotReady:
      return "Diskette nicht bereit";
    case FailureMediumError:
      return "Datentr\x84gerfehler";
    case FailureFeatureUnavailable:
      return "Erweiterte Eigenschaft nicht verf\x81gbar";
    case FailurePathFileAccess:
      return "Pfad-/Datei-Zugriffsfehler";
    case FailurePathNotFound:
      return "Pfad nicht gefunden";
    // Any number without a case still gets a text, so the report never lacks one.
    default:
      return "Fehler kann nicht ausgegeben werden";
  }
}
