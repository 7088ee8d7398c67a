#include "FontTestSupport.h"
#include "kxtext/Font.h"
#include "kxtext/Glyph.h"
#include "kxtext/Typeface.h"
#include "support/FontNameRecords.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <hb.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kxtext {
namespace {

using testing::FixtureFont;
using testing::Utf8;

struct FaceCase {
    const char* file;
    const char* family;
    const char* style;
    const char* postScript;
    int weight;
    bool italic;
};

TEST(TypefaceTest, ReadsNamesWeightAndSlantOfInstalledFaces) {
    const FaceCase cases[] = {
        {"liberation2/LiberationSans-Regular.ttf", "Liberation Sans", "Regular", "LiberationSans",
         400, false},
        {"liberation2/LiberationSans-BoldItalic.ttf", "Liberation Sans", "Bold Italic",
         "LiberationSans-BoldItalic", 700, true},
        {"liberation2/LiberationSerif-Italic.ttf", "Liberation Serif", "Italic",
         "LiberationSerif-Italic", 400, true},
        {"dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans", "Bold", "DejaVuSans-Bold", 700, false},
        {"noto/NotoSansHebrew-Regular.ttf", "Noto Sans Hebrew", "Regular", "NotoSansHebrew-Regular",
         400, false},
    };
    auto library = std::make_shared<TypefaceLibrary>();
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.file);
        if (!std::filesystem::exists(FixtureFont(c.file)))
            continue;
        Typeface face(library, FixtureFont(c.file), 0, 1033);
        ASSERT_TRUE(face.IsLoaded());
        EXPECT_EQ(Utf8(face.GetFamilyName()), c.family);
        EXPECT_EQ(Utf8(face.GetStyleName()), c.style);
        EXPECT_EQ(Utf8(face.GetPostScriptName()), c.postScript);
        EXPECT_EQ(face.GetWeight(), c.weight);
        EXPECT_EQ(face.IsItalic(), c.italic);
        EXPECT_EQ(face.GetWidth(), 5);
        EXPECT_GT(face.GetUnitsPerEm(), 0);
        EXPECT_TRUE(face.GetStyleWords().empty());
        EXPECT_EQ(face.GetFaceCount(), 1);
    }
}

