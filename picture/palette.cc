#include "picture/palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "companions/endings.h"
#include "picture/threads.h"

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

// Dithering runs along the rows and so on one processor, and libimagequant keeps its finer
// dithering (which spares edges and noise) for pictures it can hold in a few dozen megabytes.
// So a large picture is remapped in bands of about a million pixels, several at once, each
// against the same palette: the error carried down stops at a band's edge, where no eye sees it.
constexpr size_t BandPixels = size_t{1} << 19;

// Rows of the picture from `first_row` on, handed to libimagequant as it asks for them, so
// that no RGBA copy of the picture is held.
struct RowSource {
  const Picture* picture;
  int32_t first_row;
};

void ReadRgbaRow(liq_color row_out[], int row, int width, void* user_info) {
  const auto* source = static_cast<const RowSource*>(user_info);
  const uint8_t* rgb = &source->picture->rgb[RgbOffset(source->first_row + row, width, 0)];
  for (int x = 0; x < width; ++x, rgb += 3) row_out[x] = {rgb[0], rgb[1], rgb[2], 255};
}

liq_image* ShowRows(const liq_attr* attributes, RowSource& source, int32_t rows) {
  return liq_image_create_custom(attributes, ReadRgbaRow, &source, source.picture->width, rows, 0);
}

struct Bands {
  int32_t rows = 0;  // per band; the last may have fewer
  int32_t count = 0;
};

Bands CutIntoBands(const Picture& picture) {
  const auto rows = static_cast<int32_t>(std::clamp<size_t>(
      BandPixels / static_cast<size_t>(picture.width), 16, static_cast<size_t>(picture.height)));
  return {rows, (picture.height + rows - 1) / rows};
}

// The palette's colours as the only colours of a histogram: quantized, they give a result that
// remaps to exactly that palette, one result per band, so the bands can be remapped at once.
bool RemapBand(const liq_palette& palette, RowSource source, int32_t rows, float dither,
               uint8_t* indices, std::array<uint8_t, 256>& to_palette) {
  const int32_t width = source.picture->width;
  liq_attr* attributes = liq_attr_create_with_allocator(AllocateOrEnd, std::free);
  liq_histogram* histogram = attributes == nullptr ? nullptr : liq_histogram_create(attributes);
  liq_result* result = nullptr;
  liq_image* image = nullptr;
  std::vector<liq_histogram_entry> entries;
  for (unsigned i = 0; i < palette.count; ++i) entries.push_back({palette.entries[i], 1});
  bool done =
      histogram != nullptr && liq_set_max_colors(attributes, 255) == LIQ_OK &&
      liq_histogram_add_colors(histogram, attributes, entries.data(),
                               static_cast<int>(entries.size()), 0) == LIQ_OK &&
      liq_histogram_quantize(histogram, attributes, &result) == LIQ_OK &&
      liq_set_dithering_level(result, dither) == LIQ_OK &&
      (image = ShowRows(attributes, source, rows)) != nullptr &&
      liq_write_remapped_image(result, image, indices,
                               static_cast<size_t>(width) * static_cast<size_t>(rows)) == LIQ_OK;
  if (done) {
    // The band's entries as the palette's: the same colours, found by nearest match so that
    // neither their order nor a rounding can matter.
    const liq_palette* band = liq_get_palette(result);
    for (unsigned i = 0; i < band->count; ++i) {
      int best = INT32_MAX;
      for (unsigned j = 0; j < palette.count; ++j) {
        const int dr = band->entries[i].r - palette.entries[j].r;
        const int dg = band->entries[i].g - palette.entries[j].g;
        const int db = band->entries[i].b - palette.entries[j].b;
        if (dr * dr + dg * dg + db * db < best) {
          best = dr * dr + dg * dg + db * db;
          to_palette[i] = static_cast<uint8_t>(j);
        }
      }
    }
  }
  if (image != nullptr) liq_image_destroy(image);
  if (result != nullptr) liq_result_destroy(result);
  if (histogram != nullptr) liq_histogram_destroy(histogram);
  if (attributes != nullptr) liq_attr_destroy(attributes);
  return done;
}

// Remaps every band of the picture to `palette`, into `indices`, on several threads.
bool RemapInBands(const Picture& picture, const liq_palette& palette, float dither,
                  std::vector<uint8_t>& indices) {
  const Bands bands = CutIntoBands(picture);
  std::atomic<int32_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (int32_t band = next++; band < bands.count && !failed; band = next++) {
      const int32_t first = band * bands.rows;
      const int32_t rows = std::min(bands.rows, picture.height - first);
      const size_t start = static_cast<size_t>(first) * static_cast<size_t>(picture.width);
      std::array<uint8_t, 256> to_palette{};
      if (!RemapBand(palette, {&picture, first}, rows, dither, &indices[start], to_palette)) {
        failed = true;
        return;
      }
      const size_t end = start + static_cast<size_t>(rows) * static_cast<size_t>(picture.width);
      for (size_t i = start; i < end; ++i) indices[i] = to_palette[indices[i]];
    }
  };
  const unsigned threads =
      std::min<unsigned>(CountWorkThreads(), static_cast<unsigned>(bands.count));
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no room for another thread: the ones there share the bands
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  return !failed;
}

// 255 colours chosen by libimagequant in entries 1 to 255; "" or the reason it failed.
std::string ReduceColours(const Picture& picture, Rgb ink, bool dither, IndexedPicture& indexed) {
  ClassicBitmap& bitmap = indexed.bitmap;
  const size_t count = bitmap.indices.size();
  std::string error;
  RowSource whole{&picture, 0};
  liq_attr* attributes = liq_attr_create_with_allocator(AllocateOrEnd, std::free);
  liq_image* image = attributes == nullptr ? nullptr : ShowRows(attributes, whole, picture.height);
  liq_result* quantized = nullptr;
  if (image == nullptr || liq_set_max_colors(attributes, 255) != LIQ_OK ||
      liq_image_quantize(image, attributes, &quantized) != LIQ_OK ||
      !RemapInBands(picture, *liq_get_palette(quantized), dither ? 1.0f : 0.0f, bitmap.indices)) {
    error = "die Farben ließen sich nicht reduzieren";
  } else {
    const liq_palette* palette = liq_get_palette(quantized);
    indexed.colours = static_cast<int>(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
      bitmap.palette[i + 1] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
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
