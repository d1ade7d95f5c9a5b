// quorvant-card run for real on pictures the tests draw, in scratch folders: its results against
// the three programs run one at a time, its lines, its status and every file it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "companions/classic_bmp.h"
#include "support/tool_run.h"

namespace {

using Tree = std::map<std::string, std::string>;  // relative path -> bytes, "<dir>" for folders

using ProgramRun = RunOutcome;

enum class Output { Pipe, Terminal };

// A run of `program` in `directory` through the tests' process runner: the test's own
// environment (fontconfig wants its cache) with LC_ALL=C.UTF-8, so that messages come in UTF-8,
// and `environment` besides; standard input from /dev/null.
RunPlan PlanOf(const std::string& program, const std::vector<std::string>& args,
               const fs::path& directory, const std::vector<std::string>& environment = {}) {
  RunPlan plan = MakeRunPlan(program, directory, args, environment);
  plan.base_environment = {"LC_ALL=C.UTF-8"};
  for (const std::string& entry : InheritedEnvironment()) {
    if (entry.rfind("LC_ALL=", 0) != 0) plan.base_environment.push_back(entry);
  }
  plan.deadline_seconds = 120;  // a batch of the sanitized programs takes its time
  return plan;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& directory) {
  return RunOne(PlanOf(program, args, directory));
}

// The plan with a pseudo-terminal of 100 columns as standard output, standard error apart in a
// pipe. Once the screen holds `break_at`, Ctrl+C is typed on the terminal, which
// signals the whole foreground group.
ProgramRun RunOnTerminal(const RunPlan& plan, const std::string& break_at) {
  std::vector<std::string> command = CommandOf(plan);
  std::vector<std::string> environment = EnvironmentOf(plan);
  std::vector<char*> argv = PointersTo(command);
  std::vector<char*> envp = PointersTo(environment);
  int err_pipe[2];
  EXPECT_EQ(0, pipe(err_pipe));
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    if (chdir(plan.directory.c_str()) != 0) _exit(126);
    const int nothing = open(plan.stdin_path.c_str(), O_RDONLY);
    dup2(nothing, 0);
    dup2(err_pipe[1], 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(err_pipe[1]);
  ProgramRun run;
  pollfd fds[2] = {{terminal, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  bool broken = false;
  for (int open_count = 2; open_count > 0;) {
    if (poll(fds, 2, 60000) <= 0) break;  // a hang fails below, by the status
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {  // EIO on a terminal whose other end is gone
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      into[i]->append(buffer, static_cast<size_t>(got));
    }
    if (!break_at.empty() && !broken && run.out.find(break_at) != std::string::npos) {
      EXPECT_EQ(1, write(terminal, "\x03", 1));
      broken = true;
    }
  }
  close(err_pipe[0]);
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A true-colour BMP of `width` x `height` with the colour `paint` gives each pixel (x, y from the
// top row).
template <typename Paint>
std::string DrawBmp(int32_t width, int32_t height, Paint paint) {
  const uint32_t stride = (3 * static_cast<uint32_t>(width) + 3) / 4 * 4;
  const uint32_t pixels = stride * static_cast<uint32_t>(height);
  std::string out = "BM";
  Put32(out, 54 + pixels);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, 24);
  for (uint32_t value : {0u, pixels, 2835u, 2835u, 0u, 0u}) Put32(out, value);
  for (int32_t y = height - 1; y >= 0; --y) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) {
      const Rgb colour = paint(x, y);
      row += {static_cast<char>(colour.blue), static_cast<char>(colour.green),
              static_cast<char>(colour.red)};
    }
    row.resize(stride, '\0');
    out += row;
  }
  return out;
}

// Soft gradients and some grain, all light, so that the automatic ink (black) reads well: a
// photo as far as the quantiser goes.
std::string MakePhoto(int32_t width, int32_t height, uint32_t seed) {
  uint32_t noise = seed * 2654435761u + 1;
  const auto light = [](int value) {
    return static_cast<uint8_t>(150 + (value & 0xFF) * 105 / 255);
  };
  return DrawBmp(width, height, [&](int32_t x, int32_t y) {
    noise = noise * 1664525u + 1013904223u;
    const auto grain = static_cast<int>(noise >> 28);
    return Rgb{light(((x + y) * 128 / (width + height) + static_cast<int>(seed) * 17)),
               light(y * 255 / height + grain),
               light(x * 255 / width + static_cast<int>(seed) * 40 + grain)};
  });
}

// A JPEG of `width` x `height` in the colours `paint` gives, with an EXIF block (APP1) holding
// `tiff` right after its start, when not empty.
template <typename Paint>
std::string MakeJpeg(int32_t width, int32_t height, Paint paint, const std::string& tiff) {
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &buffer, &size);
  jpeg.image_width = static_cast<JDIMENSION>(width);
  jpeg.image_height = static_cast<JDIMENSION>(height);
  jpeg.input_components = 3;
  jpeg.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_start_compress(&jpeg, TRUE);
  std::vector<uint8_t> row(3 * static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Rgb colour = paint(x, y);
      row[3 * static_cast<size_t>(x)] = colour.red;
      row[3 * static_cast<size_t>(x) + 1] = colour.green;
      row[3 * static_cast<size_t>(x) + 2] = colour.blue;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&jpeg, rows, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (tiff.empty()) return out;
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const size_t length = body.size() + 2;
  return out.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + body + out.substr(2);
}

// A little-endian TIFF block whose first IFD holds one orientation entry.
std::string MakeOrientationTiff(uint16_t orientation) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  Put16(tiff, 1);
  Put16(tiff, 0x0112);
  Put16(tiff, 3);
  Put32(tiff, 1);
  Put32(tiff, orientation);
  Put32(tiff, 0);
  return tiff;
}

// The orientation in the first IFD of a JPEG's EXIF block; 0 when there is none.
int ReadExifOrientation(const std::string& jpeg) {
  const size_t exif = jpeg.find(std::string("\xFF\xE1", 2));
  if (exif == std::string::npos || jpeg.compare(exif + 4, 6, std::string("Exif\0\0", 6)) != 0) {
    return 0;
  }
  const std::string tiff = jpeg.substr(exif + 10);
  const bool big = tiff.compare(0, 2, "MM") == 0;
  const auto read = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const auto byte =
          static_cast<uint8_t>(tiff.at(at + static_cast<size_t>(big ? i : bytes - 1 - i)));
      value = value << 8 | byte;
    }
    return value;
  };
  const uint32_t ifd = read(4, 4);
  for (uint32_t entry = 0; entry < read(ifd, 2); ++entry) {
    const size_t at = ifd + 2 + 12 * entry;
    if (read(at, 2) == 0x0112) return static_cast<int>(read(at + 8, 2));
  }
  return 0;
}

// Width and height from a JPEG's header.
std::pair<int32_t, int32_t> ReadJpegSize(const std::string& bytes) {
  jpeg_decompress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&jpeg, TRUE);
  const std::pair<int32_t, int32_t> size{static_cast<int32_t>(jpeg.image_width),
                                         static_cast<int32_t>(jpeg.image_height)};
  jpeg_destroy_decompress(&jpeg);
  return size;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Everything under `folder`, hidden names and folders included.
Tree ListTree(const fs::path& folder) {
  Tree tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    tree[name] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path());
  }
  return tree;
}

