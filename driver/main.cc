#include "driver/command_line.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  StartTool();
  RunQuorvant(FormCommandTail(argc, argv));
}