// Names come from the face's own name table: which records count, which language is taken for
// the names (US English first) and the local names (the user's language first), and the order of
// the records deciding between equals. Each case is a copy of one face with exactly its records.
TEST(TypefaceTest, NamesAreChosenFromTheNameTableByLanguage) {
    using zel::testing::NameRecord;
    using zel::testing::Utf16Be;
    const auto source = FixtureFont("dejavu/DejaVuSans.ttf");
    ZEL_REQUIRE_FONTS({source});
    struct Case {
        const char* what;
        std::vector<NameRecord> records;
        int languageId;
        std::string family;
        std::string localFamily;
        std::string style = {};
        std::string postScript = {};
        std::vector<std::string> otherPostScript = {};
    };
    const Case cases[] = {
        {"a Macintosh name counts as US English, the user's language comes from Windows",
         {{1, 0, 0, 1, "MacFamily"}, {3, 1, 0x0407, 1, Utf16Be("Familie")}},
         1031,
         "MacFamily",
         "Familie"},
        {"a Macintosh record in another language is US English too, and the first one wins",
         {{1, 0, 2, 1, "MacGerman"}, {3, 1, 0x0409, 1, Utf16Be("WindowsUS")}},
         1033,
         "MacGerman",
         "MacGerman"},
        {"a Unicode-platform name comes before the Windows US one",
         {{0, 3, 0, 1, Utf16Be("UnicodeName")}, {3, 1, 0x0409, 1, Utf16Be("WindowsUS")}},
         1033,
         "UnicodeName",
         "UnicodeName"},
        {"no US English name: one of the same primary language (British) stands in",
         {{3, 1, 0x0407, 1, Utf16Be("Deutsch")}, {3, 1, 0x0809, 1, Utf16Be("British")}},
         1031,
         "British",
         "Deutsch"},
        {"neither preferred language: the first record",
         {{3, 1, 0x040C, 1, Utf16Be("Francais")}, {3, 1, 0x0410, 1, Utf16Be("Italiano")}},
         1031,
         "Francais",
         "Francais"},
        {"an odd-length UTF-16 name is empty, and the next language is asked",
         {{3, 1, 0x0409, 1, std::string("\0O\0d\0", 5)}, {3, 1, 0x0407, 1, Utf16Be("Even")}},
         1031,
         "Even",
         "Even"},
        {"a Windows record of another encoding does not count",
         {{3, 10, 0x0409, 1, Utf16Be("Wide")}, {3, 1, 0x0407, 1, Utf16Be("Counted")}},
         1033,
         "Counted",
         "Counted"},
        {"typographic family and subfamily come before the legacy ones",
         {{3, 1, 0x0409, 1, Utf16Be("Legacy")},
          {3, 1, 0x0409, 2, Utf16Be("Regular")},
          {3, 1, 0x0409, 16, Utf16Be("Typo")},
          {3, 1, 0x0409, 17, Utf16Be("Caption Bold")}},
         1033,
         "Typo",
         "Typo",
         "Caption Bold"},
        {"PostScript names: the first record's, then each further distinct one",
         {{1, 0, 0, 6, "First-PS"},
          {3, 1, 0x0409, 6, Utf16Be("First-PS")},
          {3, 1, 0x0407, 6, Utf16Be("Second-PS")},
          {3, 1, 0x040C, 6, Utf16Be("Second-PS")},
          {3, 1, 0x0409, 1, Utf16Be("Family")}},
         1033,
         "Family",
         "Family",
         "",
         "First-PS",
         {"Second-PS"}},
    };
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zel-typeface-names-" + std::to_string(::getpid()));
    auto library = std::make_shared<TypefaceLibrary>();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir / ("names" + std::to_string(n++) + ".ttf");
        ASSERT_TRUE(zel::testing::WriteFontWithNameRecords(source, file, c.records));
        Typeface face(library, file, 0, c.languageId);
        ASSERT_TRUE(face.IsLoaded());
        EXPECT_EQ(Utf8(face.GetFamilyName()), c.family);
        EXPECT_EQ(Utf8(face.GetLocalFamilyName()), c.localFamily);
        EXPECT_EQ(Utf8(face.GetStyleName()), c.style);
        EXPECT_EQ(Utf8(face.GetPostScriptName()), c.postScript);
        std::vector<std::string> others;
        for (const auto& name : face.GetOtherPostScriptNames())
            others.push_back(Utf8(name));
        EXPECT_EQ(others, c.otherPostScript);
    }
    // The typographic subfamily's words: Bold raises the weight, Caption is kept as a word.
    Typeface styled(library, dir / "names7.ttf", 0, 1033);
    EXPECT_EQ(styled.GetWeight(), 700);
    EXPECT_EQ(styled.GetStyleWords(), (std::set<icu::UnicodeString>{u"caption"}));
    std::filesystem::remove_all(dir);
}

