// Tables for what quorvant-card decides before and after the work: the list, the result names,
// the shards, the command line and the lines it shows.
#include <gtest/gtest.h>

#include <set>

#include "card/batch.h"
#include "card/budget.h"
#include "card/options.h"
#include "card/report.h"
#include "companions/endings.h"

namespace {

// The folder passed beside the text is put before relative picture names and left off absolute
// ones: a.jpg comes back as fotos/a.jpg, /srv/x.bmp unchanged. An empty caption is a field like
// the others, not a missing one.
TEST(ReadCaptionList, TakesThreeFieldsPerLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> want;  // picture, top, bottom
  };
  const Case cases[] = {
      {"umlauts and an empty field",
       "a.jpg\tFröhliche Weihnachten\t\nb.jpg\t\t24.12.2026\n",
       {{"fotos/a.jpg", "Fröhliche Weihnachten", ""}, {"fotos/b.jpg", "", "24.12.2026"}}},
      {"header, CR LF, byte order mark, no final line end",
       "\xEF\xBB\xBF"
       "Bild\tOben\tUnten\r\nc.png\tGruß\tAus Köln",
       {{"fotos/c.png", "Gruß", "Aus Köln"}}},
      {"empty lines left out, absolute names kept",
       "\n/srv/x.bmp\tA\tB\n\n",
       {{"/srv/x.bmp", "A", "B"}}},
      {"a header word is a picture after the first line",
       "a.jpg\tA\tB\nbild\tC\tD\n",
       {{"fotos/a.jpg", "A", "B"}, {"fotos/bild", "C", "D"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadJobs read = ReadCaptionList(c.text, "fotos");
    EXPECT_EQ("", read.mistake);
    std::vector<std::vector<std::string>> got;
    for (const CardJob& job : read.jobs) got.push_back({job.picture, job.top, job.bottom});
    EXPECT_EQ(c.want, got);
  }
}

TEST(ReadCaptionList, RefusesAMalformedLineByItsNumber) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // C3 before a tab begins a two-byte character that never ends, and C0 AF is a slash written in
  // two bytes where one would do; UTF-8 forbids both.
  const Case cases[] = {
      {"two fields", "a.jpg\tA\tB\n\nb.jpg\tA\n",
       "Zeile 3: erwartet werden drei Felder (Bild, oben, unten), durch Tabulatoren getrennt, "
       "gefunden 2"},
      {"four fields", "a.jpg\tA\tB\tC\n",
       "Zeile 1: erwartet werden drei Felder (Bild, oben, unten), durch Tabulatoren getrennt, "
       "gefunden 4"},
      {"broken UTF-8", "Bild\tOben\tUnten\na.jpg\tGr\xC3\tB\n",
       "Zeile 2: kein gültiges UTF-8 oder ein Steuerzeichen"},
      {"overlong encoding", "a.jpg\t\xC0\xAF\tB\n",
       "Zeile 1: kein gültiges UTF-8 oder ein Steuerzeichen"},
      {"control character", "a.jpg\tA\x1B[31m\tB\n",
       "Zeile 1: kein gültiges UTF-8 oder ein Steuerzeichen"},
      {"no picture name", "a.jpg\tA\tB\n\tA\tB\n", "Zeile 2: der Bildname fehlt"},
      {"only a header", "Bild\tOben\tUnten\n", "die Liste nennt kein Bild"},
      {"empty", "", "die Liste nennt kein Bild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ReadCaptionList(c.text, "").mistake);
  }
}

// A result takes the picture's last path part with its last extension exchanged for the format's,
// so b.c.PNG becomes b.c.jpg and x/y/ gives y.jpg. Since folders drop out, a/bild.jpg and
// b/bild.png would both end as bild.bmp, which is a mistake.
TEST(NameResults, GivesEachPictureItsOwnName) {
  struct Case {
    const char* name;
    std::vector<std::string> pictures;
    ResultFormat format;
    std::vector<std::string> want;
    std::string mistake;
  };
  const Case cases[] = {
      {"extension replaced",
       {"fotos/a.jpg", "b.c.PNG", "ohne", ".versteckt.bmp"},
       ResultFormat::Png,
       {},
       "\".versteckt.bmp\" gibt keinen Namen für ein Ergebnis her"},
      {"names",
       {"fotos/a.jpg", "b.c.PNG", "ohne", "x/y/"},
       ResultFormat::Jpeg,
       {"a.jpg", "b.c.jpg", "ohne.jpg", "y.jpg"},
       ""},
      {"the same name from two folders",
       {"a/bild.jpg", "b/bild.png"},
       ResultFormat::Bmp,
       {},
       "\"a/bild.jpg\" und \"b/bild.png\" ergäben beide bild.bmp"},
      {"a name that would steer the terminal",
       {"a/\x1B[2J.jpg", "b/\x1B[2J.png"},
       ResultFormat::Bmp,
       {},
       "\"a/\\x1B[2J.jpg\" und \"b/\\x1B[2J.png\" ergäben beide \\x1B[2J.bmp"},
      {"no name at all",
       {"fotos/.."},
       ResultFormat::Bmp,
       {},
       "\"fotos/..\" gibt keinen Namen für ein Ergebnis her"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CardJob> jobs = MakeJobs(c.pictures, "A", "B");
    // NameResults writes result_name into the jobs and returns the mistake, empty when there is
    // none. It is escaped before the comparison, so the wanted text spells an escape byte as four
    // printable characters.
    EXPECT_EQ(c.mistake, EncodeMessage(NameResults(jobs, c.format)));
    if (!c.mistake.empty()) continue;
    std::vector<std::string> got;
    for (const CardJob& job : jobs) got.push_back(job.result_name);
    EXPECT_EQ(c.want, got);
  }
}

// With 7 pictures in 3 shards, shard 1 holds 0, 3 and 6, shard 2 holds 1 and 4, and shard 3 holds
// 2 and 5. The picture names are their positions, so a name tells where in the list a job came
// from.
TEST(SelectShard, CoversEveryPictureExactlyOnce) {
  for (const size_t pictures : {size_t{0}, size_t{1}, size_t{7}, size_t{12}}) {
    // A count of 13 exceeds each number of pictures tried, so some shards have to come out empty.
    for (const int32_t count : {1, 2, 3, 5, 13}) {
      SCOPED_TRACE(std::to_string(pictures) + " pictures in " + std::to_string(count));
      std::vector<std::string> names;
      for (size_t i = 0; i < pictures; ++i) names.push_back(std::to_string(i));
      const std::vector<CardJob> jobs = MakeJobs(names, "", "");
      // A multiset keeps repeats, so a picture handed to two shards makes the last comparison
      // fail; a set would hide it.
      std::multiset<std::string> seen;
      for (int32_t index = 1; index <= count; ++index) {
        const std::vector<CardJob> shard = SelectShard(jobs, {index, count});
        // Every count-th, beginning with the index-th: the shards differ by at most one.
        EXPECT_LE(shard.size(),
                  (pictures + static_cast<size_t>(count) - 1) / static_cast<size_t>(count));
        for (size_t k = 0; k < shard.size(); ++k) {
          // index counts from 1 and k from 0: the second entry of shard 2 of 3 is picture 1 + 1 *
          // 3 = 4.
          EXPECT_EQ(std::to_string(static_cast<size_t>(index - 1) + k * static_cast<size_t>(count)),
                    shard[k].picture);
          seen.insert(shard[k].picture);
        }
      }
      EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()), seen);
    }
  }
}

TEST(ParseCardCommand, NamesTheMistake) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string mistake;  // empty: accepted
  };
  // A repeated option is named by its long form, even where the second spelling was -j, while a
  // bad number is reported under the spelling typed. --outline may stand before --format, so it
  // cannot be judged until the format is known; with no --format at all it is refused.
  const Case cases[] = {
      {"texts and pictures", {"--top", "A", "--bottom=B", "-o", "k", "a.jpg", "--", "-b.jpg"}, ""},
      {"list", {"--list", "l.tsv", "-o", "karten", "-j=4", "--shard", "2/3", "--force"}, ""},
      {"a flag with a value",
       {"--top", "A", "-o", "k", "--force=ja", "a"},
       "die Option --force nimmt keinen Wert"},
      {"the short and the long name",
       {"--top", "A", "-o", "k", "--jobs", "2", "-j", "3", "a"},
       "die Option --jobs ist doppelt angegeben"},
      {"no output folder", {"--top", "A", "a.jpg"}, "der Ausgabeordner fehlt (-o ORDNER)"},
      {"no texts", {"-o", "k", "a.jpg"}, "es fehlen --top und --bottom oder --list"},
      {"no picture", {"--top", "A", "-o", "k"}, "es fehlt wenigstens ein BILD"},
      {"list and texts",
       {"--list", "l", "--top", "A", "-o", "k"},
       "--list bringt die Texte selbst und schließt --top und --bottom aus"},
      {"list and pictures",
       {"--list", "l", "-o", "k", "a.jpg"},
       "mit --list stehen die Bilder in der Liste, nicht auf der Befehlszeile (\"a.jpg\")"},
      {"jobs zero",
       {"--top", "A", "-o", "k", "-j", "0", "a"},
       "-j braucht eine Zahl von 1 bis 1024, nicht \"0\""},
      {"shard beyond",
       {"--top", "A", "-o", "k", "--shard", "4/3", "a"},
       "--shard braucht K/N mit 1 <= K <= N, nicht \"4/3\""},
      {"shard from zero",
       {"--top", "A", "-o", "k", "--shard", "0/3", "a"},
       "--shard braucht K/N mit 1 <= K <= N, nicht \"0/3\""},
      {"format",
       {"--top", "A", "-o", "k", "--format", "gif", "a"},
       "--format kennt bmp, png und jpg, nicht \"gif\""},
      {"twice",
       {"--top", "A", "-o", "k", "--output", "l", "a"},
       "die Option --output ist doppelt angegeben"},
      {"timeout negative",
       {"--top", "A", "-o", "k", "--timeout", "-1", "a"},
       "--timeout braucht Sekunden ab 0, nicht \"-1\""},
      {"timeout of none", {"--top", "A", "-o", "k", "--timeout=0", "a"}, ""},
      {"unknown", {"--top", "A", "-o", "k", "--colour", "a"}, "unbekannte Option --colour"},
      {"value missing", {"--top", "A", "a", "-o"}, "der Option -o fehlt ihr Wert"},
      {"outline for a BMP",
       {"--top", "A", "-o", "k", "--outline", "black:2", "a"},
       "--outline gibt es nur mit --format png und jpg"},
      {"outline before the format",
       {"--top", "A", "-o", "k", "--outline=white", "--format", "jpg", "a"},
       ""},
      {"outline empty",
       {"--top", "A", "-o", "k", "--format", "png", "--outline=", "a"},
       "der Wert von --outline ist leer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardCommand command = ParseCardCommand(c.args);
    EXPECT_EQ(c.mistake, command.mistake);
    EXPECT_EQ(c.mistake.empty(), command.kind == CardCommandKind::Run);
  }
  // One accepted line checks the values themselves. -b follows -- and is therefore a picture; a
  // --bottom that was not given stays without a value, which differs from an empty text; the
  // timeout, ink and outline are the defaults, as the line does not name them.
  const CardOptions options =
      ParseCardCommand({"--top", "A", "-o", "k", "-j", "3", "--shard=2/5", "a", "--", "-b"})
          .options;
  EXPECT_EQ((std::vector<std::string>{"a", "-b"}), options.pictures);
  EXPECT_EQ(3, options.jobs);
  EXPECT_EQ(2, options.shard.index);
  EXPECT_EQ(5, options.shard.count);
  EXPECT_FALSE(options.bottom.has_value());
  EXPECT_EQ(300, options.timeout_seconds);
  EXPECT_EQ("auto", options.ink);
  EXPECT_EQ("", options.outline);
  EXPECT_EQ(
      7,
      ParseCardCommand({"--top", "A", "-o", "k", "--timeout", "7", "a"}).options.timeout_seconds);
}

TEST(FormatProgressBar, FitsTheLineAndShowsRateAndTimeLeft) {
  struct Case {
    const char* name;
    // In this order: pictures done, pictures in all, the one in work, seconds elapsed.
    ProgressState state;
    int columns;
    std::string want;
  };
  // 3 pictures in 6 s make 2,0 s each, and the 9 left need 0:18. 40 in 10 s make 4,0 a second, and
  // the 7960 left need 1990 s, or 33:10. With none done there is no rate to work out, and a dash
  // takes its place.
  const Case cases[] = {
      {"before the first",
       {0, 12, "fotos/a.jpg", 0.5},
       80,
       "[--------------------]  0/12  fotos/a.jpg  -"},
      {"before any began", {0, 3, "", 0}, 80, "[--------------------]  0/3  -"},
      {"a quarter, slow pictures",
       {3, 12, "fotos/d.jpg", 6},
       80,
       "[#####---------------]  3/12  fotos/d.jpg  2,0 s/Bild  noch 0:18"},
      {"fast pictures, long wait",
       {40, 8000, "x.jpg", 10},
       80,
       "[--------------------]  40/8000  x.jpg  4,0 Bilder/s  noch 33:10"},
      {"all done", {12, 12, "l.jpg", 4}, 80, "[####################]  12/12  l.jpg  3,0 Bilder/s"},
      {"a long name loses its start",
       {1, 2, "sehr/langer/Ordner/mit/Fotos/ölbild.jpg", 1},
       59,
       "[#####-----]  1/2  …os/ölbild.jpg  1,0 Bilder/s  noch 0:01"},
      {"no room for the name",
       {1, 2, "a.jpg", 1},
       44,
       "[#####-----]  1/2  1,0 Bilder/s  noch 0:01"},
      {"no room for the time left", {1, 2, "a.jpg", 1}, 40, "[#####-----]  1/2  1,0 Bilder/s"},
      {"narrow terminal", {1, 2, "a.jpg", 1}, 10, "[#####-----]  1/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As columns shrink, the name loses its start and then goes altogether, followed by the time
    // left and the rate; bar and count stay even at 10 columns, which they overrun. Width is
    // counted in characters, not bytes: the line for 59 columns has 58 characters, though its
    // umlaut and ellipsis take 2 and 3 bytes.
    EXPECT_EQ(c.want, FormatProgressBar(c.state, c.columns));
  }
  // 3665 s is 1 h, 1 min and 5 s, while the 33:10 above goes without an hour. A negative time is
  // shown as zero.
  EXPECT_EQ("1:01:05", FormatDuration(3665));
  EXPECT_EQ("0:00", FormatDuration(-3));
}

TEST(FormatJobLine, SaysWhatBecameOfThePicture) {
  EXPECT_EQ("2/5 a.jpg: gemacht, k/a.bmp\n",
            FormatJobLine(2, 5, "a.jpg", {JobOutcome::Made, "k/a.bmp", "", "", {}}));
  EXPECT_EQ("3/5 b.jpg: übersprungen, k/b.bmp gibt es schon\n",
            FormatJobLine(3, 5, "b.jpg", {JobOutcome::Exists, "k/b.bmp", "", "", {}}));
  // The tool's report follows the reason, its lines set in by four blanks. Carriage returns and
  // the closing line ends are dropped; the empty line within stays, without blanks of its own.
  EXPECT_EQ(
      "4/5 c.jpg: fehlgeschlagen, quorvant endete mit Status 1\n    Zeile eins\n\n    "
      "STOP!\n",
      FormatJobLine(4, 5, "c.jpg",
                    {JobOutcome::Failed,
                     "",
                     "quorvant endete mit Status 1",
                     "Zeile eins\r\n\r\nSTOP!\r\n",
                     {}}));
  // The true says the batch was stopped: the opening word changes and the fourth count, the
  // pictures not made, is shown. The calls below pass false and leave that count out.
  EXPECT_EQ(
      "Abgebrochen: 1 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen, 3 nicht "
      "gemacht.\n  c.jpg: das Bild fehlt\n",
      FormatSummary({1, 0, 1, 3}, true, {"c.jpg: das Bild fehlt"}));
  // A name cannot steer the terminal: controls and bytes that are no UTF-8 show as \xHH.
  EXPECT_EQ("1/2 \\x1B]0;x\\x07\\xFF.jpg: gemacht, k/\\x1B]0;x\\x07\\xFF.bmp\n",
            FormatJobLine(1, 2, "\x1B]0;x\x07\xFF.jpg",
                          {JobOutcome::Made, "k/\x1B]0;x\x07\xFF.bmp", "", "", {}}));
  EXPECT_EQ("2/2 \\x1B[2J.jpg: fehlgeschlagen, k/\\x1B[2J.bmp: Zugriff verweigert\n",
            FormatJobLine(2, 2, "\x1B[2J.jpg",
                          {JobOutcome::Failed, "", "k/\x1B[2J.bmp: Zugriff verweigert", "", {}}));
  // A lone 9B is no UTF-8, while C2 9B is valid and encodes the control character U+009B. Both are
  // shown byte by byte.
  EXPECT_EQ(
      "Fertig: 0 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
      "  \\x9B\\xC2\\x9B.jpg: das Bild fehlt\n",
      FormatSummary({0, 0, 1, 0}, false, {"\x9B\xC2\x9B.jpg: das Bild fehlt"}));
  // Warnings come after the failures, each with its picture.
  EXPECT_EQ(
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
      "  b.jpg: das Bild fehlt\n"
      "  a.jpg: quorvant-picture: Warnung: die untere Zeile\n"
      "  \\x1B.jpg: quorvant-picture: Warnung: zwei\n",
      FormatSummary({1, 0, 1, 0}, false, {"b.jpg: das Bild fehlt"},
                    {"a.jpg: quorvant-picture: Warnung: die untere Zeile",
                     "\x1B.jpg: quorvant-picture: Warnung: zwei"}));
  EXPECT_EQ("[----------]  0/2  \\x1B[2J.jpg  -", FormatProgressBar({0, 2, "\x1B[2J.jpg", 0}, 40));
}

TEST(ProbePictureArea, ReadsTheSizeFromTheHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> start;
    int64_t want;
  };
  // 24 bytes, the shortest start accepted as a PNG: width 0x0FA0 = 4000 at offset 16, height
  // 0x0BB8 = 3000 at offset 20.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,    13,
                                    'I',  'H', 'D', 'R', 0,    0,    0x0F, 0xA0, 0, 0, 0x0B, 0xB8};
  // SOI, an APP0 of 16 bytes, fill bytes, then a baseline or progressive frame of 3000 x 4000.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
  // The length of 16 includes its own two bytes, so 14 more fill the segment and the next marker
  // begins at offset 20.
  jpeg.resize(jpeg.size() + 14, 0);
  // The closing 3 is needed although the probe does not read it: its loop runs while at + 9 <
  // size, here 21 + 9 < 31, and one byte fewer would give 0.
  const std::vector<uint8_t> frame = {0xFF, 0xFF, 0xC0, 0, 17, 8, 0x0B, 0xB8, 0x0F, 0xA0, 3};
  jpeg.insert(jpeg.end(), frame.begin(), frame.end());
  std::vector<uint8_t> progressive = jpeg;
  // Nine from the end of 31 bytes is offset 22, the C0 of the frame; C2 marks a progressive one.
  progressive[progressive.size() - 9] = 0xC2;
  std::vector<uint8_t> bmp = {'B', 'M'};
  bmp.resize(26, 0);
  bmp[18] = 0x40;  // 64 wide
  bmp[22] = 0xF0;  // -16 high: stored top-down
  bmp[23] = bmp[24] = bmp[25] = 0xFF;
  // In the cut JPEG the walk stands at 20 of 22 bytes after the APP0, with no room for a frame.
  // The broken one has 12 bytes, just enough to enter the loop, so the check for FF yields the 0,
  // not the length.
  const Case cases[] = {
      {"PNG", png, 4000 * 3000},
      {"JPEG", jpeg, 4000 * 3000},
      {"progressive JPEG", progressive, 4000 * 3000},
      {"JPEG cut before its frame", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 22), 0},
      {"JPEG with a broken marker", {0xFF, 0xD8, 0x00, 0xE0, 0, 16, 0, 0, 0, 0, 0, 0}, 0},
      {"BMP stored top-down", bmp, 64 * 16},
      {"nothing known", {'G', 'I', 'F', '8', '9', 'a'}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ProbePictureArea(c.start));
  }
}

