/*
 * Turns a list text or a set of picture names into jobs, gives each job a result name and picks
 * out a shard. Jobs start with an empty result name, which NameResults fills in. SelectShard
 * copies jobs, so the names have to be set before it for the copies to carry them and for a clash
 * between two shards to be noticed. Mistakes come back as text, empty when there is none.
 */
#include "card/batch.h"

#include <map>

#include "companions/endings.h"

namespace {

// True for well-formed UTF-8 without control characters, so a text is one clean line.
bool IsCleanUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 BC
    // gives 3, then 3 << 6 | 0x3C = 0xFC.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    static constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    if (point < 0x20 || (point >= 0x7F && point < 0xA0)) return false;
    i += length;
  }
  return true;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // Without a further tab the count passed to substr reaches past the end and is cut to the rest
    // of the line. A trailing tab therefore yields an empty last field.
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool IsColumnName(std::string field) {
  for (char& c : field) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return field == "bild" || field == "foto" || field == "datei" || field == "picture" ||
         field == "photo" || field == "file";
}

}  // namespace

// On a mistake the jobs of the earlier lines stay in the result, so look at the mistake before
// using them.
ReadJobs ReadCaptionList(const std::string& text, const std::string& list_folder) {
  ReadJobs read;
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  bool first = true;
  // Empty lines and the header are counted too, so the number in a mistake is the line's place in
  // the file.
  for (int32_t number = 1; start < text.size(); ++number) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string where = "Zeile " + std::to_string(number) + ": ";
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() != 3) {
      read.mistake = where +
                     "erwartet werden drei Felder (Bild, oben, unten), durch Tabulatoren "
                     "getrennt, gefunden " +
                     std::to_string(fields.size());
      return read;
    }
    // Only the first line that is not empty can be a header, and it too needs three fields.
    // Further down, a picture named "Bild" is a job.
    const bool header = first && IsColumnName(fields[0]);
    first = false;
    if (header) continue;
    for (const std::string& field : fields) {
      if (!IsCleanUtf8(field)) {
        read.mistake = where + "kein gültiges UTF-8 oder ein Steuerzeichen";
        return read;
      }
    }
    if (fields[0].empty()) {
      read.mistake = where + "der Bildname fehlt";
      return read;
    }
    const bool relative = fields[0][0] != '/' && !list_folder.empty();
    read.jobs.push_back(
        {relative ? list_folder + "/" + fields[0] : fields[0], fields[1], fields[2], ""});
  }
  if (read.jobs.empty()) read.mistake = "die Liste nennt kein Bild";
  return read;
}

std::vector<CardJob> MakeJobs(const std::vector<std::string>& pictures, const std::string& top,
                              const std::string& bottom) {
  std::vector<CardJob> jobs;
  for (const std::string& picture : pictures) jobs.push_back({picture, top, bottom, ""});
  return jobs;
}

std::string ResultNameOf(const std::string& picture, ResultFormat format) {
  std::string name = picture;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.find_last_of('/') + 1);
  // A leading dot starts a hidden name, not an extension.
  const size_t dot = name.find_last_of('.');
  // Only the last extension goes: "a/b.c.png" becomes "b.c" plus the new one.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name + (format == ResultFormat::Png    ? ".png"
                 : format == ResultFormat::Jpeg ? ".jpg"
                                                : ".bmp");
}

std::string NameResults(std::vector<CardJob>& jobs, ResultFormat format) {
  std::map<std::string, const CardJob*> taken;
  for (CardJob& job : jobs) {
    job.result_name = ResultNameOf(job.picture, format);
    // A hidden name could meet the work folders; "/" or ".." has no name at all.
    if (job.result_name.front() == '.' || job.result_name.front() == '/') {
      return Quoted(job.picture) + " gibt keinen Namen für ein Ergebnis her";
    }
    // The map points into `jobs`, which must not grow or shrink during the loop. With BMP results,
    // "a/x.png" and "b/x.jpg" both give "x.bmp"; the second emplace changes nothing and leads to
    // the first picture for the message.
    const auto [place, fresh] = taken.emplace(job.result_name, &job);
    if (!fresh) {
      return Quoted(place->second->picture) + " und " + Quoted(job.picture) + " ergäben beide " +
             Named(job.result_name);
    }
  }
  return "";
}

std::vector<CardJob> SelectShard(const std::vector<CardJob>& jobs, Shard shard) {
  std::vector<CardJob> chosen;
  // The index counts from 1 and the count must be at least 1, or the loop would not advance. Shard
  // 2 of 3 takes positions 1, 4, 7; an index beyond the number of jobs gives an empty shard.
  for (size_t i = static_cast<size_t>(shard.index - 1); i < jobs.size();
       i += static_cast<size_t>(shard.count)) {
    chosen.push_back(jobs[i]);
  }
  return chosen;
}