// A variable face with named instances (a copy of one face with a variations table of a weight
// and a width axis, empty glyph variations and the instances' names); the first has no PostScript
// name of its own. An instance made from its base takes its names and axis values from the base's
// face and leaves the base's file closed; its first use opens a face of its own, which says the
// same; an instance opened directly by its face index says it too.
TEST(TypefaceTest, NamedInstancesTakeTheirNamesAndAxisValues) {
    using zel::testing::font_detail::Append;
    const auto source = FixtureFont("dejavu/DejaVuSans.ttf");
    ZEL_REQUIRE_FONTS({source});
    std::vector<uint8_t> fvar;
    // Version 1.0, axes at 16, two axes of 20 bytes, three instances of 14 bytes (the last one at
    // the default coordinates, which FreeType otherwise adds of its own).
    for (uint32_t value : {1u, 0u, 16u, 2u, 2u, 20u, 3u, 14u})
        Append(fvar, value, 2);
    for (const auto& [tag, low, normal, high] :
         {std::array<uint32_t, 4>{0x77676874, 100, 400, 900},    // 'wght'
          std::array<uint32_t, 4>{0x77647468, 50, 100, 200}}) {  // 'wdth'
        Append(fvar, tag, 4);
        for (uint32_t value : {low, normal, high})
            Append(fvar, value << 16, 4);
        Append(fvar, 0, 2);
        Append(fvar, 300, 2);
    }
    // Name ID, flags, weight, width, PostScript name ID.
    for (const auto& [name, weight, width, postScript] :
         {std::array<uint32_t, 4>{256, 300, 75, 0xFFFF},
          std::array<uint32_t, 4>{257, 900, 100, 258},
          std::array<uint32_t, 4>{259, 400, 100, 0xFFFF}}) {
        Append(fvar, name, 2);
        Append(fvar, 0, 2);
        Append(fvar, weight << 16, 4);
        Append(fvar, width << 16, 4);
        Append(fvar, postScript, 2);
    }
    // Glyph variations of no glyph: FreeType takes a face as variable only with them.
    FT_Library ft = nullptr;
    FT_Face sourceFace = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    ASSERT_EQ(FT_New_Face(ft, source.c_str(), 0, &sourceFace), 0);
    const auto glyphs = static_cast<uint32_t>(sourceFace->num_glyphs);
    FT_Done_Face(sourceFace);
    FT_Done_FreeType(ft);
    std::vector<uint8_t> gvar;
    for (uint32_t value : {1u, 0u, 2u, 0u})
        Append(gvar, value, 2);
    Append(gvar, 0, 4);
    Append(gvar, glyphs, 2);
    Append(gvar, 0, 2);
    Append(gvar, 20 + (glyphs + 1) * 2, 4);
    for (uint32_t i = 0; i <= glyphs; ++i)
        Append(gvar, 0, 2);
    using zel::testing::Utf16Be;
    const std::vector<zel::testing::NameRecord> names = {
        {3, 1, 0x0409, 1, Utf16Be("DejaVu Sans")}, {3, 1, 0x0409, 2, Utf16Be("Book")},
        {3, 1, 0x0409, 6, Utf16Be("DejaVuSans")},  {3, 1, 0x0409, 256, Utf16Be("Light Condensed")},
        {3, 1, 0x0409, 257, Utf16Be("Black")},     {3, 1, 0x0409, 258, Utf16Be("DejaVuSans-Black")},
        {3, 1, 0x0409, 259, Utf16Be("Book")}};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zel-typeface-instances-" + std::to_string(::getpid()));
    const auto file = dir / "Variable.ttf";
    ASSERT_TRUE(zel::testing::WriteFontWithTables(
        source, file,
        {{0x66766172, fvar}, {0x67766172, gvar}, {0x6E616D65, zel::testing::NameTable(names)}}));

    auto library = std::make_shared<TypefaceLibrary>();
    Typeface base(library, file, 0, 1033);
    ASSERT_TRUE(base.IsLoaded());
    ASSERT_EQ(base.GetNamedInstanceCount(), 3);
    EXPECT_EQ(Utf8(base.GetPostScriptName()), "DejaVuSans");
    EXPECT_EQ(Utf8(base.GetStyleName()), "Book");
    EXPECT_EQ(base.GetWeight(), 400);
    EXPECT_EQ(base.GetWidth(), 5);

    const struct {
        int instance;
        std::string postScript;
        std::string style;
        int weight;
        int width;
    } cases[] = {{1, "DejaVuSans_Light Condensed", "Light Condensed", 300, 3},
                 {2, "DejaVuSans-Black", "Black", 900, 5}};
    // An instance made from its base keeps the base's style words (Book is none of the standard
    // ones); one opened directly has only its own (none).
    using Words = std::set<icu::UnicodeString>;
    const auto expectInstance = [](const Typeface& face, const auto& c, const Words& words) {
        EXPECT_EQ(Utf8(face.GetFamilyName()), "DejaVu Sans");
        EXPECT_EQ(Utf8(face.GetPostScriptName()), c.postScript);
        EXPECT_EQ(Utf8(face.GetStyleName()), c.style);
        EXPECT_EQ(face.GetWeight(), c.weight);
        EXPECT_EQ(face.GetWidth(), c.width);
        EXPECT_EQ(face.GetStyleWords(), words);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        Typeface made(base, c.instance);
        ASSERT_TRUE(made.IsLoaded());
        EXPECT_FALSE(base.IsFileOpen()) << "the base's file is closed again";
        EXPECT_EQ(made.GetFaceIndex(), c.instance << 16);
        expectInstance(made, c, Words{u"book"});
        made.LockFace();
        EXPECT_TRUE(made.IsFileOpen()) << "the first use opens the instance's own face";
        made.UnlockFace();
        expectInstance(made, c, Words{u"book"});
        auto glyph = made.GetGlyphInfo(68);  // 'a'
        ASSERT_TRUE(glyph);
        EXPECT_GT(glyph->GetContourCount(), 0);

        Typeface direct(library, file, c.instance << 16, 1033);
        ASSERT_TRUE(direct.IsLoaded());
        expectInstance(direct, c, Words{});
    }
    std::filesystem::remove_all(dir);
}

