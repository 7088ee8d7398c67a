// Wire form of the small value types, locations and backgrounds that the rest of the schema is
// built from.

#include <gtest/gtest.h>

#include <limits>

#include "SchemaWireCheck.h"
#include "alignmentGuide.pb.h"
#include "alphaType.pb.h"
#include "background.pb.h"
#include "fileProperties.pb.h"
#include "font.pb.h"
#include "intRange.pb.h"
#include "kxtimestamp.pb.h"
#include "url.pb.h"
#include "uuid.pb.h"

namespace {

using namespace zel::schema_wire_check;
using kx::data::AlignmentGuide;
using kx::data::Background;
using kx::data::FileProperties;
using kx::data::Font;
using kx::data::IntRange;
using kx::data::Timestamp;
using kx::data::URL;
using kx::data::URLs;

// Each row holds a label, a builder and the expected bytes in hex. A tag byte is the field number
// times 8 plus the wire type, so 4a (74) is field 9 with a length.
const GoldenCase kBasicValueSchemaGoldenCases[] = {
    {"uuid text",
     [] {
         kx::data::UUID u;
         u.set_string("ab");
         return Own(u);
     },
     "0a 02 61 62"},
    {"empty uuid writes nothing", [] { return Own(kx::data::UUID()); }, ""},
    {"int range with negative start takes ten bytes",
     [] {
         // A negative int32 is sign-extended to 64 bits before it is written as a varint. At seven
         // bits per byte that takes ten bytes, nine ff and a final 01, while the end value 2 takes
         // one.
         IntRange r;
         r.set_start(-1);
         r.set_end(2);
         return Own(r);
     },
     "08 ff ff ff ff ff ff ff ff ff 01  10 02"},
    {"zero range writes nothing", [] { return Own(IntRange()); }, ""},
    {"timestamp with negative nanos",
     [] {
         Timestamp t;
         t.set_seconds(1);
         t.set_nanos(-1);
         return Own(t);
     },
     "08 01  10 ff ff ff ff ff ff ff ff ff 01"},
    {"font fields in number order",
     [] {
         // The setters run out of order on purpose: name is set last, yet its tag 0a comes first,
         // because the serializer goes by field number.
         Font f;
         f.set_face("B");
         f.set_family("F");
         f.set_bold(true);
         f.set_italic(true);
         f.set_size(2.0);
         f.set_name("A");
         return Own(f);
     },
     // name(1,LEN) size(2,I64) italic(4,VARINT) bold(8,VARINT) family(9,LEN) face(10,LEN)
     "0a 01 41  11 00 00 00 00 00 00 00 40  20 01  40 01  4a 01 46  52 01 42"},
    {"font size NaN is written",
     [] {
         // Zero is the value that is left out for this field, and NaN is not zero. Its bits
         // 7ff8000000000000 appear with the lowest byte first.
         Font f;
         f.set_size(std::numeric_limits<double>::quiet_NaN());
         return Own(f);
     },
     "11 00 00 00 00 00 00 f8 7f"},
    {"alignment guide with present empty uuid",
     [] {
         // mutable_uuid() alone makes the submessage present, so it is written as 0a 00 although
         // it has no content.
         AlignmentGuide g;
         g.mutable_uuid();
         g.set_orientation(AlignmentGuide::GUIDELINE_ORIENTATION_VERTICAL);
         g.set_location(0.5);
         return Own(g);
     },
     "0a 00  10 01  19 00 00 00 00 00 00 e0 3f"},
    {"url with empty absolute string and a local path",
     [] {
         // A string in a oneof has presence, so even "" is written, as 0a 00. The local path holds
         // root 11 (08 0b) and "p" (12 01 70), which gives its length of 5.
         URL u;
         u.set_absolute_string("");
         u.set_platform(URL::PLATFORM_WIN32);
         u.mutable_local()->set_root(URL::LocalRelativePath::ROOT_USER_DESKTOP);
         u.mutable_local()->set_path("p");
         return Own(u);
     },
     "0a 00  18 02  22 05 08 0b 12 01 70"},
    {"url with relative path and an external volume",
     [] {
         // The win32 part is 5 bytes (0a 01 44 18 01). With its own tag and length and the 3 bytes
         // of path, external comes to 10, written 0a.
         URL u;
         u.set_relative_path("r");
         auto* ext = u.mutable_external();
         ext->mutable_win32()->set_drive_letter("D");
         ext->mutable_win32()->set_network_share(true);
         ext->set_path("x");
         return Own(u);
     },
     // external(5): win32(2){drive_letter(1) network_share(3)} path(3)
     "12 01 72  2a 0a 12 05 0a 01 44 18 01 1a 01 78"},
    {"url list in order",
     [] {
         // The second entry keeps its empty relative path as 12 00, since the oneof case has to
         // survive, so its length is 2 and not 0.
         URLs list;
         list.add_urls()->set_absolute_string("a");
         list.add_urls()->set_relative_path("");
         return Own(list);
     },
     "0a 03 0a 01 61  0a 02 12 00"},
    {"empty url list writes nothing", [] { return Own(URLs()); }, ""},
    {"file properties with empty local url and a download",
     [] {
         // Lengths add up from the inside: the identifier takes 3 bytes, and the tag and length of
         // zelcontent make 5 for remote_properties.
         FileProperties p;
         p.mutable_local_url();
         p.mutable_remote_properties()->mutable_zelcontent()->set_download_identifier("d");
         return Own(p);
     },
     "0a 00  12 05 0a 03 0a 01 64"},
    {"file properties with empty remote properties",
     [] {
         FileProperties p;
         p.mutable_remote_properties();
         return Own(p);
     },
     "12 00"},
    {"background with empty gradient, enabled",
     [] {
         Background b;
         b.mutable_gradient();
         b.set_is_enabled(true);
         return Own(b);
     },
     "12 00  18 01"},
    {"background with transparent black is not 'no fill'",
     [] {
         // Selecting the colour without setting a component leaves every component at zero. The
         // bytes 0a 00 are then all that separates this fill from a background with no fill, which
         // writes nothing.
         Background b;
         b.mutable_color();
         return Own(b);
     },
     "0a 00"},
    {"background with neither fill nor switch", [] { return Own(Background()); }, ""},
};

TEST(BasicValueSchema, GoldenBytes) {
    for (const auto& c : kBasicValueSchemaGoldenCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
    }
}

// Each row gives the bytes to parse and the bytes expected when the result is written again. In
// the last row 18 means field 3 as a varint, while location is written with tag 19, so the value
// stays as an unknown field instead of becoming the location.
const RewriteCase kBasicValueSchemaRewriteCases[] = {
    {"reserved font numbers are kept and go last", Font::default_instance(),
     "18 07  2a 01 7a  0a 01 41", "0a 01 41  18 07  2a 01 7a"},
    {"orientation outside the enum survives", AlignmentGuide::default_instance(), "10 05", "10 05"},
    {"platform and root outside their enums survive", URL::default_instance(), "18 09  22 02 08 2a",
     "18 09  22 02 08 2a"},
    {"later storage member wins", URL::default_instance(), "0a 01 61  12 01 62", "12 01 62"},
    {"later relative member wins", URL::default_instance(), "22 00  2a 00", "2a 00"},
    {"the two oneofs are independent", URL::default_instance(), "22 00  0a 01 61",
     "0a 01 61  22 00"},
    {"later background fill wins", Background::default_instance(), "0a 00  12 00", "12 00"},
    {"unknown background field goes after is_enabled", Background::default_instance(),
     "f8 01 01  18 01", "18 01  f8 01 01"},
    {"a declared number with another wire type is kept as unknown",
     AlignmentGuide::default_instance(), "18 ff ff ff ff ff ff ff ff ff 01",
     "18 ff ff ff ff ff ff ff ff ff 01"},
};

// The default instance in each row stands for the message type to parse into, which lets one loop
// cover several classes.
TEST(BasicValueSchema, ParseAndRewrite) {
    for (const auto& c : kBasicValueSchemaRewriteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
    }
}

// The framing of each input is correct and only the string's bytes are bad: ff never occurs in
// UTF-8, c3 28 lacks a continuation byte, 80 is a lone continuation byte and ed a0 80 encodes a
// surrogate. The field expected is the one that declares the string, so a bad uuid inside an
// AlignmentGuide is reported as kx.data.UUID.string.
const RefusalCase kBasicValueSchemaInvalidUtf8Cases[] = {
    {.prototype = kx::data::UUID::default_instance(),
     .hex = "0a 01 ff",
     .field = "kx.data.UUID.string"},
    {.prototype = Font::default_instance(), .hex = "0a 02 c3 28", .field = "kx.data.Font.name"},
    {.prototype = Font::default_instance(), .hex = "4a 01 80", .field = "kx.data.Font.family"},
    {.prototype = Font::default_instance(), .hex = "52 03 ed a0 80", .field = "kx.data.Font.face"},
    {.prototype = AlignmentGuide::default_instance(),
     .hex = "0a 03 0a 01 ff",
     .field = "kx.data.UUID.string"},
    {.prototype = URL::default_instance(),
     .hex = "0a 01 ff",
     .field = "kx.data.URL.absolute_string"},
    {.prototype = URL::default_instance(),
     .hex = "22 03 12 01 ff",
     .field = "kx.data.URL.LocalRelativePath.path"},
    {.prototype = URL::default_instance(),
     .hex = "2a 05 12 03 0a 01 ff",
     .field = "kx.data.URL.ExternalRelativePath.Win32ExternalVolume.drive_letter"},
    {.prototype = URL::default_instance(),
     .hex = "2a 05 0a 03 0a 01 ff",
     .field = "kx.data.URL.ExternalRelativePath.MacOSExternalVolume.volume_name"},
    {.prototype = URLs::default_instance(),
     .hex = "0a 03 12 01 ff",
     .field = "kx.data.URL.relative_path"},
    {.prototype = FileProperties::default_instance(),
     .hex = "12 05 0a 03 0a 01 ff",
     .field = "kx.data.FileProperties.RemoteProperties.ZelContent.download_identifier"},
};

TEST(BasicValueSchema, InvalidUtf8FailsTheWholeParse) {
    for (const auto& c : kBasicValueSchemaInvalidUtf8Cases) {
        // These rows leave the label out, so the field name identifies the row in a failure
        // message.
        SCOPED_TRACE(c.field);
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field));
    }
}

