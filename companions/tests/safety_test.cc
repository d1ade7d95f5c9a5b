// Both companions as a user meets them: every argument mistake leaves every file as it was,
// hostile input ends with a clear message under a memory limit and a deadline, and an
// interruption at any step leaves no temporary file and the old output untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "companions/classic_bmp.h"
#include "companions/files.h"
#include "support/process_run.h"
#include "support/scratch.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

// The case tables leave their trailing fields at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(const fs::path& path) { return ReadBytes(path); }

// What lies in `directory` and below: every name with its bytes (a link as "-> target", a
// directory as "dir", anything else by its kind) and its mode.
using Tree = std::map<std::string, std::string>;
// Two snapshots are equal when names, kinds, contents and permission bits agree; times are not
// recorded. Keys are relative to `directory`, as in "nur-lesen/neu.bmp".
Tree Snapshot(const fs::path& directory) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(directory);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    struct stat status {};
    // lstat looks at a link itself. With stat a link to /dev/null would be recorded as a device
    // and a link to a picture as a second copy of it.
    lstat(path.c_str(), &status);
    std::string what;
    if (S_ISLNK(status.st_mode)) {
      what = "-> " + fs::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
      what = "dir";
    } else if (S_ISREG(status.st_mode)) {
      what = ReadBytes(path);
    } else {
      // Only the kind is recorded, because opening a FIFO that nobody writes to would block the
      // test.
      what = S_ISFIFO(status.st_mode) ? "fifo" : "special";
    }
    // 07777 keeps the permission, set-id and sticky bits and drops the file type. to_string prints
    // them in decimal, so 0644 ends the entry as " mode 420".
    tree[fs::relative(path, directory).string()] =
        what + " mode " + std::to_string(status.st_mode & 07777);
  }
  return tree;
}

// How a test run differs from a plain one.
struct CompanionRun {
  std::string program;                                        // "" for the one the test names
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};  // over the test's own, less LC_ALL
  std::vector<std::string> wrapper;                           // such as prlimit
  std::string stdout_to;  // "" for caught, "-" for closed, else the file it goes to
  bool unprivileged = false;
  double deadline_seconds = 60;
};

// A classic 8-bit picture with a grey ramp, as quorvant-picture writes them.
std::string Classic(int32_t width, int32_t height) {
  // The pixels count up from 0 and wrap at 256, and palette entry i is the grey (i, i, i). Rows
  // are padded to four bytes in the file: Classic(5, 3) takes 1078 + 3 * 8 = 1102 bytes,
  // Classic(40, 30) takes 1078 + 1200 = 2278.
  ClassicBitmap bitmap{width, height, {}, {}};
  for (size_t i = 0; i < bitmap.palette.size(); ++i) {
    const auto grey = static_cast<uint8_t>(i);
    bitmap.palette[i] = {grey, grey, grey};
  }
  for (int32_t i = 0; i < width * height; ++i) bitmap.indices.push_back(static_cast<uint8_t>(i));
  return EncodeClassicBitmap(bitmap);
}

