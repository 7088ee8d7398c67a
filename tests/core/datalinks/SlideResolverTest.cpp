// The slide resolver: its view of the presentation layer and the slide text, group, label and
// count links that read it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DataLinkTestSupport.h"
#include "clearGroups.pb.h"
#include "core/datalinks/DataLinkResolver.h"
#include "core/datalinks/ElementDataLinks.h"
#include "core/datalinks/SlideDataLinkResolver.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "groups.pb.h"
#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "labels.pb.h"
#include "preferences.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace zel {
namespace {

using Link = kx::data::Slide_Element_DataLink;
using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using State = SlideDataLinkResolver::State;
using testing::MakeText;
using testing::Paragraphs;
using testing::UuidText;

// The tests rely on equal numbers giving equal ids: a cue, its entry in a group and the current or
// next cue of a state are tied together just by calling this with the same n. The fixture uses 1
// to 10 for cues and 101 to 103 for groups, so the two do not meet.
kx::data::UUID SlideId(int n) {
    kx::data::UUID id;
    id.set_string(UuidText(n));
    return id;
}

// Alpha is fixed at 1, so a colour made here can be told from the transparent one expected where
// there is no next group.
kx::data::Color Rgb(float r, float g, float b) {
    kx::data::Color color;
    color.set_red(r);
    color.set_green(g);
    color.set_blue(b);
    color.set_alpha(1.0f);
    return color;
}

// A null document reads as "", the same as an empty one. A test that has to tell the two apart
// must check the pointer itself first.
std::string Text(const kxtext::TextDocument* doc) {
    std::string out;
    if (doc != nullptr) {
        doc->GetAllText().toUTF8String(out);
    }
    return out;
}

// Cue n (1..count) carries label "L<n>" and a slide whose one text element reads "slide <n>".
// Groups: Verse (red) holds cues 1 and 2, Chorus (red) cue 3, Bridge (green) the rest.
class SlideResolverTest : public ::testing::Test {
protected:
    // The order matters. The stores are emptied before the controller starts, so nothing left by
    // an earlier test reaches the new resolvers, and the controller is registered before a test
    // first calls UpdateState.
    void SetUp() override {
        zel_data::GetRenderStateStore().ResetForTesting();
        zel_data::GetWorkspaceStore().ResetForTesting();
        controller = std::make_shared<DataLinkResolver>();
        ASSERT_EQ(controller->Startup(nullptr, nullptr), 0);
        // A rebuild looks up the resolver for an element's own links in this registry; the probe
        // test below depends on that by putting another resolver here. Without this entry the
        // nested group link in the joining test would have nothing to answer it.
        InterfaceRegistry::Instance().Set<IDataLinkResolver>(controller);
        // ResolverFor hands back the general interface, and the static cast checks nothing at run
        // time. It holds as long as kSlideText is served by a SlideDataLinkResolver; the assertion
        // after it catches just a null result.
        resolver = std::static_pointer_cast<SlideDataLinkResolver>(
            controller->ResolverFor(Link::kSlideText));
        ASSERT_NE(resolver, nullptr);
        BuildPresentation(10);
    }
    void TearDown() override {
        // The fixture gives up its own reference before Shutdown, so it does not keep the resolver
        // going past its controller. The stores are emptied last, when the controller has stopped.
        resolver.reset();
        controller->Shutdown();
        controller.reset();
        zel_data::GetRenderStateStore().ResetForTesting();
        zel_data::GetWorkspaceStore().ResetForTesting();
    }

