#include "driver/command_line.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  if (IsUsageRequest(argc, argv)) {
    ShowUsage();
    return 0;
  }
  StartTool();
  RunQuorvant(FormCommandTail(argc, argv));
}
