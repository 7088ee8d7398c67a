/*
 * Turns the markers of a playing media into the first, previous, next and last marker for a given
 * time, and finds markers by name. ApplyMediaState stores the clip's lengths and its markers, then
 * calls UpdateMarkerPosition, which can also run alone as time advances but relies on those stored
 * fields. The stored list covers one pass, while the four chosen markers are copies moved onto the
 * pass being played. Nothing here locks, so callers must keep a MarkerDestination from concurrent
 * use.
 */
#include "core/datalinks/PlaybackMarkers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/logging/SendErrorToHost.h"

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
    // Zero, negative, infinite and NaN lengths all fail, for instance when the out point lies
    // before the in point.
    return std::isfinite(length) && length > 0;
}

PlaybackMarker Shifted(const PlaybackMarker& marker, double offset) {
    PlaybackMarker copy = marker;
    copy.set_time(marker.time() + offset);
    return copy;
}

// Full case folding, so "Straße" and "STRASSE" both become "strasse", which plain lowercasing
// would not achieve.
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
            // The largest double stands for no end, so UpdateMarkerPosition falls back to the end
            // of the pass when no next marker is left.
            destination.total_length = std::numeric_limits<double>::max();
            break;
        case Transport::PLAYBACK_BEHAVIOR_LOOP_FOR_COUNT:
            // A clip from 10 to 30 played three times totals 60 seconds.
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
        // Both ends are included. With an in point of 10 and an out point of 30, a marker at 12 is
        // stored as 2 and one at 30 as 20.
        if (in <= marker.time() && marker.time() <= out) {
            destination.markers.push_back(Shifted(marker, -in));
        }
    }
    // Has to come last, as it reads the lengths and the list stored above.
    UpdateMarkerPosition(destination, state->current_time());
}

void UpdateMarkerPosition(MarkerDestination& d, double currentTime) {
    const double x = std::isnan(currentTime) ? 0.0 : currentTime;
    const double L = d.clip_length;
    const double T = d.total_length;
    double p = 0;
    double c = 0;
    // For a clip of 10 seconds at time 23, the pass starts at c = 20 and the position within it is
    // p = 3. A marker stored at 5 is then reported at 25.
    if (Loops(d.playback_behavior) && HasClipLength(L)) {
        d.position = x;
        // The pass start stays a double: the time of a long loop divided by a short clip need
        // not fit any integer type.
        const double passes = std::floor(x / L);
        c = std::isfinite(passes) ? L * passes : 0.0;
        p = std::fmod(x, L);
    } else {
        // Playback that does not loop stops at the total, so later times are held there and c
        // stays 0.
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
        // A total that is a whole number of passes leaves a remainder of 0. No stored time is
        // below that, so the search fails and the last marker in the list is taken.
        const double end = HasClipLength(L) ? std::fmod(T, L) : T;
        auto it = std::find_if(markers.rbegin(), markers.rend(),
                               [end](const PlaybackMarker& m) { return m.time() < end; });
        d.last = Shifted(it != markers.rend() ? *it : markers.back(), c);
    }

    // Searching from the back finds the nearest earlier marker, provided the list is in time
    // order. A marker exactly at p counts as next, not previous. With a total of 25 and c = 20,
    // one stored at 7 would fall at 27 and is passed over.
    auto previous = std::find_if(markers.rbegin(), markers.rend(), [&](const PlaybackMarker& m) {
        return m.time() < p && m.time() + c <= T;
    });
    d.previous = previous != markers.rend() ? Shifted(*previous, c) : MakeBoundaryMarker(c);

    auto next = std::find_if(markers.begin(), markers.end(), [&](const PlaybackMarker& m) {
        return m.time() >= p && m.time() + c <= T;
    });
    // Without a next marker the end of the pass serves, or the end of playback if that comes
    // sooner: for a total of 25 and a pass from 20 to 30, that is 25.
    d.next = next != markers.end() ? Shifted(*next, c) : MakeBoundaryMarker(std::min(T, L + c));
}

double PositionInPass(const MarkerDestination& d) {
    if (!HasClipLength(d.clip_length)) {
        return d.position;
    }
    return std::fmod(d.position, d.clip_length);
}

