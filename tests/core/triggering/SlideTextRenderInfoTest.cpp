/*
 * Checks how CollectSlideTextRenderInfo turns a slide into per-element text layers, using a
 * channel that answers from code instead of a host. The test builds a three-element slide, passes
 * it in with two plain numbers, and the channel logs each request before answering it. The test
 * then compares that log with the expected elements, and the returned info with the layers the
 * channel handed out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/SlideTextRenderInfo.h"
#include "slide.pb.h"
#include "support/triggering/StubClientChannel.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

// Works for a single digit only: 1 gives 00000001-0000-4000-8000-000000000001, while 10 would make
// the first and last groups one character too long.
std::string TextInfoId(int n) {
    return "0000000" + std::to_string(n) + "-0000-4000-8000-00000000000" + std::to_string(n);
}

// Answers every element with as many text layers as its table says; -1 for an answer that
// does not parse (nothing added, false).
class TextInfoChannel final : public testing::StubClientChannel<TextInfoChannel> {
public:
    struct Asked {
        uint64_t first;
        std::string element;
        uint64_t second;
    };

    bool RenderElementLayer(const ZelUUID&, const ZelUUID&, int32_t, int32_t,
                            const ElementLayerCallable&) override {
        return true;
    }
    bool RequestTextRenderInfo(uint64_t first, const ZelUUID& element, uint64_t second,
                               TextRenderInfoMap& layers) override {
        const std::string id = UUIDToString(element);
        // Logged before the answer is chosen, so an element that gets false still counts as asked.
        asked.push_back({first, id, second});
        const int count = id == TextInfoId(1) ? 2 : -1;
        if (count < 0) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            // The map entry is created only here, past the early return, so a failed answer leaves
            // the map untouched. Indexes run 1, 2 to make the order checkable.
            layers[element].emplace_back().set_text_build_index(i + 1);
        }
        return true;
    }

    std::vector<Asked> asked;
};

kx::data::Slide TextInfoSlide(const std::string& uuid) {
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string(uuid);
    // The unparsable UUID sits between the two good ones, so the collector has to carry on past it
    // to reach the last.
    for (const std::string& element : {TextInfoId(1), std::string("not a uuid"), TextInfoId(2)}) {
        slide.add_elements()->mutable_element()->mutable_uuid()->set_string(element);
    }
    return slide;
}

TEST(SlideTextRenderInfoTest, AsksForEveryParsableElementOfAParsableSlide) {
    struct Case {
        const char* name;
        std::string slideUUID;
        std::vector<std::string> asked;
        size_t firstLayers;
    };
    const Case cases[] = {
        {"slide UUID parses", TextInfoId(9), {TextInfoId(1), TextInfoId(2)}, 2},
        {"slide UUID does not parse", "slide", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInfoChannel channel;
        const rendering::SlideTextElementInfo info =
            CollectSlideTextRenderInfo(channel, TextInfoSlide(c.slideUUID), 41, 77);
        ASSERT_EQ(channel.asked.size(), c.asked.size());
        for (size_t i = 0; i < c.asked.size(); ++i) {
            EXPECT_EQ(channel.asked[i].element, c.asked[i]);
            // 41 and 77 differ, so swapped arguments would fail here.
            EXPECT_EQ(channel.asked[i].first, 41u);
            EXPECT_EQ(channel.asked[i].second, 77u);
        }
        // The element whose answer did not parse gets no entry; the other keeps its order.
        EXPECT_EQ(info.count(TextInfoId(2)), 0u);
        // Stops before info.at, which would throw on the empty map.
        if (c.firstLayers == 0) {
            EXPECT_TRUE(info.empty());
            continue;
        }
        ASSERT_EQ(info.count(TextInfoId(1)), 1u);
        const auto& layers = info.at(TextInfoId(1));
        ASSERT_EQ(layers.size(), c.firstLayers);
        EXPECT_EQ(layers[0].text_build_index(), 1);
        EXPECT_EQ(layers[1].text_build_index(), 2);
    }
}

}  // namespace
}  // namespace zel::triggering
