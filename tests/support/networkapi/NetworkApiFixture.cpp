/*
 * Runs requests through the network API's dispatcher against a recorded engine and hub, and builds
 * the playlist documents those requests read. SetUp puts both fakes in the InterfaceRegistry; Send
 * then passes a request to ipc_v1::DispatchAction, after which a test reads the recorded calls
 * from the engine side and the stream output from the hub. Each fake guards its records with its
 * own mutex and hands out copies, so they can be read while other threads still record. The
 * stores, the registry and the stream clock outlive a test, which is why SetUp and TearDown both
 * reset them.
 */
#include "support/networkapi/NetworkApiFixture.h"

#include "action.pb.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/ReadCacheNotice.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"

namespace zel::test {
namespace {

// Fills only the tag and the handle; every other field keeps its default, so a "stage-hide" call
// shows layer 0 and no message.
SideCall NewCall(const char* what, uint64_t handle = 0) {
    SideCall call;
    call.what = what;
    call.handle = handle;
    return call;
}

}  // namespace

bool FakeEngineSide::HasTriggerController() {
    return hasController;
}

// Counts 1, 2, 3 and so on under the lock. Without a controller the answer is 0 and the counter
// stays where it is, so 0 is never a real handle.
uint64_t FakeEngineSide::AcquireTriggerHandle() {
    std::lock_guard lock(mutex_);
    return hasController ? nextHandle_++ : 0;
}

// Takes the mutex itself, and std::mutex is not recursive: a caller that already holds it would
// deadlock.
void FakeEngineSide::Record(SideCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

ZelResult FakeEngineSide::PrerollAction(uint64_t handle, const kx::data::Action& action,
                                        const kx::data::TriggerOptions& options, uint64_t) {
    // A call refused for lack of a controller returns before Record, so it leaves no trace in
    // Calls().
    if (!hasController) {
        return kNoTriggerController;
    }
    SideCall call = NewCall("preroll", handle);
    // The action is copied because the reference belongs to the caller; the record can then be
    // read after the request has ended.
    call.message = std::make_shared<kx::data::Action>(action);
    call.optionsBytes = options.SerializeAsString();
    Record(std::move(call));
    return prerollResult;
}

ZelResult FakeEngineSide::TriggerCue(std::shared_ptr<kx::data::TriggerCue> cue) {
    if (!hasController) {
        return kNoTriggerController;
    }
    SideCall call = NewCall("cue", cue ? cue->trigger_handle() : 0);
    // The record shares the cue with the caller instead of copying it, so a later change to that
    // cue shows here too. A null cue is recorded with handle 0.
    call.message = cue;
    Record(std::move(call));
    return triggerCueResult;
}

ZelResult FakeEngineSide::ClearLayer(int32_t layer, const ZelUUID& slot, int32_t) {
    if (!hasController) {
        return kNoTriggerController;
    }
    SideCall call = NewCall("clear");
    call.layer = layer;
    call.slot = slot;
    Record(std::move(call));
    return clearResult;
}

ZelResult FakeEngineSide::RequestPropPause(const kx::data::PropPauseRequest& request, int32_t) {
    if (!hasController) {
        return kNoTriggerController;
    }
    SideCall call = NewCall("pause");
    call.message = std::make_shared<kx::data::PropPauseRequest>(request);
    Record(std::move(call));
    return pauseResult;
}

ZelResult FakeEngineSide::SendStageMessage(const std::string& text) {
    if (!hasController) {
        return kNoTriggerController;
    }
    SideCall call = NewCall("stage-show");
    call.text = text;
    Record(std::move(call));
    // Stage calls have no result field to set: with a controller they succeed, without one they
    // answer kNoTriggerController.
    return 0;
}

ZelResult FakeEngineSide::HideStageMessage() {
    if (!hasController) {
        return kNoTriggerController;
    }
    Record(NewCall("stage-hide"));
    return 0;
}

bool FakeEngineSide::NotifyTrigger(const ZelClientContext& context, uint64_t handle,
                                   const kx::data::Action& action, const kx::data::TriggerSource&,
                                   uint64_t* clientData) {
    // Notifying the host does not depend on hasController, so this call is recorded even when the
    // trigger calls are refused.
    SideCall call = NewCall("notify", handle);
    // The slot field carries the cue's UUID for "notify", unlike "clear", where it is the slot to
    // clear.
    call.slot = context.cueUUID;
    call.message = std::make_shared<kx::data::Action>(action);
    Record(std::move(call));
    if (clientData != nullptr) {
        *clientData = clientDataFromHost;
    }
    return true;
}

void FakeEngineSide::SendResponseToHost(const kx::data::SendDataResponse& response) {
    // The hook runs before the call is recorded and with no lock held, so it may itself use
    // Calls(), which does not list this response yet.
    if (onHost) {
        onHost();
    }
    SideCall call = NewCall("host");
    call.message = std::make_shared<kx::data::SendDataResponse>(response);
    Record(std::move(call));
}

std::vector<SideCall> FakeEngineSide::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<SideCall> FakeEngineSide::Calls(const std::string& what) const {
    std::vector<SideCall> out;
    // The loop walks a copy made under the lock, so the filtering itself holds no lock and keeps
    // the order of the calls.
    for (auto& call : Calls()) {
        if (call.what == what) {
            out.push_back(call);
        }
    }
    return out;
}

ZelResult FakeHub::Send(int32_t kind, uint64_t clientId, const ZelDataBuffer& buffer) {
    // Notices leave here before the parsing below, so they never show up in All() or Updates();
    // their kind is not kept.
    if (clientId == ipc_v1::kReadCachePeer) {
        std::lock_guard lock(mutex_);
        notices_.emplace_back(reinterpret_cast<const char*>(buffer.data), buffer.length);
        return 0;
    }
    Sent sent{kind, clientId, {}};
    // Parsing copies the content out of the sender's buffer and happens before the lock is taken,
    // which then covers only the push.
    sent.envelope.ParseFromArray(buffer.data, static_cast<int>(buffer.length));
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(sent));
    return 0;
}

std::vector<FakeHub::Sent> FakeHub::All() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<kx::data::NetworkAPI_v1_Action> FakeHub::Updates() const {
    std::vector<kx::data::NetworkAPI_v1_Action> out;
    for (const auto& sent : All()) {
        // Envelopes with any other content are skipped here but remain visible through All().
        if (sent.envelope.has_network_api_v1() && sent.envelope.network_api_v1().has_action()) {
            out.push_back(sent.envelope.network_api_v1().action());
        }
    }
    return out;
}

std::vector<std::string> FakeHub::Notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

void FakeHub::Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    notices_.clear();
}

