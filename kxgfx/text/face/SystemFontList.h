#pragma once

// The installed fonts as fontconfig's cache describes them, listed once per process and shared by
// both text stacks. Both take only the file names from it and read every face themselves (the
// drawing kit's scanner, the slide text engine's typefaces).

#include <string>
#include <vector>

namespace kxgfx {

// A name of the face in one language, as fontconfig keeps it ("en", "de", "zh-tw", ...).
struct LocalizedFontName {
    std::string language;
    std::string name;
};

struct SystemFontEntry {
    std::string path;
    int index = 0;       // face index, with the named instance in bits 16 and up (0 = the default)
    std::string family;  // the first family name fontconfig gives
    // Every family, style and full name with its language, in fontconfig's order (the preferred
    // name table entries first: typographic before legacy), and the PostScript name.
    std::vector<LocalizedFontName> families;
    std::vector<LocalizedFontName> styles;
    std::vector<LocalizedFontName> fullNames;
    std::string postScriptName;
    int weight = 400;  // OpenType weight class, 1-1000
    int width = 5;     // OpenType width class, 1-9
    enum Slant { kUpright, kItalic, kOblique } slant = kUpright;
    bool fixedPitch = false;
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
