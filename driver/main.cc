/*
 * Answers a lone usage option with the usage text, otherwise prepares the tool and hands the
 * joined arguments to the run, which does not return.
 */
#include "driver/command_line.h"
#include "driver/run.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  if (IsUsageRequest(argc, argv)) {
    ShowUsage();
    return 0;
  }
  StartTool();
  RunQuorvant(FormCommandTail(ReadProgramArguments(argc, argv)));
}
