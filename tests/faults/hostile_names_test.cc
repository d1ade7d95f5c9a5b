// What a hostile or careless environment holds: FIFOs, sockets, devices and links under the
// three names and the output name, names no file can have, names full of shell syntax, names
// that another process changes while the run goes on (the fault-injection library changes them
// at the exact moment); and the platform's own faults where the machine can make them for real
// (file-size and descriptor limits, modes, a full or read-only file system). No run may block,
// write outside its files or end otherwise than the rules say.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "fault_run.h"

namespace {

// Rows of 10 pixels are stored as 12 bytes, so 6 rows behind the first 1078 bytes make 1150, the
// size that CompleteLines expects.
const std::string Picture = MakeBitmap(10, 6, 200);
// The first byte of the first row is the transparent one: K here, A in the bottom text. That
// leaves two ink pixels in the top text and three in the bottom one.
const std::vector<std::string> TopRows = {"KK9K", "9KKK"};
const std::vector<std::string> BottomRows = {"AAAB", "BAAB"};

// The finished output by the reference walk, with the top text at x 3, y 3 and the bottom text at
// x 3, y 1. The ink lands at positions 1120 and 1130, then at 1097, 1106 and 1109.
std::string Stamped() {
  std::vector<int64_t> ink = InkPositions(TopRows, 10, 3, 3);
  for (int64_t position : InkPositions(BottomRows, 10, 3, 1)) ink.push_back(position);
  return ApplyInk(Picture, ink, ink.size());
}

// The sizes are fixed to those of Picture and TopRows. Callers pass the names as the tool shows
// them, in upper case, not as they stand on the disk.
std::string SizeLines(const std::string& picture, const std::string& top) {
  return "Bild: \"" + picture + "\", Hoehe: 6 , Breite: 10 \r\n" + "Oben: \"" + top +
         "\", Hoehe: 2 , Breite: 4 \r\n";
}

// The text up to the moment the copy begins, so a fault at the output follows this and not
// CompleteLines. x is (10 - 4) / 2 = 3 and y is 6 - 2 - 1 = 3; the 8 pixels are 4 * 2, transparent
// ones included.
std::string TopLines(const std::string& picture = "BILD.BMP", const std::string& top = "OBEN.BMP") {
  return BannerBytes + SizeLines(picture, top) +
         "Positionierung oben bei x: 3 , y: 3 Pixel.\r\n"
         "Insgesamt 8 Pixel.\r\n";
}

// The line with the size comes after the copy, which is why it stands here and not in TopLines.
std::string CompleteLines(const std::string& picture = "BILD.BMP",
                          const std::string& top = "OBEN.BMP",
                          const std::string& bottom = "UNTEN.BMP") {
  return TopLines(picture, top) + "Groesse: 1150 Bytes.\r\n" + "Unten: \"" + bottom +
         "\", Hoehe: 2 , Breite: 4 \r\n" +
         "Positionierung unten bei x: 3 , y: 1 Pixel.\r\n"
         "Insgesamt 8 Pixel.\r\n";
}

// The contents stay the same whatever the names, so Stamped() is the right output for renamed
// inputs too.
Files Inputs(const std::string& picture = "bild.bmp", const std::string& top = "oben.bmp",
             const std::string& bottom = "unten.bmp") {
  return {{picture, Picture},
          {top, MakeBitmapRows(4, TopRows)},
          {bottom, MakeBitmapRows(4, BottomRows)}};
}

// A failed ASSERT leaves only this helper, not the test behind it. The test therefore asks
// HasFatalFailure after each prepare; the same goes for the helpers below.
void MakeFifo(const fs::path& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); }

void MakeSocket(const fs::path& path) {
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array, and snprintf would cut a longer path without a word and bind
  // the socket under another name. Strictly less leaves room for the closing zero.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(0, bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address));
  close(listening);  // the name stays, with nobody behind it
}

// The target is stored as plain text, looked up from the link's own folder, and need not exist.
// The dangling links and the loop depend on that.
void MakeLink(const fs::path& path, const std::string& target) {
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
}