// Overwrites `bytes` bytes from offset `at` with the low end of `value`, lowest byte first, as BMP
// fields are stored: Put(s, 28, 24, 2) writes 18 00 in hexadecimal. The range must already exist
// in `out`.
void Put(std::string& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A header as EncodeClassicBitmap writes it with other fields, followed by `data`.
std::string Altered(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                    const std::string& data) {
  // 1078 bytes are the 14-byte file header, the 40-byte info header and 256 palette entries of 4
  // bytes. The palette stays even for 24 bits, so the pixels begin at 1078 there too.
  std::string bytes = Classic(1, 1).substr(0, 1078);
  Put(bytes, 18, static_cast<uint32_t>(width), 4);
  Put(bytes, 22, static_cast<uint32_t>(height), 4);
  Put(bytes, 28, bits, 2);
  Put(bytes, 30, compression, 4);
  bytes += data;
  // The length field comes last because it counts the data just appended. `data` is taken as it
  // is, so the caller supplies the row padding: a 2 x 2 picture of 24 bits needs 2 * 8 = 16 bytes.
  Put(bytes, 2, static_cast<uint32_t>(bytes.size()), 4);
  return bytes;
}

// A progressive JPEG that refines every coefficient of every component bit by bit: 757 scans,
// each of them allowed, and together more than a real file ever has.
std::string ManyScanJpeg(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates one and replaces it as the data grows. `buffer` and
  // `size` are final only after jpeg_finish_compress, and the caller frees the memory.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // The first scan carries the DC coefficients of all three components. A progressive AC scan may
  // hold only one component, hence the loops, which add 3 * 63 * 4 = 756 scans to this one.
  std::vector<jpeg_scan_info> scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  for (int component = 0; component < 3; ++component) {
    for (int k = 1; k < 64; ++k) {
      for (int low = 3; low >= 0; --low) {
        // The fields are component count, components, first and last coefficient, then the
        // previous and the new low bit. For one k the last pair runs (0, 3), (3, 2), (2, 1), (1,
        // 0): each refinement must continue where the one before stopped.
        scans.push_back({1, {component, 0, 0, 0}, k, k, low == 3 ? 0 : low + 1, low});
      }
    }
  }
  // The library keeps this pointer instead of copying the script, so `scans` must stay alive and
  // unchanged until compression is finished.
  info.scan_info = scans.data();
  info.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<JSAMPLE>((i * 7 + static_cast<size_t>(y) * 13) % 256);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

struct Mistake {
  const char* name;
  bool picture;  // quorvant-picture, else quorvant-text
  std::vector<std::string> args;
  std::string want_err;
  bool unprivileged = false;
};

// Gives each test its own scratch directory and runs the companions in it. A test writes its
// fixtures there, calls RunIn and compares the outcome, often with a Snapshot, so that whatever a
// run leaves behind shows up.
class CompanionSafety : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDirectory();
    fs::permissions(dir_, fs::perms(0755));  // a run as nobody reads the fixtures too
  }
  // After a failure the directory stays for inspection. Otherwise the owner's rights are restored
  // first, since removing entries needs write access to dir_. This does not reach subdirectories:
  // the 0555 one below can go because it is empty.
  void TearDown() override {
    if (!HasFailure()) {
      fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(dir_);
    }
  }
  RunOutcome RunIn(bool picture, const std::vector<std::string>& args,
                   const CompanionRun& run = {}) const {
    RunPlan plan = MakeRunPlan(
        run.program.empty() ? (picture ? PICTURE_PATH : TEXT_PATH) : run.program, dir_, args);
    // The inherited environment is passed on without LC_ALL, so that the locale comes from
    // `run.environment` and the caller's own cannot change the expected messages.
    plan.base_environment.clear();
    for (const std::string& entry : InheritedEnvironment()) {
      if (!entry.starts_with("LC_ALL=")) plan.base_environment.push_back(entry);
    }
    plan.environment = run.environment;
    plan.wrapper = run.wrapper;
    if (!run.stdout_to.empty()) {
      // The shell gets its script, then "sh" as $0, then the program and its arguments as "$@".
      // exec replaces the shell, so the status or signal seen is the program's own. `stdout_to`
      // becomes part of the script, so it has to be a plain path without blanks or shell
      // characters.
      const std::string redirect = run.stdout_to == "-" ? ">&-" : ">" + run.stdout_to;
      plan.wrapper.insert(plan.wrapper.end(), {"sh", "-c", "exec \"$@\" " + redirect, "sh"});
    }
    plan.unprivileged = run.unprivileged;
    plan.deadline_seconds = run.deadline_seconds;
    return RunOne(plan);
  }
  fs::path dir_;
};

const char* const PictureLead = "quorvant-picture: Fehler: ";
const char* const TextLead = "quorvant-text: Fehler: ";

