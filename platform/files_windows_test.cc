// The Windows names the tool refuses before it opens anything, and the ones it lets through.
#include <gtest/gtest.h>

#include <string>

#include "platform/failure_numbers.h"
#include "platform/files.h"

namespace {

TEST(WindowsNames, DevicesAndForbiddenCharactersAreRefusedBeforeAnyOpen) {
  struct Case {
    const char* name;
    uint8_t want;
  };
  const Case cases[] = {
      // The devices Windows opens in every directory, with or without extension or colon.
      {"CON", FailureDeviceUnavailable},
      {"con.bmp", FailureDeviceUnavailable},
      {"Nul:", FailureDeviceUnavailable},
      {"aux .txt", FailureDeviceUnavailable},
      {"PRN", FailureDeviceUnavailable},
      {"com1.bmp", FailureDeviceUnavailable},
      {"COM9", FailureDeviceUnavailable},
      {"lpt9.bmp", FailureDeviceUnavailable},
      {"bilder\\nul.bmp", FailureDeviceUnavailable},
      {"bilder/con", FailureDeviceUnavailable},
      // The tool's own device table, and the namespaces that reach devices past the names.
      {"KYBD:", FailureDeviceUnavailable},
      {"pipe:x", FailureDeviceUnavailable},
      {"\\\\.\\PhysicalDrive0", FailureDeviceUnavailable},
      {"//./PhysicalDrive1", FailureDeviceUnavailable},
      // Characters no Windows file name holds; a colon past the drive names a stream.
      {"b*.bmp", FailureBadFileName},
      {"a<b.bmp", FailureBadFileName},
      {"a|b.bmp", FailureBadFileName},
      {"\"bild.bmp\"", FailureBadFileName},
      {"bild.bmp:strom", FailureBadFileName},
      {"12:bild.bmp", FailureBadFileName},
      // Names that merely look like devices, and drive-relative names, are files.
      {"COM0.bmp", 0},
      {"COM10.bmp", 0},
      {"LPT.bmp", 0},
      {"CONSOLE.BMP", 0},
      {"nulpunkt.bmp", 0},
      {"con.d\\bild.bmp", 0},
      {"C:bild.bmp", 0},
      {"C:\\bilder\\bild.bmp", 0},
      {"b\x84ume.bmp", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int{c.want}, int{CheckOsFileName(c.name)}) << c.name;
  }
}

// Too long for the system is decided on the name, before any look-up, so that a long name fails
// alike whether its folders exist or not.
TEST(WindowsNames, NamesTooLongForTheSystemAreRefusedBeforeAnyOpen) {
  struct Case {
    std::string name;
    uint8_t want;
  };
  const Case cases[] = {
      {"C:\\" + std::string(255, 'a'), 0},  // 258 characters in all
      {"C:\\" + std::string(256, 'a'), FailureBadFileName},
      {"nirgends\\" + std::string(256, 'a') + "\\bild.bmp", FailureBadFileName},
      {"nirgends/" + std::string(300, 'b'), FailureBadFileName},
      {std::string(200, 'c') + "\\" + std::string(200, 'd'), FailureBadFileName},  // past MAX_PATH
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int{c.want}, int{CheckOsFileName(c.name)}) << c.name.size() << " characters";
  }
}

}  // namespace
