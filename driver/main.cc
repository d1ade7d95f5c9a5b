#include "driver/command_line.h"
#include "driver/run.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  StartTool();
  RunQuorvant(FormCommandTail(ReadProgramArguments(argc, argv)));
}