// One hostile world and what must be left of it: the test prepares the folder, runs the tool with
// args, then compares status, output and every entry of the folder.
struct HostileCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // puts the hostile entry in place
  // The first argument also decides under which names the test writes the inputs.
  std::vector<std::string> args;
  std::string want_out;  // with the report, line digits masked
  int want_status;
  // Every entry afterwards: regular files with their bytes; others as "<kind>" markers.
  std::map<std::string, std::string> want_after;
  // An empty string lets the case run; anything else is printed as the reason for leaving it out.
  std::function<std::string()> skip_reason = [] { return std::string(); };
  // Changes the user only when the suite runs as root; any other user is already without
  // privileges.
  bool unprivileged = false;
  std::vector<std::string> wrapper = {};
  std::vector<std::string> shim = {};  // settings of the fault-injection library, if any
};

// The case run by the plain build with the library changing the world as `settings` say.
HostileCase WithShim(HostileCase c, std::vector<std::string> settings) {
  // The settings must not be empty: the test chooses the build by them, and an empty list would
  // start the checked build without the library.
  c.shim = std::move(settings);
  return c;
}

// Truncating matters because the test may already have written an input under this name.
void MakeEmpty(const fs::path& path) { std::ofstream(path, std::ios::trunc); }

std::string KindMarker(const fs::path& path) {
  struct stat status {};
  // lstat keeps links from being followed, and special files are answered by their kind alone:
  // reading a FIFO that nobody writes to would block the test itself. Only a regular file is
  // opened, and its bytes are the answer.
  if (lstat(path.c_str(), &status) != 0) return "<missing>";
  if (S_ISLNK(status.st_mode)) return "<link " + fs::read_symlink(path).string() + ">";
  if (S_ISFIFO(status.st_mode)) return "<fifo>";
  if (S_ISSOCK(status.st_mode)) return "<socket>";
  if (S_ISCHR(status.st_mode)) return "<device>";
  if (S_ISDIR(status.st_mode)) return "<directory>";
  return ReadBytes(path);
}

// Looks at one level only: a folder shows as "<directory>" and what lies in it is not compared. As
// the whole map is compared later, a stray file in the run's folder fails the case too.
std::map<std::string, std::string> DescribeDirectory(const fs::path& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    entries[entry.path().filename().string()] = KindMarker(entry.path());
  }
  return entries;
}

// A name in `more` wins over the same name in `files`, so a marker or new content can stand in for
// an input.
std::map<std::string, std::string> With(const Files& files,
                                        const std::map<std::string, std::string>& more) {
  std::map<std::string, std::string> all(files.begin(), files.end());
  for (const auto& [name, value] : more) all[name] = value;
  return all;
}

// In the tables below '2' goes with faults at the inputs, where only the banner has been printed,
// and '4' with faults at the output, after TopLines.
std::string Report(const std::string& before, int number, char subsystem) {
  return before + FailureReport(number, subsystem);
}

