/*
 * Turns small numbers into protobuf screens and looks that fit together. The number is the link:
 * Screen and Look both pass it through UuidText, so a ScreenLook whose screen is 3 refers to the
 * message made by Screen(3, ...). UuidOf gives the parsed form of that same text.
 */
#pragma once
// Screens, workspaces and looks for the workspace and identification tests.

#include <cstdio>
#include <string>

#include "common/Uuid.h"
#include "screens.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering::workspace_test {

// Pads n with zeros to the twelve digits of the last group, so 7 ends in "000000000007". The whole
// text is then 36 characters, which leaves room in the buffer for the closing null.
inline std::string UuidText(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

inline ZelUUID UuidOf(int n) {
    ZelUUID out{};
    zel::ParseUUIDString(UuidText(n), &out);
    return out;
}

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// A screen of one output of `width` x `height` (canvas and output mode alike).
inline kx::data::QuorvaneScreen Screen(
    int n, const std::string& renderId, int width, int height, Rgb background,
    kx::data::OutputDisplay_Type type = kx::data::OutputDisplay_Type_TYPE_SCREEN,
    bool stage = false) {
    kx::data::QuorvaneScreen q;
    q.set_name("Screen " + std::to_string(n));
    q.mutable_uuid()->set_string(UuidText(n));
    q.set_screen_type(stage ? kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE
                            : kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_red(background.r);
    q.mutable_background_color()->set_green(background.g);
    q.mutable_background_color()->set_blue(background.b);
    q.mutable_background_color()->set_alpha(1.0f);
    // The arrangement holds a single entry whose unit rectangle is 1 x 1, a full share of the
    // screen; the origins are not set and keep their defaults.
    auto* s = q.mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(width);
    s->mutable_bounds()->mutable_size()->set_height(height);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(renderId);
    d->set_render_id(renderId);
    d->set_type(type);
    d->mutable_mode()->set_width(width);
    d->mutable_mode()->set_height(height);
    d->mutable_mode()->set_refresh_rate(60);
    return q;
}

// Media and foreground are on by default; a test switches on the other layers it is about.
struct ScreenLook {
    int screen = 0;
    bool liveVideo = false;
    bool media = true;
    bool foreground = true;
    bool announcements = false;
    bool props = false;
    bool messages = false;
    int mask = 0;  // UUID number of a mask, 0 for none
};

inline kx::data::ZelAudienceLook Look(const std::vector<ScreenLook>& screens, double duration) {
    kx::data::ZelAudienceLook look;
    look.set_name("Look");
    look.set_transition_duration(duration);
    // Entries keep the order of the list, and a screen number given twice yields two entries.
    for (const ScreenLook& s : screens) {
        auto* entry = look.add_screen_looks();
        entry->mutable_zel_screen_uuid()->set_string(UuidText(s.screen));
        entry->set_live_video_enabled(s.liveVideo);
        entry->set_presentation_background_enabled(s.media);
        entry->set_presentation_foreground_enabled(s.foreground);
        entry->set_announcements_enabled(s.announcements);
        entry->set_props_layer_enabled(s.props);
        entry->set_messages_layer_enabled(s.messages);
        // Number 0 would also give a well-formed UUID, so the field is left unset to say that
        // there is no mask.
        if (s.mask != 0) {
            entry->mutable_mask_uuid()->set_string(UuidText(s.mask));
        }
    }
    return look;
}

}  // namespace rendering::workspace_test
