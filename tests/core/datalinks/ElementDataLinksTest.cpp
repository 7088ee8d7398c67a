/*
 * Tests the path from an element's data links to its resolved text and fill, first with a scripted
 * resolver and then with the real DataLinkResolver. ScriptedResolver answers from tables and logs
 * its calls, so a test can check which links were asked and in what order, as well as the result.
 * The fixture searches its own slide, so the targets of alternate links must be added there before
 * resolving. Other tests call the alternate search and the kind check directly, and the controller
 * tests cover startup, dispatch by kind, shutdown and the lifetime of a resolver still in use.
 */
#include "core/datalinks/ElementDataLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DataLinkTestSupport.h"
#include "core/datalinks/DataLinkResolver.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "core/datalinks/ResolverText.h"
#include "base/runtime/MessagesEqual.h"
#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/ProtoReader.h"

namespace zel {
namespace {

using kx::data::Slide;
using kx::data::Slide_Element;
using Link = kx::data::Slide_Element_DataLink;
using testing::MakeText;
using testing::PlainText;

// Answers by link kind from a table, and records every call as "<operation>:<kind>".
class ScriptedResolver final : public IDataLinkResolver {
public:
    // Writing and answering are separate because a resolver can change the document and still
    // return false; a test uses that pair to check that the search goes on.
    struct Answer {
        std::string text;  // written when `writes`
        bool writes = true;
        bool result = true;
    };

    bool ResolveTextWithState(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override {
        // Logged before the lookup, so kinds without a scripted answer show up in the log too.
        calls.push_back("text:" + std::to_string(link.PropertyType_case()));
        // Keeps the size handed over in the state, so a test can compare it with the element's
        // bounds.
        lastSize = state.element_size;
        const auto found = texts.find(link.PropertyType_case());
        // A kind missing from the table returns false and leaves the document as it was.
        if (found == texts.end()) {
            return false;
        }
        if (found->second.writes) {
            SetDocumentText(*doc, icu::UnicodeString::fromUTF8(found->second.text), std::nullopt,
                            false);
        }
        return found->second.result;
    }
    // Ignores the tables and writes the same sample for any kind, so only the log tells which link
    // was asked.
    void PlaceholderText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) override {
        calls.push_back("placeholder-text:" + std::to_string(link.PropertyType_case()));
        SetDocumentText(*doc, "sample", std::nullopt, false);
    }
    bool ResolveFillWithState(const Link& link, kx::data::Graphics_Fill& fill,
                              const DataLinkState&) override {
        calls.push_back("fill:" + std::to_string(link.PropertyType_case()));
        const auto found = fills.find(link.PropertyType_case());
        if (found == fills.end()) {
            return false;
        }
        // The table holds just the red component, which is enough to recognise the entry that
        // produced the fill.
        fill.mutable_color()->set_red(found->second);
        return true;
    }
    void PlaceholderFill(const Link& link, kx::data::Graphics_Fill& fill) override {
        calls.push_back("placeholder-fill:" + std::to_string(link.PropertyType_case()));
        // Only alpha is set, which tells a placeholder from a scripted fill, where red is set.
        fill.mutable_color()->set_alpha(1.0f);
    }

    // The keys are PropertyType case numbers, the same numbers that follow the colon in the log.
    std::map<int, Answer> texts;
    std::map<int, float> fills;
    std::vector<std::string> calls;
    kx::data::Graphics_Size lastSize;
};

// The slide owns the element. Tests keep the returned pointer while adding more elements, which
// works because a repeated message field holds its messages by pointer and does not move them when
// it grows.
Slide_Element* AddElement(Slide& slide, const std::string& name, const std::string& uuid,
                          const std::string& text) {
    Slide_Element* element = slide.add_elements();
    element->mutable_element()->set_name(name);
    element->mutable_element()->mutable_uuid()->set_string(uuid);
    *element->mutable_element()->mutable_text() = MakeText(text);
    return element;
}

// The UUID is tried first and the name is the fallback, so a test that wants the lookup by name
// passes a UUID that matches nothing.
Link* AddAlternateText(Slide_Element* element, const std::string& uuid, const std::string& name) {
    Link* link = element->add_data_links();
    link->mutable_alternate_text()->mutable_other_element_uuid()->set_string(uuid);
    link->mutable_alternate_text()->set_other_element_name(name);
    return link;
}

Link* AddAlternateFill(Slide_Element* element, const std::string& uuid, const std::string& name) {
    Link* link = element->add_data_links();
    link->mutable_alternate_fill()->mutable_other_element_uuid()->set_string(uuid);
    link->mutable_alternate_fill()->set_other_element_name(name);
    return link;
}

class ElementDataLinks : public ::testing::Test {
protected:
    // Returns a resolved copy and leaves the given element as it was, so a test can compare the
    // two.
    Slide_Element Resolve(const Slide_Element& element, bool placeholder = false) {
        return ResolveElementDataLinks(&resolver, element, slide, std::nullopt, placeholder);
    }

