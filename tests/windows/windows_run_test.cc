// Whole runs of the Windows build on what only Windows has: device names in every directory,
// the read-only attribute, names typed in the console's code page.
#include <gtest/gtest.h>

#include "e2e/expect.h"

namespace {

TEST(WindowsRun, Placeholder) { EXPECT_TRUE(IsWindowsToolUnderTest()); }

}  // namespace
