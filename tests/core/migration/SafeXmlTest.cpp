/*
 * Pins down what the old-document reader accepts. ParseOldDocument is given strings with entities,
 * broken markup or deep nesting, and ReadOldDocument is given paths that are too large, not
 * regular files or not plain XML. Each refusal yields a false result, and the parse cases also
 * demand a reason. The last test covers the tree shape that node-walking code has to expect.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "MigrationTestSupport.h"
#include "core/migration/SafeXml.h"

namespace zel {
namespace {

// Builds depth opening tags followed by as many closing ones, so Nested(2) gives <a><a></a></a>.
// The result is well formed, which leaves depth as the only ground for refusal.
std::string Nested(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) {
        xml += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</a>";
    }
    return xml;
}

TEST(SafeXml, RefusesEntitiesBrokenXmlAndDeepNesting) {
    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"internal entity",
         "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">]><d v=\"&a;&a;\"/>"},
        {"external entity",
         "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d>&x;</d>"},
        {"parameter entity", "<!DOCTYPE d [<!ENTITY % p \"x\">]><d/>"},
        {"undeclared entity", "<d>&nothing;</d>"},
        {"not XML", "<d><unclosed></d>"},
        {"300 levels deep", Nested(300)},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a reason left by an earlier case can't satisfy the
        // check.
        std::string reason;
        EXPECT_FALSE(ParseOldDocument(c.xml, &reason)) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

TEST(SafeXml, ReadsPlainFilesOnlyAndWithinTheCap) {
    test::TempFolder folder;
    std::string reason;
    const std::string plain = folder.Write("a.xml", "<d/>");
    EXPECT_TRUE(ReadOldDocument(plain.c_str(), &reason));
    // The file holds the four bytes <d/>, so a limit of 3 is one byte too small.
    EXPECT_FALSE(ReadOldDocument(plain.c_str(), &reason, 3));
    EXPECT_EQ(reason, "file larger than the limit");
    EXPECT_FALSE(ReadOldDocument(folder.path().c_str(), &reason));
    EXPECT_FALSE(ReadOldDocument("http://example.invalid/d.xml", &reason));
    // gzip bytes are not unpacked: the file is read as it is.
    const std::string packed = folder.Write(
        "b.xml", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xb3\x49\xd1\xb7\x03\x00"
                             "\x2f\x4e\x1b\x6a\x04\x00\x00\x00",
                             24));
    EXPECT_FALSE(ReadOldDocument(packed.c_str(), &reason));
    // A named pipe with no writer is refused at once, not waited on.
    const std::string pipe = folder.path() + "/pipe.xml";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(ReadOldDocument(pipe.c_str(), &reason));
    EXPECT_EQ(reason, "not a regular file");
}

TEST(SafeXml, KeepsWhitespaceNodesAndReadsFirstChildText) {
    std::string reason;
    const auto document = ParseOldDocument("<d>\n  <t>hello</t><u/></d>", &reason);
    ASSERT_TRUE(document);
    const xmlNode* root = xmlDocGetRootElement(document.get());
    // The line break and spaces before <t> form the root's first child. If the parser dropped
    // blank nodes, children would be <t> and next would land on <u>.
    ASSERT_TRUE(NodeNameIs(root->children, "text"));
    const xmlNode* t = root->children->next;
    EXPECT_EQ(NodeText(t), "hello");
    // <u/> has no child to read, so its text is empty rather than an error.
    EXPECT_EQ(NodeText(t->next), "");
}

}  // namespace
}  // namespace zel
