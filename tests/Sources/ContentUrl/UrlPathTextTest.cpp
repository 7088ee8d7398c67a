#include "core/contenturl/UrlPathText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zel::url {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(FileUrlToPathTest, ReadsFileUrls) {
    const TextCase cases[] = {
        {"file:///C:/a%20b.txt", "/C:/a b.txt"},
        {"file:///home/u/My+Song.mov", "/home/u/My Song.mov"},
        {"file://localhost/x/y", "/x/y"},
        {"file://LOCALHOST/x/y", "//LOCALHOST/x/y"},
        {"file://srv/share/f", "//srv/share/f"},
        // A digit ends the host and begins the path, which is joined back behind it; a host
        // that begins with a digit leaves a bare "//", which is dropped, and so is "localhost"
        // before a digit.
        {"file://srv2/share/f", "//srv2/share/f"},
        {"file://10.0.0.1/share/f", "10.0.0.1/share/f"},
        {"file://localhost2/x", "2/x"},
        {"file://srv2%41/x", "//srv2A/x"},
        // The six characters between 'Z' and 'a' are host characters: a bar behind them is the
        // path's first character, which may be one; a backslash stays as written.
        {"file://a`b|c", "//a`b|c"},
        {"file://[::1]/x", "//[::1]/x"},
        {"file://a\\..\\b/x", "//a\\..\\b/x"},
        {"file://localhost^/x", "//localhost^/x"},
        {"file://server", "//server"},
        {"file:relative/p", "relative/p"},
        {"file:C:/x", "C:/x"},
        {"file:~/Music/a.mp3", "~/Music/a.mp3"},
        // Escapes that decode to nothing safe stay as written.
        {"file:///a%00b", "/a%00b"},
        {"file:///a%2E%2E/b", "/a../b"},
        // An escape that is no hex number gives nothing and swallows its two bytes; one cut
        // short by the end ends the path.
        {"file:///a%zzb", "/ab"},
        {"file:///a/100%", "/a/100"},
        {"file:///a/b%2", "/a/b"},
        // Not a file URL in the accepted form.
        {"FILE:///x", ""},
        {"http://host/x", ""},
        {"file:", ""},
        {"file://", ""},
        {"file:///a|b", ""},
        {"C:\\plain\\path.txt", ""},
        // A bar behind a digit is in the path, past its first character.
        {"file://a1|c", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(FileUrlToPath(c.input), c.expected) << c.input;
    }
}

TEST(FileUrlToPathTest, HugeInputsRunInLinearTime) {
    // Long runs of host characters and separators are where a backtracking matcher explodes.
    const std::string host(1 << 20, 'a');
    EXPECT_EQ(FileUrlToPath("file://" + host + "/x|y"), "");
    EXPECT_EQ(FileUrlToPath("file://" + host).size(), host.size() + 2);
    const std::string slashes(1 << 20, '/');
    EXPECT_EQ(FileUrlToPath("file:" + slashes), "");
    EXPECT_EQ(PathBelowFolder(std::string(1 << 20, '\\') + "x", "Quorvane", '\\'), "");
    EXPECT_EQ(ParentPath(std::string(1 << 20, 'a')), "");
}

struct SplitCase {
    std::string input;
    std::string first;
    std::string second;
};

TEST(SplitPathRootTest, SplitsDrivesAndShares) {
    const SplitCase cases[] = {
        {"/C:/a b.txt", "C:/", "a b.txt"},
        {"C:\\x\\y", "C:\\", "x\\y"},
        {"\\\\srv\\share\\d\\f", "\\\\srv\\share\\", "d\\f"},
        {"//srv/share", "//srv/share", ""},
        {"//srv", "", "//srv"},
        {"rel\\x", "", "rel\\x"},
        {"C:", "", "C:"},
        {"C:x", "", "C:x"},
        {"C:\\a\nb", "", "C:\\a\nb"},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitPathRoot(c.input), std::make_pair(c.first, c.second)) << c.input;
    }
}

TEST(SplitFirstComponentTest, SplitsAtTheFirstSeparator) {
    const SplitCase cases[] = {
        {"share/dir/f.mov", "share", "dir/f.mov"},
        {"share\\dir", "share", "dir"},
        {"f", "f", ""},
        {"/x", "", "/x"},
        {"dir/", "dir", ""},
        {"", "", ""},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitFirstComponent(c.input), std::make_pair(c.first, c.second)) << c.input;
    }
}

TEST(ParentPathTest, NeverShortensTheRootName) {
    const TextCase cases[] = {
        {"C:\\Show\\Presentations\\Song", "C:\\Show\\Presentations"},
        {"C:\\folder", "C:"},
        {"C:\\", "C:"},
        {"C:", "C:"},
        {"C:a", "C:"},
        {"\\\\srv\\share", "\\\\srv"},
        {"\\\\srv", "\\\\srv"},
        {"/a/b", "/a"},
        {"/a", ""},
        {"a//b", "a"},
        {"C:\\a\\", "C:\\a"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ParentPath(c.input), c.expected) << c.input;
    }
}

