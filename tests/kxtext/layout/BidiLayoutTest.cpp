// Right-to-left and mixed-direction text: visual order and mirrored brackets of arranged lines.

#include "LayoutTestSupport.h"

#include "kxtext/Font.h"
#include "kxtext/layout/ShapedTextRun.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace kxtext {
namespace {

using layouttest::Arrange;
using layouttest::FixtureLibrary;
using layouttest::PlainDocument;
using layouttest::TextCharacters;

// Passes the length explicitly, counted in UTF-16 units, so the string is taken whole whatever
// units it contains.
icu::UnicodeString U(const std::u16string& s) {
    return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}

std::string Utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The glyph the font draws for a code point shaped on its own, left to right.
uint32_t GlyphOf(const std::shared_ptr<Font>& font, UChar32 c) {
    icu::UnicodeString text;
    text.append(c);
    // The level vector needs one entry per UTF-16 unit, so a code point beyond U+FFFF gets two.
    // Level 0 is even, meaning left to right, which gives the unmirrored glyph that callers
    // compare against.
    ShapedTextRun run(font, nullptr, text, 1, std::vector<UBiDiLevel>(size_t(text.length()), 0));
    // Anything that does not shape to exactly one glyph yields 0, the same value as a missing
    // glyph.
    return run.GetGlyphCount() == 1 ? run.GetGlyphInfo(0, 40).glyphId : 0;
}

// What the line shows, left to right: a character whose glyph is the glyph of its mirror image
// counts as that mirror image.
icu::UnicodeString Shown(const ArrangedLine& line) {
    icu::UnicodeString out;
    for (const auto& c : TextCharacters(line)) {
        const UChar32 cp = c->GetCodePoint();
        const UChar32 mirror = u_charMirror(cp);
        const auto& font = c->shaped.GetFont();
        // Both comparisons are needed. A "(" drawn with the glyph of ")" is reported as ")", but
        // if the font lacks both, both lookups give 0, the first comparison fails and the
        // character stays as it is.
        if (mirror != cp && font && c->shaped.GetGlyphId() != GlyphOf(font, cp) &&
            c->shaped.GetGlyphId() == GlyphOf(font, mirror)) {
            out.append(mirror);
        } else {
            out.append(cp);
        }
    }
    return out;
}

// The reference: ICU's reordering of the whole paragraph with mirroring.
icu::UnicodeString Reordered(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    // ICU keeps a pointer to the text instead of copying it, so text must outlive bidi. The
    // default level comes from the first strong character, and is left to right if there is none.
    ubidi_setPara(bidi, text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    icu::UnicodeString out;
    UChar* buffer = out.getBuffer(text.length() * 2 + 8);
    const int32_t n =
        ubidi_writeReordered(bidi, buffer, text.length() * 2 + 8, UBIDI_DO_MIRRORING, &status);
    // The string opened by getBuffer is unusable until this call. On failure it becomes empty, so
    // the comparison with a table row fails instead of reading leftover units.
    out.releaseBuffer(U_SUCCESS(status) ? n : 0);
    ubidi_close(bidi);
    return out;
}

// text is in logical order, while shown is stored in visual order from left to right. Editors
// reorder Hebrew and Arabic on screen, so compare the stored units before editing a row.
struct MixedCase {
    const char* name;
    std::u16string text;
    std::u16string shown;  // left to right, brackets as drawn
};

TEST(BidiLayoutTest, NeutralsKeepTheDirectionTheParagraphGaveThem) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const std::vector<MixedCase> cases = {
        {"hebrew, number in brackets", u"ראה עמוד (12)", u"(12) דומע האר"},
        {"arabic, year in brackets", u"مرحبا (2024)", u"(2024) ابحرم"},
        {"hebrew, square brackets", u"פרק [3]", u"[3] קרפ"},
        {"arabic-indic digits in brackets", u"عدد (٤٥)", u"(٤٥) ددع"},
        {"hebrew inside brackets", u"א (ב) ג", u"ג (ב) א"},
        {"latin with a hebrew quote", u"Read אבג (דה) now", u"Read (הד) גבא now"},
        {"latin with a number", u"Page (12) here", u"Page (12) here"},
    };
    for (const MixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is checked against the reference first, so a wrong row cannot pass.
        ASSERT_EQ(Utf8(Reordered(U(c.text))), Utf8(U(c.shown)));
        // The width keeps each case on one line, because the reference reorders the paragraph as a
        // whole and knows nothing of wrapping.
        auto text = Arrange(PlainDocument({c.text}), 4000, 1000);
        ASSERT_EQ(text->GetLines().size(), 1u);
        EXPECT_EQ(Utf8(Shown(text->GetLines()[0])), Utf8(U(c.shown)));
        // Shown reports code points, so a character drawn as the missing glyph could still read
        // correctly there. This catches it.
        for (const auto& ch : TextCharacters(text->GetLines()[0]))
            EXPECT_NE(ch->shaped.GetGlyphId(), 0u) << ch->GetCodePoint();
    }
}

TEST(BidiLayoutTest, NeutralsKeepTheirDirectionWhenEveryRunHasItsOwnFont) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    // Two runs in two fonts: the bracketed number is a segment of its own with no strong
    // character.
    auto document = std::make_shared<TextDocument>(false);
    RunSettings bold = layouttest::Sized(40);
    bold.SetFont(FontDescriptor(u"Liberation Sans", u"Bold", u""));
    // The levels of "(12)" must come from the Hebrew before it: 1 for the brackets, 2 for the
    // digits. The closing bracket then lands leftmost, drawn as "(", followed by 12 and the
    // opening one drawn as ")".
    layouttest::AddParagraph(*document, {{u"ראה עמוד ", layouttest::Sized(40)}, {u"(12)", bold}});
    auto text = Arrange(document, 4000, 1000);
    ASSERT_EQ(text->GetLines().size(), 1u);
    EXPECT_EQ(Utf8(Shown(text->GetLines()[0])), Utf8(U(u"(12) דומע האר")));
}

