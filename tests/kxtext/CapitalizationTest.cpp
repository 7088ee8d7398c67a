/*
 * Runs tables of text through ApplyCapitalization and compares the result with the expected text.
 * The cases cover the simple styles, the title style with its minor words and its exemptions for
 * addresses, paths and mixed-case words, and the start style that capitalises after white space.
 * Case mapping depends on ICU's default locale, which is shared by the whole process, so the
 * locale tests change it through a guard that puts it back. The last test feeds very long words to
 * show that the work does not grow out of hand.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "TextTestSupport.h"
#include "kxtext/Capitalization.h"

namespace kxtext {
namespace {

using test::Utf8;

// The style arrives as a plain number, so values outside this list can reach the function; the
// table below uses 9 and -1, and both leave the text as it is.
constexpr int32_t kNone = 0, kAllCaps = 1, kLower = 2, kSmallCaps = 3, kTitle = 4, kStart = 5;

struct Case {
    int32_t capitalization;
    const char16_t* text;
    const char16_t* expected;
};

// Both sides are turned into UTF-8 so that a failure prints readable text, and the style and input
// are added because the table loop gives no other clue to the failing case.
void Check(const Case& c) {
    EXPECT_EQ(Utf8(c.expected), Utf8(ApplyCapitalization(c.capitalization, c.text)))
        << c.capitalization << " " << Utf8(c.text);
}

TEST(CapitalizationTest, Table) {
    // Title style keeps minor words small unless they come first or follow a colon: "summary: the
    // end" gives "Summary: The End". Dash parts are judged one by one, so "in-depth" becomes
    // "in-Depth" even at the start. White space is kept exactly. Start style capitalises minor
    // words too, but only at a word's start: "e-mail" gives "E-mail". Upper-casing can lengthen
    // the text, as "straße" to "STRASSE" does.
    const Case cases[] = {
        {kNone, u"MiXed", u"MiXed"},
        {kSmallCaps, u"MiXed", u"MiXed"},
        {9, u"MiXed", u"MiXed"},
        {-1, u"MiXed", u"MiXed"},
        {kAllCaps, u"straße", u"STRASSE"},
        {kLower, u"ÀB C", u"àb c"},
        {kTitle, u"", u""},
        {kTitle, u"   ", u"   "},
        {kTitle, u"the lord of the rings", u"The Lord of the Rings"},
        {kTitle, u"war and peace", u"War and Peace"},
        {kTitle, u"a tale of two cities", u"A Tale of Two Cities"},
        {kTitle, u"THE END", u"The End"},
        {kTitle, u"go to the store", u"Go to the Store"},
        {kTitle, u"go  to\tthe store  ", u"Go  to\tthe Store  "},
        {kTitle, u"summary: the end", u"Summary: The End"},
        {kTitle, u"the q & a panel", u"The Q & A Panel"},
        {kTitle, u"CEO's plan", u"CEO's Plan"},
        {kTitle, u"Q&A and m&a", u"Q&A and m&a"},
        {kTitle, u"(the) end", u"(The) End"},
        {kTitle, u"( end", u"( End"},
        {kTitle, u"state-of-the-art design", u"State-of-the-Art Design"},
        {kTitle, u"in-depth look", u"in-Depth Look"},
        {kTitle, u"and/or", u"And/Or"},
        {kTitle, u"mail ME@example.com now", u"Mail ME@example.com Now"},
        {kTitle, u"see https://Example.org/A?b#c here", u"See https://Example.org/A?b#c Here"},
        {kTitle, u"open /usr/Local now", u"Open /usr/Local Now"},
        {kTitle, u"read README.txt first", u"Read README.txt First"},
        {kTitle, u"my iPhone case", u"My iPhone Case"},
        {kTitle, u"v. vs the wall", u"V. vs the Wall"},
        {kTitle, u"what? yes.", u"What? Yes."},
        {kStart, u"the lord of the rings", u"The Lord Of The Rings"},
        {kStart, u"e-mail", u"E-mail"},
        {kStart, u"\u201Cquoted\u201D word", u"\u201CQuoted\u201D Word"},
        {kStart, u"\U0001D4B6bc x", u"\U0001D4B6bc X"},
    };
    for (const auto& c : cases)
        Check(c);
}

// Words that only look like the exemptions must still be capitalised, and the other way round.
TEST(CapitalizationTest, NearMisses) {
    // The leading "x" takes the first-word place, so the result for the word after it cannot come
    // from the rule for first words.
    const Case cases[] = {
        {kTitle, u"x a@b.c", u"X A@b.c"},              // one character after the dot
        {kTitle, u"x a@b.cd", u"X a@b.cd"},            // two: an address
        {kTitle, u"x @b.cd", u"X @b.cd"},              // nothing before the at sign
        {kTitle, u"x ab://", u"X ab://"},              // a scheme and "://" make a URL
        {kTitle, u"x ab:/c", u"X Ab:/C"},              // slash parts each capitalised
        {kTitle, u"x readme.text", u"X Readme.text"},  // four-letter extension
        {kTitle, u"x /", u"X /"},
        {kTitle, u"x it's", u"X It's"},
        {kTitle, u"x NASA's", u"X NASA's"},
        {kTitle, u"x -a", u"X -a"},  // dash parts that are minor stay
    };
    for (const auto& c : cases)
        Check(c);
}

// Switches ICU's default locale for the length of a scope. Without the restore, tests that run
// later in the same process would map case by the wrong language.
class LocaleScope {
public:
    // The old locale is saved in the initialiser list, before the body replaces it. ICU calls do
    // nothing when the status passed in already holds an error, so it has to start at
    // U_ZERO_ERROR.
    explicit LocaleScope(const char* name) : saved_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~LocaleScope() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

TEST(CapitalizationTest, CaseMapsFollowTheDefaultLocale) {
    {
        // Turkish pairs dotted "i" with "İ" and dotless "ı" with "I", in both directions. The
        // braces end this scope, and so restore the locale, before the next one is set.
        LocaleScope turkish("tr_TR");
        const Case cases[] = {
            {kAllCaps, u"istanbul", u"İSTANBUL"},
            {kLower, u"ISPARTA", u"ısparta"},
            {kTitle, u"ilk ve son", u"İlk Ve Son"},
            {kStart, u"irmak", u"İrmak"},
        };
        for (const auto& c : cases)
            Check(c);
    }
    {
        LocaleScope german("de_DE");
        const Case cases[] = {
            {kAllCaps, u"straße", u"STRASSE"},
            {kTitle, u"ßtraße und weg", u"SStraße Und Weg"},
        };
        for (const auto& c : cases)
            Check(c);
    }
    LocaleScope english("en_US");
    Check({kAllCaps, u"istanbul", u"ISTANBUL"});
}

TEST(CapitalizationTest, LongFeedWordsStayLinear) {
    // A 100 kB word of the shapes that make backtracking patterns slow: it must come back
    // capitalised (and this test must finish promptly under the sanitizers).
    icu::UnicodeString word;
    // An at sign at every index with remainder 3 gives "aaa@aaaaaa@...", full of places where an
    // address might begin, yet without the dot an address needs. The word therefore counts as
    // ordinary and its first letter is raised.
    for (int i = 0; i < 100000; ++i)
        word.append(i % 7 == 3 ? u'@' : u'a');
    const icu::UnicodeString result = ApplyCapitalization(kTitle, word);
    ASSERT_EQ(word.length(), result.length());
    EXPECT_EQ(u'A', result.charAt(0));

    icu::UnicodeString lowerRun;
    for (int i = 0; i < 100000; ++i)
        lowerRun.append(u'z');
    lowerRun.append(u"Q");
    // A lower-case letter right before an upper-case one marks a mixed-case word: left alone.
    EXPECT_TRUE(ApplyCapitalization(kTitle, lowerRun) == lowerRun);
}

}  // namespace
}  // namespace kxtext
