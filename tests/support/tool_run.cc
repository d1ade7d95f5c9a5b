#include "support/tool_run.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MakeHeader(int32_t width, int32_t height, const std::string& pixels) {
  std::string out = "BM";
  PutLittleEndian(out, 1078 + pixels.size(), 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 1078, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, static_cast<uint32_t>(width), 4);
  PutLittleEndian(out, static_cast<uint32_t>(height), 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, 8, 2);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, pixels.size(), 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 256, 4);
  PutLittleEndian(out, 0, 4);
  for (int i = 0; i < 256; ++i) {  // a grey ramp
    out += std::string(3, static_cast<char>(i));
    out += '\0';
  }
  return out + pixels;
}

std::string MakeBitmapRows(int32_t width, const std::vector<std::string>& rows) {
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  std::string pixels;
  for (const std::string& row : rows) {
    if (row.size() != static_cast<size_t>(width)) throw std::logic_error("row width");
    pixels += row + std::string(stride - row.size(), '\0');
  }
  return MakeHeader(width, static_cast<int32_t>(rows.size()), pixels);
}

std::string MakeBitmap(int32_t width, int32_t height, uint8_t index) {
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), static_cast<char>(index)));
  return MakeBitmapRows(width, rows);
}

void WriteFiles(const fs::path& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream(PathOfName(directory, name), std::ios::binary) << bytes;
  }
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Files ListFiles(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files[NameOfPath(entry.path())] = ReadBytes(entry.path());
  }
  return files;
}

std::string MaskAddressLine(const std::string& out) {
  static const std::string Marker = "an Adresse ";
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string masked = out;
  for (size_t at = masked.find(Marker); at != std::string::npos; at = masked.find(Marker, at + 1)) {
    const size_t digits = at + Marker.size();
    if (digits + 9 > masked.size() || masked[digits + 4] != ':') continue;
    bool hex = true;
    for (size_t i = 0; i < 9; ++i) hex = hex && (i == 4 || is_hex(masked[digits + i]));
    if (hex) masked.replace(digits + 5, 4, "LLLL");
  }
  return masked;
}

const std::string BannerBytes =
    "Quorvant - Texte in BMP einfuegen.\r\n"
    "von den Quorvant-Autoren, Version 1.00 vom 26.09.2004\r\n"
    "Siehe auch https://quorvant.example.org/\r\n"
    "\r\n";

std::string FailureBytes(const std::string& text, const std::string& subsystem) {
  return "\r\n" + text + " in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse " + subsystem +
         ":LLLL\r\n";
}

std::string StopBytes(const std::string& subsystem) {
  return "\r\n" + FailureBytes("STOP", subsystem);
}