TEST(TypefaceTest, FilesThatAreNoFaceStayUnloaded) {
    auto library = std::make_shared<TypefaceLibrary>();
    const auto dir = std::filesystem::temp_directory_path() / "zel-typeface-test";
    std::filesystem::create_directories(dir);
    {
        std::ofstream junk(dir / "junk.ttf", std::ios::binary);
        junk << "not a font at all";
    }
    // A file that does not open says nothing; a folder opens as a stream here and is named.
    const struct {
        std::filesystem::path path;
        std::string said;
    } cases[] = {{dir / "missing.ttf", ""},
                 {dir / "junk.ttf", ""},
                 {dir, "Font file is a directory \"" + dir.string() + "\"\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        ::testing::internal::CaptureStdout();
        Typeface face(library, c.path, 0, 1033);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.said);
        EXPECT_FALSE(face.IsLoaded());
    }
    const auto regular = FixtureFont("dejavu/DejaVuSans.ttf");
    if (std::filesystem::exists(regular)) {
        EXPECT_FALSE(Typeface(library, regular, 1, 1033).IsLoaded()) << "beyond the file's faces";
    }
    std::filesystem::remove_all(dir);
}

// The face is read through the typeface's own file stream: closed once the face is described,
// reopened by the first use, and a file cut short after that gives failing reads (empty glyphs,
// nothing to shape with) instead of faulting the process.
TEST(TypefaceTest, TheFileIsReopenedAtFirstUseAndAFileCutShortGivesEmptyGlyphs) {
    const auto source = FixtureFont("dejavu/DejaVuSans.ttf");
    ZEL_REQUIRE_FONTS({source});
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zel-typeface-stream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto copy = dir / "Cut.ttf";
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    const auto fullSize = std::filesystem::file_size(copy);
    auto library = std::make_shared<TypefaceLibrary>();
    hb_codepoint_t glyphA = 0;

    auto shapes = [](Typeface& face, const char* text) {
        face.LockFace();
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, text, -1, 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_font_t* font = face.GetHbFont();
        hb_shape(font ? font : hb_font_get_empty(), buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        unsigned drawn = 0;
        for (unsigned i = 0; i < count; ++i)
            drawn += infos[i].codepoint != 0;
        hb_buffer_destroy(buffer);
        face.UnlockFace();
        return drawn;
    };

    {
        // Whole: described at construction, the file closed then and reopened by the first use.
        Typeface face(library, copy, 0, 1033);
        ASSERT_TRUE(face.IsLoaded());
        EXPECT_FALSE(face.IsFileOpen()) << "closed once the face is described";
        face.LockFace();
        EXPECT_TRUE(face.IsFileOpen()) << "reopened by the first use";
        ASSERT_TRUE(hb_font_get_nominal_glyph(face.GetHbFont(), 'a', &glyphA));
        face.UnlockFace();
        auto glyph = face.GetGlyphInfo(glyphA);
        ASSERT_TRUE(glyph);
        EXPECT_GT(glyph->GetContourCount(), 0);
        EXPECT_EQ(shapes(face, "abc"), 3u);

        // The stream's reads stop at the file's end.
        FT_StreamRec stream{};
        stream.descriptor.pointer = &face;
        std::vector<unsigned char> bytes(100);
        face.LockFace();
        EXPECT_EQ(Typeface::ReadFontStream(&stream, fullSize - 10, bytes.data(), 100), 10u);
        EXPECT_EQ(Typeface::ReadFontStream(&stream, fullSize, bytes.data(), 100), 0u);
        EXPECT_EQ(Typeface::ReadFontStream(&stream, 0, nullptr, 0), 0u) << "a seek succeeds";
        face.UnlockFace();
    }

    // Described whole, then cut short before the first glyph or shaping: everything read after
    // the cut fails softly.
    Typeface face(library, copy, 0, 1033);
    ASSERT_TRUE(face.IsLoaded());
    std::filesystem::resize_file(copy, 2048);
    auto glyph = face.GetGlyphInfo(glyphA);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->GetContourCount(), 0) << "a glyph past the cut has no outline";
    // Shaping still maps the letters through the character map FreeType read at the open; the
    // glyphs it gives have no outline (above).
    EXPECT_EQ(shapes(face, "abc"), 3u);
    EXPECT_GE(face.GetMaxAdvanceWidth(), 0);

    // Gone altogether: the reopen fails and reads fail with it.
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    Typeface removed(library, copy, 0, 1033);
    ASSERT_TRUE(removed.IsLoaded());
    std::filesystem::remove(copy);
    auto lost = removed.GetGlyphInfo(glyphA);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->GetContourCount(), 0);
    EXPECT_FALSE(removed.IsFileOpen());
    std::filesystem::remove_all(dir);
}

