/*
 * Checks how a playing video's markers are picked by position or by name, and how a resolver turns
 * the picked marker into slide text or a fill colour. VideoState builds the media state for both
 * halves. The first tests hand it straight to ApplyMediaState, which fills a MarkerDestination
 * that the other calls read or move. The resolver tests put it in the shared render state store
 * instead and see only the resulting text and fill. There the order counts: create the resolver,
 * set the state, call Settle, then resolve.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <limits>

#include "core/datalinks/PlaybackMarkers.h"
#include "graphicsData.pb.h"
#include "zelCore.pb.h"

namespace {

using kx::data::Media_TransportProperties;
using MediaState = kx::data::TriggerTransferRenderState_MediaState;

// Marker times are on the source's time scale, like in and out, while currentTime counts from the
// in point and keeps growing over loop passes. With in 2, out 30 and currentTime 40, a looping
// clip is 40 - 28 = 12 s into its second pass.
MediaState VideoState(double in, double out, int behavior, float currentTime,
                      std::initializer_list<std::pair<double, const char*>> markers) {
    MediaState state;
    auto* transport = state.mutable_current_media()->mutable_video()->mutable_transport();
    transport->set_in_point(in);
    transport->set_out_point(out);
    // The behaviour comes in as a plain int so that a test can loop over raw values; the tests
    // here use 0 for stopping at the end and 1 for looping.
    transport->set_playback_behavior(static_cast<Media_TransportProperties::PlaybackBehavior>(behavior));
    state.set_current_time(currentTime);
    for (const auto& [time, name] : markers) {
        auto* marker = state.add_markers();
        marker->set_time(time);
        marker->set_name(name);
    }
    return state;
}

// Expected times on the destination's scale: counted from the in point, plus the length of the
// passes already played when the clip loops.
struct Chosen {
    double first, previous, next, last;
};

void ExpectChosen(const zel::MarkerDestination& d, Chosen expected) {
    EXPECT_DOUBLE_EQ(d.first.time(), expected.first);
    EXPECT_DOUBLE_EQ(d.previous.time(), expected.previous);
    EXPECT_DOUBLE_EQ(d.next.time(), expected.next);
    EXPECT_DOUBLE_EQ(d.last.time(), expected.last);
}

TEST(PlaybackMarkers, ChoosesMarkersWithinTheClipForStopAndLoop) {
    zel::MarkerDestination d;
    // Markers at 5 s and 20 s of a clip from 2 s to 30 s; 1 s and 40 s lie outside it.
    zel::ApplyMediaState(d, VideoState(2, 30, 0, 10, {{1, "out"}, {5, "A"}, {20, "B"}, {40, "out"}}));
    // Stops the test here if the count is wrong, since the next lines index the list.
    ASSERT_EQ(d.markers.size(), 2u);
    // Times are shifted by the in point: 5 - 2 = 3 and 20 - 2 = 18.
    EXPECT_DOUBLE_EQ(d.markers[0].time(), 3);
    EXPECT_DOUBLE_EQ(d.markers[1].time(), 18);
    // Position 10 lies between 3 and 18, so the first marker is also the previous one and the last
    // is also the next.
    ExpectChosen(d, {3, 3, 18, 18});
    EXPECT_EQ(d.next.name(), "B");

    // The same clip looping at 40 s: second pass from 28 s, 12 s into it.
    zel::ApplyMediaState(d, VideoState(2, 30, 1, 40, {{5, "A"}, {20, "B"}}));
    EXPECT_DOUBLE_EQ(d.position, 40);
    EXPECT_DOUBLE_EQ(zel::PositionInPass(d), 12);
    // The second pass starts at 28, which moves the markers to 28 + 3 = 31 and 28 + 18 = 46, on
    // either side of position 40.
    ExpectChosen(d, {31, 31, 46, 46});

    // A marker exactly at the position counts as next.
    zel::UpdateMarkerPosition(d, 31);
    EXPECT_DOUBLE_EQ(d.next.time(), 31);
    // With the marker at 31 taken as next, nothing in this pass lies before the position, so the
    // start of the pass at 28 stands in, recognisable by its empty name.
    EXPECT_DOUBLE_EQ(d.previous.time(), 28);
    EXPECT_TRUE(d.previous.name().empty());
}

TEST(PlaybackMarkers, BoundaryMarkersStandInWhenThereAreNone) {
    zel::MarkerDestination d;
    zel::ApplyMediaState(d, VideoState(0, 20, 0, 5, {}));
    // The clip's start and end fill the four places, with no name but with a colour of their own.
    ExpectChosen(d, {0, 0, 20, 20});
    EXPECT_TRUE(d.next.name().empty());
    EXPECT_FLOAT_EQ(d.next.color().red(), 0.56f);
    EXPECT_FLOAT_EQ(d.next.color().alpha(), 1.0f);

    // An image leaves the destination as it was; no media at all empties it.
    MediaState image;
    // Calling the mutable accessor is enough to mark the media as an image, even with no field
    // set.
    image.mutable_current_media()->mutable_image();
    zel::ApplyMediaState(d, image);
    EXPECT_DOUBLE_EQ(d.clip_length, 20);
    zel::ApplyMediaState(d, std::nullopt);
    EXPECT_DOUBLE_EQ(d.clip_length, 0);
    EXPECT_DOUBLE_EQ(d.next.time(), 0);
}

TEST(PlaybackMarkers, AClipWithoutLengthNeverDividesByZero) {
    for (int behavior : {0, 1, 2, 3}) {
        // With an in point of 0 these give a length of zero and a negative one.
        for (double out : {0.0, -5.0}) {
            zel::MarkerDestination d;
            zel::ApplyMediaState(d, VideoState(0, out, behavior, 12, {{0, "at start"}}));
            EXPECT_FALSE(std::isnan(d.position)) << behavior;
            EXPECT_FALSE(std::isnan(zel::PositionInPass(d))) << behavior;
            for (const auto* m : {&d.first, &d.previous, &d.next, &d.last}) {
                EXPECT_FALSE(std::isnan(m->time())) << behavior;
            }
        }
    }
    zel::MarkerDestination d;
    // The length is above zero here, yet 3e38 / 1e-300 is beyond the range of a double and becomes
    // infinity, from which further arithmetic could make a NaN. A check for zero length alone
    // would not cover this.
    zel::ApplyMediaState(d, VideoState(0, 1e-300, 1, 3e38f, {}));
    EXPECT_FALSE(std::isnan(d.first.time()));
}

// The star becomes "match anything", while the question mark and the other special characters get
// a backslash and stand for themselves.
TEST(PlaybackMarkers, EscapingLeavesOnlyTheStar) {
    EXPECT_EQ(zel::EscapeRegexSpecialCharacters(u"a-b]c[d{e}f(g)h+i.j,k^l$m|n#o\\p*q?r"),
              icu::UnicodeString(u"a\\-b\\]c\\[d\\{e\\}f\\(g\\)h\\+i\\.j\\,k\\^l\\$m\\|n\\#o"
                                 u"\\\\p.*q\\?r"));
    EXPECT_EQ(zel::EscapeRegexSpecialCharacters(u""), icu::UnicodeString());
}

// The pattern has to cover the whole name, so V12x fails although it begins with a match. A
// pattern that does not compile counts as no match, and ignoring case also covers accented
// letters.
TEST(PlaybackMarkers, NamesMatchAsBoundedRegularExpressions) {
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        bool ignoreCase;
        bool matches;
    } cases[] = {
        {u"V12", u"V[0-9]+", false, true},
        {u"v12", u"V[0-9]+", false, false},
        {u"v12", u"V[0-9]+", true, true},
        {u"V12x", u"V[0-9]+", false, false},
        {u"(", u"(", false, false},  // does not compile
        {u"\u00C9t\u00E9", u"\u00E9T\u00C9", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::MatchNameCaseInsensitive(icu::UnicodeString(c.text),
                                                icu::UnicodeString(c.pattern), c.ignoreCase),
                  c.matches)
            << icu::UnicodeString(c.pattern).length();
    }
    // Patterns that backtrack without end give up instead of hanging the drawing thread.
    const icu::UnicodeString as(std::u16string(5000, u'a').c_str());
    // The text holds no b, so the match must fail, but nested repeats can split the run of a's in
    // exponentially many ways before that is known.
    EXPECT_FALSE(zel::MatchNameCaseInsensitive(as, u"(a+)+b", false));
    EXPECT_FALSE(zel::MatchNameCaseInsensitive(as, u"(a|aa)*(a|aa)*c", true));
}

// A star may stand for nothing, so "Chorus*" matches "Chorus" and "*" matches an empty name,
// whereas an empty pattern does not match "abc".
TEST(PlaybackMarkers, WildcardsMatchTheWholeName) {
    const struct {
        const char16_t* text;
        const char16_t* pattern;
        bool matches;
    } cases[] = {
        {u"Chorus 2", u"Chorus*", true},   {u"Chorus", u"Chorus*", true},
        {u"V1", u"V?", false},             {u"V?", u"V?", true},
        {u"Intro (long)", u"Intro (*)", true}, {u"V12", u"V[0-9]+", false},
        {u"V[0-9]+", u"V[0-9]+", true},    {u"a.c", u"a.c", true},
        {u"abc", u"a.c", false},           {u"", u"*", true},
        {u"abc", u"", false},              {u"xaybzc", u"*a*b*c", true},
        {u"😀x", u"?x", false},             {u"?x", u"?x", true},
    };
    for (const auto& c : cases) {
        const icu::UnicodeString escaped =
            zel::EscapeRegexSpecialCharacters(icu::UnicodeString(c.pattern));
        // Escaped, "V[0-9]+" matches only a name spelled exactly that way, which is why "V12"
        // fails here but matches in the test of plain regular expressions.
        EXPECT_EQ(zel::MatchNameCaseInsensitive(icu::UnicodeString(c.text), escaped, false),
                  c.matches)
            << icu::UnicodeString(c.pattern).length();
    }
    // A wildcard name built to make a backtracking matcher explode gives up without a match.
    icu::UnicodeString text(std::u16string(5000, u'a').c_str());
    icu::UnicodeString pattern(u"*a*a*a*a*a*a*a*a*a*a*a*b");
    EXPECT_FALSE(
        zel::MatchNameCaseInsensitive(text, zel::EscapeRegexSpecialCharacters(pattern), false));
}

// Each step searches the whole list before the next, looser one begins, so a later marker with a
// better match beats an earlier one. Within a step the first marker in the list wins, as "Chorus
// 2" does over "Chorus 3".
TEST(PlaybackMarkers, NameLookupPrefersExactThenCaseThenWildcards) {
    auto markers = [](std::initializer_list<const char*> names) {
        std::vector<zel::PlaybackMarker> list;
        for (const char* name : names) {
            list.emplace_back().set_name(name);
        }
        return list;
    };
    // Forty a's with no b after them make "(a+)+b" backtrack heavily before it can fail.
    const std::string runaway = std::string(40, 'a') + "!";
    const struct {
        std::vector<zel::PlaybackMarker> list;
        const char* wanted;
        const char* found;  // null: none
    } cases[] = {
        {markers({"Chorus 2", "Chorus*"}), "Chorus*", "Chorus*"},
        {markers({"Chorus 2", "chorus*"}), "Chorus*", "chorus*"},
        {markers({"Chorus 2", "Chorus 3"}), "Chorus*", "Chorus 2"},
        {markers({"Chorus 1", "chorus"}), "CHORUS", "chorus"},
        // "?" is no wildcard: it stands for itself.
        {markers({"V1", "v2"}), "v?", nullptr},
        {markers({"Intro 1 (long)", "Intro? (long)"}), "Intro? (*)", "Intro? (long)"},
        {markers({"Intro (long)"}), "Intro (*)", "Intro (long)"},
        // Taken as a regular expression only after every wildcard test found nothing.
        {markers({"V12"}), "V[0-9]+", "V12"},
        {markers({"v12"}), "V[0-9]+", "v12"},
        {markers({"ABC", "A.x"}), "A.*", "A.x"},
        {markers({"v12", "V12"}), "V[0-9]+", "V12"},
        // A name that runs away on one marker still finds the next.
        {markers({runaway.c_str(), "ab"}), "(a+)+b", "ab"},
        {markers({"V12"}), "V[0-9", nullptr},
        {markers({}), "x", nullptr},
    };
    for (const auto& c : cases) {
        const zel::PlaybackMarker* found = zel::FindMarkerByName(c.list, c.wanted);
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.wanted;
        } else {
            // Ends the test on null, because the next line reads through the pointer.
            ASSERT_NE(found, nullptr) << c.wanted;
            EXPECT_EQ(found->name(), c.found) << c.wanted;
        }
    }
}

}  // namespace

#include "KindTestSupport.h"
#include "core/datalinks/PlaybackMarkerDataLinkResolver.h"
#include "base/runtime/MediaStateWrapper.h"
#include "slide.pb.h"
#include "timers.pb.h"

namespace {

using zel::kindtest::NewDoc;
using zel::kindtest::Text;
using Link = kx::data::Slide_Element_DataLink;
using Identifier = kx::data::Slide_Element_DataLink_PlaybackMarkerIdentifier;

// Builds on StoreTest so that media set by one test is not still playing in the next.
class MarkerResolver : public zel::kindtest::StoreTest {
protected:
    static Link TextLink(int type, const char* name, bool time, bool useColour = false) {
        Link link;
        auto* member = link.mutable_playback_marker_text();
        member->mutable_identifier()->set_type(static_cast<Identifier::Type>(type));
        member->mutable_identifier()->set_name(name);
        member->set_should_use_marker_color(useColour);
        if (time) {
            // Only the seconds part of the format is set, so the expected texts are bare numbers
            // of seconds.
            member->mutable_time()->mutable_format()->set_second(kx::data::Timer_Format::STYLE_SHORT);
        } else {
            // Marks the link as one that shows the name; there is nothing to fill in.
            member->mutable_name();
        }
        return link;
    }
};

TEST_F(MarkerResolver, ShowsTheChosenMarkersNameTimeAndColour) {
    auto state = VideoState(2, 30, 0, 10, {{3, "V12"}, {5, "Verse"}, {20, "Chorus 2"}});
    state.mutable_markers(2)->mutable_color()->set_green(1);
    state.mutable_markers(2)->mutable_color()->set_alpha(1);
    // The resolver learns of media through notifications, so it exists before the media plays.
    zel::PlaybackMarkerDataLinkResolver resolver;
    zel_data::GetRenderStateStore().PresentationMediaState().Set(std::optional(state));
    // Waits until the resolver has been told of the new media; resolving earlier could still see
    // the old state.
    Settle();
    const struct {
        Link link;
        const char* text;
    } cases[] = {
        {TextLink(Identifier::PLAYBACK_MARKER_IDENTIFIER_NEXT, "", true), "8"},
        {TextLink(Identifier::PLAYBACK_MARKER_IDENTIFIER_PREVIOUS, "", false), "Verse"},
        {TextLink(Identifier::PLAYBACK_MARKER_IDENTIFIER_NAME, "chorus*", false), "Chorus 2"},
        {TextLink(Identifier::PLAYBACK_MARKER_IDENTIFIER_NAME, "Bridge", false), ""},
        {TextLink(Identifier::PLAYBACK_MARKER_IDENTIFIER_NAME, "v[0-9]+", false), "V12"},
        {TextLink(7, "", false), ""},
    };
    // With the clip starting at 2, "Chorus 2" sits at 18, so at position 10 the time link shows 18
    // - 10 = 8. A link that finds no marker still returns true and replaces the old text with an
    // empty one.
    for (const auto& c : cases) {
        auto doc = NewDoc();
        EXPECT_TRUE(resolver.ResolveText(c.link, doc));
        EXPECT_EQ(Text(*doc), c.text);
    }
    auto doc = NewDoc();
    // The last marker is "Chorus 2", the one given green above, and the link asks for its colour
    // on the text.
    resolver.ResolveText(TextLink(Identifier::PLAYBACK_MARKER_IDENTIFIER_LAST, "", false, true), doc);
    ASSERT_TRUE(zel::kindtest::FirstRun(*doc).GetFill() != nullptr);
    EXPECT_FLOAT_EQ(zel::kindtest::FirstRun(*doc).GetFill()->GetColor().green, 1);

    Link colour;
    colour.mutable_playback_marker_color()->set_type(Identifier::PLAYBACK_MARKER_IDENTIFIER_NEXT);
    kx::data::Graphics_Fill fill;
    fill.set_enable(true);
    ASSERT_TRUE(resolver.ResolveFill(colour, fill));
    EXPECT_FLOAT_EQ(fill.color().green(), 1);
    EXPECT_TRUE(fill.enable());
    // Text links and colour links are not each other's.
    EXPECT_FALSE(resolver.ResolveFill(TextLink(0, "", false), fill));
    EXPECT_FALSE(resolver.ResolveText(colour, doc));

    // Without markers the colour link turns the fill off.
    zel_data::GetRenderStateStore().PresentationMediaState().Set(std::optional(VideoState(0, 20, 0, 5, {})));
    Settle();
    fill.set_enable(true);
    ASSERT_TRUE(resolver.ResolveFill(colour, fill));
    EXPECT_FALSE(fill.enable());
}

TEST_F(MarkerResolver, PlaceholdersNeedNoMedia) {
    zel::PlaybackMarkerDataLinkResolver resolver;
    auto doc = NewDoc();
    resolver.PlaceholderText(TextLink(0, "", true), doc);
    EXPECT_EQ(Text(*doc), "45296");
    // Uses the same document again, so the placeholder has to replace the earlier text and not add
    // to it.
    resolver.PlaceholderText(TextLink(0, "", false), doc);
    EXPECT_EQ(Text(*doc), "TEXT_LINK_PLAYBACK_MARKER_NAME_title");
    Link colour;
    colour.mutable_playback_marker_color();
    kx::data::Graphics_Fill fill;
    resolver.PlaceholderFill(colour, fill);
    EXPECT_FLOAT_EQ(fill.color().alpha(), 1);
}

}  // namespace
