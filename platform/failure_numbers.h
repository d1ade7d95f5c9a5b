// The tool's failure numbers, each named once. The platform layer reports them in place of the
// operating system's error codes, and every layer above raises them by these names; their
// German texts live only in the catalogue (console/failures.cc).
#pragma once

#include <cstdint>

inline constexpr uint8_t FailureIllegalFunctionCall = 5;
inline constexpr uint8_t FailureOverflow = 6;
inline constexpr uint8_t FailureOutOfMemory = 7;
inline constexpr uint8_t FailureDeviceFault = 25;
inline constexpr uint8_t FailureBadFileNameOrNumber = 52;
inline constexpr uint8_t FailureFileNotFound = 53;
inline constexpr uint8_t FailureFileAlreadyOpen = 55;
inline constexpr uint8_t FailureDeviceIo = 57;
inline constexpr uint8_t FailureDiskFull = 61;
inline constexpr uint8_t FailureBadRecordNumber = 63;
inline constexpr uint8_t FailureBadFileName = 64;
inline constexpr uint8_t FailureTooManyFiles = 67;
inline constexpr uint8_t FailureDeviceUnavailable = 68;
inline constexpr uint8_t FailurePermissionDenied = 70;
inline constexpr uint8_t FailureDiskNotReady = 71;
inline constexpr uint8_t FailureMediumError = 72;
inline constexpr uint8_t FailureFeatureUnavailable = 73;
inline constexpr uint8_t FailurePathFileAccess = 75;
inline constexpr uint8_t FailurePathNotFound = 76;
