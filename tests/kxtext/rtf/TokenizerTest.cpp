/*
 * Checks the path from RTF text to a token tree and back. Tokenize builds the tree and Dump turns
 * it into a compact string, so an expected tree fits on one line of a table. Other tests feed
 * nesting far beyond the depth limit and input that is never closed. Random trees are then written
 * by SerializeGroup and read again, with Dump comparing both trees, and a last table fixes the
 * exact text the writer produces.
 */
#include "RtfTestSupport.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/rtf/Tokenizer.h"

#include <gtest/gtest.h>

#include <random>

namespace kxtext::rtf {
namespace {

using namespace tokens;
using testing::U;
using testing::Utf8;

// A tree as text: groups in braces, text in brackets, ";" for delimiters, other tokens as
// they write themselves with a backslash. With `mergeText`, neighbouring text runs show as one
// (the tokeniser splits a run at every escaped character).
std::string Dump(const Group& group, bool mergeText = false) {
    std::string out = "{";
    bool first = true;
    // Kept per group and cleared by a child that is not text, so runs on either side of a token or
    // nested group stay apart.
    bool lastWasText = false;
    for (const auto& child : group.Children()) {
        const bool isText = child->GetType() == TokenKind::PlainText;
        // The previous run ends in "]", which is removed and put back after the added text, so the
        // runs a, { and b show as [a{b]. lastWasText stays true through the continue, which lets a
        // third run join too.
        if (mergeText && isText && lastWasText) {
            out.pop_back();  // reopen the previous run
            out += Utf8(static_cast<const PlainText&>(*child).GetText()) + "]";
            continue;
        }
        lastWasText = isText;
        if (!first)
            out += " ";
        first = false;
        switch (child->GetType()) {
            case TokenKind::Group:
                out += Dump(static_cast<const Group&>(*child), mergeText);
                break;
            case TokenKind::PlainText:
                out += "[" + Utf8(static_cast<const PlainText&>(*child).GetText()) + "]";
                break;
            case TokenKind::GroupDelimiter:
                out += ";";
                break;
            // This token writes itself as an empty string, so the default branch would leave a
            // bare backslash.
            case TokenKind::NonBreakingSpace:
                out += "\\~";
                break;
            default:
                out += "\\" + Utf8(child->Write());
        }
    }
    return out + "}";
}

struct TreeCase {
    const char* name;
    const char* rtf;
    // "{}" is an empty tree and differs from null: the input was well formed but held nothing that
    // is kept.
    const char* tree;  // null: no tree
};

const TreeCase kTreeCases[] = {
    {"header and body",
     "{\\rtf1\\ansi\\ansicpg1252 {\\fonttbl\\f0\\fswiss Arial;}\\f0\\fs24 Hello\\par}",
     "{\\rtf1 \\ansi \\ansicpg1252 {\\fonttbl \\f0 \\fswiss [Arial] ;} \\f0 \\fs24 [Hello] \\par}"},
    {"leading white space", " \t\r\n{a}", "{[a]}"},
    {"leading text", "x{a}", nullptr},
    {"closing brace first", "}{a}", nullptr},
    {"semicolon first", ";{a}", nullptr},
    {"backslash first", "\\{a}", nullptr},
    {"missing final brace", "{a", nullptr},
    {"missing nested brace", "{a{b}", nullptr},
    {"text after the root is never read", "{a}}}garbage{", "{[a]}"},
    {"hex escapes with text between", "{\\'e9t\\'e9 }", "{\\'e9 [t] \\'e9 [ ]}"},
    {"space after a text token is text", "{\\'41 x}", "{\\'41 [ x]}"},
    {"space after a control word is its delimiter", "{\\b bold}", "{\\b [bold]}"},
    {"word running into text is one unknown word", "{\\b0abc }", "{}"},
    {"escaped brace keeps the text after it", "{a\\{b}", "{[a] [{] [b]}"},
    {"escaped backslash", "{a\\\\b}", "{[a] [\\] [b]}"},
    {"unicode with fallback in the same word", "{\\u8226?x}", "{\\u8226 [?x]}"},
    {"unicode then spaced fallback", "{\\u233 ?}", "{\\u233 [?]}"},
    {"non-breaking space keeps its remainder", "{\\~ab}", "{\\~ [ab]}"},
    {"unknown destination is dropped", "{a{\\*\\unknownword x{y}}b}", "{[a] [b]}"},
    {"known destination survives", "{{\\*\\expandedcolortbl;}}", "{{\\* \\expandedcolortbl ;}}"},
    {"unknown destination at the root", "{\\*\\nothing a}", nullptr},
    {"picture group is dropped with its data", "{a{\\pict\\pngblip\\picw2 89504e47}b}", "{[a] [b]}"},
    {"picture word later in a group keeps the group", "{{x\\pict 00}}", "{{[x] [00]}}"},
    {"unknown word not at group start keeps the group", "{{a\\*\\nothing b}}", "{{[a] \\* [b]}}"},
    {"backslash before CR LF is one paragraph", "{a\\\r\nb}", "{[a] \\par [b]}"},
    {"raw line breaks are not text", "{a\r\nb}", "{[a] [b]}"},
    {"raw tab and vertical tab", "{a\tb\vc}", "{[a] \\tab [b] \\\v [c]}"},
    {"semicolon in body text", "{a;b}", "{[a] ; [b]}"},
    // A backslash before a character that is neither a letter nor one of the escapes is a
    // one-character control symbol: known ones become their token, the rest are dropped, and
    // what follows is read as usual.
    {"escaped semicolon does not swallow the closing brace", "{{\\fonttbl\\f0 A;}{\\b a\\;}tail}",
     "{{\\fonttbl \\f0 [A] ;} {\\b [a]} [tail]}"},
    {"escaped tab keeps the next word", "{Hello\\\tWorld and more}", "{[Hello] [World and more]}"},
    {"escaped vertical tab", "{a\\\vb}", "{[a] \\\v [b]}"},
    {"unknown control symbols", "{a\\-b\\_c\\|d\\:e\\1f}", "{[a] [b] [c] [d] [e] [f]}"},
    {"extended marker then text", "{{a\\*b}}", "{{[a] \\* [b]}}"},
    {"nested groups", "{a{b{c}}d}", "{[a] {[b] {[c]}} [d]}"},
    {"supplementary character", "{\xF0\x9F\x98\x80}", "{[\xF0\x9F\x98\x80]}"},
    {"number beyond 32 bits drops the word", "{\\fs99999999999 a}", "{[a]}"},
    {"number beyond 32 bits after \\* drops the group", "{x{\\*\\f4294967296 y}}", "{[x]}"},
};

TEST(TokenizerTest, BuildsTheExpectedTree) {
    for (const auto& c : kTreeCases) {
        SCOPED_TRACE(c.name);
        auto tree = Tokenize(U(c.rtf));
        if (!c.tree) {
            // The streamed message is evaluated only when the check fails, so a null tree is not
            // dereferenced here.
            EXPECT_EQ(tree, nullptr) << Dump(*tree);
        } else {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(Dump(*tree), c.tree);
        }
    }
}

// The root is level 1, and each deeper group holds one x and at most one further group. Groups
// past the limit are dropped, but their closing braces must still be paired, or "tail" would not
// end up as the last child of the root.
TEST(TokenizerTest, DeepNestingIsCutAtTheLimitWithoutLosingTheOuterText) {
    std::string rtf = "{outer";
    const int depth = 100000;
    for (int i = 0; i < depth; ++i)
        rtf += "{x";
    for (int i = 0; i < depth; ++i)
        rtf += "}";
    rtf += "tail}";
    auto tree = Tokenize(U(rtf));
    ASSERT_NE(tree, nullptr);
    // Walk down: exactly kMaxGroupDepth levels are kept.
    int levels = 1;
    const Group* group = tree.get();
    while (true) {
        const Group* next = nullptr;
        for (const auto& child : group->Children()) {
            if (child->GetType() == TokenKind::Group)
                next = static_cast<const Group*>(child.get());
        }
        if (!next)
            break;
        group = next;
        ++levels;
    }
    EXPECT_EQ(levels, kMaxGroupDepth);
    const auto& last = tree->Children().back();
    ASSERT_EQ(last->GetType(), TokenKind::PlainText);
    EXPECT_EQ(Utf8(static_cast<const PlainText&>(*last).GetText()), "tail");
}

// Groups past the limit are not stored, yet the reader must still notice that the input ends
// before they are closed.
TEST(TokenizerTest, UnclosedDeepNestingGivesNoTree) {
    std::string rtf(300000, '{');
    EXPECT_EQ(Tokenize(U(rtf)), nullptr);
}

TEST(TokenizerTest, EscapedBracesDoNotCountWhileSkippingTooDeepGroups) {
    std::string rtf = "{a";
    for (int i = 0; i < kMaxGroupDepth + 5; ++i)
        rtf += "{";
    // Sits six levels past the limit, as the root is level 1 and kMaxGroupDepth + 5 groups follow.
    // The double backslash stands right before a real closing brace and has to be taken as a pair,
    // or its second half would seem to escape that brace.
    rtf += "\\}\\{\\\\";
    for (int i = 0; i < kMaxGroupDepth + 5; ++i)
        rtf += "}";
    rtf += "b}";
    auto tree = Tokenize(U(rtf));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Utf8(static_cast<const PlainText&>(*tree->Children().back()).GetText()), "b");
}

// Random trees of the tokens the tokeniser makes, in the shapes it makes them: no two text
// runs side by side (it would have read them as one) and no run holding a character that
// structures RTF (semicolon, tab, vertical tab, line break).
class RandomTree {
public:
    explicit RandomTree(unsigned seed) : random_(seed) {}