// The cases share one set of fixtures and one snapshot, since none may change anything. A case
// that does change a file makes the cases after it fail too, so the first failure is the one to
// look at.
TEST_F(CompanionSafety, ArgumentMistakesLeaveEveryFileAsItWas) {
  WriteBytes(dir_ / "bild.bmp", Classic(40, 30));
  WriteBytes(dir_ / "oben.bmp", Classic(20, 10));
  // Refused by its name alone, so the bytes need not be a real JPEG. The blank after \xE0 also
  // ends the escape, which would otherwise swallow the hexadecimal letter a.
  WriteBytes(dir_ / "photo.jpg", "\xFF\xD8\xFF\xE0 a photo, as far as the name goes");
  WriteBytes(dir_ / "notiz.bmp", "Einkaufsliste: Milch, Brot");
  WriteBytes(dir_ / "schutz.bmp", Classic(8, 8));
  fs::permissions(dir_ / "schutz.bmp", fs::perms(0444));
  fs::create_directory(dir_ / "ordner.bmp");
  fs::create_directory(dir_ / "nur-lesen");
  fs::permissions(dir_ / "nur-lesen", fs::perms(0555));
  // The first link is relative and so points at bild.bmp beside it. The hard link has another name
  // but the same file identity, which is what RefuseOutput compares.
  fs::create_symlink("bild.bmp", dir_ / "verweis.bmp");
  fs::create_hard_link(dir_ / "bild.bmp", dir_ / "zweitname.bmp");
  // stat follows the link and finds a character device, so the test needs no device node of its
  // own, which takes privileges to create.
  fs::create_symlink("/dev/null", dir_ / "geraet.bmp");
  // The FIFO has no writer, so a companion that opened it for reading would hang until the
  // deadline of 20 seconds below.
  ASSERT_EQ(0, mkfifo((dir_ / "fifo.bmp").c_str(), 0644));
  // A true-colour photo: a BMP, but none a companion writes.
  WriteBytes(dir_ / "foto24.bmp", Altered(2, 2, 24, 0, std::string(16, '\x7F')));
  const std::string not_own =
      " gibt es schon und ist weder leer noch ein 8-Bit-BMP im klassischen Aufbau; --force "
      "ersetzt sie trotzdem\n";
  const std::string same = " und wird nicht überschrieben\n";
  const std::string other =
      " ist keine gewöhnliche Datei (ein Gerät, eine FIFO oder ein Socket)"
      " und wird nicht ersetzt\n";
  // The order of the checks shows in the results: the name ending is refused before anything is
  // looked up, identity before the file's type, and type and write protection before content.
  // Hence --force changes nothing in the device and write-protected cases.
  const Mistake cases[] = {
      {"picture and output swapped",
       true,
       {"bild.bmp", "photo.jpg"},
       std::string(PictureLead) +
           "der Name der AUSGABE \"photo.jpg\" endet nicht auf .bmp; sind "
           "EINGABE und AUSGABE vertauscht? Aufruf: quorvant-picture EINGABE AUSGABE.bmp\n"},
      {"the --fit picture as the output",
       false,
       {"--fit", "bild.bmp", "Hallo", "bild.bmp"},
       std::string(TextLead) +
           "die AUSGABE \"bild.bmp\" ist dieselbe Datei wie das Bild "
           "\"bild.bmp\"" +
           same},
      {"a photo as the output of a text",
       false,
       {"--fit", "bild.bmp", "Hallo", "photo.jpg"},
       std::string(TextLead) + "der Name der AUSGABE \"photo.jpg\" endet nicht auf .bmp\n"},
      {"text and output swapped",
       false,
       {"--fit", "bild.bmp", "oben.bmp", "Fröhliche Weihnachten"},
       std::string(TextLead) +
           "der Name der AUSGABE \"Fröhliche Weihnachten\" endet nicht auf "
           ".bmp; sind TEXT und AUSGABE vertauscht? Der TEXT \"oben.bmp\" ist der Name einer "
           "vorhandenen Datei\n"},
      {"the input through a link",
       true,
       {"bild.bmp", "verweis.bmp"},
       std::string(PictureLead) +
           "die AUSGABE \"verweis.bmp\" ist dieselbe Datei wie die EINGABE "
           "\"bild.bmp\"" +
           same},
      {"the input by a second name",
       true,
       {"bild.bmp", "zweitname.bmp"},
       std::string(PictureLead) +
           "die AUSGABE \"zweitname.bmp\" ist dieselbe Datei wie die "
           "EINGABE \"bild.bmp\"" +
           same},
      {"the input spelt otherwise",
       true,
       {"bild.bmp", "./bild.bmp"},
       std::string(PictureLead) +
           "die AUSGABE \"./bild.bmp\" ist dieselbe Datei wie die EINGABE "
           "\"bild.bmp\"" +
           same},
      {"the --fit picture through a link",
       false,
       {"--fit", "verweis.bmp", "Hallo", "bild.bmp"},
       std::string(TextLead) +
           "die AUSGABE \"bild.bmp\" ist dieselbe Datei wie das Bild "
           "\"verweis.bmp\"" +
           same},
      {"a text that names the output",
       false,
       {"bild.bmp", "bild.bmp"},
       std::string(TextLead) +
           "die AUSGABE \"bild.bmp\" ist dieselbe Datei wie der TEXT "
           "\"bild.bmp\"" +
           same},
      {"an existing directory",
       true,
       {"bild.bmp", "ordner.bmp"},
       std::string(PictureLead) + "die AUSGABE \"ordner.bmp\" ist ein Verzeichnis\n"},
      {"a file that is no BMP",
       true,
       {"bild.bmp", "notiz.bmp"},
       std::string(PictureLead) + "die AUSGABE \"notiz.bmp\"" + not_own},
      {"picture and photo swapped: a BMP in another layout stays",
       true,
       {"bild.bmp", "foto24.bmp"},
       std::string(PictureLead) + "die AUSGABE \"foto24.bmp\"" + not_own},
      {"a file that is no BMP, for a text",
       false,
       {"Hallo", "notiz.bmp"},
       std::string(TextLead) + "die AUSGABE \"notiz.bmp\"" + not_own},
      {"a photo in another layout, for a text",
       false,
       {"Hallo", "foto24.bmp"},
       std::string(TextLead) + "die AUSGABE \"foto24.bmp\"" + not_own},
      {"a device",
       true,
       {"bild.bmp", "geraet.bmp"},
       std::string(PictureLead) + "die AUSGABE \"geraet.bmp\"" + other},
      {"a FIFO",
       false,
       {"Hallo", "fifo.bmp"},
       std::string(TextLead) + "die AUSGABE \"fifo.bmp\"" + other},
      {"a device even with --force",
       false,
       {"--force", "Hallo", "geraet.bmp"},
       std::string(TextLead) + "die AUSGABE \"geraet.bmp\"" + other},
      {"a write-protected file",
       true,
       {"--force", "bild.bmp", "schutz.bmp"},
       std::string(PictureLead) + "die AUSGABE \"schutz.bmp\" ist schreibgeschützt und wird nicht "
                                  "ersetzt\n"},
      {"a read-only directory",
       true,
       {"bild.bmp", "nur-lesen/neu.bmp"},
       std::string(PictureLead) + "kann \"nur-lesen/neu.bmp\" nicht schreiben: Zugriff "
                                  "verweigert\n",
       true},
      {"a FIFO as the input",
       true,
       {"fifo.bmp", "neu.bmp"},
       std::string(PictureLead) + "\"fifo.bmp\" ist keine gewöhnliche Datei\n"},
      {"a FIFO as the picture to fit",
       false,
       {"--fit", "fifo.bmp", "Hallo", "neu.bmp"},
       std::string(TextLead) + "\"fifo.bmp\" ist keine gewöhnliche Datei\n"},
      {"a FIFO as the font",
       false,
       {"--font-file", "fifo.bmp", "Hallo", "neu.bmp"},
       std::string(TextLead) + "\"fifo.bmp\" ist keine gewöhnliche Datei\n"},
  };
  const Tree before = Snapshot(dir_);
  for (const Mistake& c : cases) {
    SCOPED_TRACE(c.name);
    CompanionRun run;
    run.unprivileged = c.unprivileged && geteuid() == 0;  // root ignores the directory mode
    run.deadline_seconds = 20;
    const RunOutcome outcome = RunIn(c.picture, c.args, run);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", outcome.out);
    EXPECT_EQ(c.want_err, outcome.err);
    EXPECT_EQ(before, Snapshot(dir_)) << "a file changed, or a temporary one stayed";
  }
}

