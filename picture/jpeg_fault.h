// What the JPEG decoder and the in-place painter share: libjpeg's errors leave by a long jump,
// so the calls sit in small procedures that hold no object with a destructor. A warning (such
// as data that ends too soon) counts as an error: a damaged file gives no picture rather than
// a grey patch.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <span>

#include "picture/picture.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

struct JpegFault {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this record
  std::jmp_buf jump;
  // The reason, in German: libjpeg's own words come after it as a detail.
  char message[2 * JMSG_LENGTH_MAX];
};

// Makes `fault` the error manager of a libjpeg object that reads a file, before it is created:
// errors and warnings jump to `fault.jump`, and a file with more scans than any real one is
// refused when `progress` is handed to the object.
void WatchJpegReading(JpegFault& fault, jpeg_progress_mgr& progress);

// Makes `fault` the error manager of a libjpeg object that writes; errors jump to `fault.jump`.
void WatchJpegWriting(JpegFault& fault);

// The ICC profile of the APP2 segments before the first scan.
ColourSource ReadJpegProfile(std::span<const uint8_t> bytes);

// Far more pixels per byte than any encoder reaches, even for a picture of one flat colour: a
// file far smaller than its pixels could honestly fill is a bomb.
constexpr int64_t JpegPixelsPerByte = 4096;