    std::unique_ptr<Group> Make(int depth) {
        auto group = std::make_unique<Group>();
        const int count = Pick(0, 8);
        bool lastWasText = false;
        for (int i = 0; i < count; ++i) {
            // 12 is the choice for text. After a run the range stops at 11, which keeps two runs
            // from standing side by side; the flag is then cleared, and only the text branch sets
            // it again.
            int choice = Pick(0, lastWasText ? 11 : 12);
            lastWasText = false;
            switch (choice) {
                case 0:
                    group->Append(
                        std::make_unique<HexCharacter>(static_cast<uint8_t>(Pick(0, 255))));
                    break;
                case 1:
                    group->Append(std::make_unique<NonBreakingSpace>());
                    break;
                case 2:
                    group->Append(std::make_unique<UnicodeCharacter>(Pick(-32768, 32767)));
                    break;
                case 3:
                    group->Append(std::make_unique<Bold>(Pick(0, 1) == 1));
                    break;
                case 4:
                    // Halves from -20 to 100 points: fs counts half points, so no value is
                    // truncated on writing.
                    group->Append(std::make_unique<FontSize>(Pick(-40, 200) / 2.0));
                    break;
                case 5:
                    group->Append(std::make_unique<ParagraphBreak>());
                    break;
                case 6:
                    group->Append(std::make_unique<TabCharacter>());
                    break;
                case 7:
                    group->Append(std::make_unique<VerticalTab>());
                    break;
                case 8:
                    group->Append(std::make_unique<GroupDelimiter>());
                    break;
                case 9:
                    group->Append(std::make_unique<ExtendedMarker>());
                    break;
                case 10:
                case 11:
                    // Depth falls by one per level, and at 0 an em dash takes the place of the
                    // group, which ends the recursion.
                    if (depth > 0) {
                        group->Append(Make(depth - 1));
                    } else {
                        group->Append(std::make_unique<EmDash>());
                    }
                    break;
                default:
                    group->Append(std::make_unique<PlainText>(Text()));
                    lastWasText = true;
                    break;
            }
        }
        return group;
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    icu::UnicodeString Text() {
        // Pieces that RTF can misread: braces and the backslash need escaping, a leading space can
        // be taken as the end of a word, a digit can extend a number, and ' ~ * mean something
        // after a backslash. The non-ASCII pieces are complete UTF-8 sequences, so joining them
        // stays valid.
        static const char* const kPieces[] = {
            "a", "Z", " ", "7", "-", "'", "~", "*", "\\", "{", "}", "\xC3\xA9", "\xF0\x9F\x98\x80",
            "?"};
        std::string text;
        // At least one piece, since an empty run would write nothing that could be read back.
        const int length = Pick(1, 6);
        for (int i = 0; i < length; ++i)
            text += kPieces[Pick(0, static_cast<int>(std::size(kPieces)) - 1)];
        return U(text);
    }

    std::mt19937 random_;
};

TEST(SerializeTest, EveryTokenTreeReadsBackTheSame) {
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        std::unique_ptr<Group> tree = RandomTree(seed).Make(3);
        if (tree->Children().empty())
            continue;  // an empty root writes as nothing
        icu::UnicodeString rtf = SerializeGroup(tree.get());
        auto back = Tokenize(rtf);
        ASSERT_NE(back, nullptr) << "seed " << seed << ": " << Utf8(rtf);
        // Text is merged on both sides: a run such as a{b is one token in the random tree but
        // comes back as three, split at the escaped brace.
        ASSERT_EQ(Dump(*back, true), Dump(*tree, true)) << "seed " << seed << ": " << Utf8(rtf);
    }
}

// Fixes the exact output, because the round trip above would also accept a needless space that the
// reader uses up. A space follows \b since the x would otherwise join the word; none follows \'41,
// where it would be read as text.
TEST(SerializeTest, WritesTheFormsThatReadBack) {
    struct Case {
        const char* name;
        const char* rtf;
        const char* written;
    };
    const Case cases[] = {
        {"non-breaking space alone", "{\\~}", "{\\~}"},
        {"non-breaking space between text", "{x\\~y}", "{x\\~y}"},
        {"vertical tab", "{a\vb}", "{a\vb}"},
        {"no space after a nested group", "{{\\b bold}text}", "{{\\b bold}text}"},
        {"space only after a word of letters", "{\\b x\\*y\\'41z}", "{\\b x\\*y\\'41z}"},
        {"empty nested group", "{\\b{}x}", "{\\b{}x}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = Tokenize(U(c.rtf));
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(Utf8(SerializeGroup(tree.get())), c.written);
    }
}

}  // namespace
}  // namespace kxtext::rtf
