// Paints onto a JPEG photo without encoding all of it again. Where the photo is kept as it is
// stored (upright already, not reduced, no colours to convert), the result takes the photo's
// own coding, and only the blocks the paint changes are encoded anew, with the photo's own
// quantisation tables and chroma sampling: outside them the result decodes to the photo
// exactly. A photo of one interleaved Huffman-coded scan, as cameras write, keeps its very bits
// there (jpeg_scan.h); any other is read into libjpeg's coefficient arrays and written from
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "picture/scale.h"

// A part of the photo in true colour: the pixel (0, 0) of `pixels` is the photo's (left, top).
// `painted` has a byte for each of its pixels, 0 until what paints them marks the pixels it
// changes.
struct PhotoBand {
  int32_t left = 0;
  int32_t top = 0;
  Picture pixels;
  std::vector<uint8_t> painted;
};

// The size of `bytes` when it is a JPEG that `RetouchJpeg` can paint under `request` (YCbCr
// in 8 bits, upright as stored or kept so, not reduced, no colour profile to apply, within
// every limit the decoder sets, its coefficients within the memory a JPEG may take) and, when
// `full_chroma` asks for it, with its colour at full resolution; nothing for any other file,
// which is decoded whole instead.
std::optional<PictureSize> FindRetouchableJpeg(std::span<const uint8_t> bytes,
                                               const DecodeRequest& request, bool full_chroma);

// What RetouchJpeg asks of its caller, in this order: once the whole photo is read,
// the regions the paint reads or changes; then, with the pixels of those regions decoded as
// the whole photo decodes (in bands that each hold every region they touch whole, widened to
// whole MCUs), the painting, which changes no pixel outside the regions, marks what it
// changes, and gives the EXIF data the file takes (TIFF data; empty for none).
struct RetouchSteps {
  std::function<std::vector<PixelBox>()> find_regions;
  std::function<std::string(std::vector<PhotoBand>& bands)> paint;
};

// The JPEG file of the photo with what `steps.paint` changed; none, and `declined`, when the
// photo's own tables would keep it less well outside the paint than quality 95 (much paint on a
// small photo) or a damaged file gives coefficients no JPEG can code, so that it is to be
// encoded whole; none, with `error` (German, as the
// decoder's), when the file cannot be read or written.
struct RetouchResult {
  std::string file;
  bool declined = false;
  std::string error;
};
RetouchResult RetouchJpeg(std::span<const uint8_t> bytes, const DecodeRequest& request,
                          const RetouchSteps& steps);