void NetworkApiTest::SetUp() {
    // GoogleTest makes a new fixture object for each test, so the fakes start empty by themselves;
    // the stores and the registry do not and are emptied first.
    zel_data::GetWorkspaceStore().ResetForTesting();
    zel_data::GetRenderStateStore().ResetForTesting();
    ipc_v1::memory_monitor::SetStreamClockForTesting(clock_);
    zel::InterfaceRegistry::Instance().ClearForTesting();
    zel::InterfaceRegistry::Instance().Set<zel::IIPCHub>(hub_);
    zel::InterfaceRegistry::Instance().Set<ipc_v1::IEngineSide>(side_);
}

void NetworkApiTest::TearDown() {
    // Pending notifications must run while the monitors, the manual clock and the fakes are still
    // installed; only then are these taken away.
    SettleStores();
    ipc_v1::MonitorRegistry::Clear();
    ipc_v1::memory_monitor::SetStreamClockForTesting(nullptr);
    zel::InterfaceRegistry::Instance().ClearForTesting();
    zel_data::GetWorkspaceStore().ResetForTesting();
    zel_data::GetRenderStateStore().ResetForTesting();
}

std::optional<kx::data::NetworkAPI_v1_Action> NetworkApiTest::Send(
    const kx::data::NetworkAPI_v1_Action& request) {
    return Send(request, nullptr);
}

