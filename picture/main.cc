// quorvant-picture: reads a PNG, JPEG, BMP, WebP, HEIF or AVIF, turns it upright and writes it
// in the classic 8-bit layout that quorvant stamps into, with palette entry 0 reserved for the
// colour of the texts.
#include "picture/command.h"

int main(int argc, char** argv) { RunPicture(argc, argv); }
