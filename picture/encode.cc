// libpng and libjpeg leave by a long jump on an error, so their calls sit in procedures that
// hold no object with a destructor; what they fill belongs to the caller.
#include "picture/encode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* into = static_cast<std::string*>(png_get_io_ptr(png));
  into->append(reinterpret_cast<const char*>(data), length);
}

void FlushNothing(png_structp) {}

// False when libpng failed; `out` then holds a part of the file.
bool WritePng(const Picture& picture, std::span<const uint8_t> exif, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendPngBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                   const_cast<png_bytep>(exif.data()));
  }
  png_write_info(png, info);
  for (int32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, &picture.rgb[RgbOffset(y, picture.width, 0)]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct JpegFault {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this record
  std::jmp_buf jump;
};

[[noreturn]] void LeaveOnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFault*>(info->err)->jump, 1);
}

void StartJpeg(jpeg_compress_struct& jpeg, const Picture& picture, bool with_exif) {
  jpeg.image_width = static_cast<JDIMENSION>(picture.width);
  jpeg.image_height = static_cast<JDIMENSION>(picture.height);
  jpeg.input_components = 3;
  jpeg.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, JpegQuality, TRUE);
  for (int c = 0; c < 3; ++c) {
    jpeg.comp_info[c].h_samp_factor = 1;
    jpeg.comp_info[c].v_samp_factor = 1;
  }
  // The EXIF segment takes the JFIF one's place, as a camera writes it.
  jpeg.write_JFIF_header = with_exif ? FALSE : TRUE;
  jpeg_start_compress(&jpeg, TRUE);
}

// False when libjpeg failed. `buffer` holds the result: the one given, or one of libjpeg's own
// where the given one was too small; the caller frees both.
bool WriteJpeg(const Picture& picture, std::span<const uint8_t> exif, unsigned char** buffer,
               unsigned long* size) {
  jpeg_compress_struct jpeg{};
  JpegFault fault{};
  jpeg.err = jpeg_std_error(&fault.manager);
  fault.manager.error_exit = LeaveOnJpegError;
  if (setjmp(fault.jump)) {
    jpeg_destroy_compress(&jpeg);
    return false;
  }
  jpeg_create_compress(&jpeg);
  jpeg_mem_dest(&jpeg, buffer, size);
  StartJpeg(jpeg, picture, !exif.empty());
  if (!exif.empty()) {
    static constexpr uint8_t Header[] = {'E', 'x', 'i', 'f', 0, 0};
    jpeg_write_m_header(&jpeg, JPEG_APP0 + 1, static_cast<unsigned int>(6 + exif.size()));
    for (uint8_t byte : Header) jpeg_write_m_byte(&jpeg, byte);
    for (uint8_t byte : exif) jpeg_write_m_byte(&jpeg, byte);
  }
  while (jpeg.next_scanline < jpeg.image_height) {
    JSAMPROW row[1] = {
        const_cast<uint8_t*>(&picture.rgb[RgbOffset(jpeg.next_scanline, picture.width, 0)])};
    jpeg_write_scanlines(&jpeg, row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  return true;
}

}  // namespace

std::string EncodePpm(const Picture& picture) {
  std::string out = "P6\n";
  out += std::to_string(picture.width);
  out += ' ';
  out += std::to_string(picture.height);
  out += "\n255\n";
  out.append(reinterpret_cast<const char*>(picture.rgb.data()), picture.rgb.size());
  return out;
}

std::string EncodePng(const Picture& picture, std::span<const uint8_t> exif, std::string& error) {
  std::string out;
  if (!WritePng(picture, exif, out)) {
    error = "libpng konnte das Bild nicht schreiben (zu wenig Arbeitsspeicher?)";
    return "";
  }
  return out;
}

std::string EncodeJpeg(const Picture& picture, std::span<const uint8_t> exif, std::string& error) {
  // Room for more than a photo of this size takes at this quality, so that libjpeg does not
  // grow its buffer by copying it again and again; pages never written cost nothing.
  unsigned long size = static_cast<unsigned long>(picture.rgb.size()) + exif.size() + 65536;
  auto* const given = static_cast<unsigned char*>(std::malloc(size));
  unsigned char* buffer = given;
  if (buffer == nullptr) size = 0;
  const bool written = WriteJpeg(picture, exif, &buffer, &size);
  std::string out;
  if (written) out.assign(reinterpret_cast<const char*>(buffer), size);
  // Where libjpeg outgrew the given buffer, it made its own and left the given one to free.
  if (buffer != given) std::free(buffer);
  std::free(given);
  if (!written) error = "libjpeg konnte das Bild nicht schreiben (zu wenig Arbeitsspeicher?)";
  return out;
}