// Both lines lettered for bild.bmp in `folder` and stamped by the tool, as a user would by hand:
// both in one size, the largest from a tenth of the picture's height down at which
// quorvant-text --fit takes both. An empty text is lettered as a blank, which stamps nothing.
// The tool's report.
std::string LetterAndStampByHand(const fs::path& folder, const std::string& top,
                                 const std::string& bottom) {
  // Each line as --fit sizes it, then the higher one again in the size of the other.
  const auto letter = [&](const std::string& text, const char* name,
                          std::vector<std::string> extra) {
    std::vector<std::string> args = {"--fit", "bild.bmp"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--", text.empty() ? " " : text, name});
    EXPECT_EQ(0, RunProgram(TEXT_PATH, args, folder).status) << text;
  };
  letter(top, "oben.bmp", {});
  letter(bottom, "unten.bmp", {});
  const auto height = [&](const char* name) {
    const std::string bytes = ReadBytes(folder / name);
    return static_cast<uint8_t>(bytes[22]) | static_cast<uint8_t>(bytes[23]) << 8;
  };
  if (height("oben.bmp") > height("unten.bmp")) letter(top, "oben.bmp", {"--match", "unten.bmp"});
  if (height("unten.bmp") > height("oben.bmp"))
    letter(bottom, "unten.bmp", {"--match", "oben.bmp"});
  const ProgramRun stamped = RunProgram(TOOL_PATH, {"bild.bmp", "oben.bmp", "unten.bmp"}, folder);
  EXPECT_EQ(0, stamped.status);
  return stamped.out;
}

// The result of the three programs run one at a time by hand, as a user would without the
// batch.
std::string StampByHand(const std::string& photo, const std::string& top,
                        const std::string& bottom) {
  const fs::path folder = MakeScratchDirectory();
  WriteBytes(folder / "foto.bmp", photo);
  EXPECT_EQ(0, RunProgram(PICTURE_PATH, {"--ink", "auto", "foto.bmp", "bild.bmp"}, folder).status);
  LetterAndStampByHand(folder, top, bottom);
  const std::string result = ReadBytes(folder / "quorvant.bmp");
  fs::remove_all(folder);
  return result;
}

// A photo in true colour, rows top-down, three bytes a pixel.
struct Photo {
  int32_t width = 0;
  int32_t height = 0;
  std::string rgb;
  Rgb At(size_t pixel) const {
    return {static_cast<uint8_t>(rgb[3 * pixel]), static_cast<uint8_t>(rgb[3 * pixel + 1]),
            static_cast<uint8_t>(rgb[3 * pixel + 2])};
  }
};

Photo ReadPpm(const std::string& bytes) {
  Photo photo;
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> photo.width >> photo.height >> maxval;
  in.get();
  EXPECT_EQ("P6", magic);
  EXPECT_EQ(255, maxval);
  photo.rgb = bytes.substr(static_cast<size_t>(in.tellg()));
  EXPECT_EQ(3 * static_cast<size_t>(photo.width) * static_cast<size_t>(photo.height),
            photo.rgb.size());
  return photo;
}

Photo ReadRgbPng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Photo photo;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return photo;
  image.format = PNG_FORMAT_RGB;
  photo.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, photo.rgb.data(), 0, nullptr)) return photo;
  photo.width = static_cast<int32_t>(image.width);
  photo.height = static_cast<int32_t>(image.height);
  return photo;
}

