// Selector parsing, matching with specificity, the cascade, and the SVG style folding.

#include <gtest/gtest.h>

#include "Kx2dTestUtil.h"
#include "kx2d/Css.h"
#include "kx2d/SvgStyles.h"
#include "kxgfx/svg/ResourceProvider.h"
#include "kxgfx/xml/XmlDom.h"

namespace kx2d {
namespace {

using kxgfx::XmlDom;
using kxgfx::XmlNode;

// Parses one selector from the start of the text. ParseSelector moves the cursor through a
// reference, so a result does not mean that everything was read; rest receives what was left over.
std::optional<CssSelector> Parse(const std::string& text, std::string* rest = nullptr) {
    CssCursor cursor = text.data();
    auto result = ParseSelector(cursor, text.data() + text.size());
    if (rest != nullptr) {
        *rest = std::string(cursor, text.data() + text.size());
    }
    return result;
}

TEST(CssParseTest, CompoundsAndCombinators) {
    auto s = Parse("g > rect.a#b[fill]:first-child");
    ASSERT_TRUE(s);
    // Two compounds have one combinator between them: combinators[i] joins compounds[i] to
    // compounds[i + 1], in reading order.
    ASSERT_EQ(s->compounds.size(), 2u);
    EXPECT_EQ(s->combinators, std::vector<CssCombinator>{CssCombinator::Child});
    const CssCompoundSelector& rect = s->compounds[1];
    EXPECT_EQ(s->compounds[0].type, "g");
    EXPECT_EQ(rect.type, "rect");
    EXPECT_EQ(rect.classes, std::vector<std::string>{"a"});
    EXPECT_EQ(rect.id, "b");
    ASSERT_EQ(rect.attributes.size(), 1u);
    EXPECT_EQ(rect.attributes[0].op, CssAttributeOperator::Exists);
    ASSERT_EQ(rect.pseudo_classes.size(), 1u);
    EXPECT_EQ(rect.pseudo_classes[0].kind, CssPseudoKind::First);

    struct Case {
        const char* text;
        bool ok;
        std::vector<CssCombinator> combinators;
    };
    // A run of spaces counts as one descendant combinator, and spaces around > + ~ add none. The
    // rejected rows mark the limits of the grammar: a second id, a combinator with nothing after
    // it, comments, namespaces, and in nth-child anything but a plain number from 1 up.
    const Case cases[] = {
        {"a b", true, {CssCombinator::Descendant}},
        {"a  b", true, {CssCombinator::Descendant}},
        {"a>b", true, {CssCombinator::Child}},
        {"a > b", true, {CssCombinator::Child}},
        {"a + b ~ c", true, {CssCombinator::NextSibling, CssCombinator::SubsequentSibling}},
        {"a >", false, {}},
        {"#a#b", false, {}},
        {":nth-child(0)", false, {}},
        {":nth-child(2n+1)", false, {}},
        {":nth-child(odd)", false, {}},
        {"a /* note */", false, {}},
        {"a|b", false, {}},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (parsed && c.ok) {
            EXPECT_EQ(parsed->combinators, c.combinators) << c.text;
        }
    }
    // A star directly after a type name is not an error; it replaces the type, so this selector
    // matches any element.
    auto star = Parse("rect*");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->compounds[0].type, "*");
}

TEST(CssParseTest, SelectorLists) {
    const std::string text = "a, b {";
    CssCursor cursor = text.data();
    auto list = ParseSelectorList(cursor, text.data() + text.size());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    // The cursor stops on the brace without consuming it, which leaves the start of the
    // declaration block to the caller.
    EXPECT_EQ(*cursor, '{');
    const std::string bad = "a, {";
    cursor = bad.data();
    // A comma with no selector after it rejects the whole list, including the part that was valid.
    EXPECT_FALSE(ParseSelectorList(cursor, bad.data() + bad.size()));
}

TEST(CssParseTest, AttributeSelectors) {
    struct Case {
        const char* text;
        bool ok;
        CssAttributeOperator op;
        const char* name;
        const char* value;
    };
    using Op = CssAttributeOperator;
    // The input is the text between the brackets. Quotes remain part of the value, so fill="red"
    // looks for a value that itself contains quotes. Spaces around the operator, a colon in the
    // name and a line break in the value are refused, while an empty value is accepted.
    const Case cases[] = {
        {"fill", true, Op::Exists, "fill", ""},
        {"fill=red", true, Op::Equals, "fill", "red"},
        {"fill=\"red\"", true, Op::Equals, "fill", "\"red\""},
        {"fill = red", false, Op::Exists, "", ""},
        {"x*=", true, Op::Contains, "x", ""},
        {"class~=big", true, Op::Word, "class", "big"},
        {"lang|=en", true, Op::DashMatch, "lang", "en"},
        {"x^=a", true, Op::Prefix, "x", "a"},
        {"x$=z", true, Op::Suffix, "x", "z"},
        {"xlink:href", false, Op::Exists, "", ""},
        {"a=b\nc", false, Op::Exists, "", ""},
    };
    for (const Case& c : cases) {
        auto parsed = ParseAttributeSelector(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        // Rows that must fail carry filler in the op, name and value columns, which is never
        // compared.
        if (parsed) {
            EXPECT_EQ(parsed->op, c.op) << c.text;
            EXPECT_EQ(parsed->name, c.name) << c.text;
            EXPECT_EQ(parsed->value, c.value) << c.text;
        }
    }
}

TEST(CssParseTest, PseudoClassesAndTrimming) {
    EXPECT_EQ(ParsePseudoClass("nth-child", "2")->n, 2);
    EXPECT_TRUE(ParsePseudoClass("nth-last-of-type", "3")->of_type);
    // The nth forms require an argument and first-child refuses one; both mistakes give no result,
    // just like an unknown name.
    EXPECT_FALSE(ParsePseudoClass("nth-child", std::nullopt));
    EXPECT_FALSE(ParsePseudoClass("first-child", "1"));
    EXPECT_FALSE(ParsePseudoClass("hover", std::nullopt));
    // A number too large for 32 bits is held at INT32_MAX and does not wrap round to a position
    // that could match.
    EXPECT_EQ(ParsePseudoClass("nth-child", "99999999999")->n, INT32_MAX);
    // Dropped pseudo-classes keep the rest of the compound.
    auto hover = Parse("rect:hover");
    ASSERT_TRUE(hover);
    EXPECT_EQ(hover->compounds[0].type, "rect");
    EXPECT_TRUE(hover->compounds[0].pseudo_classes.empty());

    EXPECT_EQ(TrimCss(" \t\r\nfill:red \n"), "fill:red");
    // Only space, tab, carriage return and line feed are trimmed. The vertical tab and form feed
    // stay, and so do the spaces they enclose.
    EXPECT_EQ(TrimCss("\v x \f"), "\v x \f");
    EXPECT_EQ(TrimCss("  "), "");
}

TEST(CssParseTest, LongTokensFromFilesAreHandled) {
    // A long token must neither overflow the stack nor take quadratic time.
    const std::string longName(1 << 20, 'a');
    auto s = Parse(longName + " ." + longName);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->compounds[1].classes[0].size(), longName.size());
    EXPECT_TRUE(ContainsWord("x " + longName, longName));
    EXPECT_TRUE(ParseAttributeSelector("a~=" + std::string(1 << 16, '(')));
}

// ---- matching ----

class CssMatchTest : public ::testing::Test {
protected:
    // The document has to be loaded before PathTo or Spec is called, and loading another one
    // destroys the nodes that earlier paths point to.
    void Load(const std::string& xml) {
        dom_ = XmlDom::Build(xml.data(), xml.size());
        ASSERT_NE(dom_, nullptr);
    }
    // Path to the first element with that id, depth first.
    NodePath PathTo(const std::string& id) {
        // The path runs from the root down to the element and includes both; it stays empty when
        // no element has the id.
        NodePath path;
        Find(dom_->root(), id, path);
        return path;
    }
    CssSpecificity Spec(const std::string& selector, const std::string& id) {
        auto s = Parse(selector);
        // EXPECT and not ASSERT, because GoogleTest allows fatal assertions only in functions
        // returning void. A selector that does not parse is reported and then gives the same empty
        // value as one that does not match.
        EXPECT_TRUE(s) << selector;
        return s ? MatchSelector(*s, PathTo(id)) : CssSpecificity{};
    }

private:
    // Each node is pushed on entry and popped only when its subtree has no match. On success the
    // calls return without popping, so the path is left holding exactly the ancestors and the
    // element.
    static bool Find(const XmlNode* node, const std::string& id, NodePath& path) {
        path.push_back(node);
        // Text nodes are walked as well, but attributes are asked for only on elements.
        const std::string* value =
            node->kind() == XmlNode::Kind::Element ? node->attribute("id") : nullptr;
        if (value != nullptr && *value == id) {
            return true;
        }
        for (const XmlNode* c = node->firstChild(); c != nullptr; c = c->nextSibling()) {
            if (Find(c, id, path)) {
                return true;
            }
        }
        path.pop_back();
        return false;
    }
    // Owns the nodes that the paths refer to by plain pointer.
    std::unique_ptr<XmlDom> dom_;
};

TEST_F(CssMatchTest, SelectorsWithSpecificity) {
    Load("<svg id='root'><g id='g'><rect id='b' class='a x' fill='red'/>"
         "<a id='link'><b id='deep'/></a></g>"
         "<c id='c1' class='a-b' lang='en-GB' x='abc'/>text<c id='c2' class='A'/>"
         "<c id='c3' class='ab' lang='english'/><d id='d1'/></svg>");
    struct Case {
        const char* selector;
        const char* id;
        CssSpecificity expect;
    };
    // The four numbers count ids; classes, attributes and pseudo-classes; type names; and stars.
    // For g > rect.a#b[fill]:first-child that is one id, three from .a, [fill] and :first-child,
    // and two types, so {1, 3, 2, 0}. An empty value means no match. Classes ignore case and .a
    // also matches a-b, but not ab; type names respect case. The text before c2 stops c + c but
    // satisfies the star in * + c.
    const Case cases[] = {
        {"rect", "b", {0, 0, 1, 0}},
        {"*", "b", {0, 0, 0, 1}},
        {"g > rect.a#b[fill]:first-child", "b", {1, 3, 2, 0}},
        {".a", "c1", {0, 1, 0, 0}},
        {".a", "c2", {0, 1, 0, 0}},
        {".a", "c3", {}},
        {"[fill=red]", "b", {0, 1, 0, 0}},
        {"[fill=\"red\"]", "b", {}},
        {"rect[fill = red]", "b", {0, 0, 1, 0}},
        {"[x*=]", "c1", {0, 1, 0, 0}},
        {"[x^=a]", "c1", {0, 1, 0, 0}},
        {"[lang|=en]", "c1", {0, 1, 0, 0}},
        {"[lang|=en]", "c3", {}},
        {"svg b", "deep", {0, 0, 2, 0}},
        {"g > b", "deep", {}},
        {"a > b", "deep", {0, 0, 2, 0}},
        {"c + c", "c2", {}},  // a text node stands between them
        {"c ~ c", "c2", {0, 0, 2, 0}},
        {"* + c", "c2", {0, 0, 1, 1}},
        {"c + d", "d1", {0, 0, 2, 0}},
        {":first-child", "root", {}},
        {":empty", "b", {0, 1, 0, 0}},
        {"rect:hover", "b", {0, 0, 1, 0}},
        {":hover", "b", {}},
        {"c:nth-of-type(2)", "c2", {0, 1, 1, 0}},
        {":nth-child(2)", "link", {0, 1, 0, 0}},
        {":nth-last-child(1)", "d1", {0, 1, 0, 0}},
        {"RECT", "b", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Spec(c.selector, c.id), c.expect) << c.selector << " on " << c.id;
    }
}

TEST_F(CssMatchTest, CascadeOrder) {
    Load("<svg><rect id='r' class='big' style='fill:blue'/></svg>");
    // Builds a rule as a style sheet would give it; the added brace is the terminator on which
    // ParseSelectorList stops.
    auto rule = [](const std::string& selectors, const std::string& declarations) {
        const std::string text = selectors + "{";
        CssCursor cursor = text.data();
        auto list = ParseSelectorList(cursor, text.data() + text.size());
        EXPECT_TRUE(list) << selectors;
        return CssRule{list.value_or(std::vector<CssSelector>{}), declarations};
    };
    const std::vector<CssRule> rules = {
        rule(".big", " stroke:red "),
        rule("rect", "fill:green;\nopacity:1"),
        rule("rect, .big", "a:1"),  // matches by two selectors: counted once, as .big
        rule("rect", "b:2;"),
    };
    // Weaker rules come first, so that later declarations override them. The plain rect rules go
    // in sheet order, giving fill:green, opacity:1 and b:2. The two that match through .big follow
    // with stroke:red and a:1, although a:1 stands before b:2 in the sheet. The element's own
    // style ends the list, so blue beats green.
    EXPECT_EQ(ComputeElementStyle(PathTo("r"), rules),
              "fill:green;opacity:1;b:2;stroke:red;a:1;fill:blue;");
}

TEST_F(CssMatchTest, DeepDocumentsAndLongSelectorsStayFast) {
    std::string xml;
    for (int i = 0; i < 100; ++i) {
        xml += "<a>";
    }
    xml += "<b id='leaf'/>";
    for (int i = 0; i < 100; ++i) {
        xml += "</a>";
    }
    Load(xml);
    std::string selector;
    for (int i = 0; i < 30; ++i) {
        selector += "a ";
    }
    // Every way of choosing 30 of 100 ancestors is a candidate: the matcher must not try them
    // one by one.
    EXPECT_EQ(Spec("x " + selector + "b", "leaf"), CssSpecificity{});
    // Thirty a parts and the final b add up to 31 type names.
    EXPECT_EQ(Spec(selector + "b", "leaf").types, 31);
}

// ---- SVG style folding ----

class MapProvider final : public kxgfx::ResourceProvider {
public:
    std::map<std::string, std::string> files;
    mutable std::vector<std::string> loads;
    // Looks the name up exactly, case included, and ignores the folder argument. An unknown name
    // gives null, which stands for a file that cannot be loaded.
    kxgfx::ResourceBytes load(const std::string&, const std::string& name) const override {
        loads.push_back(name);
        const auto it = files.find(name);
        if (it == files.end()) {
            return nullptr;
        }
        return std::make_shared<std::vector<uint8_t>>(it->second.begin(), it->second.end());
    }
};

// Without a provider, only style elements and style attributes can contribute. The tests below
// expect an empty string wherever the preprocessor gives up on a document.
std::string Fold(const std::string& svg, const kxgfx::ResourceProvider* provider = nullptr) {
    return PreprocessSvgStyles(svg.data(), svg.size(), provider);
}

TEST(SvgStylesTest, RulesFoldIntoStyleAttributes) {
    // The document is written out afresh: the declaration and comments disappear, empty elements
    // get a closing tag and attributes get double quotes.
    EXPECT_EQ(Fold("<?xml version='1.0'?><!-- c --><svg a='1'><g/>t</svg>"),
              "<svg a=\"1\"><g></g>t</svg>");
    // A sheet affects only elements that come after it, so the first rect stays bare. The style
    // element itself is dropped, and an element's own declarations follow those of the rules.
    EXPECT_EQ(Fold("<svg><rect/><style>rect{fill:red}</style><rect/>"
                   "<rect style='opacity:1'/><circle style=' x:1 '/></svg>"),
              "<svg><rect></rect><rect style=\"fill:red;\"></rect>"
              "<rect style=\"fill:red;opacity:1;\"></rect><circle style=\"x:1;\"></circle></svg>");
    EXPECT_EQ(Fold("<svg><text a='&quot;&lt;'>a &amp; b &lt; c</text></svg>"),
              "<svg><text a=\"&quot;&lt;\">a &amp; b &lt; c</text></svg>");
    EXPECT_EQ(Fold("not xml"), "");
    // One construct the sheet parser does not accept discards the whole document's result, not
    // just the rule concerned.
    for (const char* sheet : {"@media print { a{} }", "/* c */ a{}", "a{", "a b {x} (", "{x}"}) {
        EXPECT_EQ(Fold(std::string("<svg><style>") + sheet + "</style></svg>"), "") << sheet;
    }
}

TEST(SvgStylesTest, LinksAndImports) {
    MapProvider provider;
    provider.files["main.css"] = "@import url(base.css);\nrect{b:2}";
    // Ends in an unfinished rule. When the sheet is imported, the rules before that point still
    // apply, as a:1 in the first check shows; g{c:3} has no element to match.
    provider.files["base.css"] = "rect{a:1} g{c:3} rect{ bad";
    provider.files["self.css"] = "@import 'self.css';\nrect{s:1}";
    provider.files["twice.css"] = "@import 'base.css';\n@import 'main.css';";
    const std::string link = "<link rel='stylesheet' type='text/css' href='";
    // The imported rules come before those of the importing sheet, so a:1 precedes b:2 and
    // main.css could override base.css.
    EXPECT_EQ(Fold("<svg>" + link + "main.css'/><rect/></svg>", &provider),
              "<svg><rect style=\"a:1;b:2;\"></rect></svg>");
    // A sheet that imports itself is read once.
    EXPECT_EQ(Fold("<svg>" + link + "self.css'/><rect/></svg>", &provider),
              "<svg><rect style=\"s:1;\"></rect></svg>");
    EXPECT_EQ(Fold("<svg>" + link + "twice.css'/><rect/></svg>", &provider), "");
    // A link counts as a style sheet only with both rel='stylesheet' and type='text/css'; this one
    // lacks the type and the next has the wrong rel.
    EXPECT_EQ(Fold("<svg><link rel='stylesheet' href='main.css'/></svg>", &provider), "");
    EXPECT_EQ(Fold("<svg><link rel='icon' type='text/css' href='main.css'/></svg>", &provider),
              "");
    EXPECT_EQ(Fold("<svg>" + link + "missing.css'/></svg>", &provider), "");
    // File names respect case: the map holds base.css, so this import finds nothing.
    EXPECT_EQ(Fold("<svg><style>@import 'BASE.CSS';</style></svg>", &provider), "");
    // Without a provider nothing loads.
    EXPECT_EQ(Fold("<svg>" + link + "main.css'/></svg>"), "");
}

TEST(SvgStylesTest, SheetsLoadOnlyFromTheDocumentsFolder) {
    test::TempDir dir;
    dir.Write("svg/inside.css", std::string("rect{a:1}"));
    // This file really exists, so the empty results below come from the folder limit and not from
    // a missing file.
    dir.Write("outside.css", std::string("rect{evil:1}"));
    auto provider = kxgfx::FileResourceProvider::Make((dir.path() / "svg").string());
    ASSERT_NE(provider, nullptr);
    const std::string link = "<link rel='stylesheet' type='text/css' href='";
    EXPECT_EQ(Fold("<svg>" + link + "inside.css'/><rect/></svg>", provider.get()),
              "<svg><rect style=\"a:1;\"></rect></svg>");
    EXPECT_EQ(Fold("<svg>" + link + "../outside.css'/><rect/></svg>", provider.get()), "");
    // An absolute path is refused just like one that climbs out with two dots.
    EXPECT_EQ(Fold("<svg>" + link + (dir.path() / "outside.css").string() + "'/></svg>",
                   provider.get()),
              "");
}

}  // namespace
}  // namespace kx2d
