/*
 * Checks how a list level builds its format text and its item markers, and how a format text that
 * is read back decides between bullet and number. Each case sets up a level through chained
 * setters and compares the results as UTF-8. Item indexes count from zero and are added to the
 * start value, so start 11 with item 0 gives "11th". Reading a format text replaces the prefix,
 * suffix and bullet index when a bullet character is found; without one, the text is kept and the
 * earlier prefix stays.
 */
#include <gtest/gtest.h>

#include "TextTestSupport.h"
#include "kxtext/ListLevelFormat.h"

namespace kxtext {
namespace {

using test::Utf8;

TEST(ListLevelFormatTest, FreshLevelIsAHyphenBullet) {
    const ListLevelFormat level;
    EXPECT_TRUE(level.IsBullet());
    EXPECT_EQ(0, level.GetBulletIndex());
    EXPECT_EQ("-", Utf8(level.GetFormatText()));
    EXPECT_EQ(1, level.GetStart());
    EXPECT_EQ(2, level.GetFollowKind());
    EXPECT_EQ("-", Utf8(level.FormatMarker(0)));
}

TEST(ListLevelFormatTest, ComposeEscapesAroundThePlaceholder) {
    ListLevelFormat level;
    level.SetNumberStyle(0);
    EXPECT_EQ("{0}", Utf8(level.GetFormatText()));
    level.SetLevel(2);
    EXPECT_EQ("{2}", Utf8(level.GetFormatText()));
    level.SetLevel(0).SetPrefix(u"(").SetSuffix(u")");
    EXPECT_EQ("({0})", Utf8(level.GetFormatText()));
    EXPECT_EQ("(1)", Utf8(level.FormatMarker(0)));

    ListLevelFormat brace;
    // A literal brace is doubled so that it can't be taken for the placeholder: "{" becomes "{{"
    // in front of "{0}", and the marker turns it back into one brace.
    brace.SetNumberStyle(0).SetPrefix(u"{");
    EXPECT_EQ("{{{0}", Utf8(brace.GetFormatText()));
    EXPECT_EQ("{1", Utf8(brace.FormatMarker(0)));
}

TEST(ListLevelFormatTest, MarkersForEveryNumberStyle) {
    // Start plus item gives the number: 1 + 1233 is 1234, which style 0 groups as "1,234". Style 1
    // pads to two digits. Style 5 repeats a letter instead of counting in base 26, so 53 (two full
    // alphabets and one) is "AAA". Style 11 gives no number at all.
    struct Case {
        int32_t style;
        int32_t start;
        int32_t item;
        const char* expected;
    } cases[] = {
        {0, 1, 0, "1"},     {0, 1, 1233, "1,234"}, {1, 1, 4, "05"},    {1, 1, 9, "10"},
        {2, 11, 0, "11th"}, {2, 1, 1, "2nd"},      {2, 1, 22, "23rd"}, {3, 1, 0, "I"},
        {3, 1, 13, "XIV"},  {4, 1, 3, "iv"},       {5, 1, 26, "AA"},   {5, 1, 52, "AAA"},
        {6, 1, 1, "b"},     {7, 1, 0, "а"},        {8, 1, 1, "Б"},     {9, 1, 2, "γ"},
        {10, 1, 0, "Α"},    {11, 1, 0, ""},
    };
    for (const auto& c : cases) {
        ListLevelFormat level;
        level.SetNumberStyle(c.style).SetStart(c.start).SetPrefix(u"").SetSuffix(u".");
        const std::string expected = std::string(c.expected) + ".";
        EXPECT_EQ(expected, Utf8(level.FormatMarker(c.item)))
            << "style " << c.style << " item " << c.item;
    }
}

TEST(ListLevelFormatTest, MarkersOfBulletLevelsAndLevelsOfAList) {
    for (int32_t bullet = 0; bullet < ListLevelFormat::kBulletCount; ++bullet) {
        ListLevelFormat level;
        level.SetBullet(bullet).SetPrefix(u"[").SetSuffix(u"]");
        // Item 7 is arbitrary: a bullet marker is prefix, character and suffix, whatever the item.
        const icu::UnicodeString expected =
            icu::UnicodeString(u"[") + ListLevelFormat::BulletCharacter(bullet) + u"]";
        EXPECT_EQ(Utf8(expected), Utf8(level.FormatMarker(7))) << bullet;
    }
    ListLevelFormat beyond;
    beyond.SetBullet(14);
    EXPECT_EQ("", Utf8(beyond.FormatMarker(0)));

    // Each level of a numbered list refers to its own number; the marker uses only the item.
    for (int32_t k = 0; k < 9; ++k) {
        ListLevelFormat level;
        level.SetNumberStyle(3).SetLevel(k).SetSuffix(u")");
        EXPECT_EQ("{" + std::to_string(k) + "})", Utf8(level.GetFormatText()));
        EXPECT_EQ("III)", Utf8(level.FormatMarker(2)));
    }
}

TEST(ListLevelFormatTest, ParsingAFormatText) {
    ListLevelFormat level;
    level.SetFormatText(u"(\u2022)");
    EXPECT_TRUE(level.IsBullet());
    EXPECT_EQ(2, level.GetBulletIndex());
    EXPECT_EQ("(", Utf8(level.GetPrefix()));
    EXPECT_EQ(")", Utf8(level.GetSuffix()));

    ListLevelFormat numbered;
    numbered.SetNumberStyle(0).SetPrefix(u"p");
    numbered.SetFormatText(u"{0}.");
    EXPECT_FALSE(numbered.IsBullet());
    EXPECT_EQ("p", Utf8(numbered.GetPrefix()));
    EXPECT_EQ("{0}.", Utf8(numbered.GetFormatText()));

    // The hyphen-minus is a bullet character, and the last bullet character wins.
    numbered.SetFormatText(u"{0}-");
    EXPECT_TRUE(numbered.IsBullet());
    EXPECT_EQ(0, numbered.GetBulletIndex());
    EXPECT_EQ("{0}", Utf8(numbered.GetPrefix()));
    // The earlier bullet character falls into the prefix as ordinary text, and doubled braces
    // there are read back as single ones.
    level.SetFormatText(u"\u25CF{{x}}\u25A0!");
    EXPECT_EQ(7, level.GetBulletIndex());
    EXPECT_EQ("\u25CF{x}", Utf8(level.GetPrefix()));
    EXPECT_EQ("!", Utf8(level.GetSuffix()));
}

// A format text is a bullet exactly when the bullet pattern finds one on a single line: "."
// stops at a line end, and "$" also matches before one final line end, a CR LF pair included.
TEST(ListLevelFormatTest, FormatTextsThatMakeABullet) {
    // Two line ends in a row rule a bullet out. "\n\r" counts as two, because only the order CR LF
    // forms one pair.
    struct Case {
        const char16_t* text;
        int32_t bullet;  // -1: stays numbered
        const char* prefix;
        const char* suffix;
    } cases[] = {
        {u"\u2022", 2, "", ""},
        {u"\u2022\r\n", 2, "", ""},
        {u"\u2022\n", 2, "", ""},
        {u"\u2022\r", 2, "", ""},
        {u"\u2022\u2028", 2, "", ""},
        {u"\u2022\u0085", 2, "", ""},
        {u"(\u25E6)\r\n", 4, "(", ")"},
        {u"{{\u2713}}\f", 10, "{", "}"},
        {u"a-b\u2022c", 2, "a-b", "c"},
        {u"\u2022\n\n", -1, "", ""},
        {u"\u2022\n\r", -1, "", ""},
        {u"\u2022\r\n\r\n", -1, "", ""},
        {u"a\n\u2022", -1, "", ""},
        {u"\r\n\u2022", -1, "", ""},
        {u"\u2022\nx", -1, "", ""},
        {u"{0}.", -1, "", ""},
        {u"", -1, "", ""},
        {u"\u2023", -1, "", ""},
    };
    for (const auto& c : cases) {
        ListLevelFormat level;
        // A fresh level is already a bullet, so it must be made numbered first; otherwise the -1
        // cases could not show that the text left it alone.
        level.SetNumberStyle(3);
        level.SetFormatText(c.text);
        const std::string text = Utf8(icu::UnicodeString(c.text));
        // The format text is stored whole, final line end included, although prefix and suffix
        // leave that line end out.
        EXPECT_EQ(text, Utf8(level.GetFormatText()));
        if (c.bullet < 0) {
            EXPECT_FALSE(level.IsBullet()) << text;
            continue;
        }
        EXPECT_TRUE(level.IsBullet()) << text;
        EXPECT_EQ(c.bullet, level.GetBulletIndex()) << text;
        EXPECT_EQ(c.prefix, Utf8(level.GetPrefix())) << text;
        EXPECT_EQ(c.suffix, Utf8(level.GetSuffix())) << text;
    }
}

TEST(ListLevelFormatTest, EqualityCoversEveryField) {
    ListLevelFormat a;
    ListLevelFormat b;
    EXPECT_TRUE(a == b);
    b.SetLevel(1);
    EXPECT_FALSE(a == b);
    ListLevelFormat c;
    c.SetStart(2);
    EXPECT_FALSE(a == c);
}

}  // namespace
}  // namespace kxtext