TEST(PathBelowFolderTest, TakesWhatIsBelowTheLastMatch) {
    struct Case {
        std::string path;
        char separator;
        std::string expected;
    };
    const Case cases[] = {
        {"file:///Users/me/Documents/Quorvane/Media/My Song.mov", '\\', "Media\\My Song.mov"},
        {"/Users/me/Documents/Quorvane/Media/My Song.mov", '/', "Media/My Song.mov"},
        {"C:\\Quorvane\\x\\Quorvane\\y", '\\', "y"},
        {"/Quorvane//a/", '/', "a"},
        {"/Quorvane", '/', ""},
        {"/Users/me/quorvane/a", '/', ""},
        {"/Users/me/a", '/', ""},
        {"", '/', ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathBelowFolder(c.path, "Quorvane", c.separator), c.expected) << c.path;
    }
}

TEST(ToMacPathTest, ConvertsWindowsForms) {
    struct Case {
        std::string path;
        bool convert;
        bool strip;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\f.mov", true, false, "/Users/me/f.mov"},
        {"C:\\Users\\me\\f.mov", true, true, "/Users/me/f.mov"},
        {"C:\\x", false, false, "/x"},
        {"/folder/f", true, true, "folder/f"},
        {"/folder/f", true, false, "/folder/f"},
        {"folder\\f", false, true, "folder\\f"},
        {"folder\\f", true, true, "folder/f"},
        {"C:/x", true, false, "C:/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToMacPath(c.path, c.convert, c.strip), c.expected)
            << c.path << " convert=" << c.convert << " strip=" << c.strip;
    }
}

TEST(AppendTest, JoinsByEachPlatformsRule) {
    struct Case {
        std::string root;
        std::string relative;
        std::string windows;
        std::string posix;
    };
    const Case cases[] = {
        {"C:\\", "a", "C:\\a", "C:\\/a"},
        {"C:\\d", "Media/a.jpg", "C:\\d\\Media/a.jpg", "C:\\d/Media/a.jpg"},
        {"C:\\d\\", "x", "C:\\d\\x", "C:\\d\\/x"},
        {"C:\\d", "", "C:\\d\\", "C:\\d/"},
        {"C:\\d", "D:\\x", "D:\\x", "C:\\d/D:\\x"},
        {"C:\\d", "D:x", "D:x", "C:\\d/D:x"},
        {"C:\\d", "c:x", "C:\\d\\x", "C:\\d/c:x"},
        {"C:\\d", "\\\\srv\\s", "\\\\srv\\s", "C:\\d/\\\\srv\\s"},
        {"C:\\d\\e", "\\x", "C:\\x", "C:\\d\\e/\\x"},
        {"\\\\srv\\share\\d", "\\x", "\\\\srv\\x", "\\\\srv\\share\\d/\\x"},
        {"/home/d", "x", "/home/d\\x", "/home/d/x"},
        {"/home/d/", "x", "/home/d/x", "/home/d/x"},
        {"/home/d", "/etc/x", "/etc/x", "/etc/x"},
        {"", "x", "x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsAppend(c.root, c.relative), c.windows) << c.root << " + " << c.relative;
        EXPECT_EQ(PosixAppend(c.root, c.relative), c.posix) << c.root << " + " << c.relative;
    }
}

TEST(NormalizeWindowsPathTest, RemovesDotsLexically) {
    const TextCase cases[] = {
        {"/C:/a/../b", "\\C:\\b"},
        {"C:/a/./b//c", "C:\\a\\b\\c"},
        {"C:\\..\\x", "C:\\x"},
        {"a\\..\\..\\b", "..\\b"},
        // ".." stops at the share: climbing out of it would reach another share.
        {"//srv/share/../x", "\\\\srv\\share\\x"},
        {"\\\\srv\\share\\a\\..\\..\\..\\x", "\\\\srv\\share\\x"},
        {"//srv/../share/x", "\\\\srv\\share\\x"},
        {"//srv/share/..", "\\\\srv\\share"},
        // A relative path stays relative even when a folder looks like a drive.
        {"./C:/x", ".\\C:\\x"},
        {"a/../C:/x", ".\\C:\\x"},
        {".\\C:", ".\\C:"},
        {"C:\\a\\..\\", "C:\\"},
        {"a/b/", "a\\b\\"},
        {"a/..", "."},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(NormalizeWindowsPath(c.input), c.expected) << c.input;
        // The normal form is a fixed point.
        EXPECT_EQ(NormalizeWindowsPath(c.expected), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace zel::url
