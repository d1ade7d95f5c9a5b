// The whole command of quorvant-text, apart from main, so that the fuzz target runs it too.
#pragma once

// Runs the command line `argv`: returns once the bitmap is written; help, version and every
// problem end the run through the companions' endings.
void RunText(int argc, char** argv);
