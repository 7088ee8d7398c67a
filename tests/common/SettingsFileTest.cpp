/*
 * Checks a reader that merges the key=value lines of a file into a map the caller passes in, and a
 * lookup of the host executable's path. Each reader test writes its text into a folder of its own,
 * reads it back and compares whole maps or their size, so a stray key fails as a missing one does.
 * The lookup is compared with /proc/self/exe, which ties that test to Linux.
 */
#include "common/SettingsFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/HostExecutable.h"

namespace common {
namespace {

using Settings = std::map<std::string, std::string>;

class SettingsFileTest : public ::testing::Test {
protected:
    // Process id and test name together keep runs at the same time from sharing a folder or
    // deleting each other's files.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zel-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Binary mode keeps "\r\n" as given. The temporary stream closes at the end of its statement,
    // so the content is in the file before the path is returned. A second call in one test
    // overwrites the first file.
    std::string Write(const std::string& content) {
        const std::filesystem::path path = folder_ / "test.config";
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(SettingsFileTest, ReadsKeysAndValuesLineByLine) {
    struct Case {
        const char* name;
        std::string content;
        Settings expected;
    };
    // The first '=' splits the line. Spaces around the key go, those in the value stay: "  key =
    // value " gives "key" and " value ".
    const Case cases[] = {
        {"plain", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
        {"spaces around", "  key = value \n", {{"key", " value "}}},
        {"second equals belongs to the value", "url=a=b=c\n", {{"url", "a=b=c"}}},
        {"tab stays in the key", "key\t=v\n", {{"key\t", "v"}}},
        {"leading tab is not stripped", "\tk=v\n", {{"\tk", "v"}}},
        {"crlf line ends", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"last line without line end", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"later line wins", "k=first\nk=second\n", {{"k", "second"}}},
        {"comment lines",
         "// a=1\n   //b=2\nc=3 // not a comment\n",
         {{"c", "3 // not a comment"}}},
        {"blank and short lines", "\n   \n\r\nab\na=\n", {}},
        {"line starting with equals", "=value\n  =value\n", {}},
        {"line without equals", "just some words\n", {}},
        {"nothing after equals keeps nothing", "k=\r\n", {}},
        {"shortest line", "a=b\n", {{"a", "b"}}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        Settings settings;
        ReadSettingsFile(Write(c.content), settings);
        EXPECT_EQ(settings, c.expected) << c.name;
    }
}

TEST_F(SettingsFileTest, KeepsWhatTheCallerHadUnlessTheFileSetsIt) {
    Settings settings{{"kept", "default"}, {"changed", "default"}, {"empty", "default"}};
    // "empty=" makes no entry, so a file cannot blank out a default: "empty" keeps its value while
    // "changed" is replaced.
    ReadSettingsFile(Write("changed=new\nempty=\n"), settings);
    EXPECT_EQ(settings, (Settings{{"kept", "default"}, {"changed", "new"}, {"empty", "default"}}));

    // A file that cannot be read leaves the map as it was and throws nothing.
    ReadSettingsFile((folder_ / "missing.config").string(), settings);
    EXPECT_EQ(settings.size(), 3u);
    ReadSettingsFile(folder_.string(), settings);  // a folder is no settings file
    EXPECT_EQ(settings.size(), 3u);
}

TEST(HostExecutable, SitsInTheFolderOfTheRunningProgram) {
    const std::filesystem::path path = GetHostExecutablePath();
    EXPECT_EQ(path.filename(), kHostExecutableName);
    EXPECT_EQ(path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace common