TEST(BasicValueSchema, SettingAOneofMemberReplacesOnlyItsOwnOneof) {
    URL url;
    url.set_absolute_string("file:///a");
    url.set_platform(URL::PLATFORM_MACOS);
    url.mutable_local()->set_path("a");
    // This drops the absolute string, its partner in Storage. The local path belongs to the other
    // oneof and stays until the external path is set on the next line.
    url.set_relative_path("b");
    url.mutable_external()->set_path("c");

    EXPECT_EQ(url.Storage_case(), URL::kRelativePath);
    EXPECT_EQ(url.RelativeFilePath_case(), URL::kExternal);
    // platform lies outside both oneofs, so no switch of member touches it.
    EXPECT_EQ(url.platform(), URL::PLATFORM_MACOS);
    EXPECT_FALSE(url.has_local());
    EXPECT_EQ(url.relative_path(), "b");

    Background background;
    background.set_is_enabled(true);
    background.mutable_color()->set_red(1);
    // Asking for the mutable gradient is enough to switch the fill and discard the colour, even
    // though nothing is set in the gradient.
    background.mutable_gradient();
    EXPECT_EQ(background.Fill_case(), Background::kGradient);
    EXPECT_FALSE(background.has_color());
    EXPECT_TRUE(background.is_enabled());
}

