/*
 * Runs the converter and the host as separate programs and judges them by exit code, printed text
 * and the files left behind. The fixture gives each test its own temporary folder, with an input
 * folder for text sources and an output path for the converted messages. Conversion comes first,
 * and two tests then feed its output folder to the host, so a failed conversion ends those tests
 * before the host starts. The other tests stop at the converter and check how it refuses bad
 * input.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace fs = std::filesystem;

namespace {

using zel::testing::RunResult;
using zel::testing::RunTool;

// Returns stems, so 01-good.pbtxt and 01-good.senddata both give 01-good and the two folders
// compare directly. The extension is passed with its dot. Sorting is needed because directory
// iteration has no defined order.
std::vector<std::string> NamesWithExtension(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the bytes exactly as given, which the deliberately malformed message relies
// on.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class ShowToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so it needs a writable string, and root_ may be
        // taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "zelshow-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        in_ = root_ / "in";
        out_ = root_ / "out";
        // Only the input folder is made here; out_ stays absent, so a test that needs it must
        // create it or run a conversion first.
        fs::create_directories(in_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        fs::remove_all(root_, ignored);
    }

    fs::path root_;
    fs::path in_;
    fs::path out_;
};

// The sample show converts file for file and the engine takes every message of it.
TEST_F(ShowToolsTest, SampleShowConvertsAndEveryMessageIsAccepted) {
    const RunResult converted = RunTool({ZEL_ZELSHOW, ZEL_SAMPLE_SHOW, out_.string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    const std::vector<std::string> sources = NamesWithExtension(ZEL_SAMPLE_SHOW, ".pbtxt");
    // With no sources, the list comparison and the loop below could pass without checking
    // anything.
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(NamesWithExtension(out_, ".senddata"), sources);

    const RunResult fed = RunTool({ZEL_ZELHOST, "--library", ZEL_LIBRARY, out_.string()});
    EXPECT_EQ(fed.exitCode, 0) << fed.output;
    for (const auto& name : sources) {
        // The two leading spaces keep a name from matching as the tail of a longer one.
        EXPECT_NE(fed.output.find("  " + name + ".senddata: zelSendData -> 0 (success)\n"),
                  std::string::npos)
            << name << "\n"
            << fed.output;
    }
    const std::string summary = "zelhost: fed " + std::to_string(sources.size()) +
                                " message(s), 0 refused, 0 not fed, 0 skipped\n";
    EXPECT_NE(fed.output.find(summary), std::string::npos) << fed.output;
}

// Every broken source fails the run with its file named; the good one beside it still converts,
// and an older conversion of the broken one does not survive to be fed as current.
TEST_F(ShowToolsTest, BrokenSourceFailsTheRunAndNamesTheFile) {
    struct Case {
        const char* what;
        const char* text;
        const char* expected;  // part of the error
    };
    const Case cases[] = {
        {"unknown field", "timers_document { no_such_field: 1 }\n", "line 1"},
        {"unclosed message", "timers_document {\n  clock { format: \"h:mm\" }\n", "line 3"},
        {"wrong value type", "message_id: \"seven\"\n", "line 1"},
        {"unknown enum value", "workspace { zel_screens { screen_type: SCREEN_TYPE_BALCONY } }\n",
         "SCREEN_TYPE_BALCONY"},
        {"no member set", "message_id: 3\n", "sets no member"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting each case with an empty output folder means a 01-good.senddata left by the
        // previous case cannot satisfy the check below.
        fs::remove_all(out_);
        fs::create_directories(out_);
        WriteFile(in_ / "01-good.pbtxt", "timers_document { clock { format: \"h:mm a\" } }\n");
        WriteFile(in_ / "02-broken.pbtxt", c.text);
        // Plants the stale conversion that the failed run has to remove.
        WriteFile(out_ / "02-broken.senddata", "from an earlier run");

        const RunResult result = RunTool({ZEL_ZELSHOW, in_.string(), out_.string()});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("02-broken.pbtxt"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("01-good.pbtxt is not"), std::string::npos) << result.output;
        EXPECT_TRUE(fs::exists(out_ / "01-good.senddata"));
        EXPECT_FALSE(fs::exists(out_ / "02-broken.senddata"));
    }
}

TEST_F(ShowToolsTest, FolderWithoutSourcesIsRefused) {
    const RunResult empty = RunTool({ZEL_ZELSHOW, in_.string(), out_.string()});
    EXPECT_EQ(empty.exitCode, 1) << empty.output;
    EXPECT_NE(empty.output.find("no .pbtxt"), std::string::npos) << empty.output;

    // Nothing creates this path, so the error must differ from the one for a folder that exists
    // but is empty.
    const RunResult missing = RunTool({ZEL_ZELSHOW, (root_ / "absent").string(), out_.string()});
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
}

// A message the engine refuses makes the whole run fail, and the summary says how many.
TEST_F(ShowToolsTest, HostReportsARefusedMessageAsFailure) {
    WriteFile(in_ / "01-timers.pbtxt", "timers_document { clock { format: \"h:mm a\" } }\n");
    // This run also creates out_, which the two files written next need.
    const RunResult converted = RunTool({ZEL_ZELSHOW, in_.string(), out_.string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    // A length that runs past the end of the data: no valid SendData.
    WriteFile(out_ / "02-garbage.senddata", std::string("\x0a\x05"
                                                        "abc",
                                                        5));
    WriteFile(out_ / "notes.txt", "not a message");

    const RunResult fed = RunTool({ZEL_ZELHOST, "--library", ZEL_LIBRARY, out_.string()});
    EXPECT_EQ(fed.exitCode, 1) << fed.output;
    EXPECT_NE(fed.output.find("01-timers.senddata: zelSendData -> 0 (success)"), std::string::npos)
        << fed.output;
    // The five bytes are a field tag, a length of 5 and only three bytes of content, so the parser
    // runs out of data.
    EXPECT_NE(fed.output.find("02-garbage.senddata: zelSendData -> -1 (invalid argument)"),
              std::string::npos)
        << fed.output;
    // The refused message still counts as fed: 01-timers and 02-garbage make 2, of which 1 is
    // refused, and notes.txt is the 1 skipped.
    EXPECT_NE(fed.output.find("zelhost: fed 2 message(s), 1 refused, 0 not fed, 1 skipped\n"),
              std::string::npos)
        << fed.output;
}

}  // namespace
