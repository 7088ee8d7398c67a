/*
 * Tests that WriteFileAtomically replaces a file as a whole or leaves it as it was, using fake
 * write functions to bring about the failures. The tests work in a temporary folder, where
 * FileCount shows a leftover temporary file as a second entry.
 */
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/OutputFile.h"

namespace zel {
namespace {

// Takes at most 4 bytes a call and ends with nothing: a writer that retries with the rest of 29
// bytes gets down to 1 and then sees 0, which must count as a failure.
long ShortWrite(int, const void*, unsigned long size) { return size > 4 ? 4 : 0; }
long FullDisk(int, const void*, unsigned long) {
    errno = ENOSPC;
    return -1;
}

class OutputFileTest : public ::testing::Test {
protected:
    int FileCount() const {
        int count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(folder.path())) {
            ++count;
        }
        return count;
    }
    test::TempFolder folder;
};

TEST_F(OutputFileTest, ReplacesTheFileWhole) {
    const std::string path = folder.Write("out.bin", "old content");
    std::string reason;
    EXPECT_EQ(WriteFileAtomically(path, "new", &reason), OutputFileResult::kWritten);
    EXPECT_EQ(test::ReadFile(path), "new");
    EXPECT_EQ(FileCount(), 1);
}

TEST_F(OutputFileTest, AFailedWriteIsAnErrorAndKeepsTheOldFile) {
    for (WriteFunction failing : {&ShortWrite, &FullDisk}) {
        // Written again on each pass, so both failures start from the old content.
        const std::string path = folder.Write("out.bin", "old content");
        std::string reason;
        EXPECT_EQ(WriteFileAtomically(path, "new content that does not fit", &reason, failing),
                  OutputFileResult::kWriteFailed);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(test::ReadFile(path), "old content");
        EXPECT_EQ(FileCount(), 1);  // no temporary file left behind
    }
}

TEST_F(OutputFileTest, AMissingFolderCannotBeOpened) {
    std::string reason;
    EXPECT_EQ(WriteFileAtomically(folder.Path("no/such/out.bin"), "x", &reason),
              OutputFileResult::kCannotOpen);
}

}  // namespace
}  // namespace zel
