#include "picture/palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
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

// libimagequant chooses the palette from a sample of a large picture, one pixel in 36.
// Measured on grainy photos of 6, 15 and 24 MP, blurred PSNR: 49.69 to 50.04 dB, against 49.49
// to 49.74 for one pixel in 16 and 49.46 to 49.69 for one in 64 (at the speed below). A
// k-means step over another such sample after libimagequant changed them by 0.06 dB at most,
// either way.
constexpr int64_t SampledFromPixels = int64_t{1} << 21;
constexpr int32_t SampleStep = 6;
// The fastest of libimagequant's speeds that leaves out only what serves its own dithering
// (speeds 1 to 5 make a noise map for its remap, which is not used here): 0.03 dB less
// blurred PSNR on average than its default of 4, at less time.
constexpr int QuantizeSpeed = 6;

// The pixels libimagequant looks at, every `step`th of every `step`th row, handed over as it
// asks for them, so that no RGBA copy of the picture is held.
struct RowSource {
  const Picture* picture;
  int32_t step;
};

void ReadRgbaRow(liq_color row_out[], int row, int width, void* user_info) {
  const auto* source = static_cast<const RowSource*>(user_info);
  const Picture& picture = *source->picture;
  const int32_t step = source->step;
  const uint8_t* rgb = &picture.rgb[RgbOffset(int64_t{row} * step, picture.width, 0)];
  for (int x = 0; x < width; ++x, rgb += 3 * step) row_out[x] = {rgb[0], rgb[1], rgb[2], 255};
}

// The nearest search looks only at the palette colours that can be nearest to some colour
// of the colour's cell, a cube of 16 levels a side: a handful of the 255, found once for every
// cell before the remap.
constexpr int CellShift = 4;
constexpr int CellsASide = 256 >> CellShift;

struct NearestSearch {
  std::array<Rgb, 256> colours{};
  std::vector<uint32_t> first;  // per cell, where its candidates start in `candidates`
  // Palette entries, lowest first, each with its colour: red | green << 8 | blue << 16 |
  // entry << 24, so that the search reads one array straight through.
  std::vector<uint32_t> candidates;
  // What each colour found: its entry + 1, 0 while not yet looked up. Shared by the threads,
  // which write only what any of them would find.
  uint8_t* memo = nullptr;
};

int CellOf(int red, int green, int blue) {
  return ((red >> CellShift) * CellsASide + (green >> CellShift)) * CellsASide +
         (blue >> CellShift);
}

// Every entry whose nearest distance to the cell is within the farthest distance of the entry
// whose farthest distance is least: no other can be nearest to any colour of the cell.
void FindCandidates(NearestSearch& search, int count) {
  constexpr int Cells = CellsASide * CellsASide * CellsASide;
  search.first.assign(Cells + 1, 0);
  search.candidates.clear();
  std::array<int, 256> nearest{};
  for (int cell = 0; cell < Cells; ++cell) {
    const int low[3] = {(cell / (CellsASide * CellsASide)) << CellShift,
                        (cell / CellsASide % CellsASide) << CellShift,
                        (cell % CellsASide) << CellShift};
    int bound = INT32_MAX;
    for (int i = 0; i < count; ++i) {
      const Rgb c = search.colours[static_cast<size_t>(i)];
      const int value[3] = {c.red, c.green, c.blue};
      int near = 0, far = 0;
      for (int k = 0; k < 3; ++k) {
        const int high = low[k] + (1 << CellShift) - 1;
        const int below = low[k] - value[k], above = value[k] - high;
        const int gap = std::max({below, above, 0});
        const int reach = std::max(std::abs(value[k] - low[k]), std::abs(value[k] - high));
        near += gap * gap;
        far += reach * reach;
      }
      nearest[static_cast<size_t>(i)] = near;
      bound = std::min(bound, far);
    }
    for (int i = 0; i < count; ++i) {
      if (nearest[static_cast<size_t>(i)] <= bound) {
        const Rgb c = search.colours[static_cast<size_t>(i)];
        search.candidates.push_back(uint32_t{c.red} | uint32_t{c.green} << 8 |
                                    uint32_t{c.blue} << 16 | static_cast<uint32_t>(i) << 24);
      }
    }
    search.first[static_cast<size_t>(cell) + 1] = static_cast<uint32_t>(search.candidates.size());
  }
}

uint8_t SearchNearest(const NearestSearch& search, int red, int green, int blue) {
  const auto cell = static_cast<size_t>(CellOf(red, green, blue));
  // The least of distance << 8 | entry: the nearest, and of equally near ones the lowest entry.
  // A plain least of a plain array, which the compiler can do several at a time.
  uint32_t best = UINT32_MAX;
  const uint32_t* candidate = search.candidates.data();
  for (uint32_t i = search.first[cell]; i < search.first[cell + 1]; ++i) {
    const uint32_t c = candidate[i];
    const int dr = static_cast<int>(c & 255) - red, dg = static_cast<int>(c >> 8 & 255) - green,
              db = static_cast<int>(c >> 16 & 255) - blue;
    const auto distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
    best = std::min(best, distance << 8 | c >> 24);
  }
  return static_cast<uint8_t>(best & 255);
}