// A header may claim 2^31-1 square: its need is larger than any budget, so the job waits for the
// others and runs alone; it never wraps round to a small or negative need that lets all in.
TEST(MemoryBudget, AHugeClaimRunsAloneAndEachChildGetsItsShare) {
  // Width and height are both 0x7FFFFFFF. Their product, about 4.6 * 10^18, still fits 64 bits;
  // EstimateJobMemory cuts it to 2^40 pixels, a need of 2^44 bytes plus 16 MiB.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,    0,    13,
                              'I',  'H', 'D', 'R', 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
  const int64_t need = EstimateJobMemory(ProbePictureArea(png));
  const int64_t budget = int64_t{300} << 20;
  EXPECT_GT(need, budget);
  MemoryBudget memory;
  memory.limit = budget;
  TakeMemory(memory, int64_t{16} << 20);  // a small job in work
  {
    std::lock_guard<std::mutex> guard(memory.lock);
    // Part of TakeMemory's wait condition, checked by hand: calling it with the huge need here
    // would block forever, as the GiveMemory that ends the wait comes later in the same thread.
    EXPECT_GT(memory.in_use + need, memory.limit) << "the huge job would start beside it";
  }
  GiveMemory(memory, int64_t{16} << 20);
  // Each child: its need, at least an equal part of the budget and at most all of it, and the
  // headroom.
  EXPECT_EQ(budget / 3 + ChildHeadroom, ChildAddressSpace(budget, 3, int64_t{16} << 20));
  // 200 MiB lies between the equal part, 100, and the whole budget, 300, so it passes unchanged
  // and gives 456; the 16 MiB above are raised to 100 and give 356.
  EXPECT_EQ((int64_t{200} << 20) + ChildHeadroom, ChildAddressSpace(budget, 3, int64_t{200} << 20));
  // The huge need is cut to the whole budget: 300 + 256 = 556 MiB.
  EXPECT_EQ(budget + ChildHeadroom, ChildAddressSpace(budget, 3, need));
}

}  // namespace