std::optional<kx::data::NetworkAPI_v1_Action> NetworkApiTest::Send(
    const kx::data::NetworkAPI_v1_Action& request, kx::data::NetworkAPI_v1_Action* forwarded) {
    kx::data::ZelApiIn in;
    in.mutable_network_api_v1()->mutable_action()->CopyFrom(request);
    kx::data::ZelApiOut out;
    const bool answered = ipc_v1::DispatchAction(in, out);
    if (forwarded != nullptr) {
        // Copied after the dispatch, which may change the request in place, and whether or not the
        // engine answered.
        forwarded->CopyFrom(in.network_api_v1().action());
    }
    // Without an answer the reply envelope is not read: an empty optional is different from an
    // empty reply.
    if (!answered) {
        return std::nullopt;
    }
    return out.network_api_v1().action();
}

void NetworkApiTest::SettleStores() {
    zel_data::GetWorkspaceStore().WaitForPendingNotifications();
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
}

void NetworkApiTest::AdvanceStreams(int64_t ms) {
    // Settling first makes sure that changes already stored have reached the monitors before their
    // timers are judged against the new time.
    SettleStores();
    // Milliseconds to nanoseconds: 250 becomes 250,000,000, which takes the clock from its start
    // of 1,000,000,000 to 1,250,000,000.
    clock_->AdvanceNs(ms * 1'000'000);
    ipc_v1::memory_monitor::FlushStreamTimersForTesting();
}

kx::data::UUID MakeUuid(const std::string& text) {
    kx::data::UUID uuid;
    // The text is stored as given, without a check of its form, so short readable ids work in
    // documents.
    uuid.set_string(text);
    return uuid;
}

kx::data::Action MakeAction(const std::string& uuid) {
    kx::data::Action action;
    *action.mutable_uuid() = MakeUuid(uuid);
    action.set_isenabled(true);
    return action;
}

kx::data::PlaylistItem CueItem(const std::string& name, const std::string& itemUuid,
                               const std::string& cueUuid, int actions) {
    kx::data::PlaylistItem item;
    *item.mutable_uuid() = MakeUuid(itemUuid);
    item.set_name(name);
    auto* cue = item.mutable_cue();
    *cue->mutable_uuid() = MakeUuid(cueUuid);
    cue->set_name(name);
    // Action ids derive from the cue's: "c1" with two actions gives "c1-action-0" and
    // "c1-action-1"; with 0 the cue stays without actions.
    for (int i = 0; i < actions; ++i) {
        *cue->add_actions() = MakeAction(cueUuid + "-action-" + std::to_string(i));
    }
    return item;
}

kx::data::PlaylistItem HeaderItem(const std::string& name, const std::string& itemUuid) {
    kx::data::PlaylistItem item;
    *item.mutable_uuid() = MakeUuid(itemUuid);
    item.set_name(name);
    // Merely asking for the mutable header marks it as present, which is what makes this a header
    // item.
    item.mutable_header();
    return item;
}

kx::data::Playlist Leaf(const std::string& name, const std::string& uuid,
                        std::vector<kx::data::PlaylistItem> items) {
    kx::data::Playlist playlist;
    *playlist.mutable_uuid() = MakeUuid(uuid);
    playlist.set_name(name);
    // Called even for an empty list, so that the playlist counts as one holding items and not as
    // one with nothing set.
    auto* list = playlist.mutable_items();
    for (auto& item : items) {
        *list->add_items() = std::move(item);
    }
    return playlist;
}

kx::data::Playlist Folder(const std::string& name, const std::string& uuid,
                          std::vector<kx::data::Playlist> children) {
    kx::data::Playlist playlist;
    *playlist.mutable_uuid() = MakeUuid(uuid);
    playlist.set_name(name);
    // Marks the playlist as a folder even without children. A child may itself be a Folder, which
    // gives nested trees.
    auto* list = playlist.mutable_playlists();
    for (auto& child : children) {
        *list->add_playlists() = std::move(child);
    }
    return playlist;
}

}  // namespace zel::test
