// Every media preroll, file feed read and client-channel request resolves a URL, and a missing
// file walks the whole chain: the URL's own root, its absolute form, every search path and the
// show folder. A full miss is therefore the cost that bounds a preroll of missing media.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/contenturl/CoreUrlResolver.h"
#include "base/runtime/WorkspaceStore.h"
#include "preferences.pb.h"
#include "url.pb.h"

namespace {

using zel::url::CoreUrlResolver;
using Root = kx::data::URL_LocalRelativePath_Root;

// 100 missing media in one playlist should resolve (and fail) within 5 ms: 50 us each.
constexpr char kPosixGoal[] = "full misses/s over the file system (goal >= 20k/s)";
// Without the file system only text handling remains: 5 us each.
constexpr char kWindowsGoal[] = "full misses/s, in-memory Windows view (goal >= 200k/s)";

// Each root becomes one search path, so these eleven entries set how long the search part of a
// miss is. Adding one makes both benchmarks slower.
const Root kAllRoots[] = {
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_DOCUMENTS,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_DOWNLOADS,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_MUSIC,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_PICTURES,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_VIDEOS,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_DESKTOP,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_HOME,
    kx::data::URL_LocalRelativePath_Root_ROOT_SHOW,
    kx::data::URL_LocalRelativePath_Root_ROOT_SHARED,
    kx::data::URL_LocalRelativePath_Root_ROOT_BOOT_VOLUME,
    kx::data::URL_LocalRelativePath_Root_ROOT_USER_APP_SUPPORT,
};

// A URL that reaches every step of both chains and exists nowhere.
kx::data::URL MissingMedia() {
    // Names the same file twice: as an absolute URL, where spaces are written as %20, and as a
    // path relative to the documents root with plain spaces. The unknown platform ties it to
    // neither of the two benchmarks.
    kx::data::URL url;
    url.set_absolute_string(
        "file:///Users/me/Documents/Quorvane/Media/Service%20Opener%20Final.mov");
    url.set_platform(kx::data::URL_Platform_PLATFORM_UNKNOWN);
    url.mutable_local()->set_root(kx::data::URL_LocalRelativePath_Root_ROOT_USER_DOCUMENTS);
    url.mutable_local()->set_path("Quorvane/Media/Service Opener Final.mov");
    return url;
}

// Gives each root a folder of its own below the base. The separator is a parameter because both
// path styles are built here: C:\Users\me becomes C:\Users\me\root0 up to root10.
kx::data::Preferences SearchPathsUnder(const std::string& base, char separator) {
    kx::data::Preferences preferences;
    auto* searchPaths = preferences.mutable_advanced()->mutable_search_paths();
    // Relinking is turned on here and each entry is enabled below, so no search path is left out
    // by a setting.
    searchPaths->set_automatically_relink(true);
    int i = 0;
    for (Root root : kAllRoots) {
        auto* entry = searchPaths->add_paths();
        entry->set_url_root(root);
        entry->set_enable(true);
        entry->set_path(base + separator + "root" + std::to_string(i++));
    }
    return preferences;
}

void BM_PosixFullMiss(benchmark::State& state) {
    std::string base = (std::filesystem::temp_directory_path() / "zelurlbench-XXXXXX").string();
    // mkdtemp replaces the six X characters in the string itself, so base holds the real folder
    // name from here on. On failure nothing has been created or stored yet, and returning early
    // leaves nothing behind.
    if (::mkdtemp(base.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const kx::data::Preferences preferences = SearchPathsUnder(base, '/');
    // The folders exist but stay empty, so a lookup fails on the missing file and not already on a
    // missing folder.
    for (const auto& entry : preferences.advanced().search_paths().paths()) {
        std::filesystem::create_directories(entry.path());
    }
    // The store is shared by the process. The paths are set before the resolver is created and
    // taken out again after the loop, so they do not reach other benchmarks.
    zel_data::GetWorkspaceStore().Preferences().Set(preferences);

    CoreUrlResolver resolver(0, nullptr, nullptr);
    const kx::data::URL url = MissingMedia();
    // Declared outside the loop, so one string serves all calls.
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resolver.Resolve(url, &out));
    }
    // Gives the items per second that the label's goal is compared with: 50 us per miss is 20,000
    // per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kPosixGoal);
    zel_data::GetWorkspaceStore().ResetForTesting();
    std::filesystem::remove_all(base);
}
BENCHMARK(BM_PosixFullMiss);

// Answers from constants and denies that any path exists, so every candidate fails without
// touching a disk and the search runs to its end.
class InMemoryWindows final : public zel::url::IWindowsFilesystem {
public:
    bool Exists(const std::string&) override { return false; }
    std::vector<zel::url::MountEntry> ListNetworkShares() override {
        // The backslashes are escaped: the first share reads \\media-server\Shows. Shares are
        // listed as a bare drive letter with colon, while the volumes below end in a backslash.
        return {{"X:", "\\\\media-server\\Shows"}, {"Y:", "\\\\media-server\\Archive"}};
    }
    std::vector<zel::url::MountEntry> ListVolumes() override {
        return {{"C:\\", "System"}, {"D:\\", "Data"}, {"E:\\", "Media"}, {"F:\\", "Stick"}};
    }
};

// Hands the resolver its search paths directly, so this benchmark neither fills the workspace
// store nor has to reset it.
class FixedSearchPaths final : public zel::url::ISearchPathSource {
public:
    explicit FixedSearchPaths(kx::data::Preferences_Advanced_SearchPaths paths)
        : paths_(std::move(paths)) {}
    // Returned by value, so every call copies all eleven entries.
    kx::data::Preferences_Advanced_SearchPaths Snapshot() const override { return paths_; }

private:
    const kx::data::Preferences_Advanced_SearchPaths paths_;
};

void BM_WindowsFullMiss(benchmark::State& state) {
    const kx::data::Preferences preferences = SearchPathsUnder("C:\\Users\\me", '\\');
    // The Windows rules are chosen by a flag and the file system is passed in, so this runs on any
    // platform.
    CoreUrlResolver resolver(
        CoreUrlResolver::kWindowsRules, std::make_shared<InMemoryWindows>(), nullptr,
        std::make_shared<FixedSearchPaths>(preferences.advanced().search_paths()));
    kx::data::URL url = MissingMedia();
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resolver.Resolve(url, &out));
    }
    // Here 5 us per miss corresponds to the goal of 200,000 per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kWindowsGoal);
}
BENCHMARK(BM_WindowsFullMiss);

}  // namespace

BENCHMARK_MAIN();
