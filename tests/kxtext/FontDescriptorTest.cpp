/*
 * Pins how a FontDescriptor picks its display name, counts as bold, compares, hashes and scores
 * against another. The tests build descriptors directly, through a short constructor or a long one
 * that adds local names, full name, other PostScript names and style words, and mostly walk tables
 * of cases. Equality and hash are checked together because a hashed container finds an entry only
 * when both agree.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "TextTestSupport.h"
#include "kxtext/FontDescriptor.h"
#include "kxtext/TextSettings.h"

namespace kxtext {
namespace {

using test::Utf8;

// Holds everything but the local names, instance and style constant, so a comparison between two
// results depends on these arguments alone.
FontDescriptor Full(const icu::UnicodeString& localFamily, const icu::UnicodeString& localStyle,
                    int32_t instance = 0, const icu::UnicodeString& style = u"Bold") {
    return FontDescriptor(u"Family", style, localFamily, localStyle, u"Family Bold Full",
                          u"Family-Bold", {u"Other-PS"}, 700, 5, false, instance, {u"extra"});
}

TEST(FontDescriptorTest, DisplayNameFallsBackFromLocalNamesToFullToPostScript) {
    EXPECT_EQ("Arial Regular", Utf8(RunSettings().GetFont().GetDisplayName()));
    struct Case {
        const char16_t* localFamily;
        const char16_t* localStyle;
        const char16_t* fullName;
        const char* expected;
    } cases[] = {
        {u"", u"", u"", "ArialMT"},
        {u"", u"", u"Arial Regular Full", "Arial Regular Full"},
        {u"Arial", u"", u"", "Arial"},
        {u"", u"Bold", u"", "Bold"},
        {u"  Arial", u"Bold  ", u"", "Arial Bold"},
    };
    // Family and style are set in each row, yet row one gives "ArialMT": they are no fallback. In
    // the last row the outer blanks go and one space joins the parts; a lone local style gets no
    // leading space.
    for (const auto& c : cases) {
        FontDescriptor font(u"Arial", u"Regular", c.localFamily, c.localStyle, c.fullName,
                            u"ArialMT", {}, 400, 5, false, 0, {});
        EXPECT_EQ(c.expected, Utf8(font.GetDisplayName())) << c.expected;
    }
}

TEST(FontDescriptorTest, BoldFromWeight600) {
    EXPECT_FALSE(FontDescriptor(u"A", u"B", u"C", 599, 5, false, 0).IsBold());
    EXPECT_TRUE(FontDescriptor(u"A", u"B", u"C", 600, 5, false, 0).IsBold());
}

TEST(FontDescriptorTest, EqualDescriptorsHashEqual) {
    // Descriptors that differ only in what equality ignores must land in the same hash bucket,
    // or the catalogue and the resolution cache miss fonts they hold.
    const FontDescriptor base = Full(u"Fam", u"Bd", 0);
    // Between them these vary the local names, the instance and the other PostScript names.
    const FontDescriptor variants[] = {
        Full(u"Familie", u"Fett", 0), Full(u"Fam", u"Bd", 3),
        FontDescriptor(u"Family", u"Bold", u"X", u"Y", u"Family Bold Full", u"Family-Bold", {}, 700,
                       5, false, 7, {u"extra"})};
    for (const auto& other : variants) {
        EXPECT_TRUE(base == other);
        EXPECT_EQ(base.Hash(), other.Hash());
    }
    std::unordered_set<FontDescriptor> set{base};
    EXPECT_EQ(1u, set.count(Full(u"x", u"y", 5)));
}

TEST(FontDescriptorTest, EqualityAndMatchScore) {
    const FontDescriptor a(u"Arial", u"Bold", u"Arial-Bold", 700, 5, false, 0);
    // Scores drop from 5 as properties differ. Weight alone costs one point; width, slant and
    // instance together cost three; family, style and PostScript name together cost just one. A
    // style differing only in case breaks equality but keeps the full score.
    struct Case {
        FontDescriptor other;
        bool equal;
        int32_t score;
    } cases[] = {
        {FontDescriptor(u"Arial", u"Bold", u"Arial-Bold", 700, 5, false, 0), true, 5},
        {FontDescriptor(u"Arial", u"bold", u"Arial-Bold", 700, 5, false, 0), false, 5},
        {FontDescriptor(u"Arial", u"Bold", u"Arial-Bold", 400, 5, false, 0), false, 4},
        {FontDescriptor(u"Arial", u"Bold", u"Arial-Bold", 700, 3, true, 2), false, 2},
        {FontDescriptor(u"Other", u"Italic", u"Other-It", 700, 5, false, 0), false, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, a == c.other) << Utf8(c.other.GetDisplayName());
        EXPECT_EQ(c.score, a.MatchScore(c.other)) << Utf8(c.other.GetDisplayName());
    }
    // Style words take part in equality.
    EXPECT_FALSE(Full(u"a", u"b") == FontDescriptor(u"Family", u"Bold", u"a", u"b",
                                                    u"Family Bold Full", u"Family-Bold", {}, 700, 5,
                                                    false, 0, {u"other"}));
}

}  // namespace
}  // namespace kxtext