// A colour's place in the memo: the colours of a cube of 4 levels a side share a cache line,
// since a pixel's colour after dithering is near its neighbours'.
uint32_t KeyOf(int red, int green, int blue) {
  const auto r = static_cast<uint32_t>(red), g = static_cast<uint32_t>(green),
             b = static_cast<uint32_t>(blue);
  return ((r >> 2) << 12 | (g >> 2) << 6 | (b >> 2)) << 6 | (r & 3) << 4 | (g & 3) << 2 | (b & 3);
}

uint8_t FindNearest(const NearestSearch& search, int red, int green, int blue) {
  std::atomic_ref<uint8_t> known(search.memo[KeyOf(red, green, blue)]);
  const uint8_t memo = known.load(std::memory_order_relaxed);
  if (memo != 0) return static_cast<uint8_t>(memo - 1);
  const uint8_t entry = SearchNearest(search, red, green, blue);
  known.store(static_cast<uint8_t>(entry + 1), std::memory_order_relaxed);
  return entry;
}

// Floyd-Steinberg error diffusion over the whole picture, row after row, so that no seam
// cuts a smooth sky. Rows run at once as a wavefront: a row goes on only where the row above
// has passed, since each pixel takes error from the three above it. The result is the same
// for any number of threads. Errors are kept in 256ths of a level: rounding them to whole
// levels at every pixel loses a part that adds up over a smooth area.
constexpr int32_t StretchPixels = 64;  // a row tells the next how far it is, stretch by stretch
// Each pixel passes on 15/16 of its error: the whole error adds noise to a grainy photo. A
// limit of 48 levels a channel keeps a pixel far from every palette colour (a hard edge)
// from spreading far; a tight limit drops what a smooth area needs. Measured on a grainy 24 MP
// photo, blurred PSNR: 50.04 dB, against 50.05 with no limit, 48.49 for the whole error with
// no limit, 49.48 for the whole error up to 12 levels, 49.68 for 15/16 up to 12 levels and
// 49.82 for 14/16 up to 48.
constexpr int32_t DiffusedSixteenths = 15;
constexpr int32_t LargestDiffused = 48 * 256;

// How far a row is, on a cache line of its own so that the threads of the rows around it do
// not take the line from each other.
struct alignas(64) RowProgress {
  std::atomic<int32_t> pixels{0};     // mapped so far
  std::atomic<bool> sleeping{false};  // the next row waits for it asleep, not spinning
};

struct Diffusion {
  const Picture* picture = nullptr;
  const NearestSearch* search = nullptr;
  const std::array<Rgb, 256>* palette = nullptr;  // the entries as found, before the ink's shift
  Rgb ink;
  bool dither = true;
  uint8_t* indices = nullptr;
  std::atomic<int32_t> next_row{0};
  std::unique_ptr<RowProgress[]> done;
  // Error rows, one more than threads: the row a thread takes was last read by a row that is
  // finished, since rows finish in order.
  std::vector<std::vector<int32_t>> errors;
};

// A row waits for the one above asleep (after the few spins of std::atomic::wait), so a
// thread whose processor is taken by another program costs the others no processor time.
void WaitForRowAbove(RowProgress& above, int32_t needed) {
  if (above.pixels.load(std::memory_order_acquire) >= needed) return;
  above.sleeping.store(true);
  for (int32_t seen = above.pixels.load(); seen < needed; seen = above.pixels.load()) {
    above.pixels.wait(seen);
  }
  above.sleeping.store(false);  // awake again: the row above need not call
}

void TellRowBelow(RowProgress& mine, int32_t pixels) {
  mine.pixels.store(pixels);
  if (mine.sleeping.load()) mine.pixels.notify_all();
}