TEST(BasicValueSchema, ReservedNumbers) {
    // The reserved numbers are the gaps among the declared fields 1, 2, 4, 8, 9 and 10. Giving one
    // of them to a new field would make bytes that are now kept as unknown, such as 18 07, turn
    // into that field's value.
    EXPECT_TRUE(ReservesExactly({Font::descriptor(), {3, 5, 6, 7}, {}}));
    for (const auto* d :
         {kx::data::UUID::descriptor(), IntRange::descriptor(), Timestamp::descriptor(),
          AlignmentGuide::descriptor(), URL::descriptor(), URLs::descriptor(),
          FileProperties::descriptor(), Background::descriptor()}) {
        EXPECT_TRUE(ReservesExactly({d, {}, {}}));
    }
}

TEST(BasicValueSchema, DeclarationOrderSeenByReflection) {
    // Stored documents know the desktop root by 11, yet reflection lists it ninth.
    const auto* root = URL::LocalRelativePath::Root_descriptor();
    // The count is asserted first because value() takes an index, and an index past the end must
    // not be reached.
    ASSERT_EQ(root->value_count(), 13);
    EXPECT_EQ(root->value(8)->name(), "ROOT_USER_DESKTOP");
    EXPECT_EQ(root->value(8)->number(), 11);
    EXPECT_EQ(root->value(9)->number(), 8);

    const auto* url = URL::descriptor();
    ASSERT_EQ(url->oneof_decl_count(), 2);
    EXPECT_EQ(url->oneof_decl(0)->name(), "Storage");
    EXPECT_EQ(url->oneof_decl(1)->name(), "RelativeFilePath");
    // field() takes the position in the declaration, not the field number: platform is at index 2
    // and has number 3, as its tag 18 shows.
    EXPECT_EQ(url->field(2)->name(), "platform");

    // This schema file declares no message, so its descriptor is reached through the enum.
    const auto* alpha = kx::data::AlphaType_descriptor();
    EXPECT_EQ(alpha->file()->message_type_count(), 0);
    EXPECT_EQ(alpha->FindValueByNumber(2)->name(), "ALPHA_TYPE_PREMULTIPLIED");
}

}  // namespace
