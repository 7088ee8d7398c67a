/*
 * Builds a small folder tree with links leading inside and outside it, then checks which requests
 * open or resolve and which error the others give. OpenConfined yields a descriptor,
 * ResolveConfined only a path, and ResolveUnderRoots tries a list of roots with plain-text paths.
 * The tests run twice, with useOpenat2 on and off, and expect the same results from both. Each
 * test gets its own temporary tree, removed afterwards.
 */
#include "common/ConfinedPath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zel {
namespace {

namespace fs = std::filesystem;

// A served folder with links inside and out, and a file beside it that must stay out of reach:
//   <top>/outside.txt
//   <top>/root/a.txt, sub/b.txt, sub/inner -> ../a.txt, sub/up -> .., out -> ../outside.txt,
//   outdir -> .., abs -> /etc, absin -> <root>/a.txt, dangling -> missing, fifo
class ConfinedPathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zel-confined-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top_ = pattern;
        root_ = top_ + "/root";
        fs::create_directories(root_ + "/sub");
        Write(top_ + "/outside.txt", "OUTSIDE");
        Write(root_ + "/a.txt", "A");
        Write(root_ + "/sub/b.txt", "B");
        // A relative target is resolved from the link's own folder, so this one means root/a.txt,
        // and "up" below means the root itself.
        fs::create_symlink("../a.txt", root_ + "/sub/inner");
        fs::create_directory_symlink("..", root_ + "/sub/up");
        fs::create_symlink("../outside.txt", root_ + "/out");
        fs::create_directory_symlink("..", root_ + "/outdir");
        fs::create_directory_symlink("/etc", root_ + "/abs");
        // Points to a file inside the root but is spelled as an absolute path, which separates
        // "leads outside" from "is absolute".
        fs::create_symlink(root_ + "/a.txt", root_ + "/absin");
        fs::create_symlink("missing", root_ + "/dangling");
        ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    }
    // remove_all deletes symbolic links themselves without following them, so the links to /etc
    // and to parent folders do no harm here.
    void TearDown() override { fs::remove_all(top_); }

    static void Write(const std::string& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the next step.
        std::ofstream(path) << text;
    }
    // Reads from the current offset to end of file or an error, and leaves the descriptor open for
    // its owner.
    static std::string ReadAll(int fd) {
        std::string text;
        char buffer[64];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    // Only the choice of implementation comes from the test parameter; other options keep their
    // defaults, so a test that needs one sets it on the returned copy.
    ConfinedOpenOptions Options() const {
        ConfinedOpenOptions options;
        options.useOpenat2 = GetParam();
        return options;
    }

    std::string top_;
    std::string root_;
};