// FreeType's reads come through the typeface's own cache of file blocks: whatever the mix of
// small reads (within a block, across a block boundary, many blocks in turn so that blocks are
// replaced) and large ones, each gives exactly the file's bytes; a file cut short while its face
// is in use gives short reads past the cut and glyphs that fail there, never a fault.
TEST(TypefaceTest, StreamReadsGiveTheFilesBytesAndStopAtACutWhileInUse) {
    const auto source = FixtureFont("dejavu/DejaVuSans.ttf");
    ZEL_REQUIRE_FONTS({source});
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zel-typeface-blocks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto copy = dir / "Blocks.ttf";
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(copy, std::ios::binary);
    const std::vector<unsigned char> whole((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const unsigned long size = whole.size();
    ASSERT_GT(size, 200000u);
    auto library = std::make_shared<TypefaceLibrary>();
    Typeface face(library, copy, 0, 1033);
    ASSERT_TRUE(face.IsLoaded());
    FT_StreamRec stream{};
    stream.descriptor.pointer = &face;

    // Reads the stream; the bytes it gives must be the file's.
    const auto read = [&](unsigned long offset, unsigned long count) {
        std::vector<unsigned char> bytes(count + 1, 0xEE);
        const unsigned long got = Typeface::ReadFontStream(&stream, offset, bytes.data(), count);
        EXPECT_LE(got, count);
        EXPECT_EQ(bytes[count], 0xEE) << "nothing written past the count at " << offset;
        for (unsigned long i = 0; i < got; ++i) {
            if (bytes[i] != whole[offset + i]) {
                ADD_FAILURE() << "byte " << offset + i << " differs (read " << count << " at "
                              << offset << ")";
                break;
            }
        }
        return got;
    };

    struct Read {
        unsigned long offset;
        unsigned long count;
        unsigned long expected;
    };
    face.LockFace();
    const std::vector<Read> reads = {
        {0, 4, 4},               // a field, first block
        {4094, 4, 4},            // across a block boundary
        {2, 2, 2},               // again from a block already read
        {8191, 1, 1},            // a block's last byte
        {12285, 3000, 3000},     // small, across a boundary
        {10, 4096, 4096},        // a block's size and more: straight from the file
        {8190, 70000, 70000},    // a table
        {size - 3, 2, 2},        // the last, partial block
        {size - 100, 200, 100},  // cut at the end
        {size - 1, 4096, 1},     // large, cut at the end
        {size, 4, 0},            // at the end
    };
    for (const Read& r : reads)
        EXPECT_EQ(read(r.offset, r.count), r.expected) << r.count << " at " << r.offset;
    // Far more blocks than are kept, in turn and back: replaced blocks are read again, correctly.
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned long offset = 100; offset < 50 * 4096; offset += 4096 + 7)
            EXPECT_EQ(read(offset, 8), 8u) << offset;
    }

    face.UnlockFace();

    // Cut short while a face is in use (a glyph loaded, so the file is open and some of it
    // read): what lies past the cut fails, short reads up to it and none beyond, and a glyph
    // whose metrics lie past it has no outline.
    Typeface inUse(library, copy, 0, 1033);
    ASSERT_TRUE(inUse.IsLoaded());
    constexpr uint32_t kGlyphA = 68;  // DejaVu Sans: near the start of the outlines
    auto before = inUse.GetGlyphInfo(kGlyphA);
    ASSERT_TRUE(before);
    EXPECT_GT(before->GetContourCount(), 0);
    std::filesystem::resize_file(copy, 300000);
    stream.descriptor.pointer = &inUse;
    inUse.LockFace();
    EXPECT_EQ(read(size - 3, 2), 0u);
    EXPECT_EQ(read(299998, 4), 2u);
    EXPECT_EQ(read(290000, 20000), 10000u);
    inUse.UnlockFace();
    auto lost = inUse.GetGlyphInfo(4000);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->GetContourCount(), 0);
    std::filesystem::remove_all(dir);
}

