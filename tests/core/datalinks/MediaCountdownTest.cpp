/*
 * Checks the countdown text that a video or audio link shows for the media on a layer. Each test
 * puts media states into the shared render state store, waits until the notifications are
 * delivered and resolves links with one resolver that lives for the whole test, so a result can
 * depend on states set earlier. The base fixture empties the stores around each test.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "core/datalinks/MediaCountdownDataLinkResolver.h"
#include "base/runtime/MediaStateWrapper.h"
#include "graphicsData.pb.h"
#include "timers.pb.h"

namespace {

using zel::kindtest::NewDoc;
using zel::kindtest::Text;
using Link = kx::data::Slide_Element_DataLink;
using MediaState = kx::data::TriggerTransferRenderState_MediaState;
using Behavior = kx::data::Media_TransportProperties;

// The current time counts from the in point, so the time left is out - in - current: 70 - 10 - 15
// gives 45 seconds.
MediaState Video(double in, double out, float current, int behavior = Behavior::PLAYBACK_BEHAVIOR_STOP) {
    MediaState state;
    auto* transport = state.mutable_current_media()->mutable_video()->mutable_transport();
    transport->set_in_point(in);
    transport->set_out_point(out);
    transport->set_playback_behavior(static_cast<Behavior::PlaybackBehavior>(behavior));
    state.set_current_time(current);
    state.set_is_playing(true);
    return state;
}

Link VideoLink(bool announcement = false, bool ignoreLooping = false) {
    Link link;
    auto* member = link.mutable_video_countdown();
    member->mutable_timer_format()->set_minute(kx::data::Timer_Format::STYLE_SHORT);
    member->mutable_timer_format()->set_second(kx::data::Timer_Format::STYLE_LONG);
    member->set_timer_format_string("${timer}");
    member->set_ignore_looping_videos(ignoreLooping);
    // Without the flag the source field stays unset, which selects the presentation layer.
    if (announcement) {
        member->set_video_countdown_source(
            kx::data::Slide_Element_DataLink_VideoCountdown::VIDEO_COUNTDOWN_SOURCE_ANNOUNCEMENT);
    }
    return link;
}

class MediaCountdownResolver : public zel::kindtest::StoreTest {
protected:
    static void Play(zel_data::MediaStateWrapper& layer, std::optional<MediaState> state) {
        layer.Set(std::move(state));
        // Without this wait the resolve could run before the change has been delivered.
        Settle();
    }
    std::string Resolve(const Link& link) {
        // The document starts with old text, so an empty result shows that the resolver cleared
        // it.
        auto doc = NewDoc();
        EXPECT_TRUE(resolver_.ResolveText(link, doc));
        return Text(*doc);
    }
    zel::MediaCountdownDataLinkResolver resolver_;
};

TEST_F(MediaCountdownResolver, FollowsTheLayersMediaAndTimes) {
    auto& store = zel_data::GetRenderStateStore();
    EXPECT_EQ(Resolve(VideoLink()), "0:00");
    Play(store.PresentationMediaState(), Video(10, 70, 15));
    EXPECT_EQ(Resolve(VideoLink()), "0:45");
    // A time-only change moves the countdown.
    Play(store.PresentationMediaState(), Video(10, 70, 40));
    EXPECT_EQ(Resolve(VideoLink()), "0:20");
    // 70 - 10 - 90 is -30: past the end the countdown stays at zero.
    Play(store.PresentationMediaState(), Video(10, 70, 90));
    EXPECT_EQ(Resolve(VideoLink()), "0:00");
    // The announcement source ignores the presentation layer.
    EXPECT_EQ(Resolve(VideoLink(true)), "0:00");
    Play(store.AnnouncementMediaState(), Video(0, 30, 5));
    EXPECT_EQ(Resolve(VideoLink(true)), "0:25");
    // An image leaves the record alone; no media at all counts as zero, not looping.
    MediaState image;
    image.mutable_current_media()->mutable_image();
    Play(store.AnnouncementMediaState(), image);
    EXPECT_EQ(Resolve(VideoLink(true)), "0:25");
    Play(store.AnnouncementMediaState(), std::nullopt);
    // This link ignores loops, so a looping record would give an empty text; "0:00" shows that the
    // layer counts as not looping.
    EXPECT_EQ(Resolve(VideoLink(true, true)), "0:00");
}

TEST_F(MediaCountdownResolver, LoopingMediaHidesOnlyWhenTheLinkIgnoresLoops) {
    auto& store = zel_data::GetRenderStateStore();
    Play(store.PresentationMediaState(), Video(0, 60, 20, Behavior::PLAYBACK_BEHAVIOR_LOOP));
    EXPECT_EQ(Resolve(VideoLink(false, true)), "");
    EXPECT_EQ(Resolve(VideoLink(false, false)), "0:40");

    Link audio;
    audio.mutable_audio_countdown()->set_timer_format_string("${timer}");
    // With no minute style and a short second, the remaining 8 - 3 seconds are written as a bare
    // "5".
    audio.mutable_audio_countdown()->mutable_timer_format()->set_second(kx::data::Timer_Format::STYLE_SHORT);
    MediaState song;
    auto* transport = song.mutable_current_media()->mutable_audio()->mutable_transport();
    transport->set_out_point(8);
    song.set_current_time(3);
    Play(store.AudioMediaState(), song);
    EXPECT_EQ(Resolve(audio), "5");

    auto doc = NewDoc();
    resolver_.PlaceholderText(VideoLink(), doc);
    // A sample of 12:34:56 with the hours folded into the minutes: 12 * 60 + 34 is 754.
    EXPECT_EQ(Text(*doc), "754:56");
}

}  // namespace
