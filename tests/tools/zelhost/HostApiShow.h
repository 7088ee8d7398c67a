// A small converted show of our own for the host's network API answers, written as the converter
// leaves one: a workspace with two screens and a library at the top, and cues/<presentation>/
// <n>.senddata, each a SendData whose trigger_cue (6) holds the presentation (4 > 1) and one cue
// of it (3) in the order of the arrangement.
//
//   Lantern Hymn (AAAAAAAA-...): Stanza (S1, S2), Refrain (blue; R), Stanza again (no cues);
//     arranged S1, R, S2, R.
//   Evening Psalm (BBBBBBBB-...): Refrain (a group of its own; P2), arranged P1, P2.
// Beside them the documents a client triggers items of: a look ("Plain"), a message ("Notice")
// and a macro ("Doors") that shows the message, an action only the host runs.
#pragma once

#include <cue.pb.h>
#include <macros.pb.h>
#include <messages.pb.h>
#include <presentation.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelworkspace.pb.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelhost::testing {

// The cue UUIDs of the show.
inline constexpr const char* kHymnS1 = "A1000000-0000-4000-8000-000000000001";
inline constexpr const char* kHymnS2 = "A1000000-0000-4000-8000-000000000002";
inline constexpr const char* kHymnR = "A1000000-0000-4000-8000-000000000003";
inline constexpr const char* kPsalmP1 = "B1000000-0000-4000-8000-000000000001";
inline constexpr const char* kPsalmP2 = "B1000000-0000-4000-8000-000000000002";

// The background of every slide of the show.
inline constexpr float kSlideRed = 0.1f;
inline constexpr float kSlideGreen = 0.6f;
inline constexpr float kSlideBlue = 0.3f;