TEST(TypefaceTest, StyleWordsSetWeightSlantAndExtraWords) {
    struct Case {
        const char16_t* style;
        uint16_t weightIn;
        uint16_t weight;
        bool italic;
        std::vector<const char16_t*> words;
    };
    const Case cases[] = {
        {u"Bold Italic", 600, 700, true, {}},
        {u"Bold Italic", 800, 800, true, {}},
        {u"Condensed Semibold", 600, 600, false, {}},
        {u"Caption", 400, 400, false, {u"caption"}},
        {u"Semi Condensed", 400, 400, false, {u"semi"}},
        {u"Bold  Italic", 400, 700, true, {u""}},
        {u"Oblique", 400, 400, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.style));
        uint16_t weight = c.weightIn;
        bool italic = false;
        std::set<icu::UnicodeString> words;
        Typeface::ApplyStyleWords(c.style, weight, italic, words);
        EXPECT_EQ(weight, c.weight);
        EXPECT_EQ(italic, c.italic);
        std::set<icu::UnicodeString> expected(c.words.begin(), c.words.end());
        EXPECT_EQ(words, expected);
    }
}

TEST(TypefaceTest, WidthAxisValuesMapToWidthClasses) {
    const std::pair<double, int> cases[] = {{100, 5},  {130, 7},   {131.25, 8}, {175, 9},
                                            {30, 1},   {50, 1},    {62.5, 2},   {75, 3},
                                            {87.5, 4}, {112.5, 6}, {125, 7}};
    for (const auto& [percent, width] : cases) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(Typeface::WidthClassFromAxis(static_cast<int32_t>(percent * 65536)), width);
    }
}