    // Starts from Clear, so calling it again replaces the content and does not append. Cues are
    // added in group order, which makes cue n sit at position n - 1 both in the cue list and
    // across the groups.
    void BuildPresentation(int count) {
        presentation.Clear();
        presentation.set_name("Song");
        // The returned pointer stays usable while further groups are added, because a repeated
        // protobuf message field keeps its elements in separate allocations. The cue loop below
        // depends on that for verse and chorus.
        auto addGroup = [&](int id, const std::string& name, const kx::data::Color& color) {
            auto* group = presentation.add_cue_groups();
            *group->mutable_group()->mutable_uuid() = SlideId(id);
            group->mutable_group()->set_name(name);
            *group->mutable_group()->mutable_color() = color;
            return group;
        };
        auto* verse = addGroup(101, "Verse", Rgb(1, 0, 0));
        auto* chorus = addGroup(102, "Chorus", Rgb(1, 0, 0));
        auto* bridge = addGroup(103, "Bridge", Rgb(0, 1, 0));
        for (int n = 1; n <= count; ++n) {
            // With ten cues, 1 and 2 go to Verse, 3 to Chorus and 4 to 10 to Bridge. Cue 3 is thus
            // a group of one slide, where the next slide is already in the next group.
            auto* group = n <= 2 ? verse : n == 3 ? chorus : bridge;
            *group->add_cue_identifiers() = SlideId(n);
            auto* cue = presentation.add_cues();
            *cue->mutable_uuid() = SlideId(n);
            cue->set_isenabled(true);
            // The action has to exist before SlideOf is called for this cue, since SlideOf reaches
            // into action 0 and does not add one. The same action carries both the label and the
            // slide.
            auto* action = cue->add_actions();
            action->mutable_label()->set_text("L" + std::to_string(n));
            auto* element = SlideOf(n)->add_elements();
            element->mutable_element()->set_name("Main");
            *element->mutable_element()->mutable_text() = MakeText("slide " + std::to_string(n));
        }
    }
    // Takes the cue number, not the index: cue 1 is entry 0. The mutable calls create the nested
    // messages on first use, but the cue and its first action must already be there.
    kx::data::Slide* SlideOf(int cue) {
        return presentation.mutable_cues(cue - 1)
            ->mutable_actions(0)
            ->mutable_slide()
            ->mutable_presentation()
            ->mutable_base_slide();
    }
    // Appends after "Main" and after earlier additions, and that order is the order in which the
    // texts are joined. The pointer belongs to the fixture's presentation, so a caller can go on
    // editing the element until the next At copies it.
    kx::data::Slide_Element* AddElement(int cue, const std::string& name, const std::string& text) {
        auto* element = SlideOf(cue)->add_elements();
        element->mutable_element()->set_name(name);
        *element->mutable_element()->mutable_text() = MakeText(text);
        return element;
    }
    // The index counts from 0 and the ids from 1: At(2) has cue 3 as current and cue 4 as next.
    // At(9) names cue 11 as next, which does not exist among ten cues. The presentation is copied,
    // so edits made after the call are not in the state.
    SlideState At(int index) const {
        SlideState state;
        *state.mutable_presentation() = presentation;
        state.set_current_cue_index(index);
        *state.mutable_current_cue() = SlideId(index + 1);
        *state.mutable_next_cue() = SlideId(index + 2);
        return state;
    }
    // Resolves a link into a document that held "before".
    std::string Resolve(const Link& link, const DataLinkState& state = DataLinkState(),
                        bool* result = nullptr) {
        auto doc = std::make_shared<kxtext::TextDocument>();
        // The marker separates two outcomes: "before" in the result means that the resolver left
        // the text alone, "" that it emptied it.
        doc->InsertText(0, "before", std::nullopt);
        // The document pointer is passed by reference and the resolver may put another document in
        // its place, so the text is read from doc after the call and not from a pointer kept
        // earlier.
        const bool answered = resolver->ResolveTextWithState(link, doc, state);
        if (result != nullptr) {
            *result = answered;
        }
        return Text(doc.get());
    }
    // The numbers are plain ints so that a test can pass a value outside the enumeration. In these
    // tests source 0 is the current slide and 1 the next; option 0 is the slide's text, 1 its
    // notes and 2 the element whose name is given.
    static Link SlideTextLink(int source, int option, const std::string& name = {}) {
        Link link;
        link.mutable_slide_text()->set_source_slide(
            static_cast<kx::data::Slide_Element_DataLink_SlideSourceType>(source));
        link.mutable_slide_text()->set_source_option(
            static_cast<kx::data::Slide_Element_DataLink_SlideText_TextSourceOption>(option));
        link.mutable_slide_text()->set_name_to_match(name);
        return link;
    }
    // Takes an int for the same reason: CountsGroupsAndLabels passes 5, which names no group
    // source, to see the text left as it was.
    static Link GroupName(int source) {
        Link link;
        link.mutable_group_name()->set_groupsource(
            static_cast<kx::data::Slide_Element_DataLink_GroupSourceType>(source));
        return link;
    }
    static Link Count(int source) {
        Link link;
        link.mutable_slide_count()->set_slidecountsourcetype(
            static_cast<kx::data::Slide_Element_DataLink_SlideCount_SlideCountSourceType>(source));
        return link;
    }

