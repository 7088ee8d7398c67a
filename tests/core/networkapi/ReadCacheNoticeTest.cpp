/*
 * Checks the numbered notices that tell the helper when its cached reads may be out of date. A
 * first request starts the watching and sends notice 1; after that, a change in a watched store
 * sends the next number with a flag saying whether the engine answers the hot reads. The tests
 * compare whole encoded notices, so order, numbering and flag are checked together. Changes reach
 * the hub only after SettleStores.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/ReadCacheNotice.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "timers.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Timer.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using namespace zel::test;

class ReadCacheNoticeTest : public NetworkApiTest {
protected:
    // A timer request is used because it gets an answer with the playlist and presentation flags
    // still off.
    void Dispatch() {
        kx::data::NetworkAPI_v1_Action request;
        request.mutable_timer_request()->mutable_timers();
        ASSERT_TRUE(Send(request).has_value());
    }
    static void SetFlags(bool playlist, bool presentation) {
        kx::data::ResolvedFeatureFlags flags;
        flags.set_core_networkapi_playlist(playlist);
        flags.set_core_networkapi_presentation(presentation);
        zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    }
};

// The helper hears before the first answer that the engine watches the hot reads' stores, then
// after every change of one of them (and of nothing else), numbered, saying whether every hot
// read is the engine's to answer.
TEST_F(ReadCacheNoticeTest, SentFirstThenAfterEveryChangeOfAWatchedStore) {
    struct Step {
        const char* what;
        std::function<void()> change;
        // When this is false, the loop checks only that nothing was sent and does not look at
        // engineAnswers.
        bool noticed;
        bool engineAnswers;
    } steps[] = {
        {"the areas on", [] { SetFlags(true, true); }, true, true},
        {"a timer renamed",
         [] {
             kx::data::TimersDocument timers;
             timers.add_timers()->set_name("Countdown");
             zel_data::GetWorkspaceStore().TimersDocument().Set(timers);
         },
         true, true},
        {"the library", [] { zel_data::GetWorkspaceStore().LibraryPlaylist().Set(Leaf("L", "l")); },
         true, true},
        {"the slide on air",
         [] {
             kx::data::TriggerTransferRenderState_SlideState state;
             state.set_current_cue_index(2);
             zel_data::GetRenderStateStore().PresentationSlideState().Set(state);
         },
         true, true},
        {"a store no hot read reads",
         [] { zel_data::GetWorkspaceStore().AudioPlaylist().Set(Leaf("A", "a")); }, false, true},
        {"the presentation area handed to the host", [] { SetFlags(true, false); }, true, false},
    };
    Dispatch();
    // No area flag has been set yet, so the first notice says false.
    ASSERT_EQ(hub_->Notices(), std::vector<std::string>{ipc_v1::ReadCacheNotice::Encode(1, false)});
    Dispatch();  // once per connection
    ASSERT_EQ(hub_->Notices().size(), 1u);
    uint64_t sequence = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Dropping earlier notices lets each step expect exactly one.
        hub_->Clear();
        step.change();
        SettleStores();
        const auto notices = hub_->Notices();
        if (!step.noticed) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        // The number rises only for steps that send a notice: 2 to 5 for the first four and 6 for
        // the last, with the unwatched store using none.
        EXPECT_EQ(notices[0], ipc_v1::ReadCacheNotice::Encode(++sequence, step.engineAnswers));
    }
}

// Once the helper's connection is gone the stores are no longer watched; the next request starts
// anew from the first number.
TEST_F(ReadCacheNoticeTest, EndsWithTheConnectionAndStartsAnewWithTheNextRequest) {
    Dispatch();
    // Clearing the registry stands for the lost connection.
    ipc_v1::MonitorRegistry::Clear();
    hub_->Clear();
    SetFlags(true, true);
    SettleStores();
    EXPECT_TRUE(hub_->Notices().empty());
    Dispatch();
    // The flags changed while nobody was watching, yet the new first notice already says true, so
    // it reads the current state.
    EXPECT_EQ(hub_->Notices(), std::vector<std::string>{ipc_v1::ReadCacheNotice::Encode(1, true)});
}

TEST(ReadCacheNoticeBytes, SequenceLittleEndianThenTheFlag) {
    EXPECT_EQ(ipc_v1::ReadCacheNotice::Encode(0x0102030405060708ULL, true),
              std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x01", 9));
    // The length is given because the zero bytes would otherwise end the string after its first
    // byte.
    EXPECT_EQ(ipc_v1::ReadCacheNotice::Encode(1, false), std::string("\x01\0\0\0\0\0\0\0\0", 9));
}

}  // namespace
