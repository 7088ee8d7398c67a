// Wire form of cues, presentation documents, presentation slides, groups and timed playback:
// presence told apart from defaults, the cue map, the timeline's two lists and shadowed cue
// name, and the empty commands that select a timed-playback case.

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include "SchemaWireCheck.h"
#include "cue.pb.h"
#include "groups.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "timedPlayback.pb.h"

namespace {

using namespace zel::schema_wire_check;
using kx::data::Cue;
using kx::data::Group;
using kx::data::Presentation;
using kx::data::PresentationSlide;
using kx::data::TimedPlayback;
using kx::data::TriggerSource;
using kx::data::ZelGroupsDocument;

// Takes a plain function pointer, so the lambdas passed in can't capture anything; the pointer
// type also settles their auto& parameter as TimedPlayback::Update&.
TimedPlayback::Update UpdateWith(void (*set)(TimedPlayback::Update&)) {
    TimedPlayback::Update update;
    set(update);
    return update;
}

// Each row gives a name, a builder and the exact bytes expected. A tag is the field number times 8
// plus the wire type, so field 12 as a varint is 60; from field 16 on the tag needs two bytes, as
// in 8a 01 for field 17. Double spaces only set fields apart for the reader.
const GoldenCase kPresentationGoldenCases[] = {
    {"cue with present zero trigger time and an empty pending import",
     [] {
         Cue c;
         // Calling the mutable accessor is enough to make a submessage present, so it is written
         // with length zero. The map's operator[] likewise inserts an empty import under "k",
         // whose entry still writes its value as 12 00.
         c.mutable_uuid();
         c.mutable_trigger_time();
         (*c.mutable_pending_imports())["k"];
         c.set_isenabled(true);
         return Own(c);
     },
     // uuid(1) trigger_time(7) pending_imports(11){key(1) value(2) both present} isEnabled(12)
     "0a 00  3a 00  5a 05 0a 01 6b 12 00  60 01"},
    {"cue completion fields and actions in order",
     [] {
         Cue c;
         // Set first but written last, since its number is 13 (tag 69). The two actions share
         // number 10 and keep the order in which they were added, 02 before 05.
         c.set_completion_time(1.0);
         c.add_actions()->set_type(kx::data::Action::ACTION_TYPE_MEDIA);
         c.add_actions()->set_type(kx::data::Action::ACTION_TYPE_CLEAR);
         c.set_completion_action_type(Cue::COMPLETION_ACTION_TYPE_AFTER_TIME);
         c.set_completion_target_type(Cue::COMPLETION_TARGET_TYPE_CUE);
         c.mutable_hot_key();
         return Own(c);
     },
     "18 03  28 03  42 00  52 02 48 02  52 02 48 05  69 00 00 00 00 00 00 f0 3f"},
    {"presentation header, set zero slide show, timeline cues_v2",
     [] {
         Presentation p;
         p.mutable_application_info();
         p.set_name("p");
         // The duration is a oneof member, so setting it to zero still chooses it and writes eight
         // zero bytes; a plain double at zero would be left out.
         p.set_slide_show_duration(0);
         p.mutable_timeline()->add_cues_v2()->mutable_cue_id();
         return Own(p);
     },
     // application_info(1) name(3) timeline(17: 8a 01){cues_v2(11){cue_id(2)}}
     // slide_show_duration(20: a1 01) eight zero bytes
     "0a 00  1a 01 70  8a 01 04 5a 02 12 00  a1 01 00 00 00 00 00 00 00 00"},
    {"presentation lists and references",
     [] {
         Presentation p;
         // The entry is 10 bytes long (0a): five for the group with its name "g" and five for the
         // cue identifier "c".
         auto* group = p.add_cue_groups();
         group->mutable_group()->set_name("g");
         group->add_cue_identifiers()->set_string("c");
         // Adds an empty group identifier, which still counts as an element and appears as 1a 00
         // inside the arrangement.
         p.add_arrangements()->add_group_identifiers();
         p.add_cues()->set_name("c");
         p.set_content_destination(kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
         p.mutable_music()->mutable_user();
         return Own(p);
     },
     // arrangements(11) cue_groups(12) cues(13) content_destination(19: 98 01) music(23: ba 01)
     "5a 02 1a 00  62 0a 0a 03 12 01 67 12 03 0a 01 63  6a 03 12 01 63  98 01 01  ba 01 02 22 00"},
    {"ccli and bible reference",
     [] {
         Presentation p;
         // 2001 is 15 * 128 + 81, so the varint is d1 0f: the low seven bits with the continuation
         // bit set, then 15.
         p.mutable_ccli()->set_copyright_year(2001);
         // The explicit length 2 keeps the trailing zero byte, which a plain C string would lose.
         // The field takes raw bytes, so ff is accepted although it is not UTF-8.
         p.mutable_ccli()->set_artwork(std::string("\xff\x00", 2));
         p.mutable_bible_reference()->mutable_verse_range()->set_end(3);
         return Own(p);
     },
     "72 07 28 d1 0f 4a 02 ff 00  7a 04 22 02 10 03"},
    {"multitracks licensing",
     [] {
         Presentation p;
         auto* l = p.mutable_multi_tracks_licensing();
         // A negative number takes ten varint bytes. With its tag that is 11, plus 4 for the
         // expiration and 2 for the subscription, which gives the length 11 hex, or 17.
         l->set_song_identifier(-2);
         l->mutable_license_expiration()->set_seconds(1);
         l->set_subscription(Presentation::MultiTracksLicensing::SUBSCRIPTION_SLIDE_ZUD);
         return Own(p);
     },
     "aa 01 11 08 fe ff ff ff ff ff ff ff ff 01 22 02 08 01 28 01"},
    {"timeline cue writes 1, 2, 3 although name is declared before cue_id",
     [] {
         // Output follows the field numbers, not the declaration or the setter calls: trigger_time
         // is 1 (tag 09), cue_id is 2 (tag 12) and name is 3 (tag 1a). DescriptorShape checks the
         // declaration order that this row is set against.
         Presentation::Timeline::Cue c;
         c.set_name("n");
         c.mutable_cue_id()->set_string("u");
         c.set_trigger_time(1.0);
         return Own(c);
     },
     "09 00 00 00 00 00 00 f0 3f  12 03 0a 01 75  1a 01 6e"},
    {"timeline with both lists and its audio action",
     [] {
         Presentation::Timeline t;
         // Both lists are written independently, cues as field 1 and cues_v2 as field 11. Choosing
         // between them is not part of the wire format, so neither may be dropped here.
         t.add_cues_v2()->mutable_action();
         t.add_cues();
         t.mutable_audio_action()->set_isenabled(true);
         t.set_loop(true);
         return Own(t);
     },
     "0a 00  30 01  42 02 30 01  5a 02 22 00"},
    {"presentation slide with raw notes and a template guide",
     [] {
         PresentationSlide s;
         // A lone ff is invalid UTF-8 and passes only because the notes are a bytes field; as a
         // string field it would make parsing fail.
         s.mutable_notes()->set_rtf_data(std::string("\xff", 1));
         s.add_template_guidelines();
         s.mutable_transition();
         return Own(s);
     },
     "12 03 0a 01 ff  1a 00  2a 00"},
    {"presentation slide with empty notes",
     [] {
         PresentationSlide s;
         // Notes that are present but empty must stay distinct from no notes, hence 12 00 and not
         // an empty output.
         s.mutable_notes();
         return Own(s);
     },
     "12 00"},
    {"group with only a name",
     [] {
         Group g;
         g.set_name("n");
         return Own(g);
     },
     "12 01 6e"},
    {"group fields in number order",
     [] {
         Group g;
         // Set first, written last: its number is 6 (tag 32), after the four submessages that are
         // present but empty.
         g.set_application_group_name("a");
         g.mutable_application_group_identifier();
         g.mutable_hotkey();
         g.mutable_color();
         g.mutable_uuid();
         return Own(g);
     },
     "0a 00  1a 00  22 00  2a 00  32 01 61"},
    {"groups document keeps its order",
     [] {
         ZelGroupsDocument d;
         // Elements of a repeated field come out in the order they were added, so the document's
         // order of groups survives storage.
         d.add_groups()->set_name("a");
         d.add_groups()->set_name("b");
         d.add_groups()->set_name("c");
         return Own(d);
     },
     "0a 03 12 01 61  0a 03 12 01 62  0a 03 12 01 63"},
    {"empty groups document", [] { return Own(ZelGroupsDocument()); }, ""},
    {"update play", [] { return Own(UpdateWith([](auto& u) { u.mutable_play(); })); }, "0a 00"},
    {"update pause", [] { return Own(UpdateWith([](auto& u) { u.mutable_pause(); })); }, "1a 00"},
    {"update reset", [] { return Own(UpdateWith([](auto& u) { u.mutable_reset(); })); }, "22 00"},
    {"update loop off", [] { return Own(UpdateWith([](auto& u) { u.mutable_loop(); })); }, "4a 00"},
    {"update loop on",
     [] { return Own(UpdateWith([](auto& u) { u.mutable_loop()->set_loop(true); })); },
     "4a 02 08 01"},
    {"update end scrub writes its time as field 2",
     [] { return Own(UpdateWith([](auto& u) { u.mutable_end_scrub()->set_time(1.5); })); },
     "3a 09 11 00 00 00 00 00 00 f8 3f"},
    {"update start scrub writes its time as field 1",
     [] { return Own(UpdateWith([](auto& u) { u.mutable_start_scrub()->set_time(1.5); })); },
     "32 09 09 00 00 00 00 00 00 f8 3f"},
    {"update with an empty sequence",
     [] { return Own(UpdateWith([](auto& u) { u.mutable_update_sequence(); })); }, "52 00"},
    {"update monitor source",
     [] { return Own(UpdateWith([](auto& u) { u.mutable_monitor_source()->set_enable(true); })); },
     "5a 02 08 01"},
    {"media and audio playlist locations differ only by number",
     [] {
         // Number 3 (tag 1a) here against number 4 (tag 22) in the next row, with the same payload
         // 0a 00. Swapping the two numbers would turn one kind of location into the other without
         // any parse error.
         TriggerSource s;
         s.mutable_media_playlist_location()->mutable_identifier();
         return Own(s);
     },
     "1a 02 0a 00"},
    {"audio playlist location",
     [] {
         TriggerSource s;
         s.mutable_audio_playlist_location()->mutable_identifier();
         return Own(s);
     },
     "22 02 0a 00"},
    {"sequence item fields in number order",
     [] {
         TimedPlayback::Sequence::SequenceItem item;
         // Set first but numbered 7 (tag 39), so it closes the item. Doubles are written with the
         // low byte first, so 2.0 ends in 40.
         item.set_end_time(2.0);
         item.mutable_action();
         item.set_content_destination(kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
         item.mutable_trigger_source()->mutable_library_location()->set_path("p");
         item.set_time(1.0);
         item.mutable_identifier();
         return Own(item);
     },
     "0a 00  11 00 00 00 00 00 00 f0 3f  1a 05 0a 03 0a 01 70  20 01  32 00"
     "  39 00 00 00 00 00 00 00 40"},
    {"timed playback with smpte timing and a negative channel",
     [] {
         TimedPlayback t;
         t.mutable_sequence()->add_sequence()->mutable_cue();
         auto* smpte = t.mutable_timing()->mutable_smpte_timecode();
         // The channel -1 takes ten bytes plus a tag, and the format 18 02 two more: 13, or 0d.
         // The enclosing timing adds a tag and a length byte, which makes 0f.
         smpte->set_channel(-1);
         smpte->set_format(kx::data::TimedPlayback_Timing_SMPTETimecode::FORMAT_29_97_FPS);
         return Own(t);
     },
     "0a 04 0a 02 2a 00  12 0f 12 0d 10 ff ff ff ff ff ff ff ff ff 01 18 02"},
    {"empty timed playback", [] { return Own(TimedPlayback()); }, ""},
};

TEST(PresentationDocumentSchema, GoldenBytes) {
    for (const auto& c : kPresentationGoldenCases) {
        SCOPED_TRACE(c.name);
        // EXPECT and not ASSERT, so one changed row does not hide the others; the trace names the
        // row that failed.
        EXPECT_TRUE(MatchesGolden(*c.build(), c.hex));
    }
}

// Each row parses the input as the prototype's type and compares what is written back. Known
// fields come out in number order and unknown ones after them, so field 16 (82 01) ends up behind
// field 17 (8a 01). Where a oneof gets two members the later wins, and a repeated map key replaces
// the earlier value whole instead of merging with it. Enum values outside the declared range are
// kept as numbers.
const RewriteCase kPresentationRewriteCases[] = {
    {"reserved cue number is kept", Cue::default_instance(), "4a 00  18 01  12 01 6e",
     "12 01 6e  18 01  4a 00"},
    {"completion values outside the enums survive", Cue::default_instance(), "18 09  28 07",
     "18 09  28 07"},
    {"a repeated map key keeps the later value", Cue::default_instance(),
     "5a 07 0a 01 6b 12 02 0a 00  5a 05 0a 01 6b 12 00", "5a 05 0a 01 6b 12 00"},
    {"a map entry without key or value reads as empty ones", Cue::default_instance(), "5a 00",
     "5a 04 0a 00 12 00"},
    {"reserved presentation and timeline numbers are kept", Presentation::default_instance(),
     "82 01 00  8a 01 02 10 01  1a 01 70", "1a 01 70  8a 01 02 10 01  82 01 00"},
    {"a timeline cue keeps only the later trigger member",
     Presentation::Timeline::Cue::default_instance(), "12 00  22 02 30 01", "22 02 30 01"},
    {"destination and subscription outside their enums survive", Presentation::default_instance(),
     "98 01 ff ff ff ff ff ff ff ff ff 01  aa 01 02 28 07",
     "98 01 ff ff ff ff ff ff ff ff ff 01  aa 01 02 28 07"},
    {"undeclared slide number is kept", PresentationSlide::default_instance(), "32 00  12 00",
     "12 00  32 00"},
    {"group fields out of order come back in order", Group::default_instance(), "32 01 61  0a 00",
     "0a 00  32 01 61"},
    {"group field with another wire type is kept", Group::default_instance(), "10 01  12 01 6e",
     "12 01 6e  10 01"},
    {"the later playlist location wins", TriggerSource::default_instance(), "1a 00  22 00",
     "22 00"},
    {"a field 1 in stored end-scrub bytes is not its time",
     TimedPlayback::Update::EndScrub::default_instance(), "09 00 00 00 00 00 00 f8 3f",
     "09 00 00 00 00 00 00 f8 3f"},
    {"the later command wins", TimedPlayback::Update::default_instance(), "0a 00  1a 00", "1a 00"},
    {"format outside 0 to 3 survives",
     kx::data::TimedPlayback_Timing_SMPTETimecode::default_instance(), "18 07", "18 07"},
};

TEST(PresentationDocumentSchema, ParseAndRewrite) {
    for (const auto& c : kPresentationRewriteCases) {
        SCOPED_TRACE(c.name);
        // The prototype only supplies the message type; the bytes to read come from c.input.
        EXPECT_TRUE(RewritesTo(c.prototype, c.input, c.output));
    }
}

// Each input is well formed except for one string holding the byte ff, which no UTF-8 text
// contains. In "8a 01 05 0a 03 1a 01 ff" a timeline of five bytes holds a cue of three bytes whose
// name is that byte. The expected name belongs to the message that declares the string, so a bad
// group name inside a presentation is reported as kx.data.Group.name.
const RefusalCase kPresentationInvalidUtf8Cases[] = {
    {.prototype = Cue::default_instance(), .hex = "12 01 ff", .field = "kx.data.Cue.name"},
    {.prototype = Cue::default_instance(),
     .hex = "5a 05 0a 01 ff 12 00",
     .field = "kx.data.Cue.PendingImportsEntry.key"},
    {.prototype = Presentation::default_instance(),
     .hex = "1a 01 ff",
     .field = "kx.data.Presentation.name"},
    {.prototype = Presentation::default_instance(),
     .hex = "b2 01 01 ff",
     .field = "kx.data.Presentation.music_key"},
    {.prototype = Presentation::default_instance(),
     .hex = "72 03 0a 01 ff",
     .field = "kx.data.Presentation.CCLI.author"},
    {.prototype = Presentation::default_instance(),
     .hex = "7a 03 42 01 ff",
     .field = "kx.data.Presentation.BibleReference.book_key"},
    {.prototype = Presentation::default_instance(),
     .hex = "8a 01 05 0a 03 1a 01 ff",
     .field = "kx.data.Presentation.Timeline.Cue.name"},
    {.prototype = Presentation::default_instance(),
     .hex = "5a 03 12 01 ff",
     .field = "kx.data.Presentation.Arrangement.name"},
    {.prototype = Presentation::default_instance(),
     .hex = "aa 01 03 12 01 ff",
     .field = "kx.data.Presentation.MultiTracksLicensing.customer_identifier"},
    {.prototype = Presentation::default_instance(),
     .hex = "ba 01 03 0a 01 ff",
     .field = "kx.data.Presentation.Music.original_music_key"},
    {.prototype = Presentation::default_instance(),
     .hex = "62 05 0a 03 12 01 ff",
     .field = "kx.data.Group.name"},
    // The second group of a document.
    {.prototype = ZelGroupsDocument::default_instance(),
     .hex = "0a 00  0a 03 32 01 ff",
     .field = "kx.data.Group.application_group_name"},
    {.prototype = TriggerSource::default_instance(),
     .hex = "0a 03 0a 01 ff",
     .field = "kx.data.TriggerSource.Library.path"},
    {.prototype = TriggerSource::default_instance(),
     .hex = "0a 03 12 01 ff",
     .field = "kx.data.TriggerSource.Library.presentation_name"},
    {.prototype = TimedPlayback::default_instance(),
     .hex = "12 05 12 03 0a 01 ff",
     .field = "kx.data.TimedPlayback.Timing.SMPTETimecode.device_identifier"},
    // An action of a sequence item inside an update.
    {.prototype = TimedPlayback::Update::default_instance(),
     .hex = "52 07 0a 05 32 03 12 01 ff",
     .field = "kx.data.Action.name"},
};

// One bad string at any of the depths listed must reject the message as a whole, even when what
// comes before it is valid, as with the empty first group of the groups document.
TEST(PresentationDocumentSchema, InvalidUtf8FailsTheWholeParse) {
    for (const auto& c : kPresentationInvalidUtf8Cases) {
        SCOPED_TRACE(c.field);
        EXPECT_TRUE(RefusesToParse(c.prototype, c.hex, c.field));
    }
}

TEST(PresentationDocumentSchema, OneofReplacement) {
    Presentation::Timeline::Cue entry;
    entry.mutable_cue_id()->set_string("x");
    // Choosing the action discards the cue_id set just before, because both belong to the
    // trigger_info oneof.
    entry.mutable_action()->set_name("a");
    EXPECT_EQ(entry.trigger_info_case(), Presentation::Timeline::Cue::kAction);
    EXPECT_FALSE(entry.has_cue_id());

    TriggerSource source;
    source.mutable_library_location()->set_path("p");
    source.mutable_playlist_location();
    EXPECT_EQ(source.Location_case(), TriggerSource::kPlaylistLocation);

    TimedPlayback::Timing timing;
    timing.mutable_internal()->set_duration(3);
    timing.mutable_layer_transport()->set_layer(-2);
    EXPECT_EQ(timing.Source_case(), TimedPlayback::Timing::kLayerTransport);
    // Reading a member that is not chosen returns its default instance, so the duration is 0 and
    // not the earlier 3, and the read does not change the case.
    EXPECT_EQ(timing.internal().duration(), 0);

    Presentation presentation;
    EXPECT_EQ(presentation.SlideShow_case(), Presentation::SLIDESHOW_NOT_SET);
    // Zero is a real choice here: only the case, not the value, tells a duration of 0 from no
    // duration.
    presentation.set_slide_show_duration(0);
    EXPECT_EQ(presentation.SlideShow_case(), Presentation::kSlideShowDuration);
}

// The keys go in as b then a, so output that merely followed insertion would fail.
TEST(PresentationDocumentSchema, PendingImportsDeterministicOrder) {
    Cue cue;
    (*cue.mutable_pending_imports())["b"];
    (*cue.mutable_pending_imports())["a"];
    std::string bytes;
    google::protobuf::io::StringOutputStream stream(&bytes);
    {
        // Lives in its own scope because the destructor gives unused buffer space back to the
        // string stream; the string has its final length only after that.
        google::protobuf::io::CodedOutputStream out(&stream);
        // Without this flag the order of map entries is unspecified, and comparing bytes would be
        // unreliable.
        out.SetSerializationDeterministic(true);
        ASSERT_TRUE(cue.SerializeToCodedStream(&out));
    }
    EXPECT_EQ(Hex(bytes), Hex(Bytes("5a 05 0a 01 61 12 00  5a 05 0a 01 62 12 00")));
}

TEST(PresentationDocumentSchema, ReservedNumbers) {
    // Each row lists the reserved numbers, then the reserved names. Empty lists are a check too:
    // the message must reserve nothing. Number 6 of PresentationSlide, which a rewrite row above
    // sends, is therefore merely undeclared, while number 9 of Cue is reserved.
    const ReservedCase cases[] = {
        {Cue::descriptor(), {9}, {}},
        {Presentation::descriptor(), {16}, {"social_media"}},
        {Presentation::Timeline::descriptor(), {2, 3, 4, 7}, {}},
        {Presentation::Timeline::Cue::descriptor(), {}, {}},
        {PresentationSlide::descriptor(), {}, {}},
        {Group::descriptor(), {}, {}},
        {TimedPlayback::Update::descriptor(), {}, {}},
        {TriggerSource::descriptor(), {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ReservesExactly(c));
    }
}

TEST(PresentationDocumentSchema, DescriptorShape) {
    // The presentation's cues are the top-level cue, not the timeline's entry of the same name.
    EXPECT_EQ(Presentation::descriptor()->FindFieldByName("cues")->message_type(),
              Cue::descriptor());
    // Two different messages are called Cue; mixing them up would still give a valid schema, so
    // the types are compared by descriptor.
    EXPECT_EQ(Presentation::Timeline::descriptor()->FindFieldByName("cues")->message_type(),
              Presentation::Timeline::Cue::descriptor());
    // Deprecated but still declared: the UTF-8 table above expects it to be parsed and checked
    // like other strings.
    EXPECT_TRUE(Presentation::descriptor()->FindFieldByName("music_key")->options().deprecated());

    const auto* entry = Presentation::Timeline::Cue::descriptor();
    // field(i) counts in declaration order, not by number: name sits at position 1 with number 3,
    // cue_id at position 2 with number 2.
    EXPECT_EQ(entry->field(1)->name(), "name");
    EXPECT_EQ(entry->field(2)->name(), "cue_id");

    // The end scrub keeps its time in field 2, unlike the start scrub, which uses field 1. A field
    // 1 in stored bytes is therefore unknown data and is carried along, as a rewrite row above
    // shows.
    EXPECT_EQ(TimedPlayback::Update::EndScrub::descriptor()->FindFieldByNumber(1), nullptr);
    // Counts the commands in the oneof, so adding or removing one has to be matched here.
    EXPECT_EQ(TimedPlayback::Update::descriptor()->oneof_decl(0)->field_count(), 11);
    // Goes from the timed playback to its sequence and on to that message's playlist field;
    // comparing the full name as text avoids naming the C++ type.
    EXPECT_EQ(TimedPlayback::descriptor()
                  ->FindFieldByNumber(1)
                  ->message_type()
                  ->FindFieldByName("playlist")
                  ->message_type()
                  ->full_name(),
              "kx.data.Playlist");
}

}  // namespace
