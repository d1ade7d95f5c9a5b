// Every way a run ends: fatal failure, stop, user break and the normal end. Each writes its
// report, then runs the one closing down: open files closed, the key prompt where both streams
// are the terminal, and the exit status.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "platform/signals.h"

// Exit statuses, so that a calling script can tell the endings apart.
inline constexpr int ExitNormal = 0;
inline constexpr int ExitStop = 1;
// A complete run over a file in another layout than the one the tool assumes: the result is
// unusable, though every step went as it should.
inline constexpr int ExitOtherLayout = 2;
inline constexpr int ExitBreak = 130;

// The file layer's part in every ending; the console knows nothing of files. `write_back` runs
// before the report, once, so that a write the disk refuses ends the run with its own failure in
// place of the ending that found it; `close_all` closes every channel after the report.
using FileEnding = void (*)();
void InstallFileEndings(FileEnding write_back, FileEnding close_all);

// The fatal failure report for `number`, located at `where`; exit status `number`.
[[noreturn]] void EndWithFailure(uint8_t number,
                                 std::source_location where = std::source_location::current());

// A stage's own check failed: its message line, then the line "STOP!".
void PutStopLines(std::string_view message);

// The stop report after those lines; exit status 1.
[[noreturn]] void StopRun(std::source_location where = std::source_location::current());

// PutStopLines, then StopRun, for a stage with nothing to clean up in between.
[[noreturn]] void StopWithMessage(std::string_view message,
                                  std::source_location where = std::source_location::current());

// "*Unterbrochen*" where the output stands; exit status 130.
[[noreturn]] void EndWithBreak();

// The normal end: nothing written, nothing awaited; exit status `status` (ExitNormal, or
// ExitOtherLayout after its warnings).
[[noreturn]] void EndNormally(int status = ExitNormal);

// A step boundary: ends the run with the break report when a break was asked for. Where the
// stamping's boundaries lie is said in bitmap/walk.h.
inline void CheckUserBreak() {
  if (IsBreakRequested()) EndWithBreak();
}

// The subsystem number of a source file, from its folder: 1 driver ... 6 platform, 0 unknown.
uint16_t SubsystemOf(std::string_view file_name);