TEST_P(ConfinedPathTest, OpensOnlyBelowTheRoot) {
    using E = ConfinedPathError;
    // A null content with E::None means a folder. "sub/up/a.txt" opens because up leads back to
    // the root, whereas "sub/../a.txt" is refused for its spelling although it would stay inside.
    // "%2e%2e%2foutside.txt" reports the encoded separator, not the parent reference. The explicit
    // length 10 keeps the NUL byte in the string: 5 characters, the NUL, then 4 more.
    const struct {
        std::string request;
        ConfinedPathError error;
        const char* content;  // of a file that opens; null for a folder or a refusal
    } cases[] = {
        {"a.txt", E::None, "A"},
        {"sub/b.txt", E::None, "B"},
        {"./sub//b.txt", E::None, "B"},
        {"a%2etxt", E::None, "A"},
        {"sub/inner", E::None, "A"},
        {"sub/up/a.txt", E::None, "A"},
        {"", E::None, nullptr},
        {"sub/", E::None, nullptr},
        // Refused as written, before the file system is asked.
        {"../outside.txt", E::ParentReference, nullptr},
        {"sub/../../outside.txt", E::ParentReference, nullptr},
        {"sub/../a.txt", E::ParentReference, nullptr},
        {"%2e%2e/outside.txt", E::ParentReference, nullptr},
        {"%2E.", E::ParentReference, nullptr},
        {"%2e%2e%2foutside.txt", E::EncodedSeparator, nullptr},
        {"sub%5cb.txt", E::EncodedSeparator, nullptr},
        {"/etc/passwd", E::Absolute, nullptr},
        {"//server/share/x", E::UncPath, nullptr},
        {"\\\\server\\share\\x", E::UncPath, nullptr},
        {"..\\outside.txt", E::Backslash, nullptr},
        {"C:/Windows/win.ini", E::DriveLetter, nullptr},
        {"c:a.txt", E::DriveLetter, nullptr},
        {"a.txt%00.png", E::NulByte, nullptr},
        {std::string("a.txt\0.png", 10), E::NulByte, nullptr},
        {"a%zz", E::BadEncoding, nullptr},
        {"a.txt%2", E::BadEncoding, nullptr},
        {std::string(NAME_MAX + 1, 'x'), E::TooLong, nullptr},
        // Links that leave the root, however they get there.
        {"out", E::OutsideRoot, nullptr},
        {"outdir/outside.txt", E::OutsideRoot, nullptr},
        {"sub/up/outdir/outside.txt", E::OutsideRoot, nullptr},
        {"abs/passwd", E::OutsideRoot, nullptr},
        {"absin", E::OutsideRoot, nullptr},
        // What is not there, or is not a file.
        {"missing.txt", E::NotFound, nullptr},
        {"dangling", E::NotFound, nullptr},
        {"a.txt/x", E::NotFound, nullptr},
        {"fifo", E::NotAFile, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("request \"" + c.request + "\"");
        ConfinedFile file = OpenConfined(root_, c.request, Options());
        EXPECT_EQ(file.error, c.error) << file.message;
        if (c.error != ConfinedPathError::None) {
            // A refusal must carry a message but neither a descriptor nor a path, so a caller that
            // overlooks the error has nothing to use.
            EXPECT_EQ(file.fd, -1);
            EXPECT_TRUE(file.path.empty());
            EXPECT_FALSE(file.message.empty());
            continue;
        }
        ASSERT_GE(file.fd, 0);
        // rfind with position 0 is a prefix test. The root is made canonical first, since the
        // reported path has its links resolved and the temporary folder may itself be reached
        // through one.
        EXPECT_EQ(file.path.rfind(fs::canonical(root_).string(), 0), 0u) << file.path;
        EXPECT_EQ(file.isDirectory, c.content == nullptr);
        if (c.content) {
            EXPECT_EQ(ReadAll(file.fd), c.content);
        }
    }
}

TEST_P(ConfinedPathTest, ResolvesToAPathAndKeepsNoDescriptor) {
    ConfinedFile file = ResolveConfined(root_, "sub/inner", Options());
    // The result converts to true although fd is -1, so success must be judged by the conversion
    // or the error, not by the descriptor.
    ASSERT_TRUE(file) << file.message;
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.path, fs::canonical(root_ + "/a.txt").string());

    EXPECT_EQ(ResolveConfined(root_, "out", Options()).error, ConfinedPathError::OutsideRoot);
}

// Files a document names may sit behind an absolute link the user made: with the option such a
// link is followed while it leads below the root, and still refused when it leads out.
TEST_P(ConfinedPathTest, AbsoluteLinksInsideFollowOnlyWhenAsked) {
    ConfinedOpenOptions options = Options();
    options.followAbsoluteLinksInside = true;
    ConfinedFile inside = OpenConfined(root_, "absin", options);
    ASSERT_TRUE(inside) << inside.message;
    EXPECT_EQ(ReadAll(inside.fd), "A");
    EXPECT_EQ(OpenConfined(root_, "abs/passwd", options).error, ConfinedPathError::OutsideRoot);
    EXPECT_EQ(OpenConfined(root_, "out", options).error, ConfinedPathError::OutsideRoot);
    // The same link without the option is refused again, so the success above comes from the
    // option alone.
    EXPECT_EQ(OpenConfined(root_, "absin", Options()).error, ConfinedPathError::OutsideRoot);
}