void DiffuseRow(Diffusion& diffusion, int32_t y) {
  const Picture& picture = *diffusion.picture;
  const int32_t width = picture.width;
  const size_t ring = diffusion.errors.size();
  // Each error row has a pixel of margin on either side.
  const int32_t* in = diffusion.errors[static_cast<size_t>(y) % ring].data() + 3;
  int32_t* out = diffusion.errors[static_cast<size_t>(y + 1) % ring].data() + 3;
  std::fill(out - 3, out + 3 * (width + 1), 0);
  const uint8_t* rgb = &picture.rgb[RgbOffset(y, width, 0)];
  uint8_t* indices = diffusion.indices + static_cast<size_t>(y) * static_cast<size_t>(width);
  RowProgress& mine = diffusion.done[static_cast<size_t>(y)];
  int32_t carried[3] = {0, 0, 0};  // the error for the next pixel of this row
  for (int32_t stretch = 0; stretch < width; stretch += StretchPixels) {
    const int32_t end = std::min(width, stretch + StretchPixels);
    if (y > 0)
      WaitForRowAbove(diffusion.done[static_cast<size_t>(y - 1)], std::min(width, end + 1));
    for (int32_t x = stretch; x < end; ++x) {
      const uint8_t* p = rgb + 3 * x;
      int32_t wanted[3];  // the pixel with the error it takes, in 256ths of a level
      int value[3];       // the nearest level of that
      for (int c = 0; c < 3; ++c) {
        const int32_t error = diffusion.dither ? in[3 * x + c] + carried[c] : 0;
        wanted[c] = std::clamp(p[c] * 256 + error, 0, 255 * 256);
        value[c] = (wanted[c] + 128) >> 8;
      }
      Rgb chosen;
      if (Rgb{p[0], p[1], p[2]} == diffusion.ink) {
        indices[x] = 0;
        chosen = diffusion.ink;
      } else {
        const uint8_t entry = FindNearest(*diffusion.search, value[0], value[1], value[2]);
        indices[x] = static_cast<uint8_t>(entry + 1);
        chosen = (*diffusion.palette)[entry];
      }
      if (!diffusion.dither) continue;
      const int chosen_value[3] = {chosen.red, chosen.green, chosen.blue};
      for (int c = 0; c < 3; ++c) {
        const int32_t error =
            std::clamp(wanted[c] - chosen_value[c] * 256, -LargestDiffused, LargestDiffused);
        const int32_t q = (error * DiffusedSixteenths + 128) >> 8;  // in sixteenths, weighed below
        carried[c] = 7 * q;
        out[3 * (x - 1) + c] += 3 * q;
        out[3 * x + c] += 5 * q;
        out[3 * (x + 1) + c] += q;
      }
    }
    TellRowBelow(mine, end);
  }
}

void DiffuseRows(Diffusion& diffusion) {
  for (int32_t y = diffusion.next_row++; y < diffusion.picture->height; y = diffusion.next_row++) {
    DiffuseRow(diffusion, y);
  }
}

// Maps every pixel to its nearest entry of `palette` into `indices` shifted up by one, entry 0
// for the ink's own pixels.
void MapNearest(const Picture& picture, Rgb ink, bool dither, const std::array<Rgb, 256>& palette,
                int count, std::vector<uint8_t>& indices) {
  NearestSearch search;
  search.colours = palette;
  FindCandidates(search, count);
  // Zeroed here, on one thread: pages first touched by several threads at once wait for each
  // other in the kernel.
  std::vector<uint8_t> memo(size_t{1} << 24, 0);
  search.memo = memo.data();

  Diffusion diffusion;
  diffusion.picture = &picture;
  diffusion.search = &search;
  diffusion.palette = &search.colours;
  diffusion.ink = ink;
  diffusion.dither = dither;
  diffusion.indices = indices.data();
  diffusion.done = std::make_unique<RowProgress[]>(static_cast<size_t>(picture.height));
  const unsigned threads = PlanWorkThreads(static_cast<unsigned>(picture.height));
  diffusion.errors.assign(threads + 1,
                          std::vector<int32_t>(static_cast<size_t>(picture.width + 2) * 3, 0));
  RunOnThreads(threads, [&] { DiffuseRows(diffusion); });
}

// 255 colours chosen by libimagequant in entries 1 to 255; "" or the reason it failed.
std::string ReduceColours(const Picture& picture, Rgb ink, bool dither, IndexedPicture& indexed) {
  ClassicBitmap& bitmap = indexed.bitmap;
  std::string error;
  KeepOpenMpToThisThread();
  const int64_t pixels = int64_t{picture.width} * picture.height;
  const int32_t step = pixels >= SampledFromPixels ? SampleStep : 1;
  RowSource sample{&picture, step};
  const int sample_width = (picture.width + step - 1) / step;
  const int sample_height = (picture.height + step - 1) / step;
  liq_attr* attributes = liq_attr_create_with_allocator(AllocateOrEnd, std::free);
  liq_image* image = attributes == nullptr
                         ? nullptr
                         : liq_image_create_custom(attributes, ReadRgbaRow, &sample, sample_width,
                                                   sample_height, 0);
  liq_result* quantized = nullptr;
  if (image == nullptr || liq_set_max_colors(attributes, 255) != LIQ_OK ||
      liq_set_speed(attributes, QuantizeSpeed) != LIQ_OK ||
      liq_image_quantize(image, attributes, &quantized) != LIQ_OK) {
    error = "die Farben ließen sich nicht reduzieren";
  } else {
    const liq_palette* found = liq_get_palette(quantized);
    indexed.colours = static_cast<int>(found->count);
    std::array<Rgb, 256> palette{};
    for (unsigned i = 0; i < found->count; ++i) {
      palette[i] = {found->entries[i].r, found->entries[i].g, found->entries[i].b};
    }
    MapNearest(picture, ink, dither, palette, indexed.colours, bitmap.indices);
    std::copy(palette.begin(), palette.begin() + indexed.colours, bitmap.palette.begin() + 1);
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
