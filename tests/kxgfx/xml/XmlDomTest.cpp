// The document model: tree shape, text handling, and hostile DTDs and entities.
#include <gtest/gtest.h>

#include <string>

#include "kxgfx/codec/Stream.h"
#include "kxgfx/xml/XmlDom.h"

namespace kxgfx {
namespace {

std::unique_ptr<XmlDom> Parse(const std::string& text) { return XmlDom::Build(text.data(), text.size()); }

// Serialises the tree compactly: elements as name[attr=value,...](children), text as "quoted".
std::string Dump(const XmlNode* n) {
    std::string out;
    for (; n; n = n->nextSibling()) {
        if (n->kind() == XmlNode::Kind::Text) {
            out += '"' + n->name() + '"';
            continue;
        }
        out += n->name();
        if (!n->attributes().empty()) {
            out += '[';
            for (size_t i = 0; i < n->attributes().size(); ++i) {
                out += (i ? "," : "") + n->attributes()[i].first + "=" + n->attributes()[i].second;
            }
            out += ']';
        }
        if (n->firstChild()) {
            out += "(" + Dump(n->firstChild()) + ")";
        }
    }
    return out;
}

TEST(XmlDomTest, TreeTextAndAttributes) {
    struct Case {
        const char* xml;
        const char* tree;
    };
    const Case cases[] = {
        // declaration, comments and processing instructions leave no trace
        {"<?xml version='1.0'?><!-- c --><svg b='2' a='1'><?pi x?><g/></svg>", "svg[b=2,a=1](g)"},
        // whitespace text is kept; text around a comment and a CDATA section joins into one node
        {"<a> <b>x<!--c-->y<![CDATA[<z>]]></b>\n</a>", "a(\" \"b(\"xy<z>\")\"\n\")"},
        // references decoded in text and attribute values
        {"<a t='&lt;&amp;&quot;&#x41;'>&gt;&#66;&apos;</a>", "a[t=<&\"A](\">B'\")"},
        // internal entities of an internal subset are expanded
        {"<!DOCTYPE a [<!ENTITY e 'expanded'>]><a v='&e;'>&e;!</a>", "a[v=expanded](\"expanded!\")"},
        // names as written: no namespace processing
        {"<svg xmlns:x='u'><x:use x:href='#a'/></svg>", "svg[xmlns:x=u](x:use[x:href=#a])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        auto dom = Parse(c.xml);
        ASSERT_TRUE(dom);
        EXPECT_EQ(Dump(dom->root()), c.tree);
    }
    auto dom = Parse("<r a='1' b='2'/>");
    ASSERT_TRUE(dom);
    ASSERT_TRUE(dom->root()->attribute("b"));
    EXPECT_EQ(*dom->root()->attribute("b"), "2");
    EXPECT_EQ(dom->root()->attribute("c"), nullptr);
    EXPECT_EQ(dom->root()->nextSibling(), nullptr);
}

TEST(XmlDomTest, MalformedAndHostileDocumentsGiveNothing) {
    const char* bad[] = {
        "",
        "just text",
        "<a><b></a>",
        "<a>",
        "<a/><b/>",
        "<a>&undefined;</a>",
        // external entities, general or parameter, are never fetched
        "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY x SYSTEM 'http://example.invalid/x'>]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]><a/>",
        // billion laughs: refused by the amplification limit, quickly
        "<!DOCTYPE a [<!ENTITY a0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>"
        "<!ENTITY a1 '&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;'>"
        "<!ENTITY a2 '&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;'>"
        "<!ENTITY a3 '&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;'>"
        "<!ENTITY a4 '&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;'>"
        "<!ENTITY a5 '&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;'>"
        "<!ENTITY a6 '&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;'>"
        "<!ENTITY a7 '&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;'>]><a>&a7;</a>",
    };
    for (const char* xml : bad) {
        SCOPED_TRACE(xml);
        EXPECT_FALSE(Parse(xml));
    }
    // A document with an external DTD but no use of it parses, and nothing is fetched.
    auto dom = Parse("<!DOCTYPE svg SYSTEM 'http://example.invalid/svg.dtd'><svg/>");
    ASSERT_TRUE(dom);
    EXPECT_EQ(dom->root()->name(), "svg");
}

TEST(XmlDomTest, NestingAndSizeLimits) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    EXPECT_FALSE(Parse(deep));  // default depth 256
    XmlDom::Limits roomy;
    roomy.maxDepth = 400;
    EXPECT_TRUE(XmlDom::Build(deep.data(), deep.size(), roomy));
    XmlDom::Limits tight;
    tight.maxNodes = 3;
    const std::string four = "<a><b/><c/><d/></a>";
    EXPECT_FALSE(XmlDom::Build(four.data(), four.size(), tight));
    tight.maxNodes = 4;
    EXPECT_TRUE(XmlDom::Build(four.data(), four.size(), tight));
    tight.maxBytes = four.size() - 1;
    EXPECT_FALSE(XmlDom::Build(four.data(), four.size(), tight));
}

TEST(XmlDomTest, BuildsFromStream) {
    const std::string xml = "<svg width='10'><rect/></svg>";
    auto stream = MemoryStream::Copy(xml.data(), xml.size());
    auto dom = XmlDom::Build(*stream);
    ASSERT_TRUE(dom);
    EXPECT_EQ(Dump(dom->root()), "svg[width=10](rect)");
}

}  // namespace
}  // namespace kxgfx
