#include "core/datalinks/PlaybackMarkers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/unistr.h>

#include "graphicsData.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Transport = kx::data::Media_TransportProperties;

bool Loops(int behavior) {
    return behavior != Transport::PLAYBACK_BEHAVIOR_STOP;
}

// A clip whose length cannot divide a time.
bool HasClipLength(double length) {
    return std::isfinite(length) && length > 0;
}

PlaybackMarker Shifted(const PlaybackMarker& marker, double offset) {
    PlaybackMarker copy = marker;
    copy.set_time(marker.time() + offset);
    return copy;
}

std::vector<UChar32> CodePoints(const icu::UnicodeString& text) {
    std::vector<UChar32> points;
    points.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        points.push_back(c);
        i += U16_LENGTH(c);
    }
    return points;
}

icu::UnicodeString Folded(const std::string& utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    text.foldCase();
    return text;
}

}  // namespace

const kx::data::Media_TransportProperties* FindMediaTransport(const kx::data::Media& media) {
    if (media.has_video()) {
        return media.video().has_transport() ? &media.video().transport() : nullptr;
    }
    if (media.has_audio()) {
        return media.audio().has_transport() ? &media.audio().transport() : nullptr;
    }
    return nullptr;
}

PlaybackMarker MakeBoundaryMarker(double time) {
    PlaybackMarker marker;
    marker.set_time(time);
    auto* color = marker.mutable_color();
    color->set_red(0.56f);
    color->set_green(0.56f);
    color->set_blue(0.56f);
    color->set_alpha(1.0f);
    return marker;
}

void ApplyMediaState(MarkerDestination& destination,
                     const std::optional<kx::data::TriggerTransferRenderState_MediaState>& state) {
    if (!state || !state->has_current_media()) {
        destination = MarkerDestination{};
        return;
    }
    const Transport* transport = FindMediaTransport(state->current_media());
    if (transport == nullptr) {
        return;
    }
    const double in = transport->in_point();
    const double out = transport->out_point();
    const double clip = out - in;
    destination.playback_behavior = transport->playback_behavior();
    destination.clip_length = clip;
    switch (transport->playback_behavior()) {
        case Transport::PLAYBACK_BEHAVIOR_LOOP:
            destination.total_length = std::numeric_limits<double>::max();
            break;
        case Transport::PLAYBACK_BEHAVIOR_LOOP_FOR_COUNT:
            destination.total_length = clip * transport->times_to_loop();
            break;
        case Transport::PLAYBACK_BEHAVIOR_LOOP_FOR_TIME:
            destination.total_length = transport->loop_time();
            break;
        default:
            destination.total_length = clip;
            break;
    }
    destination.markers.clear();
    for (const auto& marker : state->markers()) {
        if (in <= marker.time() && marker.time() <= out) {
            destination.markers.push_back(Shifted(marker, -in));
        }
    }
    UpdateMarkerPosition(destination, state->current_time());
}

void UpdateMarkerPosition(MarkerDestination& d, double currentTime) {
    const double x = std::isnan(currentTime) ? 0.0 : currentTime;
    const double L = d.clip_length;
    const double T = d.total_length;
    double p = 0;
    double c = 0;
    if (Loops(d.playback_behavior) && HasClipLength(L)) {
        d.position = x;
        // The pass start stays a double: the time of a long loop divided by a short clip need
        // not fit any integer type.
        const double passes = std::floor(x / L);
        c = std::isfinite(passes) ? L * passes : 0.0;
        p = std::fmod(x, L);
    } else {
        p = std::min(x, T);
        d.position = p;
    }
    const auto& markers = d.markers;

    d.first = markers.empty() ? MakeBoundaryMarker(c) : Shifted(markers.front(), c);

    if (d.playback_behavior == Transport::PLAYBACK_BEHAVIOR_LOOP) {
        d.last = markers.empty() ? MakeBoundaryMarker(L + c) : Shifted(markers.back(), c);
    } else if (markers.empty()) {
        d.last = MakeBoundaryMarker(T);
    } else {
        const double end = HasClipLength(L) ? std::fmod(T, L) : T;
        auto it = std::find_if(markers.rbegin(), markers.rend(),
                               [end](const PlaybackMarker& m) { return m.time() < end; });
        d.last = Shifted(it != markers.rend() ? *it : markers.back(), c);
    }

    auto previous = std::find_if(markers.rbegin(), markers.rend(), [&](const PlaybackMarker& m) {
        return m.time() < p && m.time() + c <= T;
    });
    d.previous = previous != markers.rend() ? Shifted(*previous, c) : MakeBoundaryMarker(c);

    auto next = std::find_if(markers.begin(), markers.end(), [&](const PlaybackMarker& m) {
        return m.time() >= p && m.time() + c <= T;
    });
    d.next = next != markers.end() ? Shifted(*next, c) : MakeBoundaryMarker(std::min(T, L + c));
}

double PositionInPass(const MarkerDestination& d) {
    if (!HasClipLength(d.clip_length)) {
        return d.position;
    }
    return std::fmod(d.position, d.clip_length);
}

bool MatchWildcard(const icu::UnicodeString& text, const icu::UnicodeString& pattern) {
    const std::vector<UChar32> t = CodePoints(text);
    const std::vector<UChar32> p = CodePoints(pattern);
    // Greedy match with one backtrack point: the last star. Each star only ever moves forward,
    // so the work is bounded by the product of the lengths.
    std::size_t ti = 0;
    std::size_t pi = 0;
    std::size_t star = p.size();
    std::size_t resume = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            resume = ti;
        } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (star != p.size()) {
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') {
        ++pi;
    }
    return pi == p.size();
}

const PlaybackMarker* FindMarkerByName(const std::vector<PlaybackMarker>& markers,
                                       const std::string& name) {
    const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(name);
    const icu::UnicodeString wantedFolded = Folded(name);
    const PlaybackMarker* ignoringCase = nullptr;
    const PlaybackMarker* wildcard = nullptr;
    const PlaybackMarker* wildcardIgnoringCase = nullptr;
    for (const auto& marker : markers) {
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(marker.name());
        if (text == wanted) {
            return &marker;
        }
        const icu::UnicodeString folded = Folded(marker.name());
        if (folded == wantedFolded) {
            if (ignoringCase == nullptr) {
                ignoringCase = &marker;
            }
            continue;
        }
        if (wildcard == nullptr && MatchWildcard(text, wanted)) {
            wildcard = &marker;
        } else if (wildcardIgnoringCase == nullptr && MatchWildcard(folded, wantedFolded)) {
            wildcardIgnoringCase = &marker;
        }
    }
    if (ignoringCase != nullptr) {
        return ignoringCase;
    }
    return wildcard != nullptr ? wildcard : wildcardIgnoringCase;
}

}  // namespace zel
