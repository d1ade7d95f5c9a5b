// quorvant-text: writes one line of text as an 8-bit text bitmap that quorvant stamps.
#include "text/command.h"

int main(int argc, char** argv) { RunText(argc, argv); }
