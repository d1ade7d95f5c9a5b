// The bytes the tool's reports must be, written by hand from its texts, never taken from its
// own output: the banner, the report lines and their items, the failure catalogue, the failure
// and stop reports, and the masking of the one part that may vary, the line of a code address.
// Free of GoogleTest, so that fuzz targets link it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline const std::string BannerBytes =
    "Quorvant - Texte in BMP einfuegen.\r\n"
    "von den Quorvant-Autoren, Version 1.00 vom 26.09.2004\r\n"
    "Siehe auch https://quorvant.example.org/\r\n"
    "\r\n";

// A number item: sign position (blank or minus), the decimal digits, one blank.
std::string NumberItem(int64_t value);

// A size line as the redirected tool writes it, CR LF included: `label` such as "Bild: ", the
// name as shown (upper-cased).
std::string SizeLine(const std::string& label, const std::string& name, int64_t height,
                     int64_t width);

// The two placement lines: `band` "oben" or "unten", the text's corner, and its pixel count.
std::string PlaceLines(const std::string& band, int64_t x, int64_t y, int64_t pixels);

// The line after the output copy: its size in bytes.
std::string CopyLine(int64_t bytes);

// The line on standard error after a complete run over the file of `name` (as shown,
// upper-cased) in another layout, CR LF included.
std::string LayoutWarning(const std::string& name);

// Whether a header of the three run files proves another layout, by the rule the tool states:
// "BM", a known information header size, and a bit count other than 8, a compression, or a pixel
// data offset other than 1078, each field only where the file holds all of it and not 0.
bool HeaderProvesOtherLayout(const std::string& file);

// The text of fatal failure `number` as the tool writes it under LC_ALL=C (code page 437).
std::string FailureTextOf(int number);

// "\r\n<text> in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse SSSS:LLLL\r\n" with the
// subsystem digits given and the line masked.
std::string FailureBytes(const std::string& text, const std::string& subsystem);

// The report of fatal failure `number` from subsystem "000<digit>", the line masked.
std::string FailureReport(int number, char subsystem_digit);

// "\r\n\r\nSTOP in ... an Adresse SSSS:LLLL\r\n"
std::string StopBytes(const std::string& subsystem);

// Replaces the four line digits of every code address "an Adresse SSSS:LLLL" with "LLLL" after
// checking that they are uppercase hex; a malformed address is left as it is, so it fails.
std::string MaskAddressLine(const std::string& out);

// Whether `out` is a prefix of `full` followed by the report of failure `number` from any
// subsystem.
bool EndsWithFailureReport(const std::string& out, const std::string& full, int number);

// `bytes` with a zero byte at each 1-based position, lengthened with zeros where needed.
std::string WithZerosAt(std::string bytes, const std::vector<int64_t>& positions);
