#pragma once
// Font files the text tests pin: the Roboto and DejaVu packages, and a small sfnt reader used as
// the independent reference for metrics and advances.

#include <cstdint>
#include <string>
#include <vector>

namespace kxgfx::test {

inline const std::string kRobotoDir = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";
inline const std::string kRoboto = kRobotoDir + "Roboto-Regular.ttf";
inline const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const std::string kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::vector<uint8_t> ReadAll(const std::string& path);

// Tables of a TrueType file read straight from its bytes.
struct Sfnt {
    std::vector<uint8_t> bytes;
    bool load(const std::string& path);
    // Offset of a table, 0 when absent.
    size_t table(const char tag[4]) const;
    int unitsPerEm() const;
    int hheaAscender() const;
    int hheaDescender() const;  // negative as stored
    int advance(uint16_t glyph) const;
};

// A collection file holding the given fonts, table offsets moved to their place in it.
std::vector<uint8_t> MakeCollection(const std::vector<std::vector<uint8_t>>& fonts);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
};

}  // namespace kxgfx::test
