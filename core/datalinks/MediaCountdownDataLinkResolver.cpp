/*
 * Keeps one countdown record for each of the presentation, announcement and audio layers and
 * formats the matching one as the element's text. The constructor subscribes to each layer twice:
 * media states set a record's duration, loop flag and remaining time, while time notifications
 * move only the remaining time. Resolving copies a record and formats the copy. The mutex guards
 * the records between the notifications and the resolves.
 */
#include "core/datalinks/MediaCountdownDataLinkResolver.h"

#include <algorithm>

#include "core/datalinks/PlaybackMarkers.h"
#include "core/datalinks/ResolverText.h"
#include "core/datalinks/TimerTextFormat.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using MediaState = kx::data::TriggerTransferRenderState_MediaState;

}  // namespace

void MediaCountdownDataLinkResolver::UpdateCountdownFromMedia(CountdownTimes& times,
                                                              const std::optional<MediaState>& state) {
    // Without current media the record goes back to its defaults, zero seconds and not looping.
    // The countdown then formats zero even for links that ignore looping media.
    if (!state || !state->has_current_media()) {
        times = CountdownTimes{};
        return;
    }
    const auto* transport = FindMediaTransport(state->current_media());
    if (transport == nullptr) {
        return;
    }
    // Only the stop behaviour counts as not looping; any other playback behaviour makes
    // ResolveText blank the text when the link ignores looping media.
    times.not_looping =
        transport->playback_behavior() == kx::data::Media_TransportProperties::PLAYBACK_BEHAVIOR_STOP;
    // The duration has to be set before UpdateCountdownTime, which subtracts from it. With in
    // point 10 and out point 70 it is 60, and a current time of 15 leaves 45.
    times.duration_seconds = transport->out_point() - transport->in_point();
    UpdateCountdownTime(times, state->current_time());
}

void MediaCountdownDataLinkResolver::UpdateCountdownTime(CountdownTimes& times, double currentTime) {
    // NaN on either side must not leak through std::max as a remaining time.
    const double remaining = times.duration_seconds - currentTime;
    // A comparison with NaN is false and so gives 0, as does a time past the end: 60 - 75 = -15
    // shows 0.
    times.remaining_seconds = remaining > 0 ? remaining : 0;
}

MediaCountdownDataLinkResolver::MediaCountdownDataLinkResolver() {
    auto& store = zel_data::GetRenderStateStore();
    zel_data::MediaStateWrapper* layers[] = {&store.PresentationMediaState(),
                                             &store.AnnouncementMediaState(), &store.AudioMediaState()};
    CountdownTimes* records[] = {&presentation_, &announcement_, &audio_};
    // Layers and records pair up by index, so both arrays must keep the same order. Layer i owns
    // slots 2i and 2i + 1; audio, the last, takes 4 and 5, which fills the array of six.
    for (int i = 0; i < 3; ++i) {
        CountdownTimes* record = records[i];
        // The callbacks hold `this` and a pointer to a member record, so the resolver must stay at
        // its address while subscribed.
        subscriptions_[2 * i] =
            layers[i]->Subscribe([this, record](const std::optional<MediaState>& state) {
                std::lock_guard lock(mutex_);
                UpdateCountdownFromMedia(*record, state);
            });
        subscriptions_[2 * i + 1] =
            layers[i]->SubscribeToTimes([this, record](float current, float) {
                std::lock_guard lock(mutex_);
                UpdateCountdownTime(*record, current);
            });
    }
}

MediaCountdownDataLinkResolver::~MediaCountdownDataLinkResolver() {
    // The subscriptions end (and any running notification finishes) before the records go.
    for (auto& subscription : subscriptions_) {
        subscription.Remove();
    }
}

bool MediaCountdownDataLinkResolver::ResolveText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return false;
    }
    const kx::data::Timer_Format* format = nullptr;
    const std::string* templ = nullptr;
    const ColorTriggers* triggers = nullptr;
    bool ignoreLooping = false;
    const CountdownTimes* record = nullptr;
    // Every kind but the audio countdown is read as a video countdown. For a link of a third kind
    // that member is the default one.
    if (link.PropertyType_case() == Link::kAudioCountdown) {
        const auto& member = link.audio_countdown();
        format = &member.timer_format();
        templ = &member.timer_format_string();
        triggers = &member.color_triggers();
        ignoreLooping = member.ignore_looping_audio();
        record = &audio_;
    } else {
        const auto& member = link.video_countdown();
        format = &member.timer_format();
        templ = &member.timer_format_string();
        triggers = &member.color_triggers();
        ignoreLooping = member.ignore_looping_videos();
        record = member.video_countdown_source() ==
                         kx::data::Slide_Element_DataLink_VideoCountdown::VIDEO_COUNTDOWN_SOURCE_ANNOUNCEMENT
                     ? &announcement_
                     : &presentation_;
    }
    CountdownTimes times;
    {
        // Copying under the lock gives three values that belong together and keeps the formatting
        // outside it, so a notification does not wait for it.
        std::lock_guard lock(mutex_);
        times = *record;
    }
    // The text is blank only when the link ignores looping media and the media loops. The blank
    // still counts as produced, so later links are not asked.
    if (!ignoreLooping || times.not_looping) {
        const FormattedTimerText formatted =
            FormatTimerText(times.remaining_seconds, false, *format, *templ, *triggers);
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(formatted.text), formatted.color, true);
    } else {
        SetDocumentText(*doc, icu::UnicodeString(), std::nullopt, true);
    }
    return true;
}

void MediaCountdownDataLinkResolver::PlaceholderText(const Link& link,
                                                     std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return;
    }
    const bool audio = link.PropertyType_case() == Link::kAudioCountdown;
    const auto& format = audio ? link.audio_countdown().timer_format() : link.video_countdown().timer_format();
    const auto& templ =
        audio ? link.audio_countdown().timer_format_string() : link.video_countdown().timer_format_string();
    const ColorTriggers none;
    // As seconds this is 12 h 34 min 56.78 s (43200 + 2040 + 56.78), so hours, minutes, seconds
    // and fractions all have a nonzero value to show. The empty triggers keep the sample free of
    // trigger colours.
    const FormattedTimerText formatted = FormatTimerText(45296.78, false, format, templ, none);
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(formatted.text), std::nullopt, true);
}

}  // namespace zel
