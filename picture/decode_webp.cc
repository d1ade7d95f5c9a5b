// WebP through libwebp, lossy and lossless, with or without alpha. A large picture is reduced
// by libwebp's own scaler while it decodes, so only the output is held. The orientation comes
// from the EXIF chunk of the extended format, the colour profile from its ICCP chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include <string>

#include "picture/orientation.h"
#include "picture/picture.h"

namespace {

// Turns a WebP file held in memory into packed RGB rows, or into a StoredPicture that carries only
// an error text. DecodeWebp reads the features first, then the metadata chunks, then plans the
// output size, since the plan needs the orientation; pixels are decoded last. One
// WebPDecoderConfig carries the features, the scaling options and the output buffer through these
// steps.
StoredPicture Fail(const std::string& text) {
  StoredPicture stored;
  stored.error = "WebP: " + text;
  return stored;
}

std::string DescribeWebpStatus(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "nicht genug Speicher zum Dekodieren";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "eine Eigenschaft, die libwebp nicht dekodiert";
    // The whole file is handed over at once, so a decoder still waiting for data means a truncated
    // file.
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "die Datei endet zu früh";
    default:
      return "die Bilddaten sind beschädigt";
  }
}

// The orientation from the EXIF chunk and the colour profile from the ICCP chunk.
void ReadWebpChunks(std::span<const uint8_t> bytes, StoredPicture& stored) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  // Metadata is optional here: if the demuxer cannot parse the file, orientation and profile keep
  // their defaults and decoding goes on.
  if (demux == nullptr) return;
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk) != 0) {
    stored.orientation = ReadExifOrientation({chunk.chunk.bytes, chunk.chunk.size});
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk) != 0) {
    if (chunk.chunk.size > LargestColourProfile) {
      // Only the size is recorded; the profile stays empty.
      stored.colour.oversized = chunk.chunk.size;
    } else {
      stored.colour.profile.assign(reinterpret_cast<const char*>(chunk.chunk.bytes),
                                   chunk.chunk.size);
    }
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPDemuxDelete(demux);
}

}  // namespace

StoredPicture DecodeWebp(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  WebPDecoderConfig config;
  // Sets the defaults that later steps rely on, and fails when header and library versions do not
  // match.
  if (WebPInitDecoderConfig(&config) == 0) return Fail("libwebp passt nicht zu diesem Programm");
  if (VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
      status != VP8_STATUS_OK) {
    return Fail(DescribeWebpStatus(status));
  }
  if (config.input.has_animation != 0) return Fail("animierte Bilder werden nicht unterstützt");
  StoredPicture stored;
  stored.stored_width = config.input.width;
  stored.stored_height = config.input.height;
  ReadWebpChunks(bytes, stored);
  // Drops the oversized mark along with the profile; the orientation stays, as the plan below
  // needs it.
  if (!request.manage_colour) stored.colour = {};
  const ReductionPlan plan =
      PlanReduction(stored.stored_width, stored.stored_height, stored.orientation, request);
  if (!plan.error.empty()) return Fail(plan.error);
  // Width and height are compared along the stored axes; nothing here turns the picture.
  if (plan.width != stored.stored_width || plan.height != stored.stored_height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = plan.width;
    config.options.scaled_height = plan.height;
  }
  config.output.colorspace = MODE_RGBA;
  if (VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
      status != VP8_STATUS_OK) {
    // From WebPDecode on, each return must release the output buffer libwebp allocated.
    WebPFreeDecBuffer(&config.output);
    return Fail(DescribeWebpStatus(status));
  }
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  Picture& picture = stored.picture;
  picture.width = config.output.width;
  picture.height = config.output.height;
  picture.rgb.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  const size_t row_bytes = static_cast<size_t>(picture.width) * 3;
  for (int32_t y = 0; y < picture.height; ++y) {
    // Source rows are `stride` bytes apart, target rows are packed: at width 100, row 2 starts at
    // byte 600 of `rgb`.
    LayRgbaOver(rgba.rgba + static_cast<size_t>(y) * static_cast<size_t>(rgba.stride),
                &picture.rgb[static_cast<size_t>(y) * row_bytes],
                static_cast<size_t>(picture.width), request.background);
  }
  // `rgba` refers into this buffer, so it is freed only after the last row is copied.
  WebPFreeDecBuffer(&config.output);
  return stored;
}