    std::shared_ptr<DataLinkResolver> controller;
    std::shared_ptr<SlideDataLinkResolver> resolver;
    // A template that tests edit. An edit takes effect with the next At, which copies it, and the
    // UpdateState that receives the copy.
    kx::data::Presentation presentation;
};

TEST_F(SlideResolverTest, BeforeAnySlideTheCurrentTextIsEmptied) {
    const State state = resolver->CopyState();
    // Positions count from 0, so -1 is needed to say that there is no slide.
    EXPECT_EQ(state.current_slide.cue_position, -1);
    EXPECT_EQ(state.next_slide.cue_position, -1);
    EXPECT_EQ(state.slide_count, 0);
    bool result = false;
    // Having no current slide is still an answer: the old text goes and the result is true, so an
    // element does not go on showing stale words.
    EXPECT_EQ(Resolve(SlideTextLink(0, 0), DataLinkState(), &result), "");
    EXPECT_TRUE(result);
    // An option outside the enumeration writes nothing and still answers true.
    EXPECT_EQ(Resolve(SlideTextLink(0, 3), DataLinkState(), &result), "before");
    EXPECT_TRUE(result);
}

TEST_F(SlideResolverTest, SlideTextJoinsTheElementsAndSkipsThoseShowingTheSlideItself) {
    AddElement(2, "Second", "How sweet");
    // This element shows the current slide's text itself. If its own text were joined in as well,
    // the slide text would contain a copy of itself.
    auto* self = AddElement(2, "Self", "ignored");
    *self->add_data_links() = SlideTextLink(0, 0);
    auto* alternate = AddElement(2, "Alt", "ignored too");
    alternate->add_data_links()->mutable_alternate_text();
    // Resolved while the view is rebuilt: it sees the new slide's group.
    auto* group = AddElement(2, "Group", "old group");
    *group->add_data_links() = GroupName(0);
    // The additions above must come first, since At copies the presentation here. During this call
    // the "Group" element's link goes through the registry to the controller and back into this
    // same resolver, which is why the new slide's group has to be known before its elements are
    // resolved.
    resolver->UpdateState(At(1));

    const State state = resolver->CopyState();
    // Zero-based: cue 2 is at position 1, and its successor, cue 3, at position 2.
    EXPECT_EQ(state.current_slide.cue_position, 1);
    EXPECT_EQ(state.current_slide.label.text(), "L2");
    EXPECT_EQ(state.current_slide.group.text(), "Verse");
    ASSERT_NE(state.current_slide.text, nullptr);
    // Five elements give three paragraphs, in the order they were added. "ignored" and "ignored
    // too" are skipped, and "old group" has become the name of the group that holds cue 2.
    EXPECT_EQ(Paragraphs(*state.current_slide.text),
              (std::vector<std::string>{"slide 2", "How sweet", "Verse"}));
    EXPECT_EQ(state.next_slide.cue_position, 2);
    EXPECT_EQ(Text(state.next_slide.text.get()), "slide 3");
    EXPECT_EQ(state.slide_count, 10);
    EXPECT_EQ(state.next_group.text(), "Chorus");

    // In the linked element's own style.
    kxtext::TextDocument styled;
    // The size is set on the document's attributes while it has no text, so text written later can
    // pick it up. 31 differs from what the slide's elements carry, which shows whose style was
    // used.
    styled.GetAttributes().run.SetFontSize(31.0);
    auto doc = std::shared_ptr<kxtext::TextDocument>(styled.Clone());
    EXPECT_TRUE(resolver->ResolveTextWithState(SlideTextLink(0, 0), doc, DataLinkState()));
    EXPECT_EQ(Paragraphs(*doc), (std::vector<std::string>{"slide 2", "How sweet", "Verse"}));
    // Checks the runs of all three paragraphs, because a size applied to the first paragraph alone
    // would leave the joined ones in another style.
    doc->ForEachRun([](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        EXPECT_DOUBLE_EQ(run->GetSettings().GetFontSize(), 31.0);
    });
    EXPECT_EQ(Resolve(SlideTextLink(1, 0)), "slide 3");
}

// An element is found by its whole name without regard to letter case, the later of two equal
// names wins, and the chords in its runs come along with the text.
TEST_F(SlideResolverTest, ElementByFoldedNameWithChords) {
    auto* lyrics = AddElement(1, "Lyrics", "first");
    *lyrics->mutable_element()->mutable_text() = MakeText("old lyrics");
    // A later element whose name differs only in case replaces the earlier one.
    kxtext::TextDocument chorded;
    chorded.InsertText(0, "Amazing", std::nullopt);
    // Puts G over the first three characters, "Ama". The two runs expected at the end show that
    // the range is split off as a run of its own, leaving "zing" without a chord.
    chorded.ForEachRunInRange(
        kxtext::Range(0, 3), true,
        [](const std::shared_ptr<kxtext::RunBase>& run) { run->GetSettings().SetChord("G"); });
    auto* upper = AddElement(1, "LYRICS", "");
    *upper->mutable_element()->mutable_text() = kxtext::DocumentToProto(&chorded);
    resolver->UpdateState(At(0));

    auto doc = std::make_shared<kxtext::TextDocument>();
    // The lowercase name matches both "Lyrics" and "LYRICS". "Amazing" can come just from the
    // second, so "old lyrics" here would mean that the first match had won.
    ASSERT_TRUE(resolver->ResolveTextWithState(SlideTextLink(0, 2, "lyrics"), doc, {}));
    EXPECT_EQ(Text(doc.get()), "Amazing");
    std::vector<std::string> chords;
    doc->ForEachRun([&](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        std::string chord;
        run->GetSettings().GetChord().toUTF8String(chord);
        chords.push_back(chord);
    });
    EXPECT_EQ(chords, (std::vector<std::string>{"G", ""}));
    // "Lyric" is the beginning of both names but equal to neither, so nothing is found and the
    // text is emptied.
    EXPECT_EQ(Resolve(SlideTextLink(0, 2, "Lyric")), "");
}

// The chord of every character, "" where it has none; paragraph ends are left out.
std::vector<std::string> ChordsByCharacter(const kxtext::TextDocument& doc) {
    // One entry per character makes two documents comparable even if their runs are cut at
    // different places. A run over [0, 7) with G adds seven entries "G", whether it is one run or
    // two neighbouring ones.
    std::vector<std::string> chords;
    doc.ForEachRun([&](const kxtext::Range& range, const std::shared_ptr<kxtext::RunBase>& run) {
        std::string chord;
        run->GetSettings().GetChord().toUTF8String(chord);
        // The end of a range is exclusive, so end minus start is the number of characters in the
        // run.
        chords.insert(chords.end(), static_cast<size_t>(range.end - range.start), chord);
    });
    return chords;
}

// A chorded element of many lines: every chord lands on the characters it stood over, also in
// the lines far down the slide, and the text keeps the linked element's own style.
TEST_F(SlideResolverTest, ChordsOfAnElementOfManyLinesStayOverTheirCharacters) {
    // Written by hand as the reference: it is turned into the slide element and later compared,
    // character by character, with what the resolver produced.
    kxtext::TextDocument chorded;
    icu::UnicodeString lines;
    constexpr int32_t kLines = 300;
    constexpr int32_t kLine = 24;  // "Amazing grace how sweet" and its break
    for (int32_t i = 0; i < kLines; ++i) {
        // The break goes before each line but the first, so there is no empty line at the end and
        // the start positions above hold.
        lines += i == 0 ? "" : "\n";
        lines += "Amazing grace how sweet";
    }
    chorded.InsertMultilineText(0, lines, std::nullopt);
    auto chord = [&](int32_t from, int32_t to, const char* name) {
        chorded.ForEachRunInRange(kxtext::Range(from, to), true,
                                  [&](const std::shared_ptr<kxtext::RunBase>& run) {
                                      run->GetSettings().SetChord(name);
                                  });
    };
    for (int32_t i = 0; i < kLines; ++i) {
        const int32_t at = i * kLine;
        if (i % 3 == 0) {
            chord(at, at + 7, "G");
        }
        if (i % 2 == 0) {
            chord(at + 8, at + 13, "D/F#");
        }
        chord(at + 18, at + 23, i % 5 == 0 ? "C" : "Em7");
    }
    auto* lyrics = AddElement(1, "Lyrics", "");
    *lyrics->mutable_element()->mutable_text() = kxtext::DocumentToProto(&chorded);
    resolver->UpdateState(At(0));

    auto doc = std::make_shared<kxtext::TextDocument>();
    doc->GetAttributes().run.SetFontSize(31.0);
    ASSERT_TRUE(resolver->ResolveTextWithState(SlideTextLink(0, 2, "Lyrics"), doc, {}));
    EXPECT_EQ(Text(doc.get()), Text(&chorded));
    const std::vector<std::string> got = ChordsByCharacter(*doc);
    const std::vector<std::string> want = ChordsByCharacter(chorded);
    // Must stop the test when it fails, because the loop below indexes got by the length of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // An assertion rather than an expectation: one misplaced chord usually shifts those after
        // it, and with 300 * 23 = 6900 characters the first wrong position is the useful one.
        ASSERT_EQ(got[i], want[i]) << "character " << i;
    }
    doc->ForEachRun([](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        EXPECT_DOUBLE_EQ(run->GetSettings().GetFontSize(), 31.0);
    });
}

