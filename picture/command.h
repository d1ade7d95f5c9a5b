// The whole command of quorvant-picture, apart from main, so that the fuzz target runs it too.
#pragma once

// Runs the command line `argv`; it ends through the companions' endings, never by returning.
[[noreturn]] void RunPicture(int argc, char** argv);
