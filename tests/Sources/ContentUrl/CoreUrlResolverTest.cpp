/*
 * Runs the URL resolver under its POSIX and its Windows rules and compares the exact path it
 * returns. The POSIX tests use real files in a temporary tree, with volumes taken from a map; the
 * Windows tests use a machine held in memory, so they need no Windows system. Search paths come
 * from a fake source, except in the test that reads the workspace store. Most tests build a URL,
 * pass it with its expected path to ExpectResolves, and count an empty expectation as "resolves
 * nowhere".
 */
#include "core/contenturl/CoreUrlResolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "TempTree.h"
#include "UrlBuilder.h"
#include "core/contenturl/CoreLinuxFilesystem.h"
#include "base/logging/Log.h"
#include "base/runtime/WorkspaceStore.h"
#include "preferences.pb.h"

namespace zel::url {
namespace {

using testing::TempTree;
using testing::Url;
using testing::UrlBuilder;
using Root = kx::data::URL_LocalRelativePath_Root;
using SearchPaths = kx::data::Preferences_Advanced_SearchPaths;

constexpr auto kUnknown = kx::data::URL_Platform_PLATFORM_UNKNOWN;
constexpr auto kMacOS = kx::data::URL_Platform_PLATFORM_MACOS;
constexpr auto kWin32 = kx::data::URL_Platform_PLATFORM_WIN32;
constexpr auto kWeb = kx::data::URL_Platform_PLATFORM_WEB;

constexpr Root kDocuments = kx::data::URL_LocalRelativePath_Root_ROOT_USER_DOCUMENTS;
constexpr Root kMusic = kx::data::URL_LocalRelativePath_Root_ROOT_USER_MUSIC;
constexpr Root kPictures = kx::data::URL_LocalRelativePath_Root_ROOT_USER_PICTURES;
constexpr Root kVideos = kx::data::URL_LocalRelativePath_Root_ROOT_USER_VIDEOS;
constexpr Root kDesktop = kx::data::URL_LocalRelativePath_Root_ROOT_USER_DESKTOP;
constexpr Root kHome = kx::data::URL_LocalRelativePath_Root_ROOT_USER_HOME;
constexpr Root kShow = kx::data::URL_LocalRelativePath_Root_ROOT_SHOW;
constexpr Root kCurrentResource = kx::data::URL_LocalRelativePath_Root_ROOT_CURRENT_RESOURCE;

// Entries keep the order in which they are added, which lets a test list the roots in another
// order than the one relinking follows.
void AddSearchPath(SearchPaths& paths, Root root, const std::string& folder, bool enable) {
    auto* entry = paths.add_paths();
    entry->set_url_root(root);
    entry->set_path(folder);
    entry->set_enable(enable);
}

// Snapshot returns a copy of `paths`, so a test changes the settings by editing the public member,
// and a snapshot already handed out stays as it was.
class FakeSearchPaths final : public ISearchPathSource {
public:
    SearchPaths Snapshot() const override { return paths; }
    SearchPaths paths;
};

// The real existence test and home folder, with volumes mounted where the test says.
class FakeMacView final : public IMacFilesystem {
public:
    explicit FakeMacView(const std::string& home) : real_(Options(home)) {}

    bool Exists(const std::string& path) override { return real_.Exists(path); }
    std::string VolumePathForName(const std::string& name) override {
        const auto found = volumes.find(name);
        // An empty string is the answer for a volume that is not mounted, the same as the real
        // view gives.
        return found != volumes.end() ? found->second : std::string();
    }
    std::string ExpandUserHome(const std::string& path) override {
        return real_.ExpandUserHome(path);
    }

    std::map<std::string, std::string> volumes;

private:
    // Static because it runs in the constructor's initializer list, while `real_` is still being
    // built. The mounts file is a path meant not to exist, as volumes come from the map here.
    static LinuxFilesystemOptions Options(const std::string& home) {
        LinuxFilesystemOptions options;
        options.mountsFile = "/nonexistent";
        options.home = home;
        return options;
    }
    CoreLinuxFilesystem real_;
};

// A Windows machine in memory: the paths that exist, exactly as the resolver must spell them.
class FakeWindowsView final : public IWindowsFilesystem {
public:
    bool Exists(const std::string& path) override {
        // Failure is tested before existence, so a path listed in both sets throws. That lets a
        // test make one of the fixture's existing files uncheckable without removing it.
        if (failing.count(path) != 0) {
            throw std::filesystem::filesystem_error(
                "exists", path, std::make_error_code(std::errc::permission_denied));
        }
        return existing.count(path) != 0;
    }
    std::vector<MountEntry> ListNetworkShares() override { return shares; }
    std::vector<MountEntry> ListVolumes() override { return volumes; }

