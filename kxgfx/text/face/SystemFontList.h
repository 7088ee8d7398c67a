#pragma once

// The installed fonts' files and faces as fontconfig's cache lists them, listed once per process
// and shared by both text stacks, which read every face themselves (the drawing kit's scanner,
// the slide text engine's typefaces).

#include <string>
#include <vector>

namespace kxgfx {

// One face of an installed file: the text stacks read everything else from the face itself.
struct SystemFontEntry {
    std::string path;
    int index = 0;  // face index, with the named instance in bits 16 and up (0 = the default)
};

// Every face fontconfig lists under its configured folders, ordered by path then index. The first
// call reads the configuration and the cache (the only time); later calls return the same list.
// Safe from any thread. Empty when fontconfig cannot be set up.
const std::vector<SystemFontEntry>& SystemFonts();

// A fresh listing with the system's configuration, not cached (what the first SystemFonts call
// costs; benchmarks).
std::vector<SystemFontEntry> ListSystemFonts();

// The same listing from an explicit configuration file (tests): not cached.
std::vector<SystemFontEntry> ListFontsOfConfig(const std::string& configFile);

}  // namespace kxgfx