TEST_F(CompanionSafety, ForceReplacesTheFileTheUserNames) {
  WriteBytes(dir_ / "bild.bmp", Classic(40, 30));
  WriteBytes(dir_ / "notiz.bmp", "Einkaufsliste");
  for (const bool picture : {false, true}) {
    SCOPED_TRACE(picture ? "quorvant-picture" : "quorvant-text");
    const std::vector<std::string> args =
        picture ? std::vector<std::string>{"--force", "bild.bmp", "notiz.bmp"}
                : std::vector<std::string>{"--force", "Hallo", "notiz.bmp"};
    const RunOutcome outcome = RunIn(picture, args);
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ("", outcome.err);
    const std::string written = ReadAll(dir_ / "notiz.bmp");
    EXPECT_EQ("", CheckClassicLayout(written, static_cast<int64_t>(written.size())));
    // The tree lists exactly two files, so a temporary one left behind fails the comparison. 420
    // is 0644 in decimal, which a new file has under umask 022. The extra parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(
        (Tree{{"bild.bmp", Classic(40, 30) + " mode 420"}, {"notiz.bmp", written + " mode 420"}}),
        Snapshot(dir_));
  }
}

// Without --force a companion replaces only what it could have written itself: an empty file or
// a BMP in the classic layout.
TEST_F(CompanionSafety, AnEmptyFileOrOwnBitmapIsReplacedWithoutForce) {
  WriteBytes(dir_ / "bild.bmp", Classic(40, 30));
  for (const bool picture : {false, true}) {
    for (const std::string& before : {std::string(), Classic(3, 2)}) {
      SCOPED_TRACE(std::string(picture ? "quorvant-picture" : "quorvant-text") +
                   (before.empty() ? ", an empty file" : ", an own bitmap"));
      // Written afresh for each run, because the run before has replaced it. The empty file passes
      // HoldsOwnKindOrNothing by its size, Classic(3, 2) by its header and its length of 1078 + 2
      // * 4 = 1086 bytes.
      WriteBytes(dir_ / "alt.bmp", before);
      const RunOutcome outcome =
          RunIn(picture, picture ? std::vector<std::string>{"bild.bmp", "alt.bmp"}
                                 : std::vector<std::string>{"Hallo", "alt.bmp"});
      EXPECT_EQ(0, outcome.status) << outcome.err;
      EXPECT_EQ("", outcome.err);
      const std::string written = ReadAll(dir_ / "alt.bmp");
      EXPECT_EQ("", CheckClassicLayout(written, static_cast<int64_t>(written.size())));
      EXPECT_EQ(
          (Tree{{"bild.bmp", Classic(40, 30) + " mode 420"}, {"alt.bmp", written + " mode 420"}}),
          Snapshot(dir_));
    }
  }
}

