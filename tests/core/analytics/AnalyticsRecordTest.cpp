/*
 * Checks the JSON text that analytics events turn into: the flat record built from a protobuf
 * event, the envelope built from ready-made JSON, the session id they share, and the entry point
 * that takes serialized bytes. The record cases form a table whose build functions each fill one
 * member of a fresh event. Record then swaps the session id for a fixed letter and the whole text
 * is compared, so names, order and quoting all count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "AnalyticsTestSupport.h"
#include "analyticsEvent.pb.h"
#include "core/analytics/AnalyticsRecord.h"

namespace zel::analytics {
namespace {

namespace ka = kx::analytics;

// The record with the session id replaced by "S", so expectations stay readable.
std::string Record(const ka::Event& event) {
    auto record = BuildEventRecord(event);
    if (!record) {
        // Stands for an event that yields no record; it is not JSON, so it cannot match an
        // expected text in the table.
        return "<none>";
    }
    const std::string session = AnalyticsSessionId();
    const auto at = record->find(session);
    if (at != std::string::npos) {
        record->replace(at, session.size(), "S");
    }
    return *record;
}

struct RecordCase {
    const char* name;
    std::function<void(ka::Event&)> build;
    const char* expected;
};

TEST(AnalyticsRecord, EventsBecomeFlatRecords) {
    const RecordCase cases[] = {
        {"an empty member has no property list",
         [](ka::Event& e) { e.mutable_analytic_reset(); },
         R"({"event":{"session":"S","name":"analytic_reset"}})"},
        {"a field at its default is still printed",
         [](ka::Event& e) { e.mutable_startup_looks()->set_number_presets(0); },
         R"({"event":{"session":"S","name":"startup_looks","propertyList":{"number_presets":0}}})"},
        {"nested messages flatten with their names, unset ones add nothing",
         [](ka::Event& e) {
             auto* image = e.mutable_trigger_media_image();
             // Each level of nesting adds its name and an underscore: width inside resolution
             // inside visual_media comes out as visual_media_resolution_width. Setting the
             // resolution also makes visual_media present, which is why its other fields appear
             // with their defaults.
             image->mutable_visual_media()->mutable_resolution()->set_width(1920);
             image->mutable_visual_media()->mutable_resolution()->set_height(1080);
             image->mutable_visual_media()->set_native_rotation(
                 ka::trigger::media::VisualMedia::_90);
         },
         R"({"event":{"session":"S","name":"trigger_media_image","propertyList":{)"
         R"("visual_media_behavior":"BACKGROUND","visual_media_scale_mode":"FIT",)"
         R"("visual_media_flip_mode":"NONE","visual_media_native_rotation":"_90",)"
         R"("visual_media_resolution_width":1920,"visual_media_resolution_height":1080,)"
         R"("visual_media_enabled_effects_count":0,"visual_media_has_effect_preset":false,)"
         R"("completion_target":"NONE","source_type":"LOCAL"}}})"},
        {"64-bit numbers are strings and irregular names stay as declared",
         [](ka::Event& e) { e.mutable_media_cleanup_size()->set_bytes_of_media_files_cleaned_up(5); },
         R"({"event":{"session":"S","name":"media_cleanup_size","propertyList":{)"
         R"("bytes_of_media_files_cleaned_up":"5"}}})"},
        {"a default enum prints its name",
         [](ka::Event& e) { e.mutable_force_quit(); },
         R"({"event":{"session":"S","name":"force_quit","propertyList":{"reason":"UNKNOWN"}}})"},
        {"an unknown enum number prints as a number",
         [](ka::Event& e) {
             // The cast stores a number the enum has no name for. It comes out as a bare 16, where
             // a known value such as UNSPECIFIED is a quoted name.
             e.mutable_start_capture_disk()->set_codec(static_cast<ka::trackedevents::Codec>(16));
         },
         R"({"event":{"session":"S","name":"start_capture_disk","propertyList":{"codec":16,)"
         R"("resolution_width":0,"resolution_height":0,"frame_rate":"UNSPECIFIED",)"
         R"("stream_started":false,"video_bitrate":0}}})"},
        {"a capital field name and a mixed-case member name",
         [](ka::Event& e) { e.mutable_data_id_duplicated()->set_number_duplicates(2); },
         R"({"event":{"session":"S","name":"data_id_duplicated","propertyList":{)"
         R"("Type":"DATA_TYPE_PRESENTATION","number_duplicates":2}}})"},
        {"a set but empty sub-message only gives an empty list",
         [](ka::Event& e) { e.mutable_import_songselect()->mutable_multitracks(); },
         R"({"event":{"session":"S","name":"import_songselect","propertyList":{)"
         R"("template_slide_text_element_count":0,"import_into_playlist":false,)"
         R"("line_delimiter":"UNKNOWN","line_delimiter_count":0,"did_open_edit_view":false,)"
         R"("multitracks_chart_zud":"DISABLED","multitracks_quorvane_addon":"DISABLED",)"
         R"("multitracks_charts_automation":false,"multitracks_lines":0}}})"},
        {"a oneof inside a member flattens its chosen case",
         [](ka::Event& e) {
             e.mutable_media_management_installation_complete()->mutable_failure()->set_error("x");
         },
         R"({"event":{"session":"S","name":"media_management_installation_complete",)"
         R"("propertyList":{"failure_error":"x"}}})"},
        {"the welcome link keeps its spelling",
         [](ka::Event& e) { e.mutable_ui_welcome_knowlegdebase(); },
         R"({"event":{"session":"S","name":"ui_welcome_knowlegdeBase"}})"},
    };
    for (const auto& c : cases) {
        ka::Event event;
        c.build(event);
        EXPECT_EQ(Record(event), c.expected) << c.name;
    }
}

TEST(AnalyticsRecord, SessionIsOneLowerCaseUuidPerProcess) {
    const std::string& id = AnalyticsSessionId();
    // The fixed 4 is the UUID version and the [89ab] digit carries the variant bits, so any
    // version 4 UUID in lower case matches.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    // Compares addresses: both calls have to return the same object, not just equal text.
    EXPECT_EQ(&id, &AnalyticsSessionId());
}

TEST(AnalyticsRecord, EnvelopeRefusesTextThatIsNoJson) {
    EXPECT_FALSE(BuildAnalyticsEnvelope("{not json").has_value());
    // An object without a name is accepted and gets an empty one.
    EXPECT_EQ(BuildAnalyticsEnvelope("{}").value_or(""),
              R"({"event":{"session":")" + AnalyticsSessionId() + R"(","name":""}})");
}

TEST(AnalyticsRecord, SerializedEntryReportsOnlyEventsWithoutAMember) {
    test::HostErrors errors;
    // No member set: an empty buffer and an unknown field number.
    RecordSerializedEvent(nullptr, 0);
    // The key is 0xF8 0x1F: 0x78 + (0x1F << 7) = 4088, which is 511 << 3 with wire type 0.
    // Protobuf accepts unknown fields, so parsing succeeds and the event still has no member set.
    const uint8_t unknownField[] = {0xF8, 0x1F, 0x01};  // field 511, varint 1
    RecordSerializedEvent(unknownField, sizeof unknownField);
    // Refused without a message: a negative length, bytes that do not parse, bad UTF-8.
    const uint8_t bytes[] = {0x0A};
    // The buffer holds one real byte, so the negative length alone has to cause the refusal.
    RecordSerializedEvent(bytes, -1);
    // 0x0A announces a length-delimited field 1, but the length is missing, so parsing fails.
    RecordSerializedEvent(bytes, sizeof bytes);
    ka::Event bad;
    // 0xff occurs in no valid UTF-8 text; the message is otherwise well formed.
    bad.mutable_ui_whats_new_viewed()->set_version("\xff");
    std::string wire;
    bad.SerializePartialToString(&wire);
    RecordSerializedEvent(reinterpret_cast<const uint8_t*>(wire.data()),
                          static_cast<int32_t>(wire.size()));
    // Five calls, two messages: these belong to the first two calls, and the three refusals add
    // nothing.
    EXPECT_EQ(errors.Texts(), (std::vector<std::string>{"Unknown Case", "Unknown Case"}));
}

}  // namespace
}  // namespace zel::analytics