    // Paths are compared as plain text, without folding case or slashes. "C:\Docs\Media/a.jpg" and
    // "C:\Docs\Media\a.jpg" are two different entries, so a wrong separator makes a test fail.
    std::set<std::string> existing;
    std::set<std::string> failing;
    std::vector<MountEntry> volumes;
    std::vector<MountEntry> shares;
};

struct Case {
    const char* name;
    UrlBuilder url;
    std::string expected;  // empty: resolves nowhere
};

// The output starts with a marker text, so a failed resolution is also checked for leaving the
// caller's string alone. When a path is expected, both the return value and the exact spelling
// count.
void ExpectResolves(CoreUrlResolver& resolver, const Case& c) {
    std::string out = "untouched";
    const bool resolved = resolver.Resolve(c.url, &out);
    if (c.expected.empty()) {
        EXPECT_FALSE(resolved) << c.name << " gave " << out;
        EXPECT_EQ(out, "untouched") << c.name;
    } else {
        EXPECT_TRUE(resolved) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// Collects warnings, to see that a failed check is reported rather than thrown.
struct LogCapture {
    // The sink receives this object's address, so the capture must stay in place until its
    // destructor takes the sink out again. The destructor sets no sink rather than the previous
    // one, so captures must not be nested.
    LogCapture() { zel::SetLogSink(&LogCapture::Sink, this); }
    ~LogCapture() { zel::SetLogSink(nullptr, nullptr); }
    static void Sink(int32_t level, const char* text, void* self) {
        auto* capture = static_cast<LogCapture*>(self);
        // Log lines may arrive from another thread; a test that reads `lines` takes the same
        // mutex.
        std::lock_guard lock(capture->mutex);
        capture->lines.emplace_back(level, text);
    }
    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> lines;
};

class PosixRulesTest : public ::testing::Test {
protected:
    // The working folder moves to the tree's root so that a relative URL path such as "abs/f.txt"
    // finds its file. The old folder is saved first, because the working folder belongs to the
    // whole process and later tests share it.
    void SetUp() override {
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(tree_.Root());
        // The files are placed so that a result shows which root answered: Media/a.jpg lies under
        // both docs and music, only.mp3 under music alone, and Media/c.jpg only under the disabled
        // pictures entry.
        for (const char* file : {"docs/Media/a.jpg", "music/Media/a.jpg", "music/only.mp3",
                                 "pictures/Media/c.jpg", "show/Media/b.mov", "vol/USB/clips/d.mov",
                                 "home/e.mov", "abs/f.txt", "abs/with space.txt"}) {
            tree_.Write(file);
        }
        // Listed out of order on purpose: relinking follows the root order, not this list.
        AddSearchPath(searchPaths_->paths, kMusic, T("music"), true);
        AddSearchPath(searchPaths_->paths, kDocuments, T("docs"), true);
        AddSearchPath(searchPaths_->paths, kPictures, T("pictures"), false);
        AddSearchPath(searchPaths_->paths, kShow, T("show"), true);
        searchPaths_->paths.set_automatically_relink(true);
        mac_->volumes["USB"] = T("vol/USB");
    }
    // Runs before the fixture's members are destroyed, so the process has left the tree by the
    // time `tree_` goes.
    void TearDown() override { std::filesystem::current_path(previousFolder_); }

    std::string T(const std::string& relative = "") const {
        return relative.empty() ? tree_.Root() : tree_.Path(relative);
    }
    CoreUrlResolver MakeResolver() {
        // The Windows view is null because these rules work through the Mac view; the shared
        // pointers let a test still change the fakes after the resolver exists.
        return CoreUrlResolver(CoreUrlResolver::kPosixRules, nullptr, mac_, searchPaths_);
    }

    // `tree_` must stay declared before `mac_`: members are initialised in declaration order, and
    // the initialiser of `mac_` asks the tree for its home folder.
    TempTree tree_;
    std::filesystem::path previousFolder_;
    std::shared_ptr<FakeSearchPaths> searchPaths_ = std::make_shared<FakeSearchPaths>();
    std::shared_ptr<FakeMacView> mac_ = std::make_shared<FakeMacView>(tree_.Path("home"));
};

TEST_F(PosixRulesTest, ResolvesEachForm) {
    const std::string file = "file://" + T();
    // The part of this path below the show folder is looked up again under the kShow root, so
    // "Media\b.mov" is found as show/Media/b.mov. The cases using it add a local path to a file
    // that does not exist, which keeps that form from supplying the answer.
    const std::string windowsShow = "C:\\Users\\me\\Documents\\Quorvane\\Media\\";
    // kVideos has no search path, so cases naming it can succeed only by relinking. For
    // "Media/a.jpg" the documents root is tried before music although music was added first, which
    // gives docs/Media/a.jpg. Backslashes separate folders only in URLs written on Windows; on a
    // Mac "Media\a.jpg" is one file name and finds nothing. Dot-dot parts stay in the returned
    // path as written, and an unfinished escape at the end is dropped, so "f.txt%2" gives f.txt.
    const Case cases[] = {
        {"file URL", Url().Absolute(file + "/abs/f.txt").On(kMacOS), T("abs/f.txt")},
        {"percent-encoded name", Url().Absolute(file + "/abs/with%20space.txt").On(kMacOS),
         T("abs/with space.txt")},
        {"plus as space", Url().Absolute(file + "/abs/with+space.txt").On(kMacOS),
         T("abs/with space.txt")},
        {"localhost", Url().Absolute("file://localhost" + T("abs/f.txt")).On(kMacOS),
         T("abs/f.txt")},
        {"unknown platform", Url().Absolute(file + "/abs/f.txt").On(kUnknown), T("abs/f.txt")},
        {"missing file", Url().Absolute(file + "/abs/none.txt").On(kMacOS), ""},
        {"dot-dot", Url().Absolute(file + "/docs/../abs/f.txt").On(kMacOS), T("docs/../abs/f.txt")},
        {"encoded dot-dot", Url().Absolute(file + "/docs/%2E%2E/abs/f.txt").On(kMacOS),
         T("docs/../abs/f.txt")},
        {"encoded NUL", Url().Absolute(file + "/abs/f.txt%00.jpg").On(kMacOS), ""},
        {"escape cut short at the end", Url().Absolute(file + "/abs/f.txt%2").On(kMacOS),
         T("abs/f.txt")},
        {"home folder", Url().Absolute("file:~/e.mov").On(kMacOS), T("home/e.mov")},
        {"plain path is no file URL", Url().Absolute(T("abs/f.txt")).On(kMacOS), ""},
        {"Windows absolute form", Url().Absolute(file + "/abs/f.txt").On(kWin32), ""},
        {"web URL", Url().Absolute(file + "/abs/f.txt").On(kWeb).Local(kDocuments, "Media/a.jpg"),
         ""},
        {"relative to the working folder", Url().RelativePath("abs/f.txt").On(kMacOS), "abs/f.txt"},
        {"local root", Url().Local(kDocuments, "Media/a.jpg").On(kMacOS), T("docs/Media/a.jpg")},
        {"local root, written on Windows", Url().Local(kDocuments, "Media\\a.jpg").On(kWin32),
         T("docs/Media/a.jpg")},
        {"backslash is a name character on a Mac",
         Url().Local(kDocuments, "Media\\a.jpg").On(kMacOS), ""},
        {"local dot-dot", Url().Local(kDocuments, "../abs/f.txt").On(kMacOS),
         T("docs/../abs/f.txt")},
        {"disabled entry still names its root", Url().Local(kPictures, "Media/c.jpg").On(kMacOS),
         T("pictures/Media/c.jpg")},
        {"relink in root order", Url().Local(kVideos, "Media/a.jpg").On(kMacOS),
         T("docs/Media/a.jpg")},
        {"relink reaches later roots", Url().Local(kVideos, "only.mp3").On(kMacOS),
         T("music/only.mp3")},
        {"relink skips disabled entries", Url().Local(kVideos, "Media/c.jpg").On(kMacOS), ""},
        {"relink, written on Windows", Url().Local(kVideos, "Media\\a.jpg").On(kWin32),
         T("docs/Media/a.jpg")},
        {"unknown volume relinks", Url().MacVolume("GONE", "only.mp3").On(kMacOS),
         T("music/only.mp3")},
        {"named volume", Url().MacVolume("USB", "clips/d.mov").On(kMacOS),
         T("vol/USB/clips/d.mov")},
        {"Windows volume name", Url().Win32Volume("E", "USB", false, "clips\\d.mov").On(kWin32),
         T("vol/USB/clips/d.mov")},
        {"show folder", Url().Absolute(windowsShow + "b.mov").On(kWin32).Local(kHome, "gone.mov"),
         T("show/Media/b.mov")},
        {"show folder, file missing",
         Url().Absolute(windowsShow + "none.mov").On(kWin32).Local(kHome, "gone.mov"), ""},
        {"no show folder in the path",
         Url().Absolute("C:\\Users\\me\\Media\\b.mov").On(kWin32).Local(kHome, "gone.mov"), ""},
        {"current resource",
         Url()
             .Absolute(T("show/Presentations/Song.pro"))
             .On(kMacOS)
             .Local(kCurrentResource, "Media/b.mov"),
         T("show/Media/b.mov")},
        {"empty URL", Url(), ""},
    };
    // One resolver takes the whole table, so a case must not depend on what an earlier one
    // resolved.
    CoreUrlResolver resolver = MakeResolver();
    for (const Case& c : cases) {
        ExpectResolves(resolver, c);
    }
}

TEST_F(PosixRulesTest, RelinkingOffKeepsToTheNamedRoot) {
    // With relinking off, the kVideos case has no root left to try, while kDocuments still reaches
    // its own folder through the entry that names it.
    searchPaths_->paths.set_automatically_relink(false);
    const Case cases[] = {
        {"relink off", Url().Local(kVideos, "Media/a.jpg").On(kMacOS), ""},
        {"named root still works", Url().Local(kDocuments, "Media/a.jpg").On(kMacOS),
         T("docs/Media/a.jpg")},
    };
    CoreUrlResolver resolver = MakeResolver();
    for (const Case& c : cases) {
        ExpectResolves(resolver, c);
    }
}

TEST_F(PosixRulesTest, PlatformZeroMeansThisMachine) {
    // Both views are null here, so the resolver has to manage without the fakes; the paths still
    // come from the fixture's search paths. The second URL shows that backslashes are converted in
    // this mode too.
    CoreUrlResolver resolver(0, nullptr, nullptr, searchPaths_);
    ExpectResolves(resolver, {"file URL", Url().Absolute("file://" + T("abs/f.txt")).On(kMacOS),
                              T("abs/f.txt")});
    ExpectResolves(resolver,
                   {"written on Windows", Url().Local(kDocuments, "Media\\a.jpg").On(kWin32),
                    T("docs/Media/a.jpg")});
}

// The same file URL resolves under the POSIX rules, and the file exists, so the empty result comes
// from the platform number alone.
TEST_F(PosixRulesTest, OtherPlatformsResolveNothing) {
    CoreUrlResolver resolver(3, nullptr, mac_, searchPaths_);
    ExpectResolves(resolver,
                   {"web resolver", Url().Absolute("file://" + T("abs/f.txt")).On(kMacOS), ""});
}

TEST_F(PosixRulesTest, ReadsTheSearchPathsOfTheWorkspaceStore) {
    auto& store = zel_data::GetWorkspaceStore();
    kx::data::Preferences preferences;
    *preferences.mutable_advanced()->mutable_search_paths() = searchPaths_->paths;
    // The store has to hold the search paths before the first resolution, because the resolver
    // below is given no source of its own and falls back to the store.
    store.Preferences().Set(preferences);

    CoreUrlResolver resolver(CoreUrlResolver::kPosixRules, nullptr, mac_);
    const Case found{"store", Url().Local(kDocuments, "Media/a.jpg").On(kMacOS),
                     T("docs/Media/a.jpg")};
    ExpectResolves(resolver, found);

    // New preferences take effect with the next resolution.
    store.ResetForTesting();
    // The resolver and the URL are the same as before, and the file is still there, so only the
    // emptied store can change the answer. A resolver that kept the search paths from an earlier
    // call would fail here.
    ExpectResolves(resolver, {"store emptied", found.url, ""});
}

// Sets up a Windows machine from plain strings: four search paths, the files that exist, two
// volumes and three network shares. Nothing touches the disk, so the tests can demand the exact
// separators the resolver writes.
class WindowsRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddSearchPath(searchPaths_->paths, kMusic, "D:\\Music", true);
        AddSearchPath(searchPaths_->paths, kDocuments, "C:\\Docs", true);
        // A bare drive without a backslash: the resolver must add one, giving "P:\Media/c.jpg".
        // The entry is disabled, so it serves URLs that name kPictures but is passed over when
        // relinking.
        AddSearchPath(searchPaths_->paths, kPictures, "P:", false);
        AddSearchPath(searchPaths_->paths, kShow, "S:\\Show", true);
        searchPaths_->paths.set_automatically_relink(true);
        // Each spelling is the one the resolver must produce. A local path is joined to its root
        // with a backslash and keeps its own forward slashes, as in "C:\Docs\Media/a.jpg"; a
        // decoded file URL keeps its slashes, as in "C:/a b.txt".
        view_->existing = {
            "C:\\Docs\\Media/a.jpg",
            "D:\\Music\\Media/a.jpg",
            "D:\\Music\\only.mp3",
            "P:\\Media/c.jpg",
            "C:\\Show\\Media/b.mov",
            "C:/a b.txt",
            "C:\\x.txt",
            "//LOCALHOST/share/x.txt",
            "//srv/share/x.mov",
            "Z:\\dir/f.mov",
            "E:\\loose/g.mov",
            "Y:\\dir/h.mov",
            "S:\\Show\\Media\\My Song.mov",
        };
        // Each pair is a drive and its label. E: is the drive the scan must find loose/g.mov on,
        // and its label STICK is there to show that labels are not taken for share names.
        view_->volumes = {{"E:\\", "STICK"}, {"C:\\", ""}};
        // Each pair is a local drive and the share behind it; the second share has no drive
        // letter. "share/dir/f.mov" on server srv is found through the first one: the share's name
        // gives way to its drive, leaving "Z:\dir/f.mov". The last server name holds characters
        // that would mean something else in a pattern, so it is found only if names are compared
        // as plain text.
        view_->shares = {
            {"Z:", "\\\\srv\\share"}, {"", "\\\\srv\\other"}, {"Y:", "\\\\SRV$[1]\\Pro"}};
    }
    CoreUrlResolver MakeResolver() {
        // The Mac view is null because the Windows rules ask only the in-memory view.
        return CoreUrlResolver(CoreUrlResolver::kWindowsRules, view_, nullptr, searchPaths_);
    }

    std::shared_ptr<FakeSearchPaths> searchPaths_ = std::make_shared<FakeSearchPaths>();
    std::shared_ptr<FakeWindowsView> view_ = std::make_shared<FakeWindowsView>();
};

TEST_F(WindowsRulesTest, ResolvesEachForm) {
    const std::string macShow = "file:///Users/me/Documents/Quorvane/Media/";
    // Several cases show what happens after a miss. "//gone/loose/g.mov" does not exist, so the
    // scan of the mounted drives goes on to find "E:\loose/g.mov". With the label STICK and
    // "x/loose/g.mov" nothing is found: treating the label as a server would drop "x" and wrongly
    // reach that same file. File URLs are normalised only for the unknown platform, where
    // "C:/dir/../x.txt" becomes "C:\x.txt"; with the Windows platform it stays as written and
    // matches no entry.
    const Case cases[] = {
        {"local root keeps forward slashes", Url().Local(kDocuments, "Media/a.jpg").On(kWin32),
         "C:\\Docs\\Media/a.jpg"},
        {"relink in root order", Url().Local(kDesktop, "Media/a.jpg").On(kWin32),
         "C:\\Docs\\Media/a.jpg"},
        {"relink reaches later roots", Url().Local(kDesktop, "only.mp3").On(kWin32),
         "D:\\Music\\only.mp3"},
        {"disabled bare drive names its root", Url().Local(kPictures, "Media/c.jpg").On(kWin32),
         "P:\\Media/c.jpg"},
        {"relink skips disabled entries", Url().Local(kDesktop, "Media/c.jpg").On(kWin32), ""},
        {"mounted drives are scanned", Url().Local(kDesktop, "loose/g.mov").On(kWin32),
         "E:\\loose/g.mov"},
        {"current resource",
         Url()
             .Absolute("C:\\Show\\Presentations\\Song")
             .On(kWin32)
             .Local(kCurrentResource, "Media/b.mov"),
         "C:\\Show\\Media/b.mov"},
        {"drive-letter file URL", Url().Absolute("file:///C:/a%20b.txt").On(kWin32), "C:/a b.txt"},
        {"plus as space", Url().Absolute("file:///C:/a+b.txt").On(kWin32), "C:/a b.txt"},
        {"localhost dropped", Url().Absolute("file://localhost/C:/a%20b.txt").On(kWin32),
         "C:/a b.txt"},
        {"LOCALHOST is a server", Url().Absolute("file://LOCALHOST/share/x.txt").On(kWin32),
         "//LOCALHOST/share/x.txt"},
        {"plain path is not tried", Url().Absolute("C:\\x.txt").On(kWin32), ""},
        {"unknown platform normalises", Url().Absolute("file:///C:/dir/../x.txt").On(kUnknown),
         "C:\\x.txt"},
        {"Windows platform does not", Url().Absolute("file:///C:/dir/../x.txt").On(kWin32), ""},
        {"UNC share", Url().Win32Volume("", "srv", true, "share/x.mov").On(kWin32),
         "//srv/share/x.mov"},
        {"UNC miss falls through", Url().Win32Volume("", "gone", true, "loose/g.mov").On(kWin32),
         "E:\\loose/g.mov"},
        {"share found on its drive",
         Url().Win32Volume("E", "srv", false, "share/dir/f.mov").On(kWin32), "Z:\\dir/f.mov"},
        {"share prefix", Url().Win32Volume("", "srv", false, "sha/dir/f.mov").On(kWin32),
         "Z:\\dir/f.mov"},
        {"share names are plain text, any case",
         Url().Win32Volume("", "srv$[1]", false, "pro/dir/h.mov").On(kWin32), "Y:\\dir/h.mov"},
        {"volume label never matches a share",
         Url().Win32Volume("", "STICK", false, "x/loose/g.mov").On(kWin32), ""},
        {"Mac show folder", Url().Absolute(macShow + "My%20Song.mov").On(kMacOS),
         "S:\\Show\\Media\\My Song.mov"},
        {"Mac show folder, file missing", Url().Absolute(macShow + "none.mov").On(kMacOS), ""},
        {"Mac path without a show folder",
         Url().Absolute("file:///Users/me/Media/My%20Song.mov").On(kMacOS), ""},
        {"web URL uses its relative form",
         Url().Absolute("https://x/y").On(kWeb).Local(kDocuments, "Media/a.jpg"),
         "C:\\Docs\\Media/a.jpg"},
    };
    CoreUrlResolver resolver = MakeResolver();
    for (const Case& c : cases) {
        ExpectResolves(resolver, c);
    }
}

TEST_F(WindowsRulesTest, DrivesAreScannedWithRelinkingOff) {
    // The switch governs the search paths only. only.mp3 lies under the music entry and is no
    // longer found, while loose/g.mov sits directly on a mounted drive and still is.
    searchPaths_->paths.set_automatically_relink(false);
    CoreUrlResolver resolver = MakeResolver();
    ExpectResolves(resolver, {"relink off", Url().Local(kDesktop, "only.mp3").On(kWin32), ""});
    ExpectResolves(resolver, {"drive scan", Url().Local(kDesktop, "loose/g.mov").On(kWin32),
                              "E:\\loose/g.mov"});
}

TEST_F(WindowsRulesTest, AnUncheckableCandidateCountsAsMissing) {
    // This path is also in `existing`, so without the failure it would be the answer. As it cannot
    // be checked, the resolver must go on and relink to the copy under the music root.
    view_->failing = {"C:\\Docs\\Media/a.jpg"};
    // The capture is installed before the resolver runs, so the warning from the failed check
    // reaches it.
    LogCapture log;
    CoreUrlResolver resolver = MakeResolver();
    std::string out;
    // Declared outside the macro because the assignment happens inside EXPECT_NO_THROW and the
    // value is checked after it.
    bool resolved = false;
    EXPECT_NO_THROW(resolved =
                        resolver.Resolve(Url().Local(kDocuments, "Media/a.jpg").On(kWin32), &out));
    EXPECT_TRUE(resolved);
    EXPECT_EQ(out, "D:\\Music\\Media/a.jpg");
    std::lock_guard lock(log.mutex);
    // An ASSERT rather than an EXPECT: the test must end here when nothing was logged, since the
    // next lines read the first entry.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].first, zel::kLogWarning);
    // The warning has to name the path that could not be checked, not only say that a check
    // failed.
    EXPECT_NE(log.lines[0].second.find("C:\\Docs\\Media/a.jpg"), std::string::npos);
}

}  // namespace
}  // namespace zel::url
