// The tool's failure numbers, each named once. The platform layer reports them in place of the
// operating system's error codes, and every layer above raises them by these names; their
// German texts live only in the catalogue (console/failures.cc).
#pragma once

#include <cstdint>

inline constexpr uint8_t FailureIllegalFunctionCall = 5;   // "Unzulässiger Funktionsaufruf"
inline constexpr uint8_t FailureOverflow = 6;              // "Überlauf"
inline constexpr uint8_t FailureOutOfMemory = 7;           // "Speicherkapazität reicht nicht aus"
inline constexpr uint8_t FailureDeviceFault = 25;          // "Gerätefehler"
inline constexpr uint8_t FailureBadFileNameOrNumber = 52;  // "Falscher Dateiname oder ..."
inline constexpr uint8_t FailureFileNotFound = 53;         // "Datei nicht gefunden"
inline constexpr uint8_t FailureFileAlreadyOpen = 55;      // "Datei bereits geöffnet"
inline constexpr uint8_t FailureDeviceIo = 57;             // "Geräte-E/A-Fehler"
inline constexpr uint8_t FailureDiskFull = 61;             // "Diskette/Festplatte voll"
inline constexpr uint8_t FailureBadRecordNumber = 63;      // "Falsche Datensatznummer"
inline constexpr uint8_t FailureBadFileName = 64;          // "Unzulässiger Dateiname"
inline constexpr uint8_t FailureTooManyFiles = 67;         // "Zu viele Dateien"
inline constexpr uint8_t FailureDeviceUnavailable = 68;    // "Gerät nicht verfügbar"
inline constexpr uint8_t FailurePermissionDenied = 70;     // "Zugriff nicht gestattet"
inline constexpr uint8_t FailureDiskNotReady = 71;         // "Diskette nicht bereit"
inline constexpr uint8_t FailureMediumError = 72;          // "Datenträgerfehler"
inline constexpr uint8_t FailureFeatureUnavailable = 73;   // "Erweiterte Eigenschaft ..."
inline constexpr uint8_t FailurePathFileAccess = 75;       // "Pfad-/Datei-Zugriffsfehler"
inline constexpr uint8_t FailurePathNotFound = 76;         // "Pfad nicht gefunden"