TEST(BidiLayoutTest, BracketsOnWrappedLinesAreMirroredByTheirResolvedLevel) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const std::u16string paragraph =
        u"ראה עמוד (12) ואת [3] וגם {7} שם (4) and (5) then כאן (6) סוף [8]";
    auto text = Arrange(PlainDocument({paragraph}, 40), 360, 4000);
    // With fewer than three lines the test would say little about levels surviving line breaks.
    ASSERT_GT(text->GetLines().size(), 2u);
    const icu::UnicodeString u = U(paragraph);
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    // Levels are resolved over the unwrapped paragraph, and bidi points into u's buffer until it
    // is closed.
    ubidi_setPara(bidi, u.getBuffer(), u.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    int brackets = 0;
    for (const ArrangedLine& line : text->GetLines()) {
        for (const auto& c : TextCharacters(line)) {
            const UChar32 cp = c->GetCodePoint();
            if (u_charMirror(cp) == cp)
                continue;
            ++brackets;
            // documentPosition serves directly as an index into the paragraph because the document
            // has only this one, starting at 0. An odd level means right to left.
            const bool odd = (ubidi_getLevelAt(bidi, c->documentPosition) & 1) != 0;
            const auto& font = c->shaped.GetFont();
            ASSERT_TRUE(font);
            SCOPED_TRACE(c->documentPosition);
            EXPECT_EQ(c->shaped.IsRightToLeft(), odd);
            EXPECT_EQ(c->shaped.GetGlyphId(), GlyphOf(font, odd ? u_charMirror(cp) : cp));
        }
    }
    ubidi_close(bidi);
    // Seven bracket pairs make 14. The count fails if brackets go missing from the lines, which
    // the loop alone would not notice.
    EXPECT_EQ(brackets, 14);
}

// --- The reference test data of the bidirectional algorithm, where it is installed ---

struct BidiLine {
    std::vector<UChar32> codePoints;
    std::vector<int32_t> order;  // code point indices, left to right
};

// Lines whose paragraph direction is the one the engine's automatic direction resolves to,
// every `step`-th of them; lines with paragraph or segment separators are left out (the engine
// splits paragraphs and tab runs before bidi analysis).
std::vector<BidiLine> ReadBidiLines(const std::string& path, size_t step, size_t& eligible) {
    std::ifstream in(path);
    std::vector<BidiLine> out;
    std::string line;
    eligible = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, ';');)
            fields.push_back(f);
        // Fields 0, 1 and 4 are used below. A line whose fifth field is empty splits into four and
        // is skipped too.
        if (fields.size() < 5)
            continue;
        BidiLine b;
        std::stringstream cps(fields[0]);
        bool separator = false;
        for (std::string hex; cps >> hex;) {
            const auto c = static_cast<UChar32>(std::stoul(hex, nullptr, 16));
            const auto cls = u_charDirection(c);
            // U+2028 is tested by value because its bidi class is white space, so the class tests
            // would let it through.
            separator =
                separator || cls == U_BLOCK_SEPARATOR || cls == U_SEGMENT_SEPARATOR || c == 0x2028;
            b.codePoints.push_back(c);
        }
        if (separator)
            continue;
        icu::UnicodeString text;
        for (UChar32 c : b.codePoints)
            text.append(c);
        UErrorCode status = U_ZERO_ERROR;
        UBiDi* bidi = ubidi_open();
        ubidi_setPara(bidi, text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
        // The level is 0 or 1 here, and -1 after a failure, which matches no explicit direction.
        const int automatic = U_SUCCESS(status) ? ubidi_getParaLevel(bidi) : -1;
        ubidi_close(bidi);
        const int direction = std::stoi(fields[1]);
        // Direction 2 asks for automatic detection and is always kept. A line marked 0 whose first
        // strong character is Hebrew resolves to 1 and is dropped.
        if (direction != 2 && direction != automatic)
            continue;
        if (eligible++ % step != 0)
            continue;
        std::stringstream order(fields[4]);
        for (int32_t i; order >> i;)
            b.order.push_back(i);
        out.push_back(std::move(b));
    }
    return out;
}