// Three kinds of unusable root: a missing folder, a regular file and an empty string. The second
// uses an empty request, which on a real folder would open the root itself.
TEST_P(ConfinedPathTest, RootThatDoesNotOpenIsReported) {
    EXPECT_EQ(OpenConfined(top_ + "/nope", "a.txt", Options()).error,
              ConfinedPathError::RootUnavailable);
    EXPECT_EQ(OpenConfined(root_ + "/a.txt", "", Options()).error,
              ConfinedPathError::RootUnavailable);
    EXPECT_EQ(OpenConfined("", "a.txt", Options()).error, ConfinedPathError::RootUnavailable);
}

// Paths a document names are plain text, absolute or relative, and any of several roots may hold
// them: the first root that does answers, and no spelling leaves every root.
TEST_P(ConfinedPathTest, ResolvesUnderTheFirstRootThatHoldsThePath) {
    using E = ConfinedPathError;
    const std::string other = top_ + "/other";
    fs::create_directories(other);
    Write(other + "/only-here.txt", "O");
    // The percent sign is literal here. OpenConfined would treat it as the start of an escape, but
    // ResolveUnderRoots must find the file under exactly this name.
    Write(other + "/50%.txt", "P");
    const std::string canonicalRoot = fs::canonical(root_).string();
    const std::string canonicalOther = fs::canonical(other).string();
    const std::vector<std::string> roots = {root_, other};
    // "only-here.txt" is missing from the first root, so the second answers. An absolute path may
    // contain ".." as long as it ends below a root: root/sub/../a.txt resolves,
    // root/../outside.txt does not. A relative "../outside.txt" is refused as a parent reference.
    // An empty path is NotFound here, unlike the empty request to OpenConfined, and an empty list
    // of roots is RootUnavailable.
    const struct {
        std::string path;
        std::vector<std::string> roots;
        ConfinedPathError error;
        std::string resolved;
    } cases[] = {
        {"sub/b.txt", roots, E::None, canonicalRoot + "/sub/b.txt"},
        {"only-here.txt", roots, E::None, canonicalOther + "/only-here.txt"},
        {other + "/only-here.txt", roots, E::None, canonicalOther + "/only-here.txt"},
        {other + "/50%.txt", roots, E::None, canonicalOther + "/50%.txt"},
        {root_ + "/sub/../a.txt", roots, E::None, canonicalRoot + "/a.txt"},
        {root_, roots, E::None, canonicalRoot},
        {top_ + "/outside.txt", roots, E::OutsideRoot, ""},
        {root_ + "/../outside.txt", roots, E::OutsideRoot, ""},
        {root_ + "/out", roots, E::OutsideRoot, ""},
        {"../outside.txt", roots, E::ParentReference, ""},
        {"missing.txt", roots, E::NotFound, ""},
        {"a.txt", {}, E::RootUnavailable, ""},
        {"", roots, E::NotFound, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        const ConfinedFile file = ResolveUnderRoots(c.path, c.roots, Options());
        EXPECT_EQ(file.error, c.error) << file.message;
        // For refusals the expected path is empty, so this also checks that nothing is resolved
        // when an error is set.
        EXPECT_EQ(file.path, c.resolved);
        EXPECT_EQ(file.fd, -1);
    }
}

TEST_P(ConfinedPathTest, DescriptorMovesAndIsReleasedOnce) {
    ConfinedFile first = OpenConfined(root_, "a.txt", Options());
    ASSERT_TRUE(first);
    ConfinedFile second = std::move(first);
    // The moved-from object must hold -1, so that the descriptor has a single owner.
    EXPECT_EQ(first.fd, -1);
    // Release hands the descriptor to the caller, who must close it. The read below shows it is
    // still open after the object has let go.
    const int fd = second.Release();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(ReadAll(fd), "A");
    ::close(fd);
}

// Bool supplies false and true, so each test in the fixture runs once per implementation.
INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, ConfinedPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable suffixes in place of the default
                             // numbering; the names must differ from each other for the suite to
                             // register.
                             return info.param ? "Openat2" : "Walk";
                         });

}  // namespace
}  // namespace zel