// Own words go out as the tool's reports do, in code page 437 outside a UTF-8 locale; the names
// the user typed go out as they came.
TEST_F(CompanionSafety, MessagesFollowTheLocaleAndKeepTheNames) {
  WriteBytes(dir_ / "bild.bmp", Classic(4, 4));
  WriteBytes(dir_ / "Schütz.bmp", Classic(4, 4));
  // Write protection provokes a message that holds both an umlaut of the program's own and one in
  // a typed name, so both rules show in a single line.
  fs::permissions(dir_ / "Schütz.bmp", fs::perms(0444));
  const std::string tail = " ist schreibgesch\x81tzt und wird nicht ersetzt\n";
  struct Case {
    const char* locale;
    std::string want_err;
  };
  const Case cases[] = {
      {"LC_ALL=C", "quorvant-picture: Fehler: die AUSGABE \"Schütz.bmp\"" + tail},
      {"LC_ALL=C.UTF-8",
       "quorvant-picture: Fehler: die AUSGABE \"Schütz.bmp\" ist schreibgeschützt und wird "
       "nicht ersetzt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    CompanionRun run;
    run.environment = {c.locale};
    const RunOutcome outcome = RunIn(true, {"bild.bmp", "Schütz.bmp"}, run);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(c.want_err, outcome.err);
  }
}

// A name can hold an escape sequence or bytes that are no UTF-8; a message shows them as \xHH,
// so that printing it cannot retitle or clear the terminal.
TEST_F(CompanionSafety, NamesCannotSteerTheTerminal) {
  WriteBytes(dir_ / "bild.bmp", Classic(4, 4));
  struct Case {
    bool picture;
    std::vector<std::string> args;
    std::string want_err;
  };
  // ESC ] 0 sets a terminal's title and ESC [ 2J clears its screen. C2 9B is valid UTF-8, but for
  // the control character U+009B, so it is escaped as well. In the third name FC and DF are no
  // UTF-8, and E2 82 is a three-byte character cut short. The last keeps its ü and ß; only the
  // line breaks are escaped.
  const Case cases[] = {
      {true,
       {"\x1B]0;besitz\x07.bmp", "neu.bmp"},
       std::string(PictureLead) + "kann \"\\x1B]0;besitz\\x07.bmp\" nicht lesen: nicht gefunden\n"},
      {true,
       {"bild.bmp", "\x1B[2J\x7F\xC2\x9B.txt"},
       std::string(PictureLead) +
           "der Name der AUSGABE \"\\x1B[2J\\x7F\\xC2\\x9B.txt\" endet nicht auf .bmp; sind "
           "EINGABE und AUSGABE vertauscht? Aufruf: quorvant-picture EINGABE AUSGABE.bmp\n"},
      {false,
       {"Hallo", "Gr\xFC\xDF\xE2\x82.txt"},
       std::string(TextLead) +
           "der Name der AUSGABE \"Gr\\xFC\\xDF\\xE2\\x82.txt\" endet nicht auf .bmp\n"},
      {false,
       {"Hallo", "Grüße\n\r.txt"},
       std::string(TextLead) +
           "der Name der AUSGABE \"Grüße\\x0A\\x0D.txt\" endet nicht auf .bmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_err);
    const RunOutcome outcome = RunIn(c.picture, c.args);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(c.want_err, outcome.err);
  }
}

// Past a file-size limit the write fails with EFBIG instead of ending the program by SIGXFSZ:
// the message says so and no temporary file stays.
TEST_F(CompanionSafety, AFileSizeLimitEndsWithAMessageAndNoTemporaryFile) {
  WriteBytes(dir_ / "bild.bmp", Classic(40, 30));
  for (const bool picture : {false, true}) {
    SCOPED_TRACE(picture ? "quorvant-picture" : "quorvant-text");
    CompanionRun run;
    // The limit leaves room for the 1078 bytes before the pixels and little more. A 40 x 30 bitmap
    // needs 2278 bytes, and of a text 400 pixels wide one row fits (1478) but not a second (1878),
    // so both writes fail part way.
    run.wrapper = {"prlimit", "--fsize=1500", "--"};
    const RunOutcome outcome =
        RunIn(picture,
              picture ? std::vector<std::string>{"bild.bmp", "neu.bmp"}
                      : std::vector<std::string>{"--width", "400", "Hallo", "neu.bmp"},
              run);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(std::string(picture ? PictureLead : TextLead) +
                  "kann \"neu.bmp\" nicht schreiben: die Datei würde zu groß\n",
              outcome.err);
    EXPECT_EQ((Tree{{"bild.bmp", Classic(40, 30) + " mode 420"}}), Snapshot(dir_));
  }
}

// One input that strains time or memory, or misleads by its header. `want_end` is for messages
// with figures in the middle that the test leaves open. `address_space` is in bytes, 1 GiB unless
// a case sets less.
struct Hostile {
  const char* name;
  bool picture;
  std::vector<std::string> args;
  std::string want_err;  // exact, or its start when `want_end` is set
  std::string want_end;
  const char* address_space = "1073741824";
};

// Run as shipped but without the sanitizers, under a 1 GiB address space and a deadline.
TEST_F(CompanionSafety, HostileInputEndsClearlyWithinMemoryAndTime) {
  // Both headers claim 67108864 pixels (2^26) in run-length form, while the data is just 00 01,
  // the end-of-bitmap mark. The explicit length 2 is needed because a plain literal would end at
  // its first zero byte.
  WriteBytes(dir_ / "hoch.bmp", Altered(1, 67108864, 8, 1, std::string("\0\1", 2)));
  WriteBytes(dir_ / "breit.bmp", Altered(67108864, 1, 8, 1, std::string("\0\1", 2)));
  WriteBytes(dir_ / "scans.jpg", ManyScanJpeg(64, 48));
  // Cut after the two headers, so even the palette is missing. The claimed 62768 rows of 100000
  // bytes come to 1078 + 6276800000 = 6276801078 bytes, more than 32 bits can hold, so the
  // expected message also needs 64-bit arithmetic.
  std::string lying = Classic(1, 1).substr(0, 54);
  Put(lying, 18, 100000, 4);
  Put(lying, 22, 62768, 4);
  WriteBytes(dir_ / "gelogen.bmp", lying);
  WriteBytes(dir_ / "farbig.bmp", Altered(4, 2, 24, 0, std::string(24, '\x40')));
  // A valid run-length picture: 04 07 is four pixels of colour 7, 00 00 ends the row, and 00 01
  // ends the bitmap. --fit refuses it for its compression, not for damage.
  WriteBytes(dir_ / "gepackt.bmp", Altered(4, 2, 8, 1, std::string("\4\7\0\0\4\7\0\1", 8)));
  // 256 colours and none of them black, so that they must be reduced.
  std::string many_colours;
  for (int i = 0; i < 3000 * 3000; ++i) many_colours += static_cast<char>(i * 7 / 3000 + i);
  std::string large = Altered(3000, 3000, 8, 0, many_colours);
  // Writes palette entry i at 54 + 4 * i as blue 1, green 255 - i, red i and a zero: entry 0 is 01
  // FF 00 00, entry 255 is 01 00 FF 00. The constant blue is what keeps each entry from being
  // black.
  for (uint32_t i = 0; i < 256; ++i)
    Put(large, 54 + 4 * i, 0x010000 * i + 0x100 * (255 - i) + 1, 4);
  WriteBytes(dir_ / "gross.bmp", large);
  // Tall enough that fitting starts at the largest size.
  WriteBytes(dir_ / "hochbild.bmp", Altered(8, 30000, 8, 0, std::string(8 * 30000, '\x40')));
  // 134217728 is 2^27. The figures before this text are not compared, since the size of a rendered
  // text depends on the font.
  const std::string bitmap_end = " zu groß (höchstens 134217728 Pixel)\n";
  const std::string refit =
      "; quorvant stempelt nur Bitmaps im klassischen Aufbau (8 Bit, unkomprimiert, Bilddaten ab "
      "Byte 1078), von unten nach oben gespeichert. quorvant-picture bringt das Bild in diese "
      "Form.\n";
  const Hostile cases[] = {
      {"a run-length bomb, tall",
       true,
       {"hoch.bmp", "neu.bmp"},
       std::string(PictureLead) + "\"hoch.bmp\": BMP: die lauflängenkodierten Daten (2 Byte) "
                                  "können keine 67108864 Pixel ergeben\n"},
      {"a run-length bomb, wide",
       true,
       {"breit.bmp", "neu.bmp"},
       std::string(PictureLead) + "\"breit.bmp\": BMP: die lauflängenkodierten Daten (2 Byte) "
                                  "können keine 67108864 Pixel ergeben\n"},
      {"a JPEG of endless scans",
       true,
       {"scans.jpg", "neu.bmp"},
       std::string(PictureLead) + "\"scans.jpg\": JPEG: mehr als 100 Scans\n"},
      {"a huge size",
       false,
       {"--size", "2000", std::string(200, 'M'), "neu.bmp"},
       std::string(TextLead) + "die Bitmap würde mit ",
       bitmap_end},
      {"100 KB of text",
       false,
       {"--size", "200", std::string(100000, 'W'), "neu.bmp"},
       std::string(TextLead) + "die Bitmap würde mit ",
       bitmap_end},
      {"100 KB of text for a tall picture",
       false,
       {"--fit", "hochbild.bmp", std::string(100000, 'W'), "neu.bmp"},
       std::string(TextLead) + "der TEXT passt auch in der kleinsten Größe 6 nicht oben und unten "
                               "in hochbild.bmp (8 x 30000 Pixel)\n"},
      {"a lying --fit header",
       false,
       {"--fit", "gelogen.bmp", "Hallo", "neu.bmp"},
       std::string(TextLead) +
           "gelogen.bmp ist kürzer (54 Byte), als ihre Zeilen verlangen "
           "(6276801078 Byte)" +
           refit},
      {"a 24-bit picture to fit",
       false,
       {"--fit", "farbig.bmp", "Hallo", "neu.bmp"},
       std::string(TextLead) + "farbig.bmp hat 24 Bit je Pixel, nicht 8" + refit},
      {"a run-length picture to fit",
       false,
       {"--fit", "gepackt.bmp", "Hallo", "neu.bmp"},
       std::string(TextLead) + "gepackt.bmp ist komprimiert" + refit},
      // Decoding fits, the colour reduction does not: the library's allocation fails (about 69 MB
      // of address space would do).
      {"too little memory",
       true,
       {"gross.bmp", "neu.bmp"},
       std::string(PictureLead) + "zu wenig Arbeitsspeicher\n",
       "",
       "62000000"},
  };
  const Tree before = Snapshot(dir_);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    CompanionRun run;
    // The steps builds carry a hook that returns at once while QUORVANT_TEST_SIGNAL_AT is unset,
    // so it does not disturb these runs. Sanitizers reserve far more address space than --as
    // allows here.
    run.program = c.picture ? PICTURE_STEPS_PATH : TEXT_STEPS_PATH;
    run.wrapper = {"prlimit", std::string("--as=") + c.address_space, "--"};
    run.deadline_seconds = 10;
    const RunOutcome outcome = RunIn(c.picture, c.args, run);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(1, outcome.status);
    if (c.want_end.empty()) {
      EXPECT_EQ(c.want_err, outcome.err);
    } else {
      EXPECT_EQ(c.want_err, outcome.err.substr(0, c.want_err.size())) << outcome.err;
      // Guards the substr below: for a shorter message the subtraction would wrap round and substr
      // would throw. ASSERT leaves the whole test, so later cases then do not run.
      ASSERT_GE(outcome.err.size(), c.want_end.size());
      EXPECT_EQ(c.want_end, outcome.err.substr(outcome.err.size() - c.want_end.size()));
    }
    EXPECT_EQ(before, Snapshot(dir_));
  }
}

// --check says whether the tool stamps a file as it is, as --fit does before it measures.
TEST_F(CompanionSafety, CheckSaysWhetherTheToolStampsAFile) {
  WriteBytes(dir_ / "bild.bmp", Classic(5, 3));
  WriteBytes(dir_ / "farbig.bmp", Altered(4, 2, 24, 0, std::string(24, '\x40')));
  std::string top_down = Classic(5, 3);
  // A negative height marks a BMP stored from top to bottom; -3 goes in as FD FF FF FF. Width,
  // pixels and length stay those of the good file, so only the row order can be refused.
  Put(top_down, 22, static_cast<uint32_t>(-3), 4);
  WriteBytes(dir_ / "oben-zuerst.bmp", top_down);
  // Keeps two of the three rows: 5 pixels are padded to 8 bytes, so 1078 + 16 = 1094 bytes remain
  // of 1102.
  WriteBytes(dir_ / "kurz.bmp", Classic(5, 3).substr(0, 1078 + 8 * 2));
  struct Case {
    const char* file;
    int want_status;
    std::string want_out;
    std::string want_err;
  };
  const std::string refuse =
      "; quorvant stempelt nur Bitmaps im klassischen Aufbau (8 Bit, unkomprimiert, "
      "Bilddaten ab Byte 1078), von unten nach oben gespeichert\n";
  const Case cases[] = {
      {"bild.bmp", 0, "bild.bmp: 5 × 3 Pixel, quorvant kann hineinstempeln\n", ""},
      {"farbig.bmp", 1, "",
       std::string(PictureLead) + "\"farbig.bmp\" hat 24 Bit je Pixel, nicht 8" + refuse},
      {"oben-zuerst.bmp", 1, "",
       std::string(PictureLead) + "\"oben-zuerst.bmp\" speichert die Zeilen von oben nach unten" +
           refuse},
      {"kurz.bmp", 1, "",
       std::string(PictureLead) +
           "\"kurz.bmp\" ist kürzer (1094 Byte), als ihre Zeilen "
           "verlangen (1102 Byte)" +
           refuse},
      {"fehlt.bmp", 1, "",
       std::string(PictureLead) + "kann \"fehlt.bmp\" nicht lesen: nicht gefunden\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunOutcome outcome = RunIn(true, {"--check", c.file});
    EXPECT_EQ(c.want_status, outcome.status);
    EXPECT_EQ(c.want_out, outcome.out);
    EXPECT_EQ(c.want_err, outcome.err);
  }
}

// A test build raises the signal at each step of a conversion and of a rendering: the run ends
// by the signal, no temporary file stays, and the old output is either untouched or, once the
// rename is done, the whole new one.
TEST_F(CompanionSafety, AnInterruptionLeavesNoTemporaryFileAndTheOldOutput) {
  WriteBytes(dir_ / "bild.bmp", Classic(900, 700));
  const std::string old_output = Classic(3, 3);
  struct Program {
    bool picture;
    std::vector<std::string> args;
    std::vector<const char*> points;
  };
  // The first two points differ between the programs; the last four are the same in both. Up to
  // "written" the old output must survive, and at "renamed" the new one is in place.
  const Program programs[] = {
      {true,
       {"bild.bmp", "aus.bmp"},
       {"decoded", "converted", "created", "writing", "written", "renamed"}},
      {false,
       {"--size", "300", "Fröhliche Weihnachten", "aus.bmp"},
       {"measured", "rendered", "created", "writing", "written", "renamed"}},
  };
  for (const Program& program : programs) {
    for (const char* point : program.points) {
      for (const int signal_number : {SIGINT, SIGTERM}) {
        for (const bool had_output : {false, true}) {
          SCOPED_TRACE(std::string(program.picture ? "picture " : "text ") + point + " signal " +
                       std::to_string(signal_number) + (had_output ? " over an old output" : ""));
          // Each round starts from a known state: 2 programs, 6 points, 2 signals, with and
          // without an old output, 48 runs in all. Removing a file that is not there is no error.
          fs::remove(dir_ / "aus.bmp");
          if (had_output) WriteBytes(dir_ / "aus.bmp", old_output);
          CompanionRun run;
          run.program = program.picture ? PICTURE_STEPS_PATH : TEXT_STEPS_PATH;
          // Gives "decoded:2", for example, for SIGINT. A point the program never reaches raises
          // nothing; the run then ends normally and the status check below fails.
          run.environment.push_back("QUORVANT_TEST_SIGNAL_AT=" + std::string(point) + ":" +
                                    std::to_string(signal_number));
          const RunOutcome outcome = RunIn(program.picture, program.args, run);
          EXPECT_EQ(128 + signal_number, outcome.status) << outcome.err;
          const bool renamed = std::string(point) == "renamed";
          std::vector<std::string> names;
          for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
          }
          std::sort(names.begin(), names.end());
          // A new output exists only after the rename, so without an old one aus.bmp is expected
          // at that last point alone. Any further name would be a temporary file.
          const std::vector<std::string> want_names =
              had_output || renamed ? std::vector<std::string>{"aus.bmp", "bild.bmp"}
                                    : std::vector<std::string>{"bild.bmp"};
          EXPECT_EQ(want_names, names);
          if (renamed) {
            const std::string written = ReadAll(dir_ / "aus.bmp");
            EXPECT_EQ("", CheckClassicLayout(written, static_cast<int64_t>(written.size())));
          } else if (had_output) {
            EXPECT_EQ(old_output, ReadAll(dir_ / "aus.bmp"));
          }
        }
      }
    }
  }
}

// The file is written however standard output fares; only a run that wrote nothing fails.
TEST_F(CompanionSafety, AReportThatCannotBeShownKeepsTheSuccess) {
  WriteBytes(dir_ / "bild.bmp", Classic(6, 4));
  // On /dev/full each write fails for want of space. "-" starts the program with standard output
  // closed, so a file it opens later could be given descriptor 1, where the report must not end
  // up.
  for (const char* target : {"/dev/full", "-"}) {
    SCOPED_TRACE(target);
    fs::remove(dir_ / "neu.bmp");
    CompanionRun run;
    run.stdout_to = target;
    const RunOutcome outcome = RunIn(true, {"bild.bmp", "neu.bmp"}, run);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(
        "quorvant-picture: Warnung: die Standardausgabe nimmt den Bericht nicht an; "
        "\"neu.bmp\" ist geschrieben\n",
        outcome.err);
    EXPECT_TRUE(fs::exists(dir_ / "neu.bmp"));
    const RunOutcome help = RunIn(true, {"--help"}, run);
    EXPECT_EQ(1, help.status);
    EXPECT_EQ(std::string(PictureLead) + "die Standardausgabe nimmt nichts an\n", help.err);
  }
}

}  // namespace

