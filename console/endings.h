// Every way a run ends: fatal failure, stop, user break and the normal end. Each writes its
// report, then runs the one closing down: open files closed, the key prompt where both streams
// are the terminal, and the exit status.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/signals.h"

// Exit statuses, so that a calling script can tell the endings apart.
inline constexpr int ExitNormal = 0;
inline constexpr int ExitStop = 1;
inline constexpr int ExitBreak = 130;

// The file layer closes its channels through this; the console knows nothing of files.
using ChannelCloser = void (*)();
void InstallChannelCloser(ChannelCloser closer);

// The fatal failure report for `number`, located at `where`; exit status `number`.
[[noreturn]] void EndWithFailure(uint8_t number,
                                 std::source_location where = std::source_location::current());

// The stop report after a "STOP!" line; exit status 1.
[[noreturn]] void EndWithStop(std::source_location where = std::source_location::current());

// "*Unterbrochen*" where the output stands; exit status 130.
[[noreturn]] void EndWithBreak();

// The normal end: nothing written, nothing awaited; exit status 0.
[[noreturn]] void EndNormally();

// A step boundary: ends the run with the break report when a break was asked for.
inline void CheckUserBreak() {
  if (IsBreakRequested()) EndWithBreak();
}

// The subsystem number of a source file, from its folder: 1 driver ... 6 platform, 0 unknown.
uint16_t SubsystemOf(std::string_view file_name);

// " in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse SSSS:LLLL"
std::string FormatLocation(std::source_location where);
