/*
 * Checks that a kernel release string splits into major, minor and build, with missing parts read
 * as zero.
 */
#include <gtest/gtest.h>

#include "base/logging/OsVersion.h"

namespace zel {
namespace {

TEST(OsVersion, KernelReleaseParts) {
    struct Case {
        const char* release;
        uint32_t major, minor, build;
    };
    // Parsing stops at the first part without digits, so "6.x.3" gives build 0 and not 3. A number
    // too large for uint32_t is held at 4294967295 while later parts are still read.
    const Case cases[] = {
        {"6.1.0-13-amd64", 6, 1, 0},
        {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90},
        {"4.19", 4, 19, 0},
        {"6", 6, 0, 0},
        {"", 0, 0, 0},
        {"-rc1", 0, 0, 0},
        {"6.x.3", 6, 0, 0},
        {"99999999999.1.2", 4294967295u, 1, 2},
    };
    for (const Case& c : cases) {
        const OsVersion version = ParseKernelRelease(c.release);
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        EXPECT_EQ(version.build, c.build) << c.release;
    }
}

TEST(OsVersion, RunningKernelHasAMajorVersion) {
    EXPECT_GT(GetOsVersion().major, 0u);
}

}  // namespace
}  // namespace zel