TEST(BidiLayoutTest, VisualOrderFollowsTheReferenceData) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const std::string path = "/usr/share/unicode/BidiCharacterTest.txt";
    if (!std::ifstream(path))
        GTEST_SKIP() << "unicode-data absent";
    size_t eligible = 0;
    const std::vector<BidiLine> lines = ReadBidiLines(path, 15, eligible);
    // Guards against a nearly empty sample, and keeps the division for the rate below away from
    // zero.
    ASSERT_GT(lines.size(), 1000u);

    std::vector<std::u16string> paragraphs;
    std::vector<std::vector<int32_t>> unitToCodePoint;
    for (const BidiLine& b : lines) {
        icu::UnicodeString text;
        std::vector<int32_t> map;
        for (size_t i = 0; i < b.codePoints.size(); ++i) {
            text.append(b.codePoints[i]);
            // Growing the map to the new length fills each added UTF-16 unit with i. A one-unit
            // character followed by a surrogate pair gives 0, 1, 1.
            map.resize(size_t(text.length()), int32_t(i));
        }
        paragraphs.emplace_back(reinterpret_cast<const char16_t*>(text.getBuffer()),
                                size_t(text.length()));
        unitToCodePoint.push_back(std::move(map));
    }
    // The huge width keeps paragraphs from wrapping, since the reference order is for unbroken
    // lines.
    auto text = Arrange(PlainDocument(paragraphs, 20), 1e6, 1e7);

    std::vector<int32_t> paragraphStart(paragraphs.size(), 0);
    // Each paragraph takes one document position beyond its text. Sizes 3 and 5 put the following
    // paragraphs at 4 and 10.
    for (size_t p = 1; p < paragraphs.size(); ++p)
        paragraphStart[p] = paragraphStart[p - 1] + int32_t(paragraphs[p - 1].size()) + 1;
    std::map<int32_t, std::vector<int32_t>> shown;  // paragraph -> cluster starts, visual order
    for (const ArrangedLine& line : text->GetLines()) {
        const int32_t p = line.GetParagraphIndex();
        for (const auto& c : TextCharacters(line)) {
            const int32_t unit = c->documentPosition - paragraphStart[size_t(p)];
            const int32_t cp = unitToCodePoint[size_t(p)][size_t(unit)];
            auto& seq = shown[p];
            // Only neighbouring repeats collapse. A code point that reappears later stays in the
            // sequence and shows up as a mismatch.
            if (seq.empty() || seq.back() != cp)
                seq.push_back(cp);
        }
    }

    size_t right = 0;
    std::vector<std::string> wrong;
    for (size_t p = 0; p < lines.size(); ++p) {
        const BidiLine& b = lines[p];
        // A paragraph with no drawn characters gets an empty sequence here, so it is still
        // compared.
        const std::vector<int32_t>& engine = shown[int32_t(p)];
        // The reference's order mapped onto the engine's clusters: a mark joins its base's
        // cluster; characters the engine does not draw (controls, formats) drop out.
        std::vector<int32_t> clusters(engine);
        // The sorted copy serves the binary search, while engine keeps its visual order for the
        // comparison.
        std::sort(clusters.begin(), clusters.end());
        std::vector<int32_t> expected;
        for (int32_t i : b.order) {
            // Controls must go before the lookup, which would otherwise assign them to the
            // preceding cluster.
            if (u_iscntrl(b.codePoints[size_t(i)]))
                continue;
            // Finds the last cluster starting at or before i. With clusters 0, 2, 3 and i = 1, the
            // search stops at 2 and the step back gives 0. An index before the first cluster has
            // none and is dropped.
            auto at = std::upper_bound(clusters.begin(), clusters.end(), i);
            if (at == clusters.begin())
                continue;
            const int32_t cluster = *(at - 1);
            // A mark and its base in right-to-left order, 1 then 0, both map to cluster 0 and
            // count once.
            if (expected.empty() || expected.back() != cluster)
                expected.push_back(cluster);
        }
        if (expected == engine) {
            // Only the first five mismatches are kept, as hex code points for the failure message.
            ++right;
        } else if (wrong.size() < 5) {
            std::ostringstream s;
            for (UChar32 c : b.codePoints)
                s << std::hex << c << ' ';
            wrong.push_back(s.str());
        }
    }
    const double rate = double(right) / double(lines.size());
    std::cout << "bidi reference lines right: " << right << " of " << lines.size() << " ("
              << rate * 100 << " %), sampled from " << eligible << std::endl;
    // The threshold allows one wrong line in a hundred, so a sample of 2000 passes with up to 20.
    EXPECT_GE(rate, 0.99) << ::testing::PrintToString(wrong);
}

}  // namespace
}  // namespace kxtext