// What a true-colour card must be, made by hand: the photo prepared by quorvant-picture as PPM,
// the texts stamped by the tool into a stand-in of its size, and the tool's ink (index 0) in
// the colour `ink_at` gives its row; the photo's own pixels everywhere else. The tool's ink
// comes back as `mask` (1 where it is).
Photo PaintByHand(const std::string& photo_file, const std::string& top, const std::string& bottom,
                  const std::function<Rgb(int32_t row)>& ink_at, std::vector<uint8_t>& mask) {
  const fs::path folder = MakeScratchDirectory();
  WriteBytes(folder / ("foto" + fs::path(photo_file).extension().string()), ReadBytes(photo_file));
  EXPECT_EQ(0, RunProgram(PICTURE_PATH,
                          {"foto" + fs::path(photo_file).extension().string(), "bild.ppm"}, folder)
                   .status);
  Photo photo = ReadPpm(ReadBytes(folder / "bild.ppm"));
  ClassicBitmap stand_in;
  stand_in.width = photo.width;
  stand_in.height = photo.height;
  stand_in.indices.assign(photo.rgb.size() / 3, 7);
  WriteBytes(folder / "bild.bmp", EncodeClassicBitmap(stand_in));
  LetterAndStampByHand(folder, top, bottom);
  const std::optional<ClassicBitmap> stamped =
      DecodeClassicBitmap(ReadBytes(folder / "quorvant.bmp"));
  EXPECT_TRUE(stamped.has_value());
  mask.assign(photo.rgb.size() / 3, 0);
  for (size_t i = 0; stamped && i < stamped->indices.size(); ++i) {
    if (stamped->indices[i] != 0) continue;
    mask[i] = 1;
    const Rgb ink = ink_at(static_cast<int32_t>(i / static_cast<size_t>(photo.width)));
    photo.rgb.replace(
        3 * i, 3,
        {static_cast<char>(ink.red), static_cast<char>(ink.green), static_cast<char>(ink.blue)});
  }
  fs::remove_all(folder);
  return photo;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The processes whose working folder lies in `folder` or below it.
std::vector<pid_t> ProcessesWorkingIn(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    if (error) continue;
    if (cwd.string().rfind(folder.string(), 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// Waits up to `seconds` for no process to work in `folder`; kills those left after that.
bool NoneLeftWorkingIn(const fs::path& folder, int seconds) {
  for (int tenth = 0;; ++tenth) {
    if (ProcessesWorkingIn(folder).empty()) return true;
    if (tenth >= seconds * 10) break;
    usleep(100000);
  }
  for (pid_t pid : ProcessesWorkingIn(folder)) kill(pid, SIGKILL);
  return false;
}

// A progressive grey JPEG of `side` x `side` whose every block is the same grey: small on disk,
// yet its decoder holds every coefficient of the picture at once. With `hide_size` a TEM marker
// (no length of its own) comes first, which the decoder skips and the card's probe reads wrongly:
// the card cannot tell its size.
std::string MakeProgressiveJpeg(int side, bool hide_size) {
  const auto segment = [](uint8_t marker, const std::string& body) {
    const size_t length = body.size() + 2;
    return std::string("\xFF") + static_cast<char>(marker) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + body;
  };
  const auto side_bytes = std::string{static_cast<char>(side >> 8), static_cast<char>(side & 0xFF)};
  std::string out = "\xFF\xD8";
  if (hide_size) out += "\xFF\x01";
  out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  out += segment(
      0xC2, std::string("\x08") + side_bytes + side_bytes + std::string("\x01\x01\x11\x00", 4));
  // One Huffman code, of one bit, for a DC difference of 0.
  out += segment(0xC4, std::string("\x00\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  out += segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6));
  const size_t blocks = static_cast<size_t>((side + 7) / 8) * static_cast<size_t>((side + 7) / 8);
  out += std::string((blocks + 7) / 8, '\0');  // the first and only scan: every DC difference 0
  return out + "\xFF\xD9";
}

// A PNG header of `side` x `side` and one IDAT of a few bytes: a claim, not a picture.
std::string MakeClaimingPng(uint32_t side) {
  std::string out("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (int shift : {24, 16, 8, 0, 24, 16, 8, 0}) out += static_cast<char>(side >> shift & 0xFF);
  out += std::string("\x08\x02\x00\x00\x00", 5) + std::string(4, '\0');  // the CRC left wrong
  return out + std::string("\0\0\0\x02IDAT\x78\x9C\0\0\0\0", 14);
}

// A JPEG header of `side` x `side` that ends after its frame.
std::string MakeClaimingJpeg(int side) {
  const auto side_bytes = std::string{static_cast<char>(side >> 8), static_cast<char>(side & 0xFF)};
  return std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) + side_bytes + side_bytes +
         std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00\xFF\xD9", 12);
}

void MakeExecutable(const fs::path& path, const std::string& text) {
  WriteBytes(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A folder of programs as an installation has them, for a card that finds the others beside its
// own file: a copy of `card`, and the three as links to `tool`, `text` and `picture`, where
// `picture_script` and `text_script` (a shell script's body, "$PICTURE" or "$TEXT" standing for
// the real one) may stand in.
fs::path MakeProgramFolder(const fs::path& folder, const std::string& card, const std::string& tool,
                           const std::string& text, const std::string& picture,
                           const std::string& picture_script = "",
                           const std::string& text_script = "") {
  fs::create_directories(folder);
  fs::copy_file(card, folder / "quorvant-card");
  fs::permissions(folder / "quorvant-card", fs::perms::owner_all);
  fs::create_symlink(tool, folder / "quorvant");
  if (text_script.empty()) {
    fs::create_symlink(text, folder / "quorvant-text");
  } else {
    MakeExecutable(folder / "quorvant-text", "#!/bin/sh\nTEXT='" + text + "'\n" + text_script);
  }
  if (picture_script.empty()) {
    fs::create_symlink(picture, folder / "quorvant-picture");
  } else {
    MakeExecutable(folder / "quorvant-picture",
                   "#!/bin/sh\nPICTURE='" + picture + "'\n" + picture_script);
  }
  return folder / "quorvant-card";
}

// "7/12 fotos/a.bmp: gemacht, ..." without its number, which follows the order of finishing.
std::string WithoutNumber(const std::string& line) { return line.substr(line.find(' ') + 1); }

class CardRun : public testing::Test {
 protected:
  void SetUp() override { scratch = MakeScratchDirectory(); }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(scratch);
  }
  // quorvant-card; with `break_at`, broken once its output holds that: by SIGINT to it alone
  // when the output is a pipe, by Ctrl+C on the terminal.
  ProgramRun Card(const std::vector<std::string>& args, Output output = Output::Pipe,
                  const std::string& break_at = "") {
    RunPlan plan = PlanOf(CARD_PATH, args, scratch);
    if (output == Output::Terminal) return RunOnTerminal(plan, break_at);
    plan.interrupt_when_out_holds = break_at;
    return RunOne(plan);
  }
  // Photos p01.bmp ... in fotos/, their names as the command line gives them.
  std::vector<std::string> DrawPhotos(int count, int32_t width = 160, int32_t height = 120) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      const std::string name =
          std::string("fotos/p") + (i < 10 ? "0" : "") + std::to_string(i) + ".bmp";
      photos[name] = MakePhoto(width, height, static_cast<uint32_t>(i));
      WriteBytes(scratch / name, photos[name]);
      names.push_back(name);
    }
    return names;
  }
  fs::path scratch;
  std::map<std::string, std::string> photos;  // name -> bytes
};

// A second run over the same pictures finds every result made: nothing is left to do, which is
// no failure; the summary says how many were skipped.
TEST_F(CardRun, ARerunWithEveryResultThereEndsWithZero) {
  const std::vector<std::string> names = DrawPhotos(2);
  std::vector<std::string> args = {"--top", "Oben", "--bottom", "Unten", "-j", "1", "-o", "karten"};
  args.insert(args.end(), names.begin(), names.end());
  const ProgramRun first = Card(args);
  ASSERT_EQ(0, first.status) << first.out << first.err;
  const std::string result = ReadBytes(scratch / "karten/p01.bmp");
  const ProgramRun again = Card(args);
  EXPECT_EQ(0, again.status) << again.out << again.err;
  EXPECT_EQ(
      "1/2 fotos/p01.bmp: übersprungen, karten/p01.bmp gibt es schon\n"
      "2/2 fotos/p02.bmp: übersprungen, karten/p02.bmp gibt es schon\n"
      "Fertig: 0 gemacht, 2 übersprungen (gibt es schon), 0 fehlgeschlagen.\n",
      again.out);
  EXPECT_EQ(result, ReadBytes(scratch / "karten/p01.bmp"));
}

// A result that would be the input itself is said to be that, not a result that exists.
TEST_F(CardRun, AResultThatWouldBeItsInputIsSaidToBeIt) {
  const std::vector<std::string> names = DrawPhotos(1);
  const ProgramRun run = Card({"--top", "Oben", "--bottom", "Unten", "-o", "fotos", names[0]});
  const std::string reason = "fotos/p01.bmp ist ein Eingabebild und bleibt, wie es ist";
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("1/1 fotos/p01.bmp: fehlgeschlagen, " + reason +
                "\nFertig: 0 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
                "  fotos/p01.bmp: " +
                reason + "\n",
            run.out);
  EXPECT_EQ(photos[names[0]], ReadBytes(scratch / names[0]));
}

// A program's refusal names the user's picture, not the prepared copy in the work folder.
TEST_F(CardRun, ARefusalNamesTheUsersPicture) {
  const std::vector<std::string> names = DrawPhotos(1, 8, 8);  // too small for any lettering
  const ProgramRun run =
      Card({"--top", "Frohe Weihnachten", "--bottom", "x", "-o", "karten", names[0]});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.out.find("quorvant-text: Fehler: ")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find(" in fotos/p01.bmp (8 ")) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("bild.bmp")) << run.out;
}

TEST_F(CardRun, ADozenWithFourJobsEqualsTheProgramsOneAtATime) {
  const std::vector<std::string> names = DrawPhotos(12);
  std::vector<std::string> args = {
      "--top", "Frohe Weihnachten", "--bottom", "24.12.2026", "-j", "4", "-o", "karten"};
  args.insert(args.end(), names.begin(), names.end());
  const ProgramRun run = Card(args);
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ("", run.err);

  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(13u, lines.size()) << run.out;
  EXPECT_EQ("Fertig: 12 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.", lines.back());
  lines.pop_back();
  std::set<std::string> numbers, got, want;
  for (const std::string& line : lines) {
    numbers.insert(line.substr(0, line.find(' ')));
    got.insert(WithoutNumber(line));
  }
  Tree want_results;
  for (int i = 1; i <= 12; ++i) want.insert(std::to_string(i) + "/12");
  EXPECT_EQ(want, numbers);
  want.clear();
  for (const std::string& name : names) {
    const std::string result = fs::path(name).filename().string();
    want.insert(name + ": gemacht, karten/" + result);
    want_results[result] = StampByHand(photos[name], "Frohe Weihnachten", "24.12.2026");
  }
  EXPECT_EQ(want, got);
  EXPECT_TRUE(want_results == ListTree(scratch / "karten")) << "kept in " << scratch;
  for (const auto& [name, bytes] : photos) EXPECT_EQ(bytes, ReadBytes(scratch / name)) << name;
}

// One list, run three times: first into an empty folder, then with one result changed by hand,
// then with --force. Exact lines, one job at a time.
// The lettering program gives the same bitmaps for the same texts on a picture of the same size:
// a batch letters each pair once for each size, however many jobs run at once, and its results
// are still those of the programs one at a time.
TEST_F(CardRun, LettersEachPairOnceForPicturesOfOneSize) {
  std::vector<std::string> names = DrawPhotos(6);
  photos["fotos/breit.bmp"] = MakePhoto(200, 90, 77);
  WriteBytes(scratch / "fotos/breit.bmp", photos["fotos/breit.bmp"]);
  names.push_back("fotos/breit.bmp");
  const fs::path log = scratch / "lettered";
  const fs::path card =
      MakeProgramFolder(scratch / "bin", CARD_PATH, TOOL_PATH, TEXT_PATH, PICTURE_PATH, "",
                        "echo \"$*\" >> '" + log.string() + "'\nexec \"$TEXT\" \"$@\"\n");
  const auto count_runs = [&] {
    const std::vector<std::string> runs = Lines(ReadBytes(log));
    fs::remove(log);
    return runs.size();
  };
  // One picture of each size, one job at a time: what lettering both sizes takes.
  ASSERT_EQ(0, RunOne(PlanOf(card,
                             {"--top", "Frohe Weihnachten", "--bottom", "24.12.2026", "-j", "1",
                              "-o", "einzeln", names.front(), names.back()},
                             scratch))
                   .status);
  const size_t once = count_runs();
  ASSERT_GE(once, 4u);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(scratch / "karten");
    std::vector<std::string> args = {
        "--top", "Frohe Weihnachten", "--bottom", "24.12.2026", "-j", jobs, "-o", "karten"};
    args.insert(args.end(), names.begin(), names.end());
    const ProgramRun run = RunOne(PlanOf(card, args, scratch));
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(once, count_runs()) << "each pair lettered once";
    Tree want;
    for (const std::string& name : names) {
      want[fs::path(name).filename().string()] =
          StampByHand(photos[name], "Frohe Weihnachten", "24.12.2026");
    }
    EXPECT_TRUE(want == ListTree(scratch / "karten")) << "kept in " << scratch;
  }
}

TEST_F(CardRun, ListWithUmlautsEmptyFieldsAMissingAndABrokenPicture) {
  DrawPhotos(2);
  WriteBytes(scratch / "fotos/liste.tsv",
             "Bild\tOben\tUnten\r\n"
             "p01.bmp\tFröhliche Grüße\t\r\n"
             "fehlt.bmp\tA\tB\r\n"
             "p02.bmp\t\tÄrger über Öl\r\n"
             "kaputt.jpg\tA\tB\r\n");
  WriteBytes(scratch / "fotos/kaputt.jpg", "kein Bild\n");
  const std::string first = StampByHand(photos["fotos/p01.bmp"], "Fröhliche Grüße", "");
  const std::string second = StampByHand(photos["fotos/p02.bmp"], "", "Ärger über Öl");
  const std::string broken =
      "quorvant-picture: Fehler: \"fotos/kaputt.jpg\": unbekanntes Bildformat (erwartet PNG, "
      "JPEG, BMP, WebP, HEIF oder AVIF)";
  const std::string failure_lines = "2/4 fotos/fehlt.bmp: fehlgeschlagen, das Bild fehlt\n";
  const std::string last_line = "4/4 fotos/kaputt.jpg: fehlgeschlagen, " + broken + "\n";
  const std::string summary_tail =
      "  fotos/fehlt.bmp: das Bild fehlt\n  fotos/kaputt.jpg: " + broken + "\n";
  struct Step {
    const char* name;
    std::vector<std::string> extra_args;
    std::string hand_made_first;  // written over karten/p01.bmp before the step, when not empty
    std::string want_out;
    Tree want_results;
  };
  const Step steps[] = {
      {"into an empty folder",
       {},
       "",
       "1/4 fotos/p01.bmp: gemacht, karten/p01.bmp\n" + failure_lines +
           "3/4 fotos/p02.bmp: gemacht, karten/p02.bmp\n" + last_line +
           "Fertig: 2 gemacht, 0 übersprungen (gibt es schon), 2 fehlgeschlagen.\n" + summary_tail,
       {{"p01.bmp", first}, {"p02.bmp", second}}},
      {"existing results kept",
       {},
       "von Hand",
       "1/4 fotos/p01.bmp: übersprungen, karten/p01.bmp gibt es schon\n" + failure_lines +
           "3/4 fotos/p02.bmp: übersprungen, karten/p02.bmp gibt es schon\n" + last_line +
           "Fertig: 0 gemacht, 2 übersprungen (gibt es schon), 2 fehlgeschlagen.\n" + summary_tail,
       {{"p01.bmp", "von Hand"}, {"p02.bmp", second}}},
      {"replaced with --force",
       {"--force"},
       "",
       "1/4 fotos/p01.bmp: gemacht, karten/p01.bmp\n" + failure_lines +
           "3/4 fotos/p02.bmp: gemacht, karten/p02.bmp\n" + last_line +
           "Fertig: 2 gemacht, 0 übersprungen (gibt es schon), 2 fehlgeschlagen.\n" + summary_tail,
       {{"p01.bmp", first}, {"p02.bmp", second}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.hand_made_first.empty()) WriteBytes(scratch / "karten/p01.bmp", step.hand_made_first);
    std::vector<std::string> args = {"--list", "fotos/liste.tsv", "-o", "karten", "-j", "1"};
    args.insert(args.end(), step.extra_args.begin(), step.extra_args.end());
    const ProgramRun run = Card(args);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(step.want_out, run.out);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(step.want_results == ListTree(scratch / "karten")) << "kept in " << scratch;
  }
}

// Refusals before any work: nothing is made, not even the output folder.
// A long top line needs a smaller size than the short bottom one: both get the smaller.
TEST_F(CardRun, LettersBothLinesInOneSize) {
  DrawPhotos(1);
  const std::string top = "Ein sehr langer Gruß zu Weihnachten";
  const ProgramRun run = Card({"--top", top, "--bottom", "2026", "-o", "karten", "fotos/p01.bmp"});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  const std::string result = ReadBytes(scratch / "karten/p01.bmp");
  EXPECT_EQ(StampByHand(photos["fotos/p01.bmp"], top, "2026"), result);

  // Each line for itself would have kept the bottom one larger.
  const fs::path folder = MakeScratchDirectory();
  WriteBytes(folder / "foto.bmp", photos["fotos/p01.bmp"]);
  RunProgram(PICTURE_PATH, {"--ink", "auto", "foto.bmp", "bild.bmp"}, folder);
  RunProgram(TEXT_PATH, {"--fit", "bild.bmp", top, "oben.bmp"}, folder);
  RunProgram(TEXT_PATH, {"--fit", "bild.bmp", "2026", "unten.bmp"}, folder);
  RunProgram(TOOL_PATH, {"bild.bmp", "oben.bmp", "unten.bmp"}, folder);
  EXPECT_NE(ReadBytes(folder / "quorvant.bmp"), result);
  fs::remove_all(folder);
}

TEST_F(CardRun, RefusesUpFront) {
  DrawPhotos(2);
  WriteBytes(scratch / "fotos/liste.tsv", "p01.bmp\tA\tB\np02.bmp\tA\tB\np03.bmp\tnur ein Text\n");
  WriteBytes(scratch / "a/x.bmp", photos["fotos/p01.bmp"]);
  WriteBytes(scratch / "b/x.bmp", photos["fotos/p02.bmp"]);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want_err;
    int want_status;
  };
  const std::string usage =
      "Aufruf: quorvant-card [OPTIONEN] --top TEXT --bottom TEXT -o ORDNER BILD... (--help zeigt "
      "mehr)\n";
  const Case cases[] = {
      {"malformed line",
       {"--list", "fotos/liste.tsv", "-o", "karten"},
       "quorvant-card: Fehler: fotos/liste.tsv, Zeile 3: erwartet werden drei Felder (Bild, oben, "
       "unten), durch Tabulatoren getrennt, gefunden 2\n",
       1},
      {"list missing",
       {"--list", "fehlt.tsv", "-o", "karten"},
       "quorvant-card: Fehler: kann \"fehlt.tsv\" nicht lesen: nicht gefunden\n",
       1},
      {"list is a folder",
       {"--list", "fotos", "-o", "karten"},
       "quorvant-card: Fehler: kann \"fotos\" nicht lesen: ist ein Verzeichnis\n",
       1},
      {"output folder is a file",
       {"--top", "A", "-o", "fotos/liste.tsv", "fotos/p01.bmp"},
       "quorvant-card: Fehler: fotos/liste.tsv ist kein Ordner: ein Teil des Pfades ist kein "
       "Verzeichnis\n",
       1},
      {"two pictures, one result",
       {"--top", "A", "-o", "karten", "a/x.bmp", "b/x.bmp"},
       "quorvant-card: Fehler: \"a/x.bmp\" und \"b/x.bmp\" ergäben beide x.bmp\n",
       1},
      {"no output folder",
       {"--top", "A", "fotos/p01.bmp"},
       "quorvant-card: der Ausgabeordner fehlt (-o ORDNER)\n" + usage,
       2},
      {"an outline for a BMP",
       {"--top", "A", "--outline", "white", "-o", "karten", "fotos/p01.bmp"},
       "quorvant-card: --outline gibt es nur mit --format png und jpg\n" + usage,
       2},
  };
  const Tree before = ListTree(scratch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Card(c.args);
    EXPECT_EQ(c.want_status, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.want_err, run.err);
    EXPECT_TRUE(before == ListTree(scratch));
  }
}

TEST_F(CardRun, NeverReplacesAnInputEvenWithForce) {
  DrawPhotos(1);
  const ProgramRun run = Card({"--top", "A", "--force", "-o", "fotos", "fotos/p01.bmp"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "1/1 fotos/p01.bmp: fehlgeschlagen, fotos/p01.bmp ist ein Eingabebild und bleibt, wie "
      "es ist\n"
      "Fertig: 0 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
      "  fotos/p01.bmp: fotos/p01.bmp ist ein Eingabebild und bleibt, wie es ist\n",
      run.out);
  EXPECT_TRUE((Tree{{"p01.bmp", photos["fotos/p01.bmp"]}}) == ListTree(scratch / "fotos"));
}

// The system's reasons come in German, as the companions give them: an output folder the card
// may not write into fails the picture with the reason, and nothing is left there.
TEST_F(CardRun, GivesTheSystemsReasonInGerman) {
  DrawPhotos(1);
  fs::create_directory(scratch / "karten");
  fs::permissions(scratch / "karten", fs::perms(0555));
  fs::permissions(scratch, fs::perms(0755));  // open to the unprivileged user root runs it as
  RunPlan plan = PlanOf(CARD_PATH, {"--top", "A", "-o", "karten", "fotos/p01.bmp"}, scratch);
  plan.unprivileged = geteuid() == 0;  // root may write anywhere
  const ProgramRun run = RunOne(plan);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "1/1 fotos/p01.bmp: fehlgeschlagen, kein Arbeitsordner in karten: Zugriff verweigert\n"
      "Fertig: 0 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
      "  fotos/p01.bmp: kein Arbeitsordner in karten: Zugriff verweigert\n",
      run.out);
  EXPECT_EQ("", run.err);
  EXPECT_TRUE(fs::is_empty(scratch / "karten"));
  fs::permissions(scratch / "karten", fs::perms(0755));
}

// A FIFO would keep the batch waiting for a writer, a folder is no picture: both are reported,
// the picture beside them is made.
TEST_F(CardRun, RefusesWhatIsNoPlainFile) {
  DrawPhotos(1);
  ASSERT_EQ(0, mkfifo((scratch / "fotos/warte.jpg").c_str(), 0600));
  fs::create_directory(scratch / "fotos/ordner.jpg");
  const ProgramRun run = Card({"--top", "A", "-j", "1", "-o", "karten", "fotos/warte.jpg",
                               "fotos/ordner.jpg", "fotos/p01.bmp"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "1/3 fotos/warte.jpg: fehlgeschlagen, das Bild ist keine gewöhnliche Datei\n"
      "2/3 fotos/ordner.jpg: fehlgeschlagen, das Bild ist keine gewöhnliche Datei\n"
      "3/3 fotos/p01.bmp: gemacht, karten/p01.bmp\n"
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 2 fehlgeschlagen.\n"
      "  fotos/warte.jpg: das Bild ist keine gewöhnliche Datei\n"
      "  fotos/ordner.jpg: das Bild ist keine gewöhnliche Datei\n",
      run.out);
  EXPECT_TRUE((Tree{{"p01.bmp", StampByHand(photos["fotos/p01.bmp"], "A", "")}}) ==
              ListTree(scratch / "karten"));
}

TEST_F(CardRun, ABreakLeavesOnlyWholeResultsAndNoWorkFolder) {
  const std::vector<std::string> names = DrawPhotos(12);
  std::vector<std::string> args = {
      "--top", "Frohe Weihnachten", "--bottom", "24.12.2026", "-j", "2", "-o", "karten"};
  args.insert(args.end(), names.begin(), names.end());
  struct Case {
    const char* name;
    Output output;
    std::string break_at;  // the first picture finished, while others run
  };
  const Case cases[] = {{"SIGINT to the batch alone", Output::Pipe, ": gemacht, "},
                        {"Ctrl+C on the terminal", Output::Terminal, "[#"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch / "karten");
    const ProgramRun run = Card(args, c.output, c.break_at);
    EXPECT_EQ(130, run.status) << run.out << run.err;
    const size_t summary = run.out.find("Abgebrochen: ");
    ASSERT_NE(std::string::npos, summary) << run.out;
    const std::string made =
        run.out.substr(summary + 13, run.out.find(' ', summary + 13) - summary - 13);
    EXPECT_NE(std::string::npos, run.out.find(" nicht gemacht.", summary)) << run.out;
    const Tree results = ListTree(scratch / "karten");
    EXPECT_FALSE(results.empty());
    EXPECT_EQ(made, std::to_string(results.size())) << run.out;
    for (const auto& [result, bytes] : results) {
      SCOPED_TRACE(result);
      ASSERT_TRUE(photos.count("fotos/" + result) != 0);  // no work folder, no temporary name
      EXPECT_EQ(StampByHand(photos["fotos/" + result], "Frohe Weihnachten", "24.12.2026"), bytes);
    }
  }
}

// A break at each step of the first picture's job, one job at a time: that picture is either
// placed whole or not at all, the others never begin, and no work folder stays.
TEST_F(CardRun, ABreakAtEveryStepOfAJob) {
  const std::vector<std::string> names = DrawPhotos(3, 64, 48);
  const std::string made_first = StampByHand(photos["fotos/p01.bmp"], "A", "");
  // The true-colour result as an unbroken run makes it.
  ASSERT_EQ(0, Card({"--top", "A", "--format", "png", "-o", "ganz", names[0]}).status);
  const std::string painted_first = ReadBytes(scratch / "ganz/p01.png");
  const std::string nothing_made =
      "Abgebrochen: 0 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen, 3 nicht "
      "gemacht.\n";
  struct Case {
    const char* step;
    const char* format;
    std::string want_out;
    Tree want_results;
  };
  const Case cases[] = {
      {"prepared", "bmp", nothing_made, {}},
      {"lettered", "bmp", nothing_made, {}},
      {"stamped", "bmp", nothing_made, {}},
      {"ready", "bmp", nothing_made, {}},
      {"placed",
       "bmp",
       "1/3 fotos/p01.bmp: gemacht, karten/p01.bmp\n"
       "Abgebrochen: 1 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen, 2 nicht "
       "gemacht.\n",
       {{"p01.bmp", made_first}}},
      {"stamped", "png", nothing_made, {}},
      {"painted", "png", nothing_made, {}},
      {"placed",
       "png",
       "1/3 fotos/p01.bmp: gemacht, karten/p01.png\n"
       "Abgebrochen: 1 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen, 2 nicht "
       "gemacht.\n",
       {{"p01.png", painted_first}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.format);
    fs::remove_all(scratch / "karten");
    std::vector<std::string> args = {"--top", "A", "--format", c.format, "-j", "1", "-o", "karten"};
    args.insert(args.end(), names.begin(), names.end());
    const ProgramRun run = RunOne(
        PlanOf(STEPS_CARD_PATH, args, scratch, {std::string("QUORVANT_CARD_BREAK_AT=") + c.step}));
    EXPECT_EQ(130, run.status) << run.err;
    EXPECT_EQ(c.want_out, run.out);
    EXPECT_TRUE(c.want_results == ListTree(scratch / "karten")) << "kept in " << scratch;
  }
}

TEST_F(CardRun, ShardsCoverTheBatchExactlyOnce) {
  const std::vector<std::string> names = DrawPhotos(7, 64, 48);
  std::multiset<std::string> made;
  // A budget smaller than any one job: the pictures take their turns alone, and all get one.
  for (const char* shard : {"1/3", "2/3", "3/3"}) {
    SCOPED_TRACE(shard);
    std::vector<std::string> args = {"--top", "A",        "--shard", shard, "-j",
                                     "2",     "--memory", "1",       "-o",  "karten"};
    args.insert(args.end(), names.begin(), names.end());
    const ProgramRun run = Card(args);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    lines.pop_back();
    for (const std::string& line : lines) made.insert(WithoutNumber(line));
  }
  std::multiset<std::string> want;
  for (const std::string& name : names) {
    want.insert(name + ": gemacht, karten/" + fs::path(name).filename().string());
  }
  EXPECT_EQ(want, made);
}

TEST_F(CardRun, ShowsAProgressBarOnATerminal) {
  const std::vector<std::string> names = DrawPhotos(3, 64, 48);
  std::vector<std::string> args = {"--top", "A", "-j", "1", "-o", "karten"};
  args.insert(args.end(), names.begin(), names.end());
  const ProgramRun run = Card(args, Output::Terminal);
  EXPECT_EQ(0, run.status) << run.out;
  // The terminal turns the program's LF into CR LF.
  const std::string summary =
      "\r\nFertig: 3 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\r\n";
  ASSERT_GE(run.out.size(), summary.size());
  EXPECT_EQ(summary, run.out.substr(run.out.size() - summary.size())) << run.out;
  const std::string last_bar = "\r[####################]  3/3  fotos/p03.bmp  ";
  EXPECT_NE(std::string::npos, run.out.find(last_bar)) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("gemacht, karten")) << run.out;  // no plain lines
  EXPECT_EQ(0u, run.out.find("\r[--------------------]  0/3")) << run.out;
  // The children have no terminal of their own to write to: nothing but the batch's lines.
  EXPECT_EQ(std::string::npos, run.out.find("\x1b[H")) << run.out;
  EXPECT_EQ(3u, ListTree(scratch / "karten").size());
}

// Dark above, light below: the automatic ink is white for the top line and black for the bottom.
std::string MakeDarkAboveLightBelow(int32_t width, int32_t height) {
  return DrawBmp(width, height, [&](int32_t x, int32_t y) {
    const auto shade = static_cast<uint8_t>((y < height / 2 ? 20 : 185) + (x * 50 / width));
    return Rgb{shade, static_cast<uint8_t>(shade + 10), shade};
  });
}

const Rgb White{255, 255, 255};
const Rgb Black{0, 0, 0};

// A PNG card is the photo in true colour with the tool's ink painted on, each line in the ink
// that reads on it; named and placed like a BMP one, kept on a second run, replaced with --force.
TEST_F(CardRun, TrueColourIsTheToolsInkOnThePhotoLineByLine) {
  WriteBytes(scratch / "fotos/zwei.bmp", MakeDarkAboveLightBelow(160, 120));
  std::vector<std::string> args = {"--top", "Oben",   "--bottom", "Unten", "--format",      "png",
                                   "-o",    "karten", "-j",       "1",     "fotos/zwei.bmp"};
  const ProgramRun run = Card(args);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(
      "1/1 fotos/zwei.bmp: gemacht, karten/zwei.png\n"
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\n",
      run.out);
  std::vector<uint8_t> mask;
  const Photo want = PaintByHand((scratch / "fotos/zwei.bmp").string(), "Oben", "Unten",
                                 [](int32_t row) { return row < 60 ? White : Black; }, mask);
  const std::string made = ReadBytes(scratch / "karten/zwei.png");
  const Photo got = ReadRgbPng(made);
  EXPECT_EQ(want.width, got.width);
  EXPECT_EQ(want.height, got.height);
  EXPECT_TRUE(want.rgb == got.rgb) << "kept in " << scratch;
  // Both lines have ink, in both halves.
  EXPECT_NE(mask.begin() + 60 * 160, std::find(mask.begin(), mask.begin() + 60 * 160, 1));
  EXPECT_NE(mask.end(), std::find(mask.begin() + 60 * 160, mask.end(), 1));
  EXPECT_TRUE((Tree{{"zwei.png", made}}) == ListTree(scratch / "karten"));

  const ProgramRun again = Card(args);
  EXPECT_EQ(0, again.status);
  EXPECT_EQ(
      "1/1 fotos/zwei.bmp: übersprungen, karten/zwei.png gibt es schon\n"
      "Fertig: 0 gemacht, 1 übersprungen (gibt es schon), 0 fehlgeschlagen.\n",
      again.out);
  WriteBytes(scratch / "karten/zwei.png", "von Hand");
  args.push_back("--force");
  const ProgramRun forced = Card(args);
  EXPECT_EQ(0, forced.status);
  EXPECT_EQ(run.out, forced.out);
  EXPECT_TRUE((Tree{{"zwei.png", made}}) == ListTree(scratch / "karten"));
}

// --outline draws a ring of its colour around the ink, no wider than asked; the photo stays
// everywhere else.
TEST_F(CardRun, AnOutlineRingsTheInk) {
  DrawPhotos(1);
  const ProgramRun run = Card({"--top", "Oben", "--bottom", "Unten", "--format", "png", "--outline",
                               "red:3", "-o", "karten", "fotos/p01.bmp"});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  std::vector<uint8_t> mask;
  const Photo want = PaintByHand((scratch / "fotos/p01.bmp").string(), "Oben", "Unten",
                                 [](int32_t) { return Black; }, mask);
  const Photo got = ReadRgbPng(ReadBytes(scratch / "karten/p01.png"));
  ASSERT_EQ(want.rgb.size(), got.rgb.size());
  const auto near_ink = [&](int32_t x, int32_t y, int32_t reach) {
    for (int32_t dy = -reach; dy <= reach; ++dy) {
      for (int32_t dx = -reach; dx <= reach; ++dx) {
        if (dx * dx + dy * dy > reach * reach || x + dx < 0 || y + dy < 0 || x + dx >= want.width ||
            y + dy >= want.height) {
          continue;
        }
        if (mask[static_cast<size_t>((y + dy) * want.width + x + dx)] != 0) return true;
      }
    }
    return false;
  };
  int64_t ringed = 0;
  for (int32_t y = 0; y < want.height; ++y) {
    for (int32_t x = 0; x < want.width; ++x) {
      const auto pixel = static_cast<size_t>(y * want.width + x);
      if (got.At(pixel) == want.At(pixel)) continue;
      // Not the ink, not the photo: the outline, within its width of the ink, and all of that
      // width next to it.
      ASSERT_TRUE((got.At(pixel) == Rgb{255, 0, 0})) << x << "," << y;
      ASSERT_TRUE(near_ink(x, y, 3)) << x << "," << y;
      ++ringed;
    }
  }
  EXPECT_GT(ringed, 0);
  for (int32_t y = 0; y < want.height; ++y) {
    for (int32_t x = 0; x < want.width; ++x) {
      const auto pixel = static_cast<size_t>(y * want.width + x);
      if (mask[pixel] == 0 && near_ink(x, y, 1)) {
        EXPECT_TRUE((got.At(pixel) == Rgb{255, 0, 0})) << x << "," << y;
      }
    }
  }
}

// A JPEG card keeps the photo's EXIF, turned upright with the photo: orientation 1, and the
// sides of the upright picture.
TEST_F(CardRun, AJpegKeepsTheExifUpright) {
  const std::string photo = MakeJpeg(
      96, 64,
      [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(180 + x / 2), 200, static_cast<uint8_t>(190 + y / 2)};
      },
      MakeOrientationTiff(6));
  ASSERT_EQ(6, ReadExifOrientation(photo));
  WriteBytes(scratch / "fotos/hoch.jpg", photo);
  const ProgramRun run =
      Card({"--top", "A", "--bottom", "B", "--format", "jpg", "-o", "karten", "fotos/hoch.jpg"});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(
      "1/1 fotos/hoch.jpg: gemacht, karten/hoch.jpg\n"
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\n",
      run.out);
  const std::string made = ReadBytes(scratch / "karten/hoch.jpg");
  EXPECT_EQ(1, ReadExifOrientation(made));
  EXPECT_EQ((std::pair<int32_t, int32_t>{64, 96}), ReadJpegSize(made));
  EXPECT_EQ(1u, ListTree(scratch / "karten").size());
}

// Where neither black nor white reads, the picture program's warning reaches the summary, with
// the picture named as the user named it; in the true-colour card for the line that lies there
// (stripes above, a plain light grey below), and only for that one. Nothing goes to the card's
// standard error.
TEST_F(CardRun, WarningsAreListedInTheSummary) {
  DrawPhotos(1);
  const std::string stripes = DrawBmp(160, 120, [](int32_t x, int32_t y) {
    return y >= 60 ? Rgb{200, 200, 200} : x % 4 < 2 ? White : Black;
  });
  WriteBytes(scratch / "fotos/streifen.bmp", stripes);
  // The weak band as quorvant-picture says it when run by hand.
  const fs::path by_hand = MakeScratchDirectory();
  WriteBytes(by_hand / "streifen.bmp", stripes);
  const ProgramRun prepared =
      RunProgram(PICTURE_PATH, {"--ink", "auto", "streifen.bmp", "bild.bmp"}, by_hand);
  ASSERT_EQ(0u, prepared.err.find("quorvant-picture: Warnung: ")) << prepared.err;
  ASSERT_EQ(1u, Lines(prepared.err).size()) << prepared.err;
  fs::remove_all(by_hand);
  const std::string made = "Fertig: 2 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\n";

  ProgramRun run = Card({"--top", "A", "--bottom", "B", "-j", "1", "-o", "karten",
                         "fotos/streifen.bmp", "fotos/p01.bmp"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(
      "1/2 fotos/streifen.bmp: gemacht, karten/streifen.bmp\n"
      "2/2 fotos/p01.bmp: gemacht, karten/p01.bmp\n" +
          made + "  fotos/streifen.bmp: " + prepared.err,
      run.out);
  EXPECT_EQ("", run.err);

  run = Card({"--top", "A", "--bottom", "B", "--format", "png", "-j", "1", "-o", "karten",
              "fotos/streifen.bmp", "fotos/p01.bmp"});
  EXPECT_EQ(0, run.status);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(4u, lines.size()) << run.out;
  EXPECT_EQ(made, lines[2] + "\n");
  EXPECT_EQ(0u, lines[3].find("  fotos/streifen.bmp: quorvant-picture: Warnung: die obere Zeile "))
      << lines[3];
  EXPECT_EQ("", run.err);
}

// A warning that names the picture names it as the user did, not by the name the card gave the
// program: here EXIF data whose first IFD lies outside it.
TEST_F(CardRun, AWarningNamesTheUsersPicture) {
  const std::string photo = MakeJpeg(
      96, 64,
      [](int32_t, int32_t) {
        return Rgb{200, 210, 220};
      },
      std::string("II*\0\xFF\xFF\0\0", 8));
  WriteBytes(scratch / "fotos/kaputt.jpg", photo);
  const ProgramRun run =
      Card({"--top", "A", "--format", "jpg", "-o", "karten", "fotos/kaputt.jpg"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(
      "1/1 fotos/kaputt.jpg: gemacht, karten/kaputt.jpg\n"
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\n"
      "  fotos/kaputt.jpg: quorvant-picture: Warnung: die EXIF-Daten in \"fotos/kaputt.jpg\" sind "
      "beschädigt und werden nicht übernommen\n",
      run.out);
  EXPECT_EQ(0, ReadExifOrientation(ReadBytes(scratch / "karten/kaputt.jpg")));
}

// A picture whose preparing program never ends holds its slot only until --timeout: then its
// process group goes, the picture is reported, and the next one is made.
TEST_F(CardRun, APictureThatHangsIsEndedAtItsDeadline) {
  DrawPhotos(1);
  WriteBytes(scratch / "fotos/haengt.bmp", photos["fotos/p01.bmp"]);
  const fs::path card =
      MakeProgramFolder(scratch / "bin", CARD_PATH, TOOL_PATH, TEXT_PATH, PICTURE_PATH,
                        "case \"$*\" in *haengt*) sleep 3600; exit 0;; esac\n"
                        "exec \"$PICTURE\" \"$@\"\n");
  const ProgramRun run = RunOne(PlanOf(card,
                                       {"--top", "A", "-j", "1", "--timeout", "1", "-o", "karten",
                                        "fotos/haengt.bmp", "fotos/p01.bmp"},
                                       scratch));
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "1/2 fotos/haengt.bmp: fehlgeschlagen, nach 1 s abgebrochen (--timeout)\n"
      "2/2 fotos/p01.bmp: gemacht, karten/p01.bmp\n"
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
      "  fotos/haengt.bmp: nach 1 s abgebrochen (--timeout)\n",
      run.out);
  EXPECT_EQ("", run.err);
  EXPECT_TRUE((Tree{{"p01.bmp", StampByHand(photos["fotos/p01.bmp"], "A", "")}}) ==
              ListTree(scratch / "karten"));
  // The script's sleep, its own child, was in the job's process group: it went with it (its
  // end may take a moment after its parent's).
  EXPECT_TRUE(NoneLeftWorkingIn(scratch, 5));
}

// kill -9 of the card: its children end with it, its work folders stay, and the next run removes
// them, but not the folder a live run holds.
TEST_F(CardRun, AfterAHardKillNoChildRunsOnAndTheNextRunSweeps) {
  DrawPhotos(1);
  WriteBytes(scratch / "fotos/haengt.bmp", photos["fotos/p01.bmp"]);
  // The hanging job has started before the other one can finish its first step, at which the card
  // is killed: a child is surely running then.
  const std::string started = (scratch / "haengt-laeuft").string();
  const fs::path card = MakeProgramFolder(
      scratch / "bin", STEPS_CARD_PATH, TOOL_PATH, TEXT_PATH, PICTURE_PATH,
      "case \"$*\" in *haengt*) touch '" + started + "'; exec sleep 3600;; esac\n" +
          "while [ ! -e '" + started + "' ]; do sleep 0.05; done\n" + "exec \"$PICTURE\" \"$@\"\n");
  const ProgramRun killed = RunOne(
      PlanOf(card, {"--top", "A", "-j", "2", "-o", "karten", "fotos/haengt.bmp", "fotos/p01.bmp"},
             scratch, {"QUORVANT_CARD_KILL_AT=prepared"}));
  EXPECT_EQ(128 + SIGKILL, killed.status) << killed.err;
  EXPECT_TRUE(NoneLeftWorkingIn(scratch / "karten", 20)) << "a child outlived the card";
  const Tree debris = ListTree(scratch / "karten");
  std::set<std::string> folders;
  for (const auto& [name, bytes] : debris) {
    if (bytes == "<dir>") folders.insert(name);
  }
  ASSERT_EQ(2u, folders.size()) << "the two jobs' folders";
  for (const std::string& folder : folders) EXPECT_EQ(0u, folder.rfind(".quorvant-card-", 0));

  // A folder a live run holds stays: here the test holds it.
  fs::create_directory(scratch / "karten/.quorvant-card-lebend");
  WriteBytes(scratch / "karten/.quorvant-card-lebend/bild.bmp", "in Arbeit");
  const int held = open((scratch / "karten/.quorvant-card-lebend").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  const ProgramRun next = Card({"--top", "A", "-o", "karten", "fotos/p01.bmp"});
  close(held);
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ(
      "1/1 fotos/p01.bmp: gemacht, karten/p01.bmp\n"
      "Fertig: 1 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\n",
      next.out);
  EXPECT_TRUE((Tree{{"p01.bmp", StampByHand(photos["fotos/p01.bmp"], "A", "")},
                    {".quorvant-card-lebend", "<dir>"},
                    {".quorvant-card-lebend/bild.bmp", "in Arbeit"}}) ==
              ListTree(scratch / "karten"))
      << "kept in " << scratch;
}

// More jobs than the open-file limit leaves room for: the card runs fewer, says so, and makes
// every picture instead of failing most of them for want of pipes.
TEST_F(CardRun, JobsAreCappedByTheOpenFileLimit) {
  const std::vector<std::string> names = DrawPhotos(8, 64, 48);
  std::vector<std::string> args = {"--top", "A", "-j", "64", "-o", "karten"};
  args.insert(args.end(), names.begin(), names.end());
  RunPlan plan = PlanOf(CARD_PATH, args, scratch);
  plan.wrapper = {"prlimit", "--nofile=24", "--"};
  const ProgramRun run = RunOne(plan);
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(
      "quorvant-card: Warnung: -j 64 ist mehr, als die Grenze für offene Dateien zulässt; es gilt "
      "-j 1\n",
      run.err);
  EXPECT_NE(std::string::npos,
            run.out.find("Fertig: 8 gemacht, 0 übersprungen (gibt es schon), 0 fehlgeschlagen.\n"))
      << run.out;
  EXPECT_EQ(8u, ListTree(scratch / "karten").size());
}

// Names that hold escape sequences or bytes that are no UTF-8 reach the lines and the summary as
// \xHH, whatever the output is.
TEST_F(CardRun, NamesCannotSteerTheTerminal) {
  const ProgramRun run = Card({"--top", "A", "-o", "karten", "\x1B]0;besitz\x07\xFF.jpg"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "1/1 \\x1B]0;besitz\\x07\\xFF.jpg: fehlgeschlagen, das Bild fehlt\n"
      "Fertig: 0 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n"
      "  \\x1B]0;besitz\\x07\\xFF.jpg: das Bild fehlt\n",
      run.out);
}

// Pictures that claim little and take much, or claim much, among real ones under --memory 300:
// each child's address space is bounded by its share, so the bombs fail alone with a message,
// the rest are made and no process comes near the budget. Run with builds without the sanitizers,
// whose shadow memory no such limit leaves room for.
TEST_F(CardRun, MemoryBombsFailAloneWithinTheBudget) {
  const std::vector<std::string> names = DrawPhotos(3);
  WriteBytes(scratch / "fotos/luege1.jpg", MakeProgressiveJpeg(14000, true));
  WriteBytes(scratch / "fotos/luege2.jpg", MakeProgressiveJpeg(14000, true));
  WriteBytes(scratch / "fotos/riesig.png", MakeClaimingPng(46340));
  WriteBytes(scratch / "fotos/gross.jpg", MakeClaimingJpeg(46340));
  const fs::path card = MakeProgramFolder(scratch / "bin", PLAIN_CARD_PATH, PLAIN_TOOL_PATH,
                                          PLAIN_TEXT_PATH, PLAIN_PICTURE_PATH);
  std::vector<std::string> args = {"--top",
                                   "A",
                                   "--memory",
                                   "300",
                                   "-j",
                                   "3",
                                   "-o",
                                   "karten",
                                   "--max-width",
                                   "200",
                                   "fotos/luege1.jpg",
                                   "fotos/riesig.png"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"fotos/luege2.jpg", "fotos/gross.jpg"});
  const ProgramRun run = RunOne(PlanOf(card, args, scratch));
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_EQ("", run.err);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(7u + 1u + 4u, lines.size()) << run.out;
  EXPECT_EQ("Fertig: 3 gemacht, 0 übersprungen (gibt es schon), 4 fehlgeschlagen.", lines[7]);
  std::map<std::string, std::string> said;  // picture -> what its line says
  for (size_t i = 0; i < 7; ++i) {
    const std::string line = WithoutNumber(lines[i]);
    said[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
  }
  for (const std::string& name : names) {
    EXPECT_EQ("gemacht, karten/" + fs::path(name).filename().string(), said[name]);
  }
  // The share: 300 MiB for three jobs, and the headroom of 256 MiB.
  for (const char* bomb : {"fotos/luege1.jpg", "fotos/luege2.jpg"}) {
    EXPECT_EQ(std::string("fehlgeschlagen, quorvant-picture: Fehler: \"") + bomb +
                  "\": JPEG: zu wenig Arbeitsspeicher (libjpeg: Insufficient memory (case 4)) "
                  "(höchstens 356 MiB je Programm, nach --memory)",
              said[bomb]);
  }
  for (const char* bomb : {"fotos/riesig.png", "fotos/gross.jpg"}) {
    EXPECT_EQ(0u, said[bomb].find("fehlgeschlagen, quorvant-picture: Fehler: ")) << said[bomb];
  }
  Tree want;
  for (const std::string& name : names) {
    want[fs::path(name).filename().string()] = StampByHand(photos[name], "A", "");
  }
  EXPECT_TRUE(want == ListTree(scratch / "karten")) << "kept in " << scratch;
  // Every process this test waited for, the card's children among them (the card waited for
  // them): none came near the budget. A bomb decoded whole takes some 390 MiB.
  rusage usage{};
  ASSERT_EQ(0, getrusage(RUSAGE_CHILDREN, &usage));
  EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "KiB at the peak of one process";
}

// A program that cannot start is told apart from one that ends with status 127, as a shell does
// for a missing command: the report pipe says why exec failed.
TEST_F(CardRun, AProgramThatCannotStartIsToldFromOneThatEnds127) {
  DrawPhotos(1);
  struct Case {
    const char* name;
    std::string picture_program;  // the file put in its place, executable
    std::string want_reason;      // after the program's path
  };
  const Case cases[] = {
      {"no program the system can run",
       "\x7F"
       "ELF kaputt",
       " startet nicht: kein ausführbares Programm"},
      {"a program that ends with 127", "#!/bin/sh\nexit 127\n", " endete mit Status 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch / "bin");
    const fs::path card = MakeProgramFolder(scratch / "bin", CARD_PATH, TOOL_PATH, TEXT_PATH,
                                            PICTURE_PATH, "exit 1\n");
    fs::remove(scratch / "bin/quorvant-picture");
    MakeExecutable(scratch / "bin/quorvant-picture", c.picture_program);
    const ProgramRun run =
        RunOne(PlanOf(card, {"--top", "A", "-o", "karten", "fotos/p01.bmp"}, scratch));
    EXPECT_EQ(1, run.status);
    const std::string reason = (scratch / "bin/quorvant-picture").string() + c.want_reason;
    EXPECT_EQ("1/1 fotos/p01.bmp: fehlgeschlagen, " + reason +
                  "\nFertig: 0 gemacht, 0 übersprungen (gibt es schon), 1 fehlgeschlagen.\n  "
                  "fotos/p01.bmp: " +
                  reason + "\n",
              run.out);
    EXPECT_TRUE(ListTree(scratch / "karten").empty());
  }
}

}  // namespace