    Slide slide;
    ScriptedResolver resolver;
};

TEST_F(ElementDataLinks, ElementWithoutLinksComesBackUnchanged) {
    Slide_Element* element = AddElement(slide, "Title", testing::UuidText(1), "Hello");
    element->mutable_element()->mutable_fill()->mutable_color()->set_green(0.5f);
    const Slide_Element resolved = Resolve(*element);
    EXPECT_TRUE(zel_data::MessagesEqual(resolved, *element));
    // Without links the resolver is asked for neither a fill nor text.
    EXPECT_TRUE(resolver.calls.empty());
}

TEST_F(ElementDataLinks, LaterLinksAreAskedUntilTextAndFillAreProduced) {
    Slide_Element* element = AddElement(slide, "Clock", testing::UuidText(1), "old");
    element->mutable_element()->mutable_bounds()->mutable_size()->set_width(320);
    element->add_data_links()->mutable_timer_text();     // writes empty text, answers false
    element->add_data_links()->mutable_group_color();    // a fill
    element->add_data_links()->mutable_clock_text();     // the text
    element->add_data_links()->mutable_stage_message();  // never asked
    resolver.texts[Link::kTimerText] = {"", true, false};
    resolver.texts[Link::kClockText] = {"9:41", true, true};
    resolver.fills[Link::kGroupColor] = 0.25f;

    // For each link the fill is asked before the text, and a side that has its answer is not asked
    // again. Kind 3 yields neither, kind 16 yields the fill but no text, and kind 4 is asked for
    // text only because the fill is done. Both sides are then complete, so the fourth link is not
    // reached.
    const Slide_Element resolved = Resolve(*element);
    EXPECT_EQ(PlainText(resolved.element().text()), "9:41");
    EXPECT_FLOAT_EQ(resolved.element().fill().color().red(), 0.25f);
    EXPECT_EQ(resolver.calls,
              (std::vector<std::string>{"fill:3", "text:3", "fill:16", "text:16", "text:4"}));
    EXPECT_DOUBLE_EQ(resolver.lastSize.width(), 320);
    // The element itself is not changed.
    EXPECT_EQ(PlainText(element->element().text()), "old");
}

TEST_F(ElementDataLinks, PlaceholderModeAsksOnlyTheFirstLink) {
    Slide_Element* element = AddElement(slide, "Clock", testing::UuidText(1), "old");
    element->add_data_links()->mutable_timer_text();
    element->add_data_links()->mutable_clock_text();
    // Both log entries carry kind 3, the timer link, with the fill asked before the text; the
    // clock link leaves no entry.
    const Slide_Element resolved = Resolve(*element, true);
    EXPECT_EQ(PlainText(resolved.element().text()), "sample");
    EXPECT_FLOAT_EQ(resolved.element().fill().color().alpha(), 1.0f);
    EXPECT_EQ(resolver.calls,
              (std::vector<std::string>{"placeholder-fill:3", "placeholder-text:3"}));
}

TEST_F(ElementDataLinks, NoResolverChangesNothingButTheEmptyFill) {
    Slide_Element* element = AddElement(slide, "Clock", testing::UuidText(1), "old");
    element->add_data_links()->mutable_clock_text();
    // A null resolver is accepted: the text stays, and the result carries a fill message without a
    // colour because the fill is created even when nothing sets it.
    const Slide_Element resolved =
        ResolveElementDataLinks(nullptr, *element, slide, std::nullopt, false);
    EXPECT_EQ(PlainText(resolved.element().text()), "old");
    EXPECT_TRUE(resolved.element().has_fill());
    EXPECT_FALSE(resolved.element().fill().has_color());
}

TEST_F(ElementDataLinks, AlternateFillCopiesTheTargetFillOrFollowsItsFillLink) {
    Slide_Element* plain = AddElement(slide, "Plain", testing::UuidText(1), "");
    plain->mutable_element()->mutable_fill()->mutable_color()->set_blue(0.75f);
    Slide_Element* linked = AddElement(slide, "Linked", testing::UuidText(2), "");
    // The clock link comes first but yields text, so the search for a fill has to pass over it to
    // the group colour.
    linked->add_data_links()->mutable_clock_text();
    linked->add_data_links()->mutable_group_color()->set_groupsource(
        kx::data::Slide_Element_DataLink::GROUP_SOURCE_TYPE_NEXT_GROUP);
    resolver.fills[Link::kGroupColor] = 0.5f;

    Slide_Element* toPlain = AddElement(slide, "A", testing::UuidText(3), "");
    // The target has no links of its own, so its stored fill is copied.
    AddAlternateFill(toPlain, testing::UuidText(1), "");
    EXPECT_FLOAT_EQ(Resolve(*toPlain).element().fill().color().blue(), 0.75f);

    // By name when the UUID finds nothing.
    Slide_Element* toLinked = AddElement(slide, "B", testing::UuidText(4), "");
    AddAlternateFill(toLinked, testing::UuidText(99), "Linked");
    // Clearing the log makes front() the first call of the next resolve. That call is for kind 16,
    // the link found on the target, not for the alternate link of the element being resolved.
    resolver.calls.clear();
    EXPECT_FLOAT_EQ(Resolve(*toLinked).element().fill().color().red(), 0.5f);
    EXPECT_EQ(resolver.calls.front(), "fill:16");
}

TEST_F(ElementDataLinks, AlternateTextTakesPlainTextInTheElementsOwnStyle) {
    Slide_Element* source = AddElement(slide, "Lyrics", testing::UuidText(1), "one\ntwo");
    *source->mutable_element()->mutable_text() = MakeText("one\ntwo", 72.0);
    // This element gets no name or UUID because nothing has to find it. Its font size of 20
    // against 72 in the source shows which side the style comes from.
    Slide_Element* element = slide.add_elements();
    *element->mutable_element()->mutable_text() = MakeText("mine", 20.0);
    AddAlternateText(element, testing::UuidText(1), "");

    const Slide_Element resolved = Resolve(*element);
    const auto doc = kxtext::ProtoReader().Read(resolved.element().text());
    EXPECT_EQ(testing::Paragraphs(*doc), (std::vector<std::string>{"one", "two"}));
    doc->ForEachRun([](const kxtext::Range&, const std::shared_ptr<kxtext::RunBase>& run) {
        EXPECT_DOUBLE_EQ(run->GetSettings().GetFontSize(), 20.0);
    });
    // Only the fill side asks the resolver, for the alternate-text link itself.
    EXPECT_EQ(resolver.calls, (std::vector<std::string>{"fill:2"}));
}

TEST_F(ElementDataLinks, AlternateLoopsAndMissingTargetsKeepTheElementsOwnText) {
    Slide_Element* a = AddElement(slide, "A", testing::UuidText(1), "text of A");
    Slide_Element* b = AddElement(slide, "B", testing::UuidText(2), "text of B");
    // A points at B and B points back at A, so following the links never reaches a text to copy;
    // the search has to end by itself and leave each element its own text. C ends the same way
    // because neither its UUID nor its name matches an element.
    AddAlternateText(a, testing::UuidText(2), "");
    AddAlternateText(b, testing::UuidText(1), "");
    Slide_Element* lost = AddElement(slide, "C", testing::UuidText(3), "text of C");
    AddAlternateText(lost, testing::UuidText(77), "nobody");

    EXPECT_EQ(PlainText(Resolve(*a).element().text()), "text of A");
    EXPECT_EQ(PlainText(Resolve(*b).element().text()), "text of B");
    EXPECT_EQ(PlainText(Resolve(*lost).element().text()), "text of C");
}

TEST(FindAlternate, FollowsChainsToTheFirstLinkOfTheWantedFamily) {
    Slide slide;
    Slide_Element* first = AddElement(slide, "First", testing::UuidText(1), "");
    Slide_Element* second = AddElement(slide, "Second", testing::UuidText(2), "");
    Slide_Element* third = AddElement(slide, "Third", testing::UuidText(3), "");
    // First reaches Second by UUID, Second reaches Third by name, and there the slide text link
    // ends the chain.
    const Link* start = AddAlternateText(first, testing::UuidText(2), "");
    AddAlternateText(second, "", "Third");
    third->add_data_links()->mutable_group_color();  // a fill kind: skipped for text
    Link* slideText = third->add_data_links();
    slideText->mutable_slide_text();

    const auto found = FindAlternateText(slide, *start);
    ASSERT_TRUE(found.has_value());
    // The index is checked first because std::get throws on the wrong alternative. Comparing
    // pointers then shows that the result is the link inside the slide and not a copy.
    ASSERT_EQ(found->index(), 1u);
    EXPECT_EQ(std::get<1>(*found), slideText);

    // Not an alternate link: nothing at once.
    EXPECT_FALSE(FindAlternateText(slide, *slideText).has_value());
    // The same alternate-text link gives the fill search nothing, so the two families do not
    // follow each other's links.
    EXPECT_FALSE(FindAlternateFill(slide, *start).has_value());

    // Two hops without UUIDs: the second hop repeats the empty key and ends the search.
    Slide unnamed;
    Slide_Element* x = AddElement(unnamed, "X", "", "");
    Slide_Element* y = AddElement(unnamed, "Y", "", "y");
    AddAlternateText(x, "", "Y");
    AddAlternateText(y, "", "X");
    EXPECT_FALSE(FindAlternateText(unnamed, x->data_links(0)).has_value());
}

TEST(TextKinds, ClassifyEveryCaseNumber) {
    // Numbers in the gaps must come out false, such as 0, which is a link with no property set,
    // and 16, the group colour.
    const std::vector<uint32_t> textKinds = {1,  2,  3,  4,  10, 11, 12, 14, 15, 17, 18, 19,
                                             20, 22, 23, 24, 25, 27, 28, 30, 33, 34, 35};
    // The range runs past 35, the largest listed kind, so 36 to 40 must come out as not text.
    for (uint32_t kind = 0; kind <= 40; ++kind) {
        const bool expected =
            std::find(textKinds.begin(), textKinds.end(), kind) != textKinds.end();
        EXPECT_EQ(IsTextDataLinkKind(kind), expected) << kind;
    }
}

// The controller is built but not started; each test calls Startup itself, so the state before it
// can be checked as well.
class ControllerTest : public ::testing::Test {
protected:
    // The dispatch test ends with the controller started, so this also destroys one that had no
    // final Shutdown.
    void TearDown() override { controller.reset(); }
    std::unique_ptr<DataLinkResolver> controller = std::make_unique<DataLinkResolver>();
};

TEST_F(ControllerTest, DispatchesOnlyWhileStarted) {
    Link stage;
    stage.mutable_stage_message();
    EXPECT_EQ(controller->ResolverCount(), 0u);
    EXPECT_EQ(controller->ResolverFor(Link::kStageMessage), nullptr);

    // Zero is the success result of Startup and Shutdown. A failed start ends the test, since the
    // lookups below need the filled table.
    ASSERT_EQ(controller->Startup(nullptr, nullptr), 0);
    EXPECT_NE(controller->ResolverFor(Link::kStageMessage), nullptr);
    // One object serves every kind of its row.
    EXPECT_EQ(controller->ResolverFor(Link::kGroupName), controller->ResolverFor(Link::kSlideText));
    EXPECT_EQ(controller->ResolverFor(Link::kPresentation),
              controller->ResolverFor(Link::kPresentationNotes));
    auto doc = std::make_shared<kxtext::TextDocument>();
    controller->PlaceholderText(stage, doc);
    std::string text;
    doc->GetAllText().toUTF8String(text);
    EXPECT_EQ(text, "TEXT_LINK_STAGE_MESSAGE_title");

    // Kinds this subsystem does not resolve, and the forms without state, give nothing.
    for (int kind : {0, 1, 6, 9, 29}) {
        EXPECT_EQ(controller->ResolverFor(kind), nullptr) << kind;
    }
    Link none;
    // Known text, so the check after the two refused calls can show that neither touched the
    // document.
    SetDocumentText(*doc, "kept", std::nullopt, false);
    EXPECT_FALSE(controller->ResolveTextWithState(none, doc, DataLinkState()));
    // Stage messages do have a resolver at this point, so the false comes from the form without
    // state and not from a missing kind.
    EXPECT_FALSE(controller->ResolveText(stage, doc));
    // toUTF8String appends, so the string is emptied inside the argument before it is filled
    // again.
    doc->GetAllText().toUTF8String(text = "");
    EXPECT_EQ(text, "kept");

    ASSERT_EQ(controller->Shutdown(), 0);
    EXPECT_EQ(controller->ResolverCount(), 0u);
    // The link that had a resolver before the stop is now refused, and the second Startup has to
    // fill the table again.
    EXPECT_FALSE(controller->ResolveTextWithState(stage, doc, DataLinkState()));
    ASSERT_EQ(controller->Startup(nullptr, nullptr), 0);
    EXPECT_NE(controller->ResolverFor(Link::kStageMessage), nullptr);
}

TEST_F(ControllerTest, AResolverInUseOutlivesTheStop) {
    ASSERT_EQ(controller->Startup(nullptr, nullptr), 0);
    // The controller hands out shared ownership, so a caller that took a resolver before Shutdown
    // can finish its work with it. The weak pointer watches without owning: it stays valid while
    // held exists and expires on reset, which shows that the controller kept no reference after
    // the stop.
    std::shared_ptr<IDataLinkResolver> held = controller->ResolverFor(Link::kPlaylistItem);
    std::weak_ptr<IDataLinkResolver> watch = held;
    ASSERT_EQ(controller->Shutdown(), 0);
    EXPECT_FALSE(watch.expired());
    held.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zel