icu::UnicodeString EscapeRegexSpecialCharacters(const icu::UnicodeString& name) {
    // Compiled once per thread: the markers are looked up on every thread that draws.
    struct Escaper {
        // The matcher refers to the pattern, so the pattern is declared first and thus destroyed
        // last.
        std::unique_ptr<icu::RegexPattern> pattern;
        std::unique_ptr<icu::RegexMatcher> matcher;
        Escaper() {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parse{};
            pattern.reset(icu::RegexPattern::compile(
                icu::UnicodeString(u"[-\\]\\[{}()+.,^$|#\\\\]"), parse, status));
            if (U_FAILURE(status) || pattern == nullptr) {
                pattern.reset();
                return;
            }
            matcher.reset(pattern->matcher(status));
            if (U_FAILURE(status)) {
                matcher.reset();
            }
        }
    };
    thread_local Escaper escaper;
    if (escaper.matcher == nullptr) {
        SendErrorToHost("Unable to produce matcher from special character regex pattern");
        // A pattern that matches no name, so the escaped tests find nothing.
        return icu::UnicodeString(u"(?!)");
    }
    UErrorCode status = U_ZERO_ERROR;
    escaper.matcher->reset(name);
    // ICU reads the replacement as one literal backslash followed by the matched character, so
    // "a.b" becomes "a\.b".
    icu::UnicodeString escaped = escaper.matcher->replaceAll(icu::UnicodeString(u"\\\\$0"), status);
    // Release the matcher's hold on `name`, which the caller may free.
    escaper.matcher->reset(icu::UnicodeString());
    if (U_FAILURE(status)) {
        return icu::UnicodeString(u"(?!)");
    }
    // "*" is the one wildcard; "?" stands for itself like every other character.
    escaped.findAndReplace(icu::UnicodeString(u"?"), icu::UnicodeString(u"\\?"));
    // Comes after the escaping above, which would otherwise turn the inserted dot into a literal
    // one. "Verse*" ends up as "Verse.*".
    escaped.findAndReplace(icu::UnicodeString(u"*"), icu::UnicodeString(u".*"));
    return escaped;
}

bool MatchNameCaseInsensitive(const icu::UnicodeString& text, const icu::UnicodeString& pattern,
                              bool ignoreCase) {
    const icu::UnicodeString source = ignoreCase ? icu::UnicodeString(u"(?i)") + pattern : pattern;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    const std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, parse, status));
    if (U_FAILURE(status) || compiled == nullptr) {
        return false;
    }
    const std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
    if (U_FAILURE(status) || matcher == nullptr) {
        return false;
    }
    // Names come from documents: a pattern that backtracks without end gives up (and does not
    // match) instead of holding up the frame that draws it.
    matcher->setTimeLimit(kMarkerNameMatchSteps, status);
    matcher->setStackLimit(kMarkerNameMatchStackBytes, status);
    if (U_FAILURE(status)) {
        return false;
    }
    // The whole text has to match, not just a part of it. Reaching a limit is reported through
    // status, hence the check below.
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

const PlaybackMarker* FindMarkerByName(const std::vector<PlaybackMarker>& markers,
                                       const std::string& name) {
    const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(name);
    const icu::UnicodeString wantedFolded = Folded(name);
    const icu::UnicodeString pattern = EscapeRegexSpecialCharacters(wanted);
    const PlaybackMarker* ignoringCase = nullptr;
    // The first marker passing each test: the escaped name (wildcards only), the same ignoring
    // case, the name as a regular expression, the same ignoring case.
    const PlaybackMarker* tested[4] = {};
    for (const auto& marker : markers) {
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(marker.name());
        if (text == wanted) {
            // An exact name wins at once, even over weaker matches on earlier markers.
            return &marker;
        }
        if (Folded(marker.name()) == wantedFolded) {
            if (ignoringCase == nullptr) {
                ignoringCase = &marker;
            }
            // A name equal but for case outranks the regular expression matches, so the tests
            // below are not worth running.
            continue;
        }
        for (int test = 0; test < 4; ++test) {
            // Tests already won by an earlier marker are skipped, which also saves compiling their
            // pattern. For "Verse*", the name "Verse 2" passes test 0, while "verse 2" passes only
            // test 1, which ignores case.
            if (tested[test] == nullptr &&
                MatchNameCaseInsensitive(text, test < 2 ? pattern : wanted, test % 2 == 1)) {
                tested[test] = &marker;
                break;
            }
        }
    }
    if (ignoringCase != nullptr) {
        return ignoringCase;
    }
    for (const PlaybackMarker* found : tested) {
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace zel
