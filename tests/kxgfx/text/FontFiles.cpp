/*
 * Reads metrics straight from the big-endian tables of a font file, so tests can compare the kit's
 * figures with a second source. A successful load() has to come first, since the other readers
 * index into its bytes and find their table through the directory. The same byte helpers join
 * fonts into one collection. Temporary folders and the release of fontconfig's state at the end of
 * the run are handled here too.
 */
#include "FontFiles.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kxgfx::test {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {
// The first byte is widened before the shift because a value of 128 or more would not fit a signed
// int.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

bool Sfnt::load(const std::string& path) {
    bytes = ReadAll(path);
    return bytes.size() > 12;
}

size_t Sfnt::table(const char tag[4]) const {
    const uint16_t n = Be16(&bytes[4]);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* rec = &bytes[12 + 16 * size_t(i)];
        if (std::memcmp(rec, tag, 4) == 0) {
            // A directory record is 16 bytes, with the table's offset at byte 8.
            return Be32(rec + 8);
        }
    }
    return 0;
}

int Sfnt::unitsPerEm() const { return Be16(&bytes[table("head") + 18]); }
int Sfnt::hheaAscender() const { return int16_t(Be16(&bytes[table("hhea") + 4])); }
int Sfnt::hheaDescender() const { return int16_t(Be16(&bytes[table("hhea") + 6])); }

int Sfnt::advance(uint16_t glyph) const {
    const uint16_t metrics = Be16(&bytes[table("hhea") + 34]);
    const size_t hmtx = table("hmtx");
    // Glyphs past the last full record share its advance: with 100 records, glyph 250 reads record
    // 99.
    const uint16_t i = glyph < metrics ? glyph : uint16_t(metrics - 1);
    return Be16(&bytes[hmtx + 4 * size_t(i)]);
}

std::vector<uint8_t> MakeCollection(const std::vector<std::vector<uint8_t>>& fonts) {
    std::vector<uint8_t> out(12 + 4 * fonts.size(), 0);
    std::memcpy(out.data(), "ttcf", 4);
    Put32(&out[4], 0x00010000);
    Put32(&out[8], uint32_t(fonts.size()));
    for (size_t f = 0; f < fonts.size(); ++f) {
        while (out.size() % 4) out.push_back(0);
        const uint32_t base = uint32_t(out.size());
        Put32(&out[12 + 4 * f], base);
        out.insert(out.end(), fonts[f].begin(), fonts[f].end());
        // Read after the insert, which may have moved the buffer.
        const uint16_t n = Be16(&out[base + 4]);
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t* rec = &out[base + 12 + 16 * size_t(i)];
            // Offsets count from the start of the whole file, so each grows by the font's
            // position.
            Put32(rec + 8, Be32(rec + 8) + base);
        }
    }
    return out;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kxgfx-XXXXXX").string();
    // mkdtemp fills in the X characters in place; on failure the path stays empty.
    if (mkdtemp(templ.data())) {
        path = templ;
    }
}

TempDir::~TempDir() {
    if (!path.empty()) {
        // The error code keeps the destructor from throwing.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

}  // namespace kxgfx::test

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace {
// fontconfig keeps its parsed configuration until FcFini; release it so the leak checker sees
// only what the code under test keeps.
class FontconfigTeardown : public ::testing::Environment {
public:
    void TearDown() override { FcFini(); }
};
[[maybe_unused]] ::testing::Environment* const kFontconfigTeardown =
    ::testing::AddGlobalTestEnvironment(new FontconfigTeardown);
}  // namespace