// A message wrapped as length-delimited field `number` of an outer one.
inline std::string HostApiShowWrap(uint32_t number, const std::string& bytes) {
    std::string out;
    auto varint = [&out](uint64_t value) {
        while (value >= 0x80) {
            out.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        out.push_back(static_cast<char>(value));
    };
    varint((uint64_t{number} << 3) | 2);
    varint(bytes.size());
    return out + bytes;
}

inline kx::data::Cue HostApiShowCue(const std::string& uuid, const std::string& firstLine,
                                    const std::string& notes) {
    // The ids of the cue's action, slide and text element: the cue's own with its second
    // character replaced, so that every id of the show is distinct. The engine refuses a slide
    // whose id does not parse (the cue's operation fails) and leaves out an element without one.
    const auto derived = [&uuid](char second) {
        std::string id = uuid;
        id[1] = second;
        return id;
    };
    kx::data::Cue cue;
    cue.mutable_uuid()->set_string(uuid);
    cue.set_name(firstLine);
    auto* action = cue.add_actions();
    action->mutable_uuid()->set_string(derived('2'));
    action->set_name(firstLine);
    action->set_type(kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE);
    action->set_isenabled(true);
    auto* slide = action->mutable_slide()->mutable_presentation();
    slide->mutable_base_slide()->mutable_uuid()->set_string(derived('3'));
    // A full-screen colour of its own (kSlideRed, green, blue): a frame that shows the slide
    // tells by one pixel.
    slide->mutable_base_slide()->mutable_size()->set_width(1920);
    slide->mutable_base_slide()->mutable_size()->set_height(1080);
    slide->mutable_base_slide()->set_draws_background_color(true);
    auto* colour = slide->mutable_base_slide()->mutable_background_color();
    colour->set_red(kSlideRed);
    colour->set_green(kSlideGreen);
    colour->set_blue(kSlideBlue);
    colour->set_alpha(1.0f);
    auto* slideElement = slide->mutable_base_slide()->add_elements();
    slideElement->set_info(kx::data::Slide::Element::INFO_IS_TEMPLATE_ELEMENT |
                           kx::data::Slide::Element::INFO_IS_TEXT_ELEMENT);
    auto* element = slideElement->mutable_element();
    element->mutable_uuid()->set_string(derived('4'));
    element->set_name("Lyrics");
    element->mutable_bounds()->mutable_origin()->set_x(160);
    element->mutable_bounds()->mutable_origin()->set_y(240);
    element->mutable_bounds()->mutable_size()->set_width(1600);
    element->mutable_bounds()->mutable_size()->set_height(600);
    element->set_opacity(1.0);
    auto* text = element->mutable_text();
    text->set_rtf_data("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Sans;}}\\f0 " + firstLine +
                       "\\par second line}");
    if (!notes.empty()) {
        slide->mutable_notes()->set_rtf_data("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Sans;}}\\f0 " +
                                             notes + "}");
    }
    return cue;
}

inline void HostApiShowPresentation(const std::filesystem::path& show, const std::string& folder,
                                    const kx::data::Presentation& presentation,
                                    const std::vector<kx::data::Cue>& arranged) {
    std::filesystem::create_directories(show / "cues" / folder);
    const std::string wrapped =
        HostApiShowWrap(4, HostApiShowWrap(1, presentation.SerializeAsString()));
    for (size_t i = 0; i < arranged.size(); ++i) {
        std::ofstream(show / "cues" / folder / (std::to_string(i + 1) + ".senddata"),
                      std::ios::binary)
            << HostApiShowWrap(6, wrapped + HostApiShowWrap(3, arranged[i].SerializeAsString()));
    }
}

inline void WriteHostApiShow(const std::filesystem::path& show) {
    kx::data::QuorvaneWorkspace workspace;
    workspace.set_selected_library_name("Evening Library");
    auto* audience = workspace.add_zel_screens();
    audience->set_name("Hall");
    audience->set_screen_type(kx::data::QuorvaneScreen::SCREEN_TYPE_AUDIENCE);
    audience->mutable_uuid()->set_string("11111111-2222-4333-8444-555555555555");
    auto* projector = audience->mutable_arrangement_single()->add_screens();
    auto* size = projector->mutable_bounds()->mutable_size();
    size->set_width(1920);
    size->set_height(1080);
    // A display of its own, so a software engine draws the screen.
    projector->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    projector->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* display = projector->mutable_output_display();
    display->set_name("Hall projector");
    display->set_type(kx::data::OutputDisplay::TYPE_SCREEN);
    display->set_render_id("hall-projector");
    display->mutable_mode()->set_name("1080p60");
    display->mutable_mode()->set_width(1920);
    display->mutable_mode()->set_height(1080);
    display->mutable_mode()->set_refresh_rate(60);
    auto* stage = workspace.add_zel_screens();
    stage->set_name("Foldback");
    stage->set_screen_type(kx::data::QuorvaneScreen::SCREEN_TYPE_STAGE);

    // The one look, which shows the slides on the hall. The workspace starts with it live: the
    // engine refuses to set up the screens of a workspace without a live look, and then no slide
    // reaches an output.
    kx::data::AudienceLookCollection looks;
    auto* look = looks.add_collection();
    look->mutable_uuid()->set_string("D1000000-0000-4000-8000-000000000001");
    look->set_name("Plain");
    auto* hall = look->add_screen_looks();
    hall->mutable_zel_screen_uuid()->set_string("11111111-2222-4333-8444-555555555555");
    hall->set_presentation_background_enabled(true);
    hall->set_presentation_foreground_enabled(true);
    hall->set_announcements_enabled(true);
    hall->set_messages_layer_enabled(true);
    *workspace.mutable_live_audience_look() = *look;
    std::filesystem::create_directories(show / "cues");
    std::ofstream(show / "01-workspace.senddata", std::ios::binary)
        << HostApiShowWrap(2, workspace.SerializeAsString());
    std::ofstream(show / "02-looks.senddata", std::ios::binary)
        << HostApiShowWrap(12, looks.SerializeAsString());
    kx::data::MessageDocument messages;
    auto* notice = messages.add_messages();
    notice->mutable_uuid()->set_string("E1000000-0000-4000-8000-000000000001");
    notice->set_title("Notice");
    notice->set_message_text("Doors open at six");
    std::ofstream(show / "03-messages.senddata", std::ios::binary)
        << HostApiShowWrap(9, messages.SerializeAsString());
    kx::data::MacrosDocument macros;
    auto* doors = macros.add_macros();
    doors->mutable_uuid()->set_string("F1000000-0000-4000-8000-000000000001");
    doors->set_name("Doors");
    auto* show_message = doors->add_actions();
    show_message->set_type(kx::data::Action::ACTION_TYPE_MESSAGE);
    show_message->set_isenabled(true);
    auto* named = show_message->mutable_message()->mutable_message_identificaton();
    named->mutable_parameter_uuid()->set_string("E1000000-0000-4000-8000-000000000001");
    named->set_parameter_name("Notice");
    std::ofstream(show / "04-macros.senddata", std::ios::binary)
        << HostApiShowWrap(8, macros.SerializeAsString());

    kx::data::Presentation hymn;
    hymn.mutable_uuid()->set_string("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    hymn.set_name("Lantern Hymn");
    auto* stanza = hymn.add_cue_groups();
    stanza->mutable_group()->set_name("Stanza");
    stanza->mutable_group()->mutable_uuid()->set_string("C1000000-0000-4000-8000-000000000001");
    stanza->add_cue_identifiers()->set_string(kHymnS1);
    stanza->add_cue_identifiers()->set_string(kHymnS2);
    auto* refrain = hymn.add_cue_groups();
    refrain->mutable_group()->set_name("Refrain");
    refrain->mutable_group()->mutable_uuid()->set_string("C1000000-0000-4000-8000-000000000002");
    refrain->mutable_group()->mutable_color()->set_blue(1.0f);
    refrain->add_cue_identifiers()->set_string(kHymnR);
    hymn.add_cue_groups()->mutable_group()->set_name("Stanza");
    const kx::data::Cue s1 = HostApiShowCue(kHymnS1, "Lantern high", "slowly");
    const kx::data::Cue r = HostApiShowCue(kHymnR, "Shine on", "");
    const kx::data::Cue s2 = HostApiShowCue(kHymnS2, "Harbour light", "");
    HostApiShowPresentation(show, "lantern-hymn", hymn, {s1, r, s2, r});

    kx::data::Presentation psalm;
    psalm.mutable_uuid()->set_string("BBBBBBBB-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    psalm.set_name("Evening Psalm");
    auto* amen = psalm.add_cue_groups();
    amen->mutable_group()->set_name("Refrain");
    amen->mutable_group()->mutable_uuid()->set_string("C2000000-0000-4000-8000-000000000002");
    amen->add_cue_identifiers()->set_string(kPsalmP2);
    HostApiShowPresentation(
        show, "psalm", psalm,
        {HostApiShowCue(kPsalmP1, "The day is past", ""), HostApiShowCue(kPsalmP2, "Amen", "")});
}

}  // namespace zelhost::testing
