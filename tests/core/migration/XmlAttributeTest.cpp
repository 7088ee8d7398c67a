/*
 * Checks how XmlAttribute reads one attribute of a libxml2 node as text, flag or number, and how
 * EndsWith compares suffixes. Each attribute test parses a tiny document and wraps an attribute of
 * its root element. The expected values pin down the odd results old documents rely on, such as
 * octal integers and clamped overflows. The document pointer stays in scope while the node is
 * used, because the node belongs to the document.
 */
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "core/migration/SafeXml.h"
#include "core/migration/XmlAttribute.h"

namespace zel {
namespace {

// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns one. After a failure the caller gets the null document.
XmlDocumentPtr Parse(const std::string& xml) {
    std::string reason;
    XmlDocumentPtr document = ParseOldDocument(xml, &reason);
    EXPECT_TRUE(document) << reason;
    return document;
}

TEST(XmlAttribute, PresentEmptyAndMissingAreToldApart) {
    const auto document = Parse(R"(<e empty="" uuid="123456789012345678901234567890123456"/>)");
    const xmlNode* node = xmlDocGetRootElement(document.get());

    const XmlAttribute empty(node, "empty");
    EXPECT_TRUE(empty.HasValue());
    EXPECT_TRUE(empty.Value().empty());
    EXPECT_FALSE(empty.AsBool());
    EXPECT_EQ(empty.AsInt(), 0);
    EXPECT_TRUE(empty.Equals(""));

    const XmlAttribute missing(node, "missing");
    EXPECT_FALSE(missing.HasValue());
    EXPECT_FALSE(missing.Equals(""));
    EXPECT_FALSE(missing.IsUUIDString());
    // The numeric readers give 0 for a missing attribute just as for an empty one, so a caller who
    // cares must ask HasValue first.
    EXPECT_EQ(missing.AsInt(), 0);
    EXPECT_EQ(missing.AsUInt(), 0u);
    EXPECT_EQ(missing.AsDouble(), 0.0);

    // Only the length is checked.
    EXPECT_TRUE(XmlAttribute(node, "uuid").IsUUIDString());
}

TEST(XmlAttribute, ReadsNumbersAndFlagsLikeTheOldReader) {
    struct Case {
        const char* text;
        bool flag;
        int32_t asInt;
        uint32_t asUInt;
        double asDouble;
    };
    // The integer readers take the base from the prefix, so "010" is octal 8, while the double
    // reader sees 10. Integers stop at the first character that does not fit: "1e3" gives 1 but
    // 1000.0 as a double. The flag needs the exact text, so " 1" is false although it reads as the
    // number 1. Values outside 32 bits end at the nearest limit, as 99999999999 does at
    // 2147483647.
    const Case cases[] = {
        {"1", true, 1, 1u, 1.0},
        {"true", true, 0, 0u, 0.0},
        {"True", false, 0, 0u, 0.0},
        {"TRUE", false, 0, 0u, 0.0},
        {"yes", false, 0, 0u, 0.0},
        {" 1", false, 1, 1u, 1.0},
        {"0x1F", false, 31, 31u, 31.0},
        {"010", false, 8, 8u, 10.0},
        {"12px", false, 12, 12u, 12.0},
        {"1e3", false, 1, 1u, 1000.0},
        {"-1", false, -1, 4294967295u, -1.0},
        // long is 64 bits here; the 32-bit limits still hold.
        {"99999999999", false, 2147483647, 4294967295u, 99999999999.0},
        {"-99999999999", false, -2147483647 - 1, 4294967295u, -99999999999.0},
        {"4294967296", false, 2147483647, 4294967295u, 4294967296.0},
        {"2.5", false, 2, 2u, 2.5},
    };
    for (const Case& c : cases) {
        const auto document = Parse(std::string("<e v=\"") + c.text + "\"/>");
        const XmlAttribute value(xmlDocGetRootElement(document.get()), "v");
        EXPECT_EQ(value.AsBool(), c.flag) << c.text;
        EXPECT_EQ(value.AsInt(), c.asInt) << c.text;
        EXPECT_EQ(value.AsUInt(), c.asUInt) << c.text;
        EXPECT_DOUBLE_EQ(value.AsDouble(), c.asDouble) << c.text;
    }
}

TEST(XmlAttribute, DecimalPointDoesNotFollowTheHostLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous != nullptr ? previous : "C";
    // In these locales the decimal separator is a comma, so a reader that follows the locale would
    // stop at the point and return 2. A failed setlocale changes nothing, so skipping needs no
    // restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const auto document = Parse(R"(<e v="2.5"/>)");
    const double value = XmlAttribute(xmlDocGetRootElement(document.get()), "v").AsDouble();
    // The locale is process-wide and is restored before the check, so later tests are not
    // affected.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(value, 2.5);
}

// Case matters, and an empty text ends with nothing, not even the empty suffix. A null suffix, or
// one longer than the text, gives false.
TEST(EndsWith, ComparesTheLastBytesExactly) {
    EXPECT_TRUE(EndsWith("song.mp3", ".mp3"));
    EXPECT_FALSE(EndsWith("SONG.MP3", ".mp3"));
    EXPECT_FALSE(EndsWith("", ""));
    EXPECT_TRUE(EndsWith("a", ""));
    EXPECT_FALSE(EndsWith("a", nullptr));
    EXPECT_FALSE(EndsWith("mp3", "a.mp3"));
}

}  // namespace
}  // namespace zel
