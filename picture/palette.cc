#include "picture/palette.h"

#include <libimagequant.h>

#include <cstdlib>
#include <unordered_map>

#include "companions/endings.h"

namespace {

// libimagequant does not check every allocation of its own; one that fails ends the run here,
// clearly, instead of inside the library.
void* AllocateOrEnd(size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr && size != 0) EndForWantOfMemory();
  return memory;
}

Rgb ColourAt(const Picture& picture, size_t i) {
  return Rgb{picture.rgb[i * 3], picture.rgb[i * 3 + 1], picture.rgb[i * 3 + 2]};
}

// Entries 1 to 255 for the colours besides the ink, in order of first use; false, with the
// bitmap half filled, when there are more of them.
bool MapExactly(const Picture& picture, Rgb ink, IndexedPicture& indexed) {
  ClassicBitmap& bitmap = indexed.bitmap;
  auto key_of = [](Rgb c) { return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue; };
  std::unordered_map<uint32_t, uint8_t> exact;
  for (size_t i = 0; i < bitmap.indices.size(); ++i) {
    const Rgb colour = ColourAt(picture, i);
    if (colour == ink) continue;
    auto [entry, added] = exact.try_emplace(key_of(colour), static_cast<uint8_t>(exact.size() + 1));
    if (added && exact.size() > 255) return false;
    if (added) bitmap.palette[entry->second] = colour;
    bitmap.indices[i] = entry->second;
  }
  indexed.colours = static_cast<int>(exact.size());
  return true;
}

// 255 colours chosen by libimagequant in entries 1 to 255; "" or the reason it failed.
std::string ReduceColours(const Picture& picture, Rgb ink, bool dither, IndexedPicture& indexed) {
  ClassicBitmap& bitmap = indexed.bitmap;
  const size_t count = bitmap.indices.size();
  std::vector<uint8_t> rgba(count * 4);
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < 3; ++c) rgba[i * 4 + c] = picture.rgb[i * 3 + c];
    rgba[i * 4 + 3] = 255;
  }
  std::string error;
  liq_attr* attributes = liq_attr_create_with_allocator(AllocateOrEnd, std::free);
  liq_image* image =
      attributes == nullptr
          ? nullptr
          : liq_image_create_rgba(attributes, rgba.data(), picture.width, picture.height, 0);
  liq_result* quantized = nullptr;
  if (image == nullptr || liq_set_max_colors(attributes, 255) != LIQ_OK ||
      liq_image_quantize(image, attributes, &quantized) != LIQ_OK ||
      liq_set_dithering_level(quantized, dither ? 1.0f : 0.0f) != LIQ_OK ||
      liq_write_remapped_image(quantized, image, bitmap.indices.data(), count) != LIQ_OK) {
    error = "die Farben ließen sich nicht reduzieren";
  } else {
    const liq_palette* palette = liq_get_palette(quantized);
    indexed.colours = static_cast<int>(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
      bitmap.palette[i + 1] = {palette->entries[i].r, palette->entries[i].g,
                               palette->entries[i].b};
    }
    // Entry 0 is the ink's alone: shift every index up, then give the ink's pixels entry 0.
    for (size_t i = 0; i < count; ++i) {
      bitmap.indices[i] =
          ColourAt(picture, i) == ink ? 0 : static_cast<uint8_t>(bitmap.indices[i] + 1);
    }
    indexed.reduced = true;
  }
  if (quantized != nullptr) liq_result_destroy(quantized);
  if (image != nullptr) liq_image_destroy(image);
  if (attributes != nullptr) liq_attr_destroy(attributes);
  return error;
}

}  // namespace

IndexedPicture MapToPalette(const Picture& picture, Rgb ink, bool dither, std::string& error) {
  IndexedPicture indexed;
  ClassicBitmap& bitmap = indexed.bitmap;
  bitmap.width = picture.width;
  bitmap.height = picture.height;
  bitmap.palette[0] = ink;
  bitmap.indices.assign(RgbOffset(picture.height, picture.width, 0) / 3, 0);
  if (!MapExactly(picture, ink, indexed)) error = ReduceColours(picture, ink, dither, indexed);
  return indexed;
}
