// HEIF and AVIF, what many phones store, through libheif. libheif turns the picture upright
// itself, by the file's own rotation and mirroring (which a HEIF file holds in place of the
// EXIF tag), unless the stored orientation is to be kept. The picture is held whole. Its
// colours are described by the colour box, a profile or H.273 code points.
//
// libheif is loaded when the first HEIF or AVIF picture comes, not at start: loading it starts
// every decoder it has (about 7 ms of CPU), which no other picture should pay for.
#include <dlfcn.h>
#include <libheif/heif.h>

#include <optional>
#include <string>

#include "picture/picture.h"

namespace {

// The functions of libheif this decoder calls.
struct HeifLibrary {
  // `decltype` takes each type from the libheif header without calling or linking the function, so
  // the program starts without the library, yet the compiler still checks every call made through
  // these pointers.
  decltype(&heif_context_alloc) context_alloc = nullptr;
  decltype(&heif_context_free) context_free = nullptr;
  decltype(&heif_context_set_maximum_image_size_limit) set_maximum_image_size_limit = nullptr;
  decltype(&heif_context_read_from_memory_without_copy) read_from_memory_without_copy = nullptr;
  decltype(&heif_context_get_primary_image_handle) get_primary_image_handle = nullptr;
  decltype(&heif_image_handle_get_width) handle_get_width = nullptr;
  decltype(&heif_image_handle_get_height) handle_get_height = nullptr;
  decltype(&heif_image_handle_get_color_profile_type) get_color_profile_type = nullptr;
  decltype(&heif_image_handle_get_raw_color_profile_size) get_raw_color_profile_size = nullptr;
  decltype(&heif_image_handle_get_raw_color_profile) get_raw_color_profile = nullptr;
  decltype(&heif_image_handle_get_nclx_color_profile) get_nclx_color_profile = nullptr;
  decltype(&heif_nclx_color_profile_free) nclx_color_profile_free = nullptr;
  decltype(&heif_image_handle_release) handle_release = nullptr;
  decltype(&heif_decoding_options_alloc) decoding_options_alloc = nullptr;
  decltype(&heif_decoding_options_free) decoding_options_free = nullptr;
  decltype(&heif_decode_image) decode_image = nullptr;
  decltype(&heif_image_get_plane_readonly) get_plane_readonly = nullptr;
  decltype(&heif_image_get_width) image_get_width = nullptr;
  decltype(&heif_image_get_height) image_get_height = nullptr;
  decltype(&heif_image_release) image_release = nullptr;
};

// `Function` is deduced from the member passed as `into`, so the cast yields the type the header
// declares. `into` is written even when the lookup fails, and is then null; the result tells the
// caller which case it is.
template <typename Function>
bool FindFunction(void* library, const char* name, Function& into) {
  void* address = dlsym(library, name);
  into = reinterpret_cast<Function>(address);
  return address != nullptr;
}

// libheif, loaded once; nullptr where it cannot be (not installed, or too old).
const HeifLibrary* LoadHeif() {
  // A static local is initialised once, even with several threads calling. A failure is kept as
  // well: after one empty result, later calls return nullptr without trying again.
  static const std::optional<HeifLibrary> loaded = []() -> std::optional<HeifLibrary> {
    // RTLD_NOW resolves the library's own symbols here, so a library that cannot be completed
    // fails at this call and not in the middle of a picture. RTLD_LOCAL keeps its names out of the
    // global scope, which is why each function is looked up through this handle.
    void* library = dlopen(QUORVANT_HEIF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    HeifLibrary heif;
    // The chain stops at the first missing name. A member added to HeifLibrary needs its own line
    // here, or it stays null and the first call through it crashes.
    const bool found =
        FindFunction(library, "heif_context_alloc", heif.context_alloc) &&
        FindFunction(library, "heif_context_free", heif.context_free) &&
        FindFunction(library, "heif_context_set_maximum_image_size_limit",
                     heif.set_maximum_image_size_limit) &&
        FindFunction(library, "heif_context_read_from_memory_without_copy",
                     heif.read_from_memory_without_copy) &&
        FindFunction(library, "heif_context_get_primary_image_handle",
                     heif.get_primary_image_handle) &&
        FindFunction(library, "heif_image_handle_get_width", heif.handle_get_width) &&
        FindFunction(library, "heif_image_handle_get_height", heif.handle_get_height) &&
        FindFunction(library, "heif_image_handle_get_color_profile_type",
                     heif.get_color_profile_type) &&
        FindFunction(library, "heif_image_handle_get_raw_color_profile_size",
                     heif.get_raw_color_profile_size) &&
        FindFunction(library, "heif_image_handle_get_raw_color_profile",
                     heif.get_raw_color_profile) &&
        FindFunction(library, "heif_image_handle_get_nclx_color_profile",
                     heif.get_nclx_color_profile) &&
        FindFunction(library, "heif_nclx_color_profile_free", heif.nclx_color_profile_free) &&
        FindFunction(library, "heif_image_handle_release", heif.handle_release) &&
        FindFunction(library, "heif_decoding_options_alloc", heif.decoding_options_alloc) &&
        FindFunction(library, "heif_decoding_options_free", heif.decoding_options_free) &&
        FindFunction(library, "heif_decode_image", heif.decode_image) &&
        FindFunction(library, "heif_image_get_plane_readonly", heif.get_plane_readonly) &&
        FindFunction(library, "heif_image_get_width", heif.image_get_width) &&
        FindFunction(library, "heif_image_get_height", heif.image_get_height) &&
        FindFunction(library, "heif_image_release", heif.image_release);
    // One missing function rejects the whole library, so code that holds a HeifLibrary may call
    // any member without testing it.
    if (!found) return std::nullopt;
    return heif;
  }();
  // The pointer leads into the static object, so it stays valid after the return and callers must
  // not free it.
  return loaded ? &*loaded : nullptr;
}

// The German sentence for a libheif error, with libheif's own text kept as a detail.
std::string DescribeHeifError(const heif_error& error) {
  std::string text;
  switch (error.code) {
    case heif_error_Memory_allocation_error:
      text = "nicht genug Speicher zum Dekodieren";
      break;
    // Both codes mean that the file may be sound but cannot be decoded here, so they share a
    // sentence; codes not listed fall to the default and count as a damaged file.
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
  // The message is copied into the string, so the result does not depend on libheif's objects and
  // can still be used after ReleaseHeif.
  return text + " (" + error.message + ")";
}

// What has been taken from libheif so far, null meaning not taken. There is no destructor: whoever
// owns the struct must pass it to ReleaseHeif on every way out.
struct HeifParts {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  heif_decoding_options* options = nullptr;
  heif_image* image = nullptr;
};

// Frees in the reverse order of taking, so the context goes last. The null tests let it follow a
// decode that stopped at any step. The pointers are not reset, so it may run only once for the
// same parts.
void ReleaseHeif(const HeifLibrary& heif, HeifParts& parts) {
  if (parts.image != nullptr) heif.image_release(parts.image);
  if (parts.options != nullptr) heif.decoding_options_free(parts.options);
  if (parts.handle != nullptr) heif.handle_release(parts.handle);
  if (parts.context != nullptr) heif.context_free(parts.context);
}

// Decodes the primary picture into `parts.image`; "" or the reason.
std::string DecodeHeifImage(const HeifLibrary& heif, std::span<const uint8_t> bytes,
                            const DecodeRequest& request, HeifParts& parts) {
  // Each early return below leaves what was already taken in `parts`; the caller releases it, on
  // failure as on success.
  parts.context = heif.context_alloc();
  if (parts.context == nullptr) return "nicht genug Speicher zum Dekodieren";
  // Set before reading, so that libheif already applies the limit while it parses the file.
  heif.set_maximum_image_size_limit(parts.context, static_cast<int>(request.limits.max_side));
  // libheif keeps referring to `bytes` instead of copying them, so they must stay unchanged in
  // memory until the context is freed.
  heif_error error =
      heif.read_from_memory_without_copy(parts.context, bytes.data(), bytes.size(), nullptr);
  // The handle is asked for only after a successful read; either failure ends in the single check
  // below.
  if (error.code == heif_error_Ok) {
    error = heif.get_primary_image_handle(parts.context, &parts.handle);
  }
  if (error.code != heif_error_Ok) return DescribeHeifError(error);
  // The size is known from the handle before any pixel is decoded, so a picture over the limits is
  // refused before memory is taken for its pixels.
  if (std::string size_error =
          CheckPictureSize(heif.handle_get_width(parts.handle),
                           heif.handle_get_height(parts.handle), request.limits);
      !size_error.empty()) {
    return size_error;
  }
  parts.options = heif.decoding_options_alloc();
  if (parts.options == nullptr) return "nicht genug Speicher zum Dekodieren";
  parts.options->ignore_transformations = request.keep_orientation ? 1 : 0;
  // RGBA interleaved puts four bytes per pixel into one plane, the layout LayRgbaOver reads;
  // DecodeHeif must ask for the matching interleaved channel.
  error = heif.decode_image(parts.handle, &parts.image, heif_colorspace_RGB,
                            heif_chroma_interleaved_RGBA, parts.options);
  if (error.code != heif_error_Ok) return DescribeHeifError(error);
  return "";
}

// The colour box: an ICC profile, or the code points of H.273.
ColourSource ReadHeifColour(const HeifLibrary& heif, const heif_image_handle* handle) {
  ColourSource colour;
  switch (heif.get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      const size_t size = heif.get_raw_color_profile_size(handle);
      // Checked before the buffer is sized. An oversized profile is not read at all; only its size
      // is passed on.
      if (size > LargestColourProfile) {
        colour.oversized = size;
        break;
      }
      colour.profile.resize(size);
      if (heif.get_raw_color_profile(handle, colour.profile.data()).code != heif_error_Ok) {
        // The buffer already has its full size here, so it is emptied lest unread bytes pass for a
        // profile.
        colour.profile.clear();
        colour.broken = true;
      }
      break;
    }
    case heif_color_profile_type_nclx: {
      // Starts null so that the release below can tell whether libheif handed out a structure,
      // whatever the error code says.
      heif_color_profile_nclx* nclx = nullptr;
      if (heif.get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx != nullptr) {
        colour.primaries = nclx->color_primaries;
        colour.transfer = nclx->transfer_characteristics;
        colour.coding = "nclx";
      }
      if (nclx != nullptr) heif.nclx_color_profile_free(nclx);
      break;
    }
    default:
      break;
  }
  return colour;
}

}  // namespace

// Loads the library, decodes, lays the rows over the background and frees everything before
// returning; the result owns its own pixels.
StoredPicture DecodeHeif(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  StoredPicture stored;
  const HeifLibrary* library = LoadHeif();
  if (library == nullptr) {
    stored.error = "HEIF und AVIF werden nicht gelesen: " QUORVANT_HEIF_LIBRARY
                   " fehlt oder ist zu alt (das Paket " QUORVANT_HEIF_PACKAGE " installieren)";
    return stored;
  }
  const HeifLibrary& heif = *library;
  HeifParts parts;
  std::string error = DecodeHeifImage(heif, bytes, request, parts);
  int stride = 0;
  // Asked only after a successful decode, since `parts.image` may be null otherwise. The plane
  // belongs to the image and is gone once that is released.
  const uint8_t* plane =
      error.empty() ? heif.get_plane_readonly(parts.image, heif_channel_interleaved, &stride)
                    : nullptr;
  if (error.empty() && plane == nullptr) error = "das Bild hat keine Farbebene";
  if (!error.empty()) {
    ReleaseHeif(heif, parts);
    stored.error = "HEIF: " + error;
    return stored;
  }
  // Needs the handle, so it must come before ReleaseHeif.
  if (request.manage_colour) stored.colour = ReadHeifColour(heif, parts.handle);
  Picture& picture = stored.picture;
  picture.width = heif.image_get_width(parts.image, heif_channel_interleaved);
  picture.height = heif.image_get_height(parts.image, heif_channel_interleaved);
  // Widened before multiplying: 30000 × 30000 × 3 is 2,700,000,000, more than a 32-bit int holds.
  picture.rgb.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  const size_t row_bytes = static_cast<size_t>(picture.width) * 3;
  for (int32_t y = 0; y < picture.height; ++y) {
    // Source rows lie `stride` bytes apart, which may be more than width × 4 because of padding;
    // output rows are packed. With a width of 3 and a stride of 16, row 2 is read from byte 32 and
    // written from byte 18.
    LayRgbaOver(plane + static_cast<size_t>(y) * static_cast<size_t>(stride),
                &picture.rgb[static_cast<size_t>(y) * row_bytes],
                static_cast<size_t>(picture.width), request.background);
  }
  ReleaseHeif(heif, parts);
  // Nothing is reduced here, so the stored size is that of the decoded picture, after any turning
  // by libheif.
  stored.stored_width = picture.width;
  stored.stored_height = picture.height;
  return stored;
}