// Notes can be shown in the element's style or in their own. The notes have size 9 and the element
// size 40, so the size of the runs tells which of the two was applied.
TEST_F(SlideResolverTest, NotesPlainOrInTheirOwnFormat) {
    kxtext::TextDocument notes;
    notes.GetAttributes().run.SetFontSize(9.0);
    notes.InsertMultilineText(0, "Pray\nSing", notes.GetAttributes().run);
    const kx::data::Graphics_Text text = kxtext::DocumentToProto(&notes);
    // Notes belong to the presentation slide, one level above the base slide that SlideOf returns,
    // hence the separate path.
    auto* slide =
        presentation.mutable_cues(0)->mutable_actions(0)->mutable_slide()->mutable_presentation();
    slide->mutable_notes()->set_rtf_data(text.rtf_data());
    resolver->UpdateState(At(0));

    // Builds a new document for each case, since resolving changes it. Size, centred paragraphs
    // and bottom alignment are all set, so the test can tell apart which settings survive.
    auto element = [] {
        auto doc = std::make_shared<kxtext::TextDocument>();
        doc->GetAttributes().run.SetFontSize(40.0);
        doc->GetParagraph(0)->GetSettings().SetAlignment(kxtext::ParagraphAlignment::Center);
        doc->SetVerticalAlignment(kxtext::VerticalAlignment::Bottom);
        return doc;
    };
    auto plain = element();
    ASSERT_TRUE(resolver->ResolveTextWithState(SlideTextLink(0, 1), plain, {}));
    EXPECT_EQ(Paragraphs(*plain), (std::vector<std::string>{"Pray", "Sing"}));
    plain->ForEachRun([](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        EXPECT_DOUBLE_EQ(run->GetSettings().GetFontSize(), 40.0);
    });

    Link preserve = SlideTextLink(0, 1);
    // With this flag the runs keep the notes' size of 9, while the paragraph alignment and the
    // vertical alignment still have to come from the element.
    preserve.mutable_slide_text()->set_preserve_notes_format(true);
    auto kept = element();
    // Kept for its address alone; the document it points to is not read again after the call.
    const kxtext::TextDocument* before = kept.get();
    ASSERT_TRUE(resolver->ResolveTextWithState(preserve, kept, {}));
    // In this mode the resolver puts a new document into the caller's pointer. A caller has to go
    // on with the pointer it passed and not with a copy made earlier.
    EXPECT_NE(kept.get(), before);
    EXPECT_EQ(Paragraphs(*kept), (std::vector<std::string>{"Pray", "Sing"}));
    EXPECT_EQ(kept->GetVerticalAlignment(), kxtext::VerticalAlignment::Bottom);
    for (const auto& paragraph : kept->GetParagraphs()) {
        EXPECT_EQ(paragraph->GetSettings().GetAlignment(), kxtext::ParagraphAlignment::Center);
    }
    kept->ForEachRun([](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        EXPECT_DOUBLE_EQ(run->GetSettings().GetFontSize(), 9.0);
    });
    // The next slide has no notes of its own: an empty document, not stale text.
    EXPECT_EQ(Resolve(SlideTextLink(1, 1)), "");
}