TEST(GlyphTest, QuadraticSegmentsBecomeCubicWithTruncation) {
    GlyphInfoPoint c1, c2;
    GlyphInfo::RaiseConic({0, 0}, {64, 192}, {128, 0}, c1, c2);
    EXPECT_EQ(c1.x, 42);
    EXPECT_EQ(c1.y, 128);
    EXPECT_EQ(c2.x, 86);
    EXPECT_EQ(c2.y, 128);
    GlyphInfo::RaiseConic({0, 0}, {-1, -1}, {0, 0}, c1, c2);
    EXPECT_EQ(c1.x, 0);
    EXPECT_EQ(c1.y, 0);

    // The quadratic above inside a glyph with ascender 10.
    auto info = std::make_unique<GlyphInfo>(
        std::vector<std::vector<GlyphInfoSegment>>{{{{128, 0}, {42, 128}, {86, 128}}}}, 10.0);
    Glyph glyph(std::move(info));
    const GlyphSegment& s = glyph.GetContours().at(0).segments.at(0);
    EXPECT_DOUBLE_EQ(s.control1.x, 0.65625);
    EXPECT_DOUBLE_EQ(s.control1.y, 8);
    EXPECT_DOUBLE_EQ(s.control2.x, 1.34375);
    EXPECT_DOUBLE_EQ(s.end.y, 10);
}

TEST(GlyphTest, SquareOutlineAndBitmapGlyphs) {
    // A square of four lines from (0,0): FreeType gives segments to its corners.
    std::vector<GlyphInfoSegment> square = {{{640, 0}, {640, 0}, {640, 0}},
                                            {{640, 640}, {640, 640}, {640, 640}},
                                            {{0, 640}, {0, 640}, {0, 640}},
                                            {{0, 0}, {0, 0}, {0, 0}}};
    Glyph glyph(
        std::make_unique<GlyphInfo>(std::vector<std::vector<GlyphInfoSegment>>{square}, 20.0));
    ASSERT_EQ(glyph.GetContours().size(), 1u);
    const GlyphContour& contour = glyph.GetContours()[0];
    EXPECT_EQ(contour.segments.size(), 4u);
    EXPECT_DOUBLE_EQ(contour.start.x, 0);
    EXPECT_DOUBLE_EQ(contour.start.y, 20);
    EXPECT_DOUBLE_EQ(glyph.GetBounds().minX, 0);
    EXPECT_DOUBLE_EQ(glyph.GetBounds().minY, 10);
    EXPECT_DOUBLE_EQ(glyph.GetBounds().maxX, 10);
    EXPECT_DOUBLE_EQ(glyph.GetBounds().maxY, 20);
    EXPECT_FALSE(glyph.IsBitmap());

    BitmapGlyph bitmap;
    bitmap.width = 136;
    bitmap.rows = 128;
    bitmap.pitch = 544;
    Glyph fromBitmap(bitmap);
    EXPECT_TRUE(fromBitmap.IsBitmap());
    EXPECT_TRUE(fromBitmap.GetContours().empty());
    EXPECT_DOUBLE_EQ(fromBitmap.GetBounds().maxX, 136);
    EXPECT_DOUBLE_EQ(fromBitmap.GetBounds().maxY, 128);
}

