// An arranging thread keeps its shaping buffer, bidi objects and character storage from one
// arrangement to the next. Whatever ran before on the thread must not show in the next text.
#include "LayoutTestSupport.h"

#include "kxtext/layout/ShapingCache.h"

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kxtext {
namespace {

using layouttest::AddParagraph;
using layouttest::FixtureLibrary;
using layouttest::Sized;

struct ThreadStateText {
    const char* name;
    std::vector<std::u16string> paragraphs;
    const char16_t* face;
    double size;
    double width;
};

// Left-to-right and right-to-left, one line and many, two faces and sizes, a fallback script
// and a paragraph far longer than the others (the kept objects grow, then serve shorter text).
std::vector<ThreadStateText> ThreadStateTexts() {
    std::u16string longMixed;
    for (int i = 0; i < 60; ++i)
        longMixed += u"grace \u05E9\u05DC\u05D5\u05DD light \u0633\u0644\u0627\u0645 ";
    return {
        {"latin wrapped",
         {u"In the beginning was the Word, and the Word was with God."},
         u"Regular",
         40,
         400},
        {"hebrew with brackets",
         {u"\u05E8\u05D0\u05D4 \u05E2\u05DE\u05D5\u05D3 (12) [x]"},
         u"Regular",
         40,
         1000},
        {"bold two paragraphs",
         {u"AVAVA office", u"\u0645\u0631\u062D\u0628\u0627 (2024)"},
         u"Bold",
         72,
         300},
        {"long mixed", {longMixed}, u"Regular", 24, 900},
    };
}

std::shared_ptr<TextDocument> ThreadStateDocument(const ThreadStateText& t) {
    auto document = std::make_shared<TextDocument>(false);
    RunSettings settings = Sized(t.size);
    settings.SetFont(FontDescriptor(u"Liberation Sans", t.face, u""));
    for (const auto& p : t.paragraphs)
        AddParagraph(*document, {{p, settings}});
    return document;
}

// Every character's code point, glyph, document position and place, line by line.
using ThreadStateSnapshot =
    std::vector<std::vector<std::tuple<int32_t, uint32_t, int32_t, long, long>>>;

ThreadStateSnapshot ArrangeAndRecord(const ThreadStateText& t) {
    // Shaped anew: a served cache entry would not touch the thread's shaping buffer.
    ShapingCache::Shared().Clear();
    ArrangedText text;
    text.SetFontLibrary(FixtureLibrary());
    text.SetDocument(ThreadStateDocument(t));
    text.SetSize(t.width, 1e9);
    ThreadStateSnapshot out;
    for (const ArrangedLine& line : text.GetLines()) {
        auto& row = out.emplace_back();
        for (const auto& c : line.GetCharacters()) {
            row.emplace_back(c->GetCodePoint(), c->shaped.GetGlyphId(), c->documentPosition,
                             std::lround(c->position.first * 64),
                             std::lround(c->position.second * 64));
        }
    }
    return out;
}

// Runs `work` on a thread of its own, so it starts with none of this thread's kept state.
void OnFreshThread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

TEST(ArrangingThreadStateTest, ATextComesOutTheSameWhateverTheThreadArrangedBefore) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const auto texts = ThreadStateTexts();
    std::vector<ThreadStateSnapshot> alone(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        OnFreshThread([&] { alone[i] = ArrangeAndRecord(texts[i]); });
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_FALSE(alone[i].empty()) << texts[i].name;
        for (size_t j = 0; j < texts.size(); ++j) {
            if (i == j)
                continue;
            SCOPED_TRACE(std::string(texts[i].name) + " after " + texts[j].name);
            ThreadStateSnapshot after;
            OnFreshThread([&] {
                ArrangeAndRecord(texts[j]);
                after = ArrangeAndRecord(texts[i]);
            });
            EXPECT_EQ(after, alone[i]);
        }
    }
}

TEST(ArrangingThreadStateTest, CharactersKeptByACallerOutliveTheThreadsNextArrangements) {
    ZEL_REQUIRE_LAYOUT_FONTS();
    const auto texts = ThreadStateTexts();
    OnFreshThread([&] {
        std::shared_ptr<Character> kept;
        int32_t codePoint = 0;
        double x = 0;
        {
            ArrangedText text;
            text.SetFontLibrary(FixtureLibrary());
            text.SetDocument(ThreadStateDocument(texts[0]));
            text.SetSize(texts[0].width, 1e9);
            kept = text.GetLines().at(0).ShareCharacter(3);
            codePoint = kept->GetCodePoint();
            x = kept->position.first;
        }
        // Later arrangements on the thread reuse storage; the kept character is not in it.
        for (const auto& t : texts)
            ArrangeAndRecord(t);
        EXPECT_EQ(kept->GetCodePoint(), codePoint);
        EXPECT_EQ(kept->position.first, x);
    });
}

}  // namespace
}  // namespace kxtext
