// Built in place of the HEIF and AVIF decoder where libheif was not there at build time.
#include "picture/picture.h"

StoredPicture DecodeHeif(std::span<const uint8_t>, const DecodeRequest&) {
  StoredPicture stored;
  stored.error =
      "HEIF und AVIF werden von diesem quorvant-picture nicht gelesen: es wurde ohne libheif "
      "gebaut (libheif-dev installieren und neu bauen)";
  return stored;
}