namespace {

// Each program explains itself, in every spelling, without touching a file; "--" lets a text or
// a name begin with a minus sign.
TEST_F(CompanionSafety, EveryProgramExplainsItselfAndTakesDoubleDash) {
  // An empty `version` means that --version prints the same as --help, as the first program does.
  struct Program {
    const char* path;
    std::string help_start;
    std::string version;
  };
  const Program programs[] = {
      {TOOL_PATH,
       "Quorvant - Texte in BMP einfuegen. Version 1.00 vom 26.09.2004\r\n\r\n"
       "Aufruf: quorvant BILD.BMP OBEN.BMP UNTEN.BMP\r\n",
       ""},
      {TEXT_PATH, "Aufruf: quorvant-text [OPTIONEN] TEXT AUSGABE.bmp\n", "quorvant-text 1.0.0\n"},
      {PICTURE_PATH, "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp\n",
       "quorvant-picture 1.0.0\n"},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(program.path);
    CompanionRun run;
    run.program = program.path;
    const RunOutcome help = RunIn(false, {"--help"}, run);
    EXPECT_EQ(0, help.status);
    EXPECT_EQ("", help.err);
    EXPECT_EQ(program.help_start, help.out.substr(0, program.help_start.size()));
    const RunOutcome short_help = RunIn(false, {"-h"}, run);
    EXPECT_EQ(0, short_help.status);
    EXPECT_EQ(help.out, short_help.out);
    const RunOutcome version = RunIn(false, {"--version"}, run);
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(program.version.empty() ? help.out : program.version, version.out);
    // Nothing has been put into the directory yet, so an empty snapshot proves that no run left a
    // file. The fixtures below must therefore stay after this loop.
    EXPECT_TRUE(Snapshot(dir_).empty());
  }
  // The tool's other tails are runs as before: a single name is failure 5.
  CompanionRun tool;
  tool.program = TOOL_PATH;
  const RunOutcome single = RunIn(false, {"--HELP"}, tool);
  EXPECT_EQ(5, single.status);
  // Only an ASCII fragment is looked for, so the encoding of the message does not matter.
  EXPECT_NE(std::string::npos, single.out.find("Unzul")) << single.out;

  WriteBytes(dir_ / "-bild.bmp", Classic(6, 4));
  const RunOutcome picture = RunIn(true, {"--", "-bild.bmp", "neu.bmp"});
  EXPECT_EQ(0, picture.status) << picture.err;
  const RunOutcome text = RunIn(false, {"--", "-5 °C", "kalt.bmp"});
  EXPECT_EQ(0, text.status) << text.err;
  // Snapshot returns a map, so the names come out sorted, and the minus sign sorts before the
  // letters. The exact list shows that both outputs were written and no temporary file stayed.
  EXPECT_EQ((std::vector<std::string>{"-bild.bmp", "kalt.bmp", "neu.bmp"}), [&] {
    std::vector<std::string> names;
    for (const auto& [name, what] : Snapshot(dir_)) names.push_back(name);
    return names;
  }());
}

}  // namespace
