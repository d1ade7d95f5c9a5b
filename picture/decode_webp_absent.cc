// Built in place of the WebP decoder where libwebp was not there at build time.
#include "picture/picture.h"

StoredPicture DecodeWebp(std::span<const uint8_t>, const DecodeRequest&) {
  StoredPicture stored;
  stored.error =
      "WebP wird von diesem quorvant-picture nicht gelesen: es wurde ohne libwebp gebaut "
      "(libwebp-dev installieren und neu bauen)";
  return stored;
}
