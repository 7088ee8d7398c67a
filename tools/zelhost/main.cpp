// zelhost: a small headless host for libzelcore.so. It loads the library the way a real host
// application does (dlopen, exported C symbols only), feeds it a show from a folder and reports
// what happened on standard output.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Usage() {
    std::fprintf(stderr, "usage: zelhost [--library <libzelcore.so>] <show-folder>\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = ZEL_DEFAULT_LIBRARY;
    std::string show;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (argv[i][0] == '-') {
            Usage();
            return 2;
        } else {
            show = argv[i];
        }
    }
    if (show.empty()) {
        Usage();
        return 2;
    }

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zelhost: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    std::printf("zelhost: loaded %s\n", library.c_str());

    std::error_code ec;
    if (!fs::is_directory(show, ec)) {
        std::fprintf(stderr, "zelhost: show folder %s does not exist\n", show.c_str());
        dlclose(handle);
        return 1;
    }
    std::vector<fs::path> documents;
    for (const auto& entry : fs::recursive_directory_iterator(show, ec)) {
        if (entry.is_regular_file()) documents.push_back(entry.path());
    }
    std::sort(documents.begin(), documents.end());
    std::printf("zelhost: show %s has %zu file(s)\n", show.c_str(), documents.size());
    for (const auto& doc : documents) {
        std::printf("  %s\n", fs::relative(doc, show).c_str());
    }

    dlclose(handle);
    std::printf("zelhost: done\n");
    return 0;
}