TEST(FontTest, MetricsDescriptorAndGlyphsOfAFace) {
    const auto path = FixtureFont("liberation2/LiberationSans-Regular.ttf");
    ZEL_REQUIRE_FONTS({path});
    auto library = std::make_shared<TypefaceLibrary>();
    std::shared_ptr<Font> font = Font::Create(library, path, 0, 1033);
    ASSERT_TRUE(font);
    auto typeface = font->GetTypeface();
    EXPECT_EQ(font->GetUnitsPerEm(), 2048);
    EXPECT_DOUBLE_EQ(font->GetUnderlineOffset(), -typeface->GetUnderlinePosition());
    EXPECT_DOUBLE_EQ(font->GetStrikeoutOffset(),
                     typeface->GetStrikeoutSize() * 0.5 - typeface->GetStrikeoutPosition());
    EXPECT_LT(font->GetStrikeoutOffset(), 0) << "the strikeout lies above the baseline";
    EXPECT_EQ(Utf8(font->GetDescriptor().GetFamilyName()), "Liberation Sans");
    EXPECT_DOUBLE_EQ(font->GetScale(20.48), 0.01);
    EXPECT_GT(font->GetScriptMetrics()->GetScale(1).first, 0);

    const uint32_t a = 36;  // 'A' in this face's glyph order
    std::shared_ptr<Glyph> glyph = font->GetGlyph(a, 5);
    ASSERT_TRUE(glyph);
    EXPECT_FALSE(glyph->GetContours().empty());
    EXPECT_EQ(font->GetGlyph(a, 9), glyph) << "scalable faces ignore the strike";
    std::shared_ptr<Glyph> space = font->GetGlyph(3, 0);
    ASSERT_TRUE(space);
    EXPECT_TRUE(space->GetContours().empty());
    EXPECT_DOUBLE_EQ(space->GetBounds().maxX, 0);

    auto same = Font::Create(library, path, 0, 1033);
    EXPECT_TRUE(*font == *same);
}

TEST(FontTest, GlyphCacheFilledFromFourThreadsSharesOneGlyphEach) {
    const auto path = FixtureFont("dejavu/DejaVuSans.ttf");
    ZEL_REQUIRE_FONTS({path});
    auto library = std::make_shared<TypefaceLibrary>();
    std::shared_ptr<Font> font = Font::Create(library, path, 0, 1033);
    ASSERT_TRUE(font);
    constexpr uint32_t kGlyphs = 200;
    std::array<std::vector<std::shared_ptr<Glyph>>, 4> seen;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&font, &seen, t] {
            for (uint32_t g = 0; g < kGlyphs; ++g) {
                // Lock-free readers racing the first stores: half of them ask without a share.
                if (t % 2 == 1)
                    font->FindGlyph(g, 0);
                seen[t].push_back(font->GetGlyph(g, 0));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (uint32_t g = 0; g < kGlyphs; ++g) {
        ASSERT_TRUE(seen[0][g]) << g;
        for (size_t t = 1; t < seen.size(); ++t)
            EXPECT_EQ(seen[t][g], seen[0][g]) << g;
        EXPECT_EQ(font->FindGlyph(g, 0), seen[0][g].get()) << g;
    }
}

TEST(ScriptMetricsTest, FaceValuesAndNestedLevels) {
    ScriptMetrics m = ScriptMetrics::FromFaceValues({0, 100, 1000, 1000, 0, 400, 1000, 1000}, 2000);
    EXPECT_DOUBLE_EQ(m.GetScale(0).first, 1);
    EXPECT_DOUBLE_EQ(m.GetOffset(0).second, 0);
    EXPECT_DOUBLE_EQ(m.GetScale(-1).second, 0.475);
    EXPECT_DOUBLE_EQ(m.GetOffset(-1).second, 100);
    EXPECT_DOUBLE_EQ(m.GetScale(1).second, 0.45);
    EXPECT_DOUBLE_EQ(m.GetOffset(1).second, -400 * 0.84);
    EXPECT_DOUBLE_EQ(m.GetScale(2).second, 0.45 * 0.45);
    EXPECT_DOUBLE_EQ(m.GetOffset(2).second, -400 * 0.84 * 1.45);
}

TEST(ScriptMetricsTest, FaceWithoutScriptValuesKeepsVisibleScripts) {
    for (double em : {2048.0, 0.0}) {
        SCOPED_TRACE(em);
        ScriptMetrics m = ScriptMetrics::FromFaceValues({}, em);
        EXPECT_GT(m.GetScale(1).first, 0.5);
        EXPECT_GT(m.GetScale(-1).second, 0.5);
        EXPECT_LT(m.GetOffset(1).second, 0) << "superscripts rise";
        EXPECT_GT(m.GetOffset(-1).second, 0) << "subscripts drop";
    }
}

}  // namespace
}  // namespace kxtext
