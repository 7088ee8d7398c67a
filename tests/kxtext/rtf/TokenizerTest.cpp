#include "RtfTestSupport.h"
#include "kxtext/rtf/Tokenizer.h"

#include <gtest/gtest.h>

namespace kxtext::rtf {
namespace {

using namespace tokens;
using testing::U;
using testing::Utf8;

// A tree as text: groups in braces, text in brackets, ";" for delimiters, other tokens as
// they write themselves with a backslash.
std::string Dump(const Group& group) {
    std::string out = "{";
    bool first = true;
    for (const auto& child : group.Children()) {
        if (!first)
            out += " ";
        first = false;
        switch (child->GetType()) {
            case TokenKind::Group:
                out += Dump(static_cast<const Group&>(*child));
                break;
            case TokenKind::PlainText:
                out += "[" + Utf8(static_cast<const PlainText&>(*child).GetText()) + "]";
                break;
            case TokenKind::GroupDelimiter:
                out += ";";
                break;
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
    {"unknown word not at group start keeps the group", "{{a\\*\\nothing b}}", "{{[a] \\* [b]}}"},
    {"backslash before CR LF is one paragraph", "{a\\\r\nb}", "{[a] \\par [b]}"},
    {"raw line breaks are not text", "{a\r\nb}", "{[a] [b]}"},
    {"raw tab and vertical tab", "{a\tb\vc}", "{[a] \\tab [b] \\\v [c]}"},
    {"semicolon in body text", "{a;b}", "{[a] ; [b]}"},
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
            EXPECT_EQ(tree, nullptr) << Dump(*tree);
        } else {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(Dump(*tree), c.tree);
        }
    }
}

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

TEST(TokenizerTest, UnclosedDeepNestingGivesNoTree) {
    std::string rtf(300000, '{');
    EXPECT_EQ(Tokenize(U(rtf)), nullptr);
}

TEST(TokenizerTest, EscapedBracesDoNotCountWhileSkippingTooDeepGroups) {
    std::string rtf = "{a";
    for (int i = 0; i < kMaxGroupDepth + 5; ++i)
        rtf += "{";
    rtf += "\\}\\{\\\\";
    for (int i = 0; i < kMaxGroupDepth + 5; ++i)
        rtf += "}";
    rtf += "b}";
    auto tree = Tokenize(U(rtf));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Utf8(static_cast<const PlainText&>(*tree->Children().back()).GetText()), "b");
}

}  // namespace
}  // namespace kxtext::rtf
