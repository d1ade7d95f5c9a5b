// HEIF and AVIF, what many phones store, through libheif. libheif turns the picture upright
// itself, by the file's own rotation and mirroring (which a HEIF file holds in place of the
// EXIF tag), unless the stored orientation is to be kept. The picture is held whole. Its
// colours are described by the colour box, a profile or H.273 code points.
#include <libheif/heif.h>

#include <string>

#include "picture/picture.h"

namespace {

// The German sentence for a libheif error, with libheif's own text kept as a detail.
std::string DescribeHeifError(const heif_error& error) {
  std::string text;
  switch (error.code) {
    case heif_error_Memory_allocation_error:
      text = "nicht genug Speicher zum Dekodieren";
      break;
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
      text = "eine Art, die libheif nicht dekodiert";
      break;
    case heif_error_Decoder_plugin_error:
      text = "der Dekoder meldet einen Fehler";
      break;
    default:
      text = "die Datei ist beschädigt";
      break;
  }
  return text + " (" + error.message + ")";
}

struct HeifParts {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  heif_decoding_options* options = nullptr;
  heif_image* image = nullptr;
};

void ReleaseHeif(HeifParts& parts) {
  if (parts.image != nullptr) heif_image_release(parts.image);
  if (parts.options != nullptr) heif_decoding_options_free(parts.options);
  if (parts.handle != nullptr) heif_image_handle_release(parts.handle);
  if (parts.context != nullptr) heif_context_free(parts.context);
}

// Decodes the primary picture into `parts.image`; "" or the reason.
std::string DecodeHeifImage(std::span<const uint8_t> bytes, const DecodeRequest& request,
                            HeifParts& parts) {
  parts.context = heif_context_alloc();
  if (parts.context == nullptr) return "nicht genug Speicher zum Dekodieren";
  heif_context_set_maximum_image_size_limit(parts.context,
                                            static_cast<int>(request.limits.max_side));
  heif_error error = heif_context_read_from_memory_without_copy(parts.context, bytes.data(),
                                                                bytes.size(), nullptr);
  if (error.code == heif_error_Ok) {
    error = heif_context_get_primary_image_handle(parts.context, &parts.handle);
  }
  if (error.code != heif_error_Ok) return DescribeHeifError(error);
  if (std::string size_error =
          CheckPictureSize(heif_image_handle_get_width(parts.handle),
                           heif_image_handle_get_height(parts.handle), request.limits);
      !size_error.empty()) {
    return size_error;
  }
  parts.options = heif_decoding_options_alloc();
  if (parts.options == nullptr) return "nicht genug Speicher zum Dekodieren";
  parts.options->ignore_transformations = request.keep_orientation ? 1 : 0;
  error = heif_decode_image(parts.handle, &parts.image, heif_colorspace_RGB,
                            heif_chroma_interleaved_RGBA, parts.options);
  if (error.code != heif_error_Ok) return DescribeHeifError(error);
  return "";
}

// The colour box: an ICC profile, or the code points of H.273.
ColourSource ReadHeifColour(const heif_image_handle* handle) {
  ColourSource colour;
  switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
      if (size > LargestColourProfile) {
        colour.oversized = size;
        break;
      }
      colour.profile.resize(size);
      if (heif_image_handle_get_raw_color_profile(handle, colour.profile.data()).code !=
          heif_error_Ok) {
        colour.profile.clear();
        colour.broken = true;
      }
      break;
    }
    case heif_color_profile_type_nclx: {
      heif_color_profile_nclx* nclx = nullptr;
      if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
          nclx != nullptr) {
        colour.primaries = nclx->color_primaries;
        colour.transfer = nclx->transfer_characteristics;
        colour.coding = "nclx";
      }
      if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
      break;
    }
    default:
      break;
  }
  return colour;
}

}  // namespace

StoredPicture DecodeHeif(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  StoredPicture stored;
  HeifParts parts;
  std::string error = DecodeHeifImage(bytes, request, parts);
  int stride = 0;
  const uint8_t* plane =
      error.empty() ? heif_image_get_plane_readonly(parts.image, heif_channel_interleaved, &stride)
                    : nullptr;
  if (error.empty() && plane == nullptr) error = "das Bild hat keine Farbebene";
  if (!error.empty()) {
    ReleaseHeif(parts);
    stored.error = "HEIF: " + error;
    return stored;
  }
  if (request.manage_colour) stored.colour = ReadHeifColour(parts.handle);
  Picture& picture = stored.picture;
  picture.width = heif_image_get_width(parts.image, heif_channel_interleaved);
  picture.height = heif_image_get_height(parts.image, heif_channel_interleaved);
  picture.rgb.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  const size_t row_bytes = static_cast<size_t>(picture.width) * 3;
  for (int32_t y = 0; y < picture.height; ++y) {
    LayRgbaOver(plane + static_cast<size_t>(y) * static_cast<size_t>(stride),
                &picture.rgb[static_cast<size_t>(y) * row_bytes],
                static_cast<size_t>(picture.width), request.background);
  }
  ReleaseHeif(parts);
  stored.stored_width = picture.width;
  stored.stored_height = picture.height;
  return stored;
}