TEST_F(SlideResolverTest, CountsGroupsAndLabels) {
    // Cue 3 of 10: the position, the number remaining and the total are all different here, so a
    // mixed-up count cannot pass.
    resolver->UpdateState(At(2));
    struct Case {
        Link link;
        std::string text;
    };
    Link label;
    label.mutable_slide_label_text();
    Link nextLabel;
    nextLabel.mutable_slide_label_text()->set_slide_label_source(
        kx::data::Slide_Element_DataLink::SLIDE_LABEL_SOURCE_NEXT_SLIDE);
    // Position 2 + 1 gives 3, remaining 10 - 3 gives 7, and the total is 10. Count 7 and group
    // source 5 are outside their enumerations and leave "before" in place. A label link without a
    // source means the current slide.
    const Case cases[] = {
        {Count(0), "3"},          {Count(1), "7"},          {Count(2), "10"},
        {Count(7), "before"},     {GroupName(0), "Chorus"}, {GroupName(1), "Bridge"},
        {GroupName(2), "Bridge"}, {GroupName(5), "before"}, {label, "L3"},
        {nextLabel, "L4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Resolve(c.link), c.text) << c.link.ShortDebugString();
    }

    // The last group has no next group: an empty name and a transparent colour.
    resolver->UpdateState(At(9));
    EXPECT_EQ(Resolve(GroupName(2)), "");
    Link nextColour;
    nextColour.mutable_group_color()->set_groupsource(
        kx::data::Slide_Element_DataLink::GROUP_SOURCE_TYPE_NEXT_GROUP);
    kx::data::Graphics_Fill fill;
    // The missing group still counts as an answer: the result is true and the transparent colour
    // replaces whatever the fill held.
    EXPECT_TRUE(resolver->ResolveFillWithState(nextColour, fill, DataLinkState()));
    EXPECT_FLOAT_EQ(fill.color().alpha(), 0.0f);
}

// A group's colour is looked up by name in the preferences and, when no name matches, taken from
// the presentation.
TEST_F(SlideResolverTest, ColoursComeFromTheLibraryFirst) {
    resolver->UpdateState(At(2));  // Chorus, red in the presentation
    kx::data::Preferences preferences;
    auto* group = preferences.mutable_groups()->mutable_groups()->add_groups();
    group->set_name("Chorus");
    *group->mutable_color() = Rgb(0, 0, 1);
    // The store holds its own copy, so a later change of the local message needs another Set. No
    // UpdateState or wait follows, so this expects the preferences to be read when the link is
    // resolved and not kept with the view.
    zel_data::GetWorkspaceStore().Preferences().Set(preferences);

    Link colour;
    colour.mutable_group_color();
    kx::data::Graphics_Fill fill;
    // Begins with another kind of fill, which the resolved colour has to replace.
    fill.mutable_gradient();
    ASSERT_TRUE(resolver->ResolveFillWithState(colour, fill, DataLinkState()));
    EXPECT_FLOAT_EQ(fill.color().blue(), 1.0f);

    // "Chorus 2" no longer matches the presentation's "Chorus", so the red given there has to come
    // back.
    group->set_name("Chorus 2");
    zel_data::GetWorkspaceStore().Preferences().Set(preferences);
    ASSERT_TRUE(resolver->ResolveFillWithState(colour, fill, DataLinkState()));
    EXPECT_FLOAT_EQ(fill.color().red(), 1.0f);
    // The same fill object is used again and held blue from the step before; this makes sure the
    // old component is gone and not mixed with the red.
    EXPECT_FLOAT_EQ(fill.color().blue(), 0.0f);

    Link outside;
    outside.mutable_slide_label_color()->set_slide_label_source(
        static_cast<kx::data::Slide_Element_DataLink_SlideLabelSource>(4));
    // A label source outside the enumeration is not answered for a fill, unlike the text cases,
    // where such a value still gives true. Its placeholder below must be opaque all the same, so
    // that the editor has something to show.
    EXPECT_FALSE(resolver->ResolveFillWithState(outside, fill, DataLinkState()));
    for (Link placeholder : {colour, outside}) {
        kx::data::Graphics_Fill sample;
        resolver->PlaceholderFill(placeholder, sample);
        EXPECT_FLOAT_EQ(sample.color().alpha(), 1.0f);
    }
}

// For a text request, true means that the link claims the element, not that it wrote something.
// These links colour or fill an element and must keep later links from changing its text.
TEST_F(SlideResolverTest, FillKindsClaimTheTextAndWriteNone) {
    resolver->UpdateState(At(2));
    Link groupColour;
    groupColour.mutable_group_color();
    Link labelColour;
    labelColour.mutable_slide_label_color();
    Link image;
    image.mutable_slide_image();
    for (const Link& fill : {groupColour, labelColour, image}) {
        SCOPED_TRACE(fill.ShortDebugString());
        bool answered = false;
        EXPECT_EQ(Resolve(fill, DataLinkState(), &answered), "before");
        EXPECT_TRUE(answered);
        // The element keeps its own text: the count link after the fill link is never asked.
        kx::data::Slide slide;
        auto* element = slide.add_elements();
        *element->mutable_element()->mutable_text() = MakeText("old");
        *element->add_data_links() = fill;
        *element->add_data_links() = Count(2);
        // Goes through the controller, as rendering does, because the order of the links matters
        // here. If the fill link answered false, the count link after it would be asked and "old"
        // would turn into "10".
        const auto resolved =
            ResolveElementDataLinks(controller.get(), *element, slide, std::nullopt, false);
        EXPECT_EQ(testing::PlainText(resolved.element().text()), "old");
    }
}

TEST_F(SlideResolverTest, ClearingTheLayerKeepsTheNextSlideUnlessTheClearGroupSaysSo) {
    resolver->UpdateState(At(1));
    // A state that is present but has no presentation counts as a cleared layer. The current slide
    // goes, while the next slide stays at position 2, as At(1) left it.
    resolver->UpdateState(std::optional<SlideState>(SlideState()));
    State state = resolver->CopyState();
    EXPECT_EQ(state.current_slide.cue_position, -1);
    EXPECT_EQ(state.next_slide.cue_position, 2);
    EXPECT_EQ(Resolve(SlideTextLink(0, 0)), "");
    EXPECT_EQ(Resolve(SlideTextLink(1, 0)), "slide 3");

    kx::data::ClearGroupsDocument_ClearGroup clear;
    clear.set_clear_presentation_next_slide(true);
    zel_data::GetRenderStateStore().ActiveClearGroup().Set(clear);
    // The clear group has to be delivered before the update below, which decides by its flag
    // whether the next slide is dropped too.
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
    // This time the layer is cleared with no state at all. With the flag set, the next slide and
    // the count go as well.
    resolver->UpdateState(std::nullopt);
    state = resolver->CopyState();
    EXPECT_EQ(state.next_slide.cue_position, -1);
    EXPECT_EQ(state.slide_count, 0);
    EXPECT_TRUE(state.clear_presentation_next_slide);
}

TEST_F(SlideResolverTest, NextSlideOfACueThatGoesBackToTheFirst) {
    presentation.mutable_cues(4)->set_completion_target_type(
        kx::data::Cue::COMPLETION_TARGET_TYPE_FIRST);
    // At(4) would name cue 6 as next. The id is replaced by that of cue 1, matching the completion
    // target of cue 5, so a resolver that simply took position + 1 would give "slide 6".
    SlideState state = At(4);
    *state.mutable_next_cue() = SlideId(1);
    resolver->UpdateState(state);
    EXPECT_EQ(resolver->CopyState().next_slide.cue_position, 0);
    EXPECT_EQ(Resolve(SlideTextLink(1, 0)), "slide 1");
}

TEST_F(SlideResolverTest, TimelineOrderAndOwnSlideStates) {
    SlideState state = At(1);
    state.set_trigger_source(SlideState::Timeline);
    auto* timeline = state.mutable_presentation()->mutable_timeline();
    // The entries are added out of order on purpose. By time they are cue 5 at 1.0, cue 6 at 3.0
    // and cue 7 at 5.0, so index 1 means cue 6. At(1) still carries the ids of cues 2 and 3; the
    // expected texts show that the index in the sorted timeline decides.
    for (auto [time, cue] : {std::pair{5.0, 7}, {1.0, 5}, {3.0, 6}}) {
        auto* entry = timeline->add_cues();
        entry->set_trigger_time(time);
        *entry->mutable_cue_id() = SlideId(cue);
    }
    // A call with its own slide state builds a view of it and leaves the layer's alone.
    EXPECT_EQ(Resolve(SlideTextLink(0, 0),
                      [&] {
                          DataLinkState own;
                          own.slide_state = state;
                          return own;
                      }()),
              "slide 6");
    // Still -1: the state passed with the call did not become the layer's view.
    EXPECT_EQ(resolver->CopyState().current_slide.cue_position, -1);

    resolver->UpdateState(state);
    // Three timeline entries, not the ten cues of the presentation.
    EXPECT_EQ(resolver->CopyState().slide_count, 3);
    EXPECT_EQ(Resolve(SlideTextLink(0, 0)), "slide 6");
    EXPECT_EQ(Resolve(SlideTextLink(1, 0)), "slide 7");
}

TEST_F(SlideResolverTest, TheStoreFeedsTheViewOnlyWithSlideRenderingOn) {
    auto& store = zel_data::GetRenderStateStore();
    store.PresentationSlideState().Set(At(3));
    // Notifications are delivered later than Set. Without the wait, -1 could just mean that the
    // resolver had not been told yet.
    store.WaitForPendingNotifications();
    EXPECT_EQ(resolver->CopyState().current_slide.cue_position, -1);

    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_slide_rendering(true);
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    // A different state from the first one, so position 4 can come just from this Set and not from
    // a late delivery of At(3).
    store.PresentationSlideState().Set(At(4));
    store.WaitForPendingNotifications();
    EXPECT_EQ(resolver->CopyState().current_slide.cue_position, 4);
}

// Resolves on another thread while the view is rebuilt: a rebuild must not keep other renders
// waiting for the whole slide.
class ProbeResolver final : public IDataLinkResolver {
public:
    explicit ProbeResolver(std::shared_ptr<SlideDataLinkResolver> slides)
        : slides_(std::move(slides)) {}
    // Runs inside the rebuild, on its thread, when the clock element is resolved. A second thread
    // then asks the slide resolver for the current group. If the rebuild kept a lock that this
    // request needs, the wait would run out and finished would stay false.
    bool ResolveTextWithState(const Link&, std::shared_ptr<kxtext::TextDocument>&,
                              const DataLinkState&) override {
        // Detached, so that a regression fails the test instead of hanging it.
        auto promise = std::make_shared<std::promise<std::string>>();
        // The future is taken before the thread starts. The promise is shared with the thread, so
        // it still exists when the thread sets it after this call has given up waiting.
        std::future<std::string> other = promise->get_future();
        // Captures copies of the two pointers and not this object, since a detached thread may
        // outlive the probe.
        std::thread([slides = slides_, promise] {
            auto doc = std::make_shared<kxtext::TextDocument>();
            Link link;
            link.mutable_group_name();
            slides->ResolveTextWithState(link, doc, DataLinkState());
            std::string text;
            doc->GetAllText().toUTF8String(text);
            promise->set_value(text);
        }).detach();
        if (other.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            seen = other.get();
            finished = true;
        }
        return false;
    }
    std::shared_ptr<SlideDataLinkResolver> slides_;
    std::string seen;
    bool finished = false;
};

TEST_F(SlideResolverTest, ARebuildDoesNotHoldTheViewWhileResolvingElements) {
    // Sets up a complete earlier view, cue 1 in Verse, for the second thread to find.
    resolver->UpdateState(At(0));
    // The link makes the rebuild ask the registered resolver about this element; without a link
    // the probe would not be called.
    AddElement(3, "Clock", "")->add_data_links()->mutable_clock_text();
    auto probe = std::make_shared<ProbeResolver>(resolver);
    InterfaceRegistry::Instance().Set<IDataLinkResolver>(probe);
    resolver->UpdateState(At(2));
    // The controller goes back in before the checks, so a failing one does not leave the probe
    // registered.
    InterfaceRegistry::Instance().Set<IDataLinkResolver>(controller);
    EXPECT_TRUE(probe->finished);
    EXPECT_EQ(probe->seen, "Verse");  // the previous view, complete
    EXPECT_EQ(resolver->CopyState().current_slide.group.text(), "Chorus");
}

TEST_F(SlideResolverTest, PreviewTextWithSampleChords) {
    auto doc = std::make_shared<kxtext::TextDocument>();
    resolver->PlaceholderText(SlideTextLink(1, 1), doc);
    const std::string text = Text(doc.get());
    EXPECT_EQ(text, "TEXT_LINK_NEXT_SLIDE_title EDITOR_MENU_INSERT_SLIDE_NOTES_title");
    // The expected text is 26 + 1 + 36 = 63 characters long, so a third is 21 and the chords stand
    // at 0, 21 and 42. Its size in bytes equals its character count because it is plain ASCII.
    const int third = static_cast<int>(text.size()) / 3;
    std::vector<std::pair<int, std::string>> chords;
    doc->ForEachRun([&](const kxtext::Range& range, const std::shared_ptr<kxtext::RunBase>& run) {
        std::string chord;
        run->GetSettings().GetChord().toUTF8String(chord);
        // Runs between the chords have none and are skipped, so the list holds just the places
        // where a chord starts.
        if (!chord.empty()) {
            chords.emplace_back(range.start, chord);
        }
    });
    EXPECT_EQ(chords, (std::vector<std::pair<int, std::string>>{
                          {0, "C"}, {third, "G"}, {2 * third, "Am"}}));
    Link count = Count(0);
    // Reuses the document with the long text and the chords in it; the placeholder has to replace
    // that text and not add to it.
    resolver->PlaceholderText(count, doc);
    EXPECT_EQ(Text(doc.get()), "TEXT_LINK_SLIDE_COUNT_title");
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// Holds the only reference to the slide resolver and lets it go while the resolver rebuilds
// through it, as a controller stopping at that moment would.
class ReleasingController final : public IDataLinkResolver {
public:
    // Called by the rebuild of the very resolver that held refers to. After the reset, that
    // resolver can go on just if the code running the rebuild keeps a reference of its own until
    // it is done.
    bool ResolveFillWithState(const Link&, kx::data::Graphics_Fill&,
                              const DataLinkState&) override {
        held.reset();
        return false;
    }
    std::shared_ptr<SlideDataLinkResolver> held;
};

// Does without the fixture, whose controller and resolver member would hold further references, so
// that letting go of held really gives up the last one outside the rebuild.
TEST(SlideResolverTeardown, TheLastReferenceMayGoDuringARebuild) {
    zel_data::GetRenderStateStore().ResetForTesting();
    zel_data::GetWorkspaceStore().ResetForTesting();
    kx::data::ResolvedFeatureFlags flags;
    // Has to be on before the slide state is set, or the store would not feed the resolver and no
    // rebuild would take place.
    flags.set_core_slide_rendering(true);
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);

    SlideState state;
    auto* presentation = state.mutable_presentation();
    auto* group = presentation->add_cue_groups();
    *group->add_cue_identifiers() = SlideId(1);
    auto* cue = presentation->add_cues();
    *cue->mutable_uuid() = SlideId(1);
    auto* element = cue->add_actions()
                        ->mutable_slide()
                        ->mutable_presentation()
                        ->mutable_base_slide()
                        ->add_elements();
    *element->mutable_element()->mutable_text() = MakeText("text");
    // The link is what brings the rebuild to the registered controller, and so to the point where
    // the reference is dropped.
    element->add_data_links()->mutable_clock_text();
    *state.mutable_current_cue() = SlideId(1);

    auto controller = std::make_shared<ReleasingController>();
    controller->held = std::make_shared<SlideDataLinkResolver>();
    // Watches the resolver without keeping it alive.
    std::weak_ptr<SlideDataLinkResolver> watch = controller->held;
    InterfaceRegistry::Instance().Set<IDataLinkResolver>(controller);
    zel_data::GetRenderStateStore().PresentationSlideState().Set(state);
    // The rebuild is started by the store's notification. The checks make sense just after it has
    // finished.
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
    // Proves that the reference was dropped during the rebuild; if the controller had not been
    // called, the next check would fail without saying why.
    EXPECT_EQ(controller->held, nullptr);
    // The reference that kept the resolver alive during the rebuild must not remain afterwards.
    EXPECT_TRUE(watch.expired());
    zel_data::GetRenderStateStore().ResetForTesting();
    zel_data::GetWorkspaceStore().ResetForTesting();
}

}  // namespace
}  // namespace zel