std::string SkipUnlessDeviceNodes() {
  const fs::path probe = MakeScratchDirectory();
  // Makes a node to find out, rather than asking who the user is: root in a container may be
  // refused as well.
  const bool made = mknod((probe / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::remove_all(probe);
  return made ? "" : "this machine does not allow device nodes";
}

std::string SkipUnlessUnprivilegedUser() {
  if (geteuid() != 0) return "";  // already without privileges
  const fs::path probe = MakeScratchDirectory();
  // A trial run of a trivial program tells whether changing the user works at all; being root
  // alone does not promise it.
  RunPlan plan = MakeRunPlan("true", probe, {});
  plan.launcher.clear();  // a program of this system, whatever the tool is built for
  plan.unprivileged = true;
  const bool ran = RunOne(plan).status == 0;
  fs::remove_all(probe);
  return ran ? "" : "cannot run as an unprivileged user here";
}

// The user nobody: the owner of a link another user planted.
constexpr uid_t Stranger = 65534;

std::string SkipUnlessRoot() {
  return geteuid() == 0 ? "" : "only root can give a link to another user";
}

// A link `path` to `target` that belongs to `owner`.
void MakeLinkOf(const fs::path& path, const std::string& target, uid_t owner) {
  MakeLink(path, target);
  // lchown changes the link itself, where chown would follow it and give away the target. The link
  // has to exist first, hence the order.
  ASSERT_EQ(0, lchown(path.c_str(), owner, owner));
}

// The links of a chain: k1 -> k2 -> ... -> k40 -> ziel.bmp.
std::string ChainLink(int i) {
  // Numbers up to 40 name links and 41 names the end: ChainLink(40) is k40, ChainLink(41) is
  // ziel.bmp.
  if (i > 40) return "ziel.bmp";
  std::string name(1, 'k');
  name += std::to_string(i);
  return name;
}

// Must give exactly what KindMarker returns for a link, since the two are compared as strings.
std::string LinkMarker(const std::string& target) {
  std::string marker = "<link ";
  marker += target;
  marker += '>';
  return marker;
}

// The rows on output links turn on who owns each link, whether the target is one of the inputs,
// and whether the chain ends at a file at all. Where a run must fail, want_after also proves that
// the target kept its bytes.
std::vector<HostileCase> HostileCases() {
  // With the ending this makes 304 bytes, more than the 255 a Linux file name may have, so no such
  // file can be created.
  const std::string long_name = std::string(300, 'a') + ".bmp";
  // A shell would split these names, run parts of them or drop the quotes. The files are found
  // only if the names reach the tool untouched.
  const std::string shell_picture = "b;l|d&$(x)`y`.bmp";
  const std::string shell_top = "\"o'b>e<n\".bmp";
  // A hex escape runs on as long as hex digits follow: n ends the first one, but a letter from a
  // to f in its place would be swallowed. The bytes are no valid UTF-8, and the report must show
  // them unchanged while the ASCII letters turn to upper case.
  const std::string high_bottom = "\x84nten\x81\xE1.bmp";
  // The inputs without the entry that the case replaces; With adds its marker under the same name.
  Files fifo_picture = Inputs();
  fifo_picture.erase("bild.bmp");
  Files fifo_top = Inputs();
  fifo_top.erase("oben.bmp");
  Files fifo_bottom = Inputs();
  fifo_bottom.erase("unten.bmp");
  const std::vector<std::string> args = {"bild.bmp", "oben.bmp", "unten.bmp"};
  return {
      {"FIFO as the picture", [](const fs::path& d) { MakeFifo(d / "bild.bmp"); }, args,
       Report(BannerBytes, 68, '2'), 68, With(fifo_picture, {{"bild.bmp", "<fifo>"}})},
      {"FIFO as the top text", [](const fs::path& d) { MakeFifo(d / "oben.bmp"); }, args,
       Report(BannerBytes, 68, '2'), 68, With(fifo_top, {{"oben.bmp", "<fifo>"}})},
      {"socket as the bottom text", [](const fs::path& d) { MakeSocket(d / "unten.bmp"); }, args,
       Report(BannerBytes, 68, '2'), 68, With(fifo_bottom, {{"unten.bmp", "<socket>"}})},
      {"device link as the picture",
       [](const fs::path& d) { MakeLink(d / "bild.bmp", "/dev/null"); }, args,
       Report(BannerBytes, 68, '2'), 68, With(fifo_picture, {{"bild.bmp", "<link /dev/null>"}})},
      {"device node as the top text",
       [](const fs::path& d) {
         // Major 1, minor 3 is the null device on Linux. SkipUnlessDeviceNodes tries to make the
         // very same node, so the case runs only where this call can succeed.
         ASSERT_EQ(0, mknod((d / "oben.bmp").c_str(), S_IFCHR | 0666, makedev(1, 3)));
       },
       args, Report(BannerBytes, 68, '2'), 68, With(fifo_top, {{"oben.bmp", "<device>"}}),
       SkipUnlessDeviceNodes},
      {"FIFO as the output", [](const fs::path& d) { MakeFifo(d / "quorvant.bmp"); }, args,
       Report(TopLines(), 68, '4'), 68, With(Inputs(), {{"quorvant.bmp", "<fifo>"}})},
      {"socket as the output", [](const fs::path& d) { MakeSocket(d / "quorvant.bmp"); }, args,
       Report(TopLines(), 68, '4'), 68, With(Inputs(), {{"quorvant.bmp", "<socket>"}})},
      {"full device as the output",
       [](const fs::path& d) { MakeLink(d / "quorvant.bmp", "/dev/full"); }, args,
       Report(TopLines(), 68, '4'), 68, With(Inputs(), {{"quorvant.bmp", "<link /dev/full>"}})},
      {"output a link to another file, followed as a copy would",
       [](const fs::path& d) {
         MakeLink(d / "quorvant.bmp", "ziel.bmp");
         // Over 2000 bytes against the 1150 of the picture: if the target were not cut to length,
         // a tail of x would remain and the comparison with Stamped() would fail.
         std::ofstream(d / "ziel.bmp")
             << "an older and longer file than the picture ... " + std::string(2000, 'x');
       },
       args, CompleteLines(), 0,
       With(Inputs(), {{"quorvant.bmp", "<link ziel.bmp>"}, {"ziel.bmp", Stamped()}})},
      // A link is followed only when it belongs to the user running the tool or to the owner of
      // its folder, as the kernel follows links in sticky folders: in a folder others may write
      // to, anybody could plant quorvant.bmp -> their victim.
      {"output a link planted by another user",
       [](const fs::path& d) {
         // These bytes must survive: the run has to end before the copy opens the link's target
         // for writing.
         std::ofstream(d / "arbeit.txt") << "Diplomarbeit";
         MakeLinkOf(d / "quorvant.bmp", "arbeit.txt", Stranger);
       },
       args, Report(TopLines(), 75, '4'), 75,
       With(Inputs(), {{"quorvant.bmp", "<link arbeit.txt>"}, {"arbeit.txt", "Diplomarbeit"}}),
       SkipUnlessRoot},
      {"output a link of the folder's owner, followed",
       [](const fs::path& d) {
         std::ofstream(d / "ziel.bmp") << "an older result";
         MakeLinkOf(d / "quorvant.bmp", "ziel.bmp", Stranger);
         // Link and folder now share an owner who is not the user running the tool, which is the
         // second way a link may be followed. Without this line the case would equal the refused
         // one above.
         ASSERT_EQ(0, chown(d.c_str(), Stranger, Stranger));
       },
       args, CompleteLines(), 0,
       With(Inputs(), {{"quorvant.bmp", "<link ziel.bmp>"}, {"ziel.bmp", Stamped()}}),
       SkipUnlessRoot},
      {"output a chain whose second link another user planted",
       [](const fs::path& d) {
         // The first link belongs to the running user and only the one behind it is foreign. A
         // check of quorvant.bmp alone would pass and let the copy reach arbeit.txt.
         std::ofstream(d / "arbeit.txt") << "Diplomarbeit";
         fs::create_directory(d / "geteilt");
         // The two dots count from geteilt, where this link lies, not from the folder the run
         // starts in.
         MakeLinkOf(d / "geteilt" / "weiter", "../arbeit.txt", Stranger);
         MakeLink(d / "quorvant.bmp", "geteilt/weiter");
       },
       args, Report(TopLines(), 75, '4'), 75,
       With(Inputs(), {{"quorvant.bmp", "<link geteilt/weiter>"},
                       {"arbeit.txt", "Diplomarbeit"},
                       {"geteilt", "<directory>"}}),
       SkipUnlessRoot},
      {"output a chain of the user's own links through a folder, followed",
       [](const fs::path& d) {
         // The same shape as the case above, but with both links owned by the running user, so
         // ownership alone makes the difference between the two results.
         std::ofstream(d / "ziel.bmp") << "an older result";
         fs::create_directory(d / "ablage");
         MakeLink(d / "ablage" / "letzte", "../ziel.bmp");
         MakeLink(d / "quorvant.bmp", "ablage/letzte");
       },
       args, CompleteLines(), 0,
       With(Inputs(), {{"quorvant.bmp", "<link ablage/letzte>"},
                       {"ablage", "<directory>"},
                       {"ziel.bmp", Stamped()}})},
      {"output a chain of 41 links",
       [](const fs::path& d) {
         MakeLink(d / "quorvant.bmp", ChainLink(1));
         // quorvant.bmp -> k1 is one link and k1 to k40 are forty more, 41 in all. Linux gives up
         // after 40 in one lookup.
         for (int i = 1; i <= 40; ++i) MakeLink(d / ChainLink(i), ChainLink(i + 1));
       },
       args, Report(TopLines(), 75, '4'), 75,
       [] {
         // Built in a lambda that is called on the spot, because the forty markers need a loop.
         // The refused run must leave every link pointing where it did.
         std::map<std::string, std::string> after = With(Inputs(), {{"quorvant.bmp", "<link k1>"}});
         for (int i = 1; i <= 40; ++i) after[ChainLink(i)] = LinkMarker(ChainLink(i + 1));
         return after;
       }()},
      // An input is never overwritten under another name: the run ends before the copy.
      {"output a link to the top text",
       [](const fs::path& d) { MakeLink(d / "quorvant.bmp", "oben.bmp"); }, args,
       Report(TopLines(), 75, '4'), 75, With(Inputs(), {{"quorvant.bmp", "<link oben.bmp>"}})},
      {"output a hard link to the bottom text",
       [](const fs::path& d) { fs::create_hard_link(d / "unten.bmp", d / "quorvant.bmp"); }, args,
       Report(TopLines(), 75, '4'), 75,
       With(Inputs(), {{"quorvant.bmp", Inputs().at("unten.bmp")}})},
      // The output is stamped through the descriptor the copy wrote into, whatever the name
      // comes to mean afterwards.
      WithShim(
          {"output replaced by a link to the picture once the copy is made", [](const fs::path&) {},
           args, CompleteLines(), 0, With(Inputs(), {{"quorvant.bmp", "<link bild.bmp>"}})},
          {"FAULT_ON_CLOSE=quorvant.bmp:1:link=bild.bmp"}),
      // The presence check looks again right before it deletes: only the file it found empty
      // goes, and only while it still is.
      WithShim({"empty top text that grows before its removal",
                [](const fs::path& d) { MakeEmpty(d / "oben.bmp"); }, args,
                BannerBytes + "Die Obendatei \"OBEN.BMP\" existiert nicht.\r\nSTOP!\r\n" +
                    StopBytes("0002"),
                1, With(Inputs(), {{"oben.bmp", std::string(17 * 1024, 'x')}})},
               {"FAULT_ON_CLOSE=oben.bmp:2:grow"}),
      WithShim({"empty top text replaced by a link to another empty file before its removal",
                [](const fs::path& d) {
                  // Both files are empty, so emptiness alone cannot tell them apart. The removal
                  // has to notice that the name now leads to another file; the link and leer.bmp
                  // must both remain.
                  MakeEmpty(d / "oben.bmp");
                  MakeEmpty(d / "leer.bmp");
                },
                args,
                BannerBytes + "Die Obendatei \"OBEN.BMP\" existiert nicht.\r\nSTOP!\r\n" +
                    StopBytes("0002"),
                1, With(Inputs(), {{"oben.bmp", "<link leer.bmp>"}, {"leer.bmp", ""}})},
               {"FAULT_ON_CLOSE=oben.bmp:2:link=leer.bmp"}),
      {"output a dangling link",
       [](const fs::path& d) { MakeLink(d / "quorvant.bmp", "fort.bmp"); }, args,
       Report(TopLines(), 75, '4'), 75, With(Inputs(), {{"quorvant.bmp", "<link fort.bmp>"}})},
      {"picture a dangling link", [](const fs::path& d) { MakeLink(d / "bild.bmp", "fort.bmp"); },
       args, Report(BannerBytes, 75, '2'), 75,
       With(fifo_picture, {{"bild.bmp", "<link fort.bmp>"}})},
      {"picture a link loop", [](const fs::path& d) { MakeLink(d / "bild.bmp", "bild.bmp"); }, args,
       Report(BannerBytes, 75, '2'), 75, With(fifo_picture, {{"bild.bmp", "<link bild.bmp>"}})},
      {"name of 300 bytes",
       [](const fs::path&) {},
       {long_name, "oben.bmp", "unten.bmp"},
       Report(BannerBytes, 64, '2'),
       64,
       With(Inputs(), {})},
      {"path through a missing directory",
       [](const fs::path&) {},
       {"fehlt/bild.bmp", "oben.bmp", "unten.bmp"},
       Report(BannerBytes, 76, '2'),
       76,
       With(Inputs(), {})},
      {"path through a regular file",
       [](const fs::path&) {},
       {"bild.bmp/bild.bmp", "oben.bmp", "unten.bmp"},
       Report(BannerBytes, 76, '2'),
       76,
       With(Inputs(), {})},
      {"newline in a name",
       [](const fs::path&) {},
       {"bi\nld.bmp", "oben.bmp", "unten.bmp"},
       Report(BannerBytes, 64, '2'),
       64,
       With(Inputs(), {})},
      {"shell syntax, quotes and bytes above 127, shown as typed",
       [](const fs::path&) {},
       {shell_picture, shell_top, high_bottom},
       CompleteLines("B;L|D&$(X)`Y`.BMP", "\"O'B>E<N\".BMP", "\x84NTEN\x81\xE1.BMP"),
       0,
       With(Inputs(shell_picture, shell_top, high_bottom), {{"quorvant.bmp", Stamped()}})},
      {"picture without read permission",
       [](const fs::path& d) {
         // Opens the folder to the other user, so that the refusal can come only from the
         // picture's own mode.
         fs::permissions(d, fs::perms::all);
         // Only the owner's write bit is left, so no ordinary user can read the file, not even its
         // owner.
         chmod((d / "bild.bmp").c_str(), 0200);
       },
       args, Report(BannerBytes, 75, '2'), 75, With(Inputs(), {}), SkipUnlessUnprivilegedUser,
       true},
      // A folder that may be searched but not listed: names as typed are found without a
      // listing, and the output is made; a name in another case is not there for the tool.
      {"folder without read permission, names as typed",
       [](const fs::path& d) { fs::permissions(d, fs::perms(0333)); }, args, CompleteLines(), 0,
       With(Inputs(), {{"quorvant.bmp", Stamped()}}), SkipUnlessUnprivilegedUser, true},
      {"folder without read permission, a name in another case",
       [](const fs::path& d) {
         // The test has written the picture as Bild.bmp, after the first argument. The renaming
         // makes the typed name differ from the one on the disk in case only, and want_after
         // expects the lower-case name.
         fs::rename(d / "Bild.bmp", d / "bild.bmp");
         fs::permissions(d, fs::perms(0333));
       },
       {"Bild.bmp", "oben.bmp", "unten.bmp"},
       BannerBytes + "Die Bilddatei \"BILD.BMP\" existiert nicht.\r\nSTOP!\r\n" +
           MaskAddressLine(StopBytes("0002")),
       1,
       With(Inputs(), {}),
       SkipUnlessUnprivilegedUser,
       true},
  };
}

// Each case that can run here first gets a numbered folder with its inputs and its hostile entry;
// then RunAll takes all the plans, and only afterwards are outcomes and folders compared.
TEST(HostileNames, NeverBlockNeverWriteThemAndReportAsTheRulesSay) {
  const std::vector<HostileCase> cases = HostileCases();
  const fs::path root = MakeScratchDirectory();
  std::vector<RunPlan> plans;
  // Skipped cases have no plan, so outcomes[k] belongs to cases[ran[k]]. If case 4 is skipped,
  // outcomes[4] is the one of case 5.
  std::vector<size_t> ran;
  for (size_t i = 0; i < cases.size(); ++i) {
    const HostileCase& c = cases[i];
    // Leaves out this row alone; GTEST_SKIP would end the whole test.
    if (const std::string reason = c.skip_reason(); !reason.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << reason << "\n";
      continue;
    }
    const fs::path dir = root / std::to_string(i);
    fs::create_directory(dir);
    const std::vector<std::string>& names = c.args;
    Files inputs = Inputs();
    // The inputs take the typed names only where these can stand for files directly in the folder.
    // For a path with a slash, a newline or the name of 304 bytes the usual three names remain, as
    // want_after expects.
    if (names[0] != "bild.bmp" && names[0].find('/') == std::string::npos &&
        names[0].find('\n') == std::string::npos && names[0].size() < 255) {
      inputs = Inputs(names[0], names[1], names[2]);
    }
    WriteDatedFiles(dir, inputs);
    {
      SCOPED_TRACE(c.name);
      for (const auto& [name, bytes] : inputs) {
        // A marker means that something other than a regular file will stand under this name. The
        // input has to go first, because mkfifo, mknod, symlink and bind fail on a name that
        // exists.
        if (c.want_after.contains(name) && c.want_after.at(name).starts_with("<")) {
          fs::remove(dir / name);
        }
      }
      c.prepare(dir);
      // Stops before any tool is started if a hostile entry could not be made, since the results
      // would then say nothing about the case.
      if (HasFatalFailure()) return;
    }
    // Cases with settings need the build without sanitizers, which takes the library in front of
    // it; the others run the build the suite tests.
    RunPlan plan = c.shim.empty() ? MakeRunPlan(CheckedTool, dir, c.args)
                                  : MakeRunPlan(PlainTool, dir, c.args, ShimEnvironment(c.shim));
    // Opening a FIFO can wait for its other end without limit. The deadline makes that a reported
    // failure instead of a suite that hangs.
    plan.deadline_seconds = 10;
    plan.unprivileged = c.unprivileged && geteuid() == 0;
    plans.push_back(plan);
    ran.push_back(i);
  }
  const std::vector<RunOutcome> outcomes = RunAll(plans);
  for (size_t k = 0; k < ran.size(); ++k) {
    const HostileCase& c = cases[ran[k]];
    const RunOutcome& outcome = outcomes[k];
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(outcome.timed_out) << "blocked";
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(c.want_status, outcome.status);
    EXPECT_EQ(c.want_out, MaskAddressLine(outcome.out));
    const fs::path dir = root / std::to_string(ran[k]);
    chmod((dir / "bild.bmp").c_str(), 0644);
    // Comparing inside EXPECT_TRUE makes a mismatch name the folder instead of printing whole
    // bitmaps.
    EXPECT_TRUE(c.want_after == DescribeDirectory(dir)) << "kept in " << dir;
  }
  // One failed expectation keeps the folders of all cases.
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace

namespace {

// A case whose fault comes from the system itself. wrapper is the command in front of the tool,
// which sets a limit and then starts it; an empty one starts the tool directly.
struct PlatformCase {
  const char* name;
  std::vector<std::string> wrapper;
  std::map<std::string, std::string> extra;  // more files before the run
  std::string want_out;
  int want_status;
  std::map<std::string, std::string> want_after;
};

// The platform's own faults, made for real: no library stands in front of the tool here.
TEST(PlatformFaults, RealLimitsAndModesEndAsTheRulesSay) {
  // Longer than the 1150 bytes of the picture, so even a copy that only began would show, in the
  // bytes or in the length.
  const std::string old_output(1200, 'o');
  // A limit of 1100 lies below the picture's 1150 bytes, so the copy ends part way and exactly the
  // first 1100 bytes stay. --nofile=4 allows the descriptors 0 to 3, three standard streams and
  // one file, and no output may appear then.
  const std::vector<PlatformCase> cases = {
      // The limit cuts the copy: what the kernel took stays, and SIGXFSZ must not kill the tool.
      {"file-size limit below the picture",
       {"prlimit", "--fsize=1100", "--"},
       {},
       Report(TopLines(), 61, '4'),
       61,
       With(Inputs(), {{"quorvant.bmp", Picture.substr(0, 1100)}})},
      {"read-only output left from before",
       {},
       {{"quorvant.bmp", old_output}},
       Report(TopLines(), 75, '4'),
       75,
       With(Inputs(), {{"quorvant.bmp", old_output}})},
      // Standard streams and the picture take every descriptor the copy may have.
      {"too many open files for the copy",
       {"prlimit", "--nofile=4", "--"},
       {},
       Report(TopLines(), 75, '4'),
       75,
       With(Inputs(), {})},
  };
  const fs::path root = MakeScratchDirectory();
  std::vector<RunPlan> plans;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path dir = root / std::to_string(i);
    fs::create_directory(dir);
    WriteDatedFiles(dir, Inputs());
    for (const auto& [name, bytes] : cases[i].extra) {
      std::ofstream(dir / name, std::ios::binary) << bytes;
      // The mode comes last: once it is 0444, an ordinary user could not open the file to fill it.
      chmod((dir / name).c_str(), 0444);
    }
    RunPlan plan = MakeRunPlan(CheckedTool, dir, {"bild.bmp", "oben.bmp", "unten.bmp"});
    // prlimit starts the tool under the limit, so the limit binds the tool and not the test
    // process, which still has folders to write and read.
    plan.wrapper = cases[i].wrapper;
    plan.deadline_seconds = 10;
    plans.push_back(plan);
  }
  const std::vector<RunOutcome> outcomes = RunAll(plans);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(outcomes[i].timed_out);
    EXPECT_EQ("", outcomes[i].err);
    EXPECT_EQ(cases[i].want_status, outcomes[i].status);
    EXPECT_EQ(cases[i].want_out, MaskAddressLine(outcomes[i].out));
    // Compares the whole folder, so a changed input or an output that should not be there fails
    // the case even when status and text are right.
    EXPECT_TRUE(cases[i].want_after == DescribeDirectory(root / std::to_string(i)));
  }
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
