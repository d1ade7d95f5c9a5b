#include <string>

#include "picture/picture.h"

std::string TranslateLibraryMessage(const std::string& library, const std::string& message) {
  const auto says = [&](const char* words) { return message.find(words) != std::string::npos; };
  std::string german;
  if (says("memory") || says("Insufficient")) {
    german = "zu wenig Arbeitsspeicher";
  } else if (says("Premature end") || says("Not enough") || says("Read Error") ||
             says("truncated") || says("too short") || says("unexpected end")) {
    german = "die Datei endet zu früh";
  } else if (says("CRC")) {
    german = "eine Prüfsumme stimmt nicht, die Datei ist beschädigt";
  } else if (says("Unsupported") || says("unsupported") || says("not supported")) {
    german = "diese Art Bild wird nicht unterstützt";
  } else if (says("Not a") || says("signature") || says("SOI")) {
    german = "die Datei hat nicht den Aufbau ihres Formats";
  } else {
    german = "die Datei ist beschädigt";
  }
  return german + " (" + library + ": " + message + ")";
}

std::string CheckPictureSize(int64_t width, int64_t height, const DecodeLimits& limits) {
  if (width < 1 || height < 1) {
    return "ungültige Bildgröße " + std::to_string(width) + " × " + std::to_string(height);
  }
  // Each factor is below 2^32 wherever this is called, so the product cannot overflow.
  if (width > limits.max_pixels || height > limits.max_pixels ||
      width * height > limits.max_pixels) {
    return "Bild zu groß: " + std::to_string(width) + " × " + std::to_string(height) +
           " Pixel (höchstens " + std::to_string(limits.max_pixels) + " Pixel)";
  }
  return "";
}

DecodeResult DecodePicture(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
      bytes[3] == 'G') {
    return DecodePng(bytes, limits);
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return DecodeJpeg(bytes, limits);
  }
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBmp(bytes, limits);
  DecodeResult result;
  result.error =
      bytes.empty() ? "die Datei ist leer" : "unbekanntes Bildformat (erwartet PNG, JPEG oder BMP)";
  return result;
}
