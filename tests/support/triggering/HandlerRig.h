// The trigger engine with the real handler table on a manual clock, against a render side with
// screens that records what it is asked, a host that records reports, analytics and host
// commands, and a channel whose answers the test sets.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "clearGroups.pb.h"
#include "common/Uuid.h"
#include "core/engine/ITestPatternController.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/ITestPattern.h"
#include "core/rendering/RenderTransition.h"
#include "base/runtime/Clock.h"
#include "base/runtime/EventLoop.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/handlers/ActionHandlers.h"
#include "cue.pb.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "stage.pb.h"
#include "support/triggering/TriggerHarness.h"
#include "testPattern.pb.h"
#include "zelCore.pb.h"

namespace zel::testing {

// One ResourceStateChanged call as the host heard it; `slot` is taken from the resource's
// itemUUID.
struct ResourceReport {
    int32_t layer = 0;
    int32_t state = 0;
    ZelUUID uuid{};
    ZelUUID slot{};
};

// Each recording method locks the mutex, since reports come from the engine while the test reads
// on its own thread. The fields are public, so a test that reads them directly must hold the
// mutex, as HandlerRig::Outcome does; the query methods lock by themselves and must not be called
// with it held.
class RigHost final : public triggering::ITriggerHost {
public:
    void OperationStateChanged(const ZelClientContext& operation, int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Codes are kept per trigger handle in order of arrival. Operations that report under the
        // same handle, such as those of one cue, share a single list.
        codes[operation.triggerHandle].push_back(code);
    }
    void ResourceStateChanged(const ZelResourceInfo& resource, int32_t state,
                              const ZelResourceStateDetail*) override {
        std::lock_guard<std::mutex> lock(mutex);
        resources.push_back({resource.layer, state, resource.resourceUUID, resource.itemUUID});
    }
    // The request is left exactly as the engine filled it, and nothing is recorded.
    void TriggerTransfer(const ZelClientContext&, ZelTriggerTransferRequest*) override {}
    void TransportStatusChanged(const ZelResourceInfo&, const ZelTransportStatus*) override {}
    void SendError(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(text);
    }
    void Communication(const std::string& bytes) override {
        std::lock_guard<std::mutex> lock(mutex);
        communications.push_back(bytes);
    }
    void AudioInputAction(const std::string& bytes) override {
        std::lock_guard<std::mutex> lock(mutex);
        audioInputs.push_back(bytes);
    }
    void RecordAnalytics(const kx::analytics::Event& event) override {
        std::lock_guard<std::mutex> lock(mutex);
        analytics.push_back(event);
    }
    // Returns copies of the events whose interaction is of the asked kind, in the order they were
    // recorded.
    std::vector<kx::analytics::Event> Analytics(kx::analytics::Event::InteractionCase which) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<kx::analytics::Event> out;
        for (const auto& event : analytics) {
            if (event.Interaction_case() == which) {
                out.push_back(event);
            }
        }
        return out;
    }
    bool HasError(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& error : errors) {
            // A part of the text is enough, so tests need not repeat a whole error message.
            if (error.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Layers of the resources reported with `state`, in order.
    std::vector<int32_t> LayersWithState(int32_t state) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int32_t> out;
        // A layer appears once per report, so a resource that reports the same state twice is
        // listed twice.
        for (const auto& report : resources) {
            if (report.state == state) {
                out.push_back(report.layer);
            }
        }
        return out;
    }

    std::mutex mutex;
    std::map<uint64_t, std::vector<int32_t>> codes;
    std::vector<ResourceReport> resources;
    std::vector<std::string> errors;
    std::vector<std::string> communications;
    std::vector<std::string> audioInputs;
    std::vector<kx::analytics::Event> analytics;
};

// Holds the settings last given to the pattern. `updates` counts only UpdateSettings, so 0 means
// that the settings are still those from its creation.
class RigPattern final : public rendering::ITestPattern {
public:
    explicit RigPattern(const kx::data::TestPatternRenderSettings& settings) : settings(settings) {}
    void Preroll() override {}
    void UpdateSettings(const kx::data::TestPatternRenderSettings& next) override {
        settings = next;
        ++updates;
    }
    kx::data::TestPatternRenderSettings settings;
    int updates = 0;
};

class RigImage final : public rendering::IClientImage {
public:
    int32_t GetLayerKind() const override { return 14; }
    bool Preroll() override { return true; }
    void Lock(const DrawCallback&) override {}
};

// The render side: screens, clear groups, and a log of calls ("slide <layer>", "media <layer>",
// "clear-except <keep>", "look", "workspace", "pattern", "identify <on>").
class RigRender final : public rendering::IRenderFactory,
                        public rendering::IRenderAccess,
                        public rendering::IRenderer {
public:
    std::unique_ptr<rendering::IClientImage> CreateClientImage(int32_t, int32_t, int32_t,
                                                               const ZelUUID&) override {
        return std::make_unique<RigImage>();
    }
    std::unique_ptr<rendering::IMedia> CreateMedia(const kx::data::Media& media, uint32_t layer,
                                                   bool) override {
        auto made = std::make_unique<FakeMedia>(static_cast<int32_t>(layer), 10.0, true);
        // The only thing taken from the media document is whether it has video; the other values
        // are the same for every media.
        made->video = media.has_video();
        return made;
    }
    // The slide's UUID is its document's, as the engine's (the source when it has none).
    std::shared_ptr<rendering::ISlide> CreateSlide(const kx::data::Slide& document, uint32_t layer,
                                                   const ZelUUID& source,
                                                   const std::string&) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The source is logged in a block of its own, so the lock is gone before the slide is
            // made. Secondary slides come through here as well and are logged too.
            slideSources.push_back(source);
        }
        auto slide = std::make_shared<FakeSlide>(static_cast<int32_t>(layer), 0, 0.0);
        // The document's own UUID wins; the render source is used only when the document gives
        // none that parses.
        if (!ParseUUID(document.uuid(), &slide->uuid_)) {
            slide->uuid_ = source;
        }
        return slide;
    }
    // The host's text layers each build was given: layer, element count, and layer count per
    // element UUID text.
    struct TextBuild {
        int32_t layer = 0;
        int elements = 0;
        std::map<std::string, size_t> layers;
    };
    bool BuildSlideWithTextInfo(rendering::ISlide& slide, const kx::data::Slide& document,
                                const rendering::SlideTextElementInfo& textInfo) override {
        {
            TextBuild build;
            build.layer = slide.GetLayer();
            build.elements = document.elements_size();
            for (const auto& [element, list] : textInfo) {
                // Only the number of layers is kept, so an element handed over with an empty list
                // still has an entry, with 0.
                build.layers[element] = list.size();
            }
            std::lock_guard<std::mutex> lock(mutex);
            textBuilds.push_back(std::move(build));
        }
        // BuildSlide locks the same non-recursive mutex, so it must be called after the block
        // above has released it. A build with text is therefore found in both TextBuilds() and
        // Builds().
        return BuildSlide(slide, document);
    }
    std::vector<TextBuild> TextBuilds() {
        std::lock_guard<std::mutex> lock(mutex);
        return textBuilds;
    }
    // Kept apart from the call log as "<layer> <element count>".
    bool BuildSlide(rendering::ISlide& slide, const kx::data::Slide& document) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A slide on layer 3 with two elements is logged as "3 2" and succeeds; without elements
        // it is logged as "3 0" and the build answers false.
        builds.push_back(std::to_string(slide.GetLayer()) + " " +
                         std::to_string(document.elements_size()));
        return document.elements_size() > 0;
    }
    std::shared_ptr<rendering::ISlide> CreateSecondarySlide(
        const std::shared_ptr<rendering::ISlide>&, uint32_t layer, const ZelUUID& uuid,
        const std::string& name) override {
        // The primary slide is ignored: an empty document carries no UUID, so the new slide takes
        // the one passed in.
        return CreateSlide(kx::data::Slide(), layer, uuid, name);
    }
    std::unique_ptr<rendering::ITestPattern> CreateTestPattern(
        const ZelUUID&, const kx::data::TestPatternRenderSettings& settings) override {
        auto pattern = std::make_unique<RigPattern>(settings);
        std::lock_guard<std::mutex> lock(mutex);
        // The engine owns the pattern and this list only points to it, so an entry may be read
        // only as long as the engine keeps that pattern.
        patterns.push_back(pattern.get());
        return pattern;
    }
    // Counts all screens, those of kind 2 included, which GetStageScreenCount counts separately.
    int32_t GetScreenCount() override { return static_cast<int32_t>(screens.size()); }
    int32_t GetStageScreenCount() override {
        int32_t count = 0;
        for (const auto& screen : screens) {
            count += screen.kind == 2 ? 1 : 0;
        }
        return count;
    }
    bool GetScreenAt(int32_t index, rendering::ZelScreenInfo* out) override {
        // An index outside the list, negative ones included, answers false and leaves `out` as it
        // was.
        if (index < 0 || index >= GetScreenCount()) {
            return false;
        }
        *out = screens[static_cast<size_t>(index)];
        return true;
    }
    bool FindScreen(const ZelUUID& uuid, const std::string& name,
                    rendering::ZelScreenInfo* out) override {
        // All UUIDs are compared before any name, so a UUID match further down beats an earlier
        // name match. With screens Id(1) "Main" and Id(2) "Side", a search for Id(2) and "Main"
        // finds "Side".
        for (const auto& screen : screens) {
            if (screen.uuid == uuid) {
                *out = screen;
                return true;
            }
        }
        for (const auto& screen : screens) {
            // An empty name matches nothing, otherwise a search by an unknown UUID alone would
            // find the first unnamed screen.
            if (!name.empty() && screen.name == name) {
                *out = screen;
                return true;
            }
        }
        return false;
    }
    bool DescribeScreen(const kx::data::QuorvaneScreen&, rendering::ZelScreenInfo*) override {
        return false;
    }
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out, const ZelUUID& group,
                        const std::string&) override {
        // Cleared first, so an unknown group gives an empty message and not what the caller had in
        // it. If a UUID is stored twice, the later entry wins.
        out->Clear();
        for (const auto& [uuid, stored] : clearGroups) {
            if (uuid == group) {
                out->CopyFrom(stored);
            }
        }
    }
    int32_t StartOutputRecording(const kx::data::RecordRequest&, int32_t*, rendering::IURLResolver*,
                                 const StartStopCallable&) override {
        return 0;
    }
    void StopOutputRecording(const StartStopCallable&) override {}
    bool IsRecording() override { return false; }
    double GetEngineTime() override { return 0.0; }
    // The argument is ignored: the call blocks until the lock is free. The thread that holds it
    // may lock again, and must unlock once for each lock.
    void LockRender(double) override { renderLock.lock(); }
    void UnlockRender() override { renderLock.unlock(); }
    void SetScreenIdentification(bool) override {}
    void SetOutputVideoDelay(std::string_view, int32_t) override {}
    void BeginTriggerGroup() override {}
    void EndTriggerGroup() override {}
    bool ApplyWorkspace(const kx::data::QuorvaneWorkspace&) override {
        Note("workspace");
        return true;
    }
    void ApplyAudienceLook(const kx::data::ZelAudienceLook&) override { Note("look"); }
    bool TriggerClientImage(rendering::IClientImage&, rendering::IClientImage*) override {
        Note("image");
        return true;
    }
    bool TriggerMedia(const std::shared_ptr<rendering::IMedia>& media,
                      const rendering::RenderTransition* transition,
                      const std::vector<const kx::data::Effect*>& effects, rendering::IMedia*,
                      bool play, double) override {
        // Builds an entry such as "media 2 paused t0.5 fx1". The duration is the first three
        // characters of its decimal text, cut and not rounded: 0.5 gives "0.500000" and then
        // "t0.5", while 1.25 gives "t1.2". Without a transition the "t" part is missing; the
        // effect count is there even when it is 0.
        Note("media " + std::to_string(media->GetLayer()) + (play ? "" : " paused") +
             (transition ? " t" + std::to_string(transition->duration).substr(0, 3) : "") + " fx" +
             std::to_string(effects.size()));
        return true;
    }
    bool TriggerSlide(const std::shared_ptr<rendering::ISlide>& slide,
                      const rendering::RenderTransition* transition, rendering::ISlide*,
                      const float* color, bool suppress) override {
        // The same form as for media, for example "slide 1 t0.5 color suppress"; each part after
        // the layer appears only when it applies.
        Note("slide " + std::to_string(slide->GetLayer()) +
             (transition ? " t" + std::to_string(transition->duration).substr(0, 3) : "") +
             (color ? " color" : "") + (suppress ? " suppress" : ""));
        return true;
    }
    bool TriggerSlideToScreen(const std::shared_ptr<rendering::ISlide>&,
                              rendering::ISlide*) override {
        // Succeeds without an entry in the log, unlike TriggerSlide.
        return true;
    }
    bool TriggerTestPattern(rendering::ITestPattern&, rendering::ITestPattern*) override {
        Note("pattern");
        return true;
    }
    // Reports success but does not write the build index, so the caller keeps the value it passed
    // in.
    bool GoToSlideBuild(rendering::ISlide*, int32_t, int32_t*) override { return true; }
    // Releasing or clearing a single object leaves no entry; of the clears only ClearLayer and
    // ClearLayersExcept are logged.
    void ReleaseMedia(rendering::IMedia*) override {}
    void ClearMedia(rendering::IMedia*) override {}
    void ClearSlide(rendering::ISlide*, const rendering::RenderTransition*) override {}
    void ClearTestPattern(rendering::ITestPattern*) override {}
    void ClearClientImage(rendering::IClientImage*) override {}
    void ClearLayer(int32_t layer) override { Note("clear-layer " + std::to_string(layer)); }
    void ClearLayersExcept(int32_t keep) override { Note("clear-except " + std::to_string(keep)); }
    void ControlAction(int32_t, const kx::data::ControlTransport&) override {}
    void SetMediaForegroundAudioMode(rendering::IMedia*, int32_t) override {}
    void EnableIdentification(bool) {}

    // The render source (screen) UUID of every slide made, in order.
    std::vector<ZelUUID> SlideSources() {
        std::lock_guard<std::mutex> lock(mutex);
        return slideSources;
    }
    // The slides whose elements were built, in order (see BuildSlide).
    std::vector<std::string> Builds() {
        std::lock_guard<std::mutex> lock(mutex);
        return builds;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        // Empties the call log only: builds, text builds, slide sources and patterns keep growing
        // for the life of the rig.
        calls.clear();
    }
    // Locks the mutex itself, so it must not be called from code that already holds it.
    void Note(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }

    // Read by the methods above without the mutex, so a test should fill it before the engine
    // starts asking for screens. The same goes for `clearGroups`.
    std::vector<rendering::ZelScreenInfo> screens;
    std::vector<std::pair<ZelUUID, kx::data::ClearGroupsDocument_ClearGroup>> clearGroups;
    std::vector<RigPattern*> patterns;
    // Separate from `mutex`, so calls are still logged while someone holds the render lock. It is
    // recursive because a holder may lock again.
    std::recursive_mutex renderLock;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> builds;
    std::vector<TextBuild> textBuilds;
    std::vector<ZelUUID> slideSources;
};

// What the channel answers; shared by every channel of the rig.
struct RigAnswers {
    // The channels hold it while they read answers or log questions. A test that changes an answer
    // while the engine is working should hold it as well.
    std::mutex mutex;
    kx::data::Slide messageSlide;
    // Sets only the result of the call: the message slide is filled in even when this is false.
    bool answerMessage = true;
    // The alternate slide the host makes for a look's screen; its UUID's first byte is the
    // screen's (Id) when `altPerScreen`.
    kx::data::Slide altSlide;
    // Off at the start, so alternate slides are refused until a test asks for them.
    bool answerAlt = false;
    bool altPerScreen = true;
    // RequestAltSlide adds "alt" here as well. Text requests are not in this list but in
    // `textAsks`.
    std::vector<std::string> asked;  // "macro", "prop", "stage", "message"
    // Text render information: the layers answered per element UUID text (-1: an answer that
    // does not parse; absent: no answer). With `slideByUUID` the slide identifier of each request
    // is read as the address of the slide's UUID (callers that name the slide by UUID).
    std::map<std::string, int> textLayers;
    // Must stay off for callers whose identifier is not an address, because it would be
    // dereferenced.
    bool slideByUUID = false;
    struct TextAsk {
        std::string slide;  // the named slide's UUID text, with `slideByUUID`
        std::string element;
        uint64_t operation = 0;
    };
    std::vector<TextAsk> textAsks;
    // The elements (UUID texts) the host says show a message's text.
    std::set<std::string> textElements;
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(what);
    }
    // Counts whole matches only and locks the mutex itself.
    size_t Count(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(asked.begin(), asked.end(), what));
    }
};

// A channel keeps no state of its own: everything it answers or logs is in the shared RigAnswers,
// so it does not matter which channel the engine happens to use.
class RigChannel final : public triggering::IClientChannel {
public:
    explicit RigChannel(std::shared_ptr<RigAnswers> answers) : answers_(std::move(answers)) {}
    bool Resolve(const kx::data::URL&, std::string*) override { return false; }
    bool TransferKind3(int32_t, int32_t, int32_t, uint64_t) override { return true; }
    // Yes for the elements in `textElements` only; the value is read as the address of the
    // element's UUID.
    bool TransferKind13(uint64_t value, const char*, bool* answer) override {
        if (!answer) {
            return false;
        }
        *answer = false;
        // The answer is already "no" at this point, so a value of 0 is a successful call with a
        // negative answer and nothing is dereferenced. Any other value must point to a UUID that
        // lives until the call returns.
        if (value != 0) {
            const auto* uuid = reinterpret_cast<const ZelUUID*>(static_cast<uintptr_t>(value));
            std::lock_guard<std::mutex> lock(answers_->mutex);
            *answer = answers_->textElements.count(UUIDToString(*uuid)) != 0;
        }
        return true;
    }
    bool StartMonitoringResource(uint64_t, uint64_t, uint64_t) override { return true; }
    bool StopMonitoringResource(uint64_t, uint64_t, uint64_t) override { return true; }
    bool RequestClientContext(uint64_t, const kx::data::Action&, const kx::data::TriggerSource&,
                              double, uint64_t*) override {
        return true;
    }
    bool RequestTriggerData(uint64_t, const kx::data::NetworkIdentifier&, int32_t,
                            TriggerDataCompletion) override {
        // Refuses the request, and the completion is not called.
        return false;
    }
    bool RenderElementLayer(const ZelUUID&, const ZelUUID&, int32_t, int32_t,
                            const ElementLayerCallable&) override {
        return false;
    }
    std::unique_ptr<triggering::IClientChannel> Clone() const override {
        // The clone shares the same answers, so its questions land in the same logs and count
        // together with those of the original.
        return std::make_unique<RigChannel>(answers_);
    }
    bool RequestTextRenderInfo(uint64_t slide, const ZelUUID& element, uint64_t operation,
                               TextRenderInfoMap& layers) override {
        // Held for the whole call, as the settings, the log and the answers are all used here.
        // Note() locks the same mutex and so cannot be called from this method.
        std::lock_guard<std::mutex> lock(answers_->mutex);
        RigAnswers::TextAsk ask;
        if (answers_->slideByUUID) {
            ask.slide =
                UUIDToString(*reinterpret_cast<const ZelUUID*>(static_cast<uintptr_t>(slide)));
        }
        ask.element = UUIDToString(element);
        ask.operation = operation;
        // Logged before the answer is chosen, so requests that fail or find no answer are in the
        // log too.
        answers_->textAsks.push_back(ask);
        auto it = answers_->textLayers.find(ask.element);
        // No entry for the element is still a successful call, only without layers; a negative
        // entry, by contrast, makes the call itself fail.
        if (it == answers_->textLayers.end()) {
            return true;
        }
        if (it->second < 0) {
            return false;
        }
        // An entry of 2 adds two layers with build indexes 0 and 1. With 0 the loop does not run,
        // so the element gets no key in the map at all.
        for (int i = 0; i < it->second; ++i) {
            layers[element].emplace_back().set_text_build_index(i);
        }
        return true;
    }
    bool RequestTransition(int32_t, kx::data::Transition*) override { return true; }
    bool RequestRemoteStageTexts(const ZelResourceInfo&, RemoteStageTexts* out) override {
        // Only the first slide text is written; whatever else the caller has in the structure
        // stays.
        out->slide[0] = "current";
        return true;
    }
    bool RequestMessageSlide(const kx::data::Action_MessageType&, kx::data::Slide* slide,
                             kx::data::Message* message) override {
        // Note() takes the answers' mutex and releases it again, so it has to come before the lock
        // below; the other way round would deadlock.
        answers_->Note("message");
        std::lock_guard<std::mutex> lock(answers_->mutex);
        slide->CopyFrom(answers_->messageSlide);
        message->Clear();
        return answers_->answerMessage;
    }
    bool RequestPropCue(const ZelUUID&, const char*, void*, kx::data::Cue*, uint64_t*) override {
        answers_->Note("prop");
        // The cue is left untouched although the call succeeds; the log of questions is what a
        // test can check.
        return true;
    }
    bool RequestStageDocument(kx::data::Stage_Document*) override {
        answers_->Note("stage");
        return true;
    }
    bool RequestMacro(void*, const char*, google::protobuf::MessageLite*) override {
        answers_->Note("macro");
        return true;
    }
    bool RequestAltSlide(const ZelUUID&, const ZelUUID& screen, int32_t, int32_t,
                         const ZelResourceInfo*, kx::data::Slide* slide) override {
        answers_->Note("alt");
        std::lock_guard<std::mutex> lock(answers_->mutex);
        // The changes below are made to the caller's copy, so the stored slide stays the same for
        // the next screen.
        slide->CopyFrom(answers_->altSlide);
        if (answers_->altPerScreen) {
            ZelUUID uuid{};
            ParseUUID(slide->uuid(), &uuid);
            // Byte 1 of the slide's UUID becomes byte 0 of the screen's, while byte 0 stays. A
            // stored slide Id(9) asked for screen Id(3) comes back with bytes 9, 3, then zeros and
            // 0x42 at the end, so each screen gets a slide of its own that a test can tell apart.
            reinterpret_cast<uint8_t*>(&uuid)[1] = reinterpret_cast<const uint8_t*>(&screen)[0];
            *slide->mutable_uuid() = MakeProtoUUID(uuid);
        }
        return answers_->answerAlt;
    }

private:
    std::shared_ptr<RigAnswers> answers_;
};

// The test patterns' screen walk over the rig's screens.
class RigTestPatterns final : public ITestPatternController {
public:
    // Shares the render side and reads its screen list at each walk, so screens added after
    // construction are found.
    explicit RigTestPatterns(std::shared_ptr<RigRender> render) : render_(std::move(render)) {}
    ZelResult RenderPreview(const kx::data::TestPatternState&, void*, int32_t, int32_t) override {
        return 0;
    }
    bool ForEachTargetScreen(const kx::data::TestPatternState& state,
                             const ScreenCallback& callback) override {
        kx::data::TestPatternRenderSettings settings;
        // The logo type is the only setting passed on from the state.
        settings.set_logo_type(state.logo_type());
        bool visited = false;
        ZelUUID specific{};
        const bool parsed = ParseUUID(state.specific_screen(), &specific);
        // Location 3 means one given screen; without a UUID that parses there is nothing to look
        // for, so the callback is not called at all.
        if (state.display_location() == 3 && !parsed) {
            return false;
        }
        for (const auto& screen : render_->screens) {
            // Screens that do not fit are still handed to the callback, marked as not selected, so
            // it hears of every screen until it stops the walk. A location other than 1, 2 or 3
            // selects them all.
            bool selected = true;
            switch (state.display_location()) {
                case 1:
                    selected = screen.kind == 1;
                    break;
                case 2:
                    selected = screen.kind == 2;
                    break;
                case 3:
                    selected = screen.uuid == specific;
                    break;
                default:
                    break;
            }
            // Set before the callback runs, so the result is true even when the callback stops at
            // the first screen. Only an empty screen list gets here and answers false.
            visited = true;
            if (!callback(settings, screen, selected)) {
                break;
            }
        }
        return visited;
    }

private:
    std::shared_ptr<RigRender> render_;
};

// A short id for tests: `n` is byte 0 and 0x42 is byte 15, with zeros between. Different numbers
// give different ids, and because of the last byte even Id(0) is not the zeroed UUID that stands
// as the default slot.
inline ZelUUID Id(uint8_t n) {
    ZelUUID uuid{};
    reinterpret_cast<uint8_t*>(&uuid)[0] = n;
    reinterpret_cast<uint8_t*>(&uuid)[15] = 0x42;
    return uuid;
}
// The id of Id(n) in the form that documents carry, so a screen or slide can be named by the same
// number on both sides.
inline kx::data::UUID ProtoId(uint8_t n) {
    return MakeProtoUUID(Id(n));
}

// Calls that drive the engine go through its event loop and are waited for, while time stands
// still until Tick. A typical test fills `render` and `answers`, then calls Fire, which prerolls
// the action, activates its handle, ticks once and returns the outcome; the details are then read
// from `host` and `render`. Preroll and Activate can also be called one by one to look at the
// state in between.
class HandlerRig {
public:
    HandlerRig() {
        // The stores are shared by the whole process, so they are emptied before the engine is
        // made and it cannot see what an earlier test left.
        zel_data::GetWorkspaceStore().ResetForTesting();
        zel_data::GetRenderStateStore().ResetForTesting();
        TriggerEngineServices services;
        services.host = host;
        services.clock = clock;
        // One object plays all three render roles, so what the engine asks of any of them ends up
        // in one log, in order.
        services.renderFactory = render;
        services.renderAccess = render;
        services.renderer = render;
        services.remoteStage = stage;
        services.handlers = MakeActionHandlerTable();
        services.testPatterns = patterns;
        services.updateIntervalNs = 0;
        // Captures the shared answers and not the rig, so the function keeps them alive for as
        // long as the engine holds it.
        services.makeChannel = [answers = answers](const ZelClientContext&) {
            return std::make_unique<RigChannel>(answers);
        };
        engine = std::make_unique<TriggerEngine>(
            services, [this] { ++released; }, nullptr);
        loop->Start(4);
        // Startup runs on the loop and is waited for, so a test may use the engine as soon as the
        // constructor returns.
        loop->WaitEvent([this] { engine->Startup(loop); });
    }
    ~HandlerRig() {
        // The loop goes first because its events call into the engine; the stores are reset only
        // when the engine is gone and no longer uses them.
        loop->Stop();
        engine.reset();
        zel_data::GetWorkspaceStore().ResetForTesting();
        zel_data::GetRenderStateStore().ResetForTesting();
    }

    // Blocks until the call has run on the loop. That is why the lambdas here may capture the
    // caller's local variables by reference.
    void Run(const std::function<void(TriggerEngine&)>& call) {
        loop->WaitEvent([&] { call(*engine); });
    }
    // Waits in real time for the engine's outstanding jobs, without moving the manual clock. It
    // polls at most 2000 times with a pause of 100 microseconds, so at least 0.2 s in all, and
    // then returns even if jobs are left.
    void Settle() {
        for (int i = 0; i < 2000; ++i) {
            size_t outstanding = 0;
            Run([&](TriggerEngine& e) { outstanding = e.OutstandingJobCount(); });
            if (outstanding == 0) {
                // One more empty event, so that what the last jobs put on the loop has run before
                // the test goes on.
                loop->WaitEvent([] {});
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void Tick(double seconds = 0.016) {
        // Time moves before the update, so the engine sees the new time in that same Update: the
        // default 0.016 s is 16,000,000 ns. However long the step, there is a single Update.
        clock->AdvanceNs(static_cast<int64_t>(seconds * 1e9));
        Run([](TriggerEngine& e) { e.Update(); });
        loop->WaitEvent([] {});
    }
    uint64_t Preroll(const kx::data::Action& action,
                     const kx::data::TriggerOptions* options = nullptr) {
        const uint64_t handle = engine->AcquireTriggerHandle();
        Run([&](TriggerEngine& e) {
            // The builder takes ownership of its options, so it gets a copy and the test's own
            // object can be used again. No options stay a null pointer.
            auto copy = options ? std::make_unique<kx::data::TriggerOptions>(*options) : nullptr;
            // An action that gives no operation is not prerolled, but its handle is still
            // returned; Outcome then tells what the host heard for it, or -1 if nothing.
            if (auto op = e.Builders().BuildOperation(handle, action, std::move(copy), 0)) {
                e.Lifecycle().Preroll(op);
            }
        });
        Settle();
        return handle;
    }
    uint64_t PrerollCue(const kx::data::Cue& cue) {
        const uint64_t handle = engine->AcquireTriggerHandle();
        Run([&](TriggerEngine& e) {
            // Every operation of the cue is built under the one handle returned here, so a single
            // Activate call addresses the whole cue.
            for (const auto& op :
                 e.Builders().BuildCueOperations(handle, cue, nullptr, 0, nullptr)) {
                e.Lifecycle().Preroll(op);
            }
        });
        Settle();
        return handle;
    }
    // Prerolls and executes; answers kOperationExecuting when the operation executed, else its
    // last host code.
    int32_t Fire(const kx::data::Action& action,
                 const kx::data::TriggerOptions* options = nullptr) {
        // Preroll settles before it returns, so loading jobs have had their time before the
        // activation.
        const uint64_t handle = Preroll(action, options);
        Activate(handle);
        return Outcome(handle);
    }
    int32_t Outcome(uint64_t handle) {
        std::lock_guard<std::mutex> lock(host->mutex);
        auto& codes = host->codes[handle];
        // Looks through the whole history, not only at the end: an operation that executed and
        // later reported another code still counts as executed here, while LastCode gives that
        // later code.
        if (std::find(codes.begin(), codes.end(), kOperationExecuting) != codes.end()) {
            return kOperationExecuting;
        }
        // With no report for the handle the answer is -1.
        return codes.empty() ? -1 : codes.back();
    }
    void Activate(uint64_t handle) {
        // The activation alone is not the end: the Tick after it gives the engine one Update at a
        // later time, and Settle waits for the jobs that this started.
        Run([&](TriggerEngine& e) { e.Lifecycle().ActivateWithHandle(handle, 0.0, false); });
        Tick();
        Settle();
    }
    // The newest code whatever came before it, or -1 when the host heard nothing; use Outcome to
    // learn whether the operation ever executed.
    int32_t LastCode(uint64_t handle) {
        std::lock_guard<std::mutex> lock(host->mutex);
        auto& codes = host->codes[handle];
        return codes.empty() ? -1 : codes.back();
    }
    std::shared_ptr<triggering::resources::TriggerableResource> Active(int32_t layer,
                                                                       const ZelUUID& slot = {}) {
        std::shared_ptr<triggering::resources::TriggerableResource> found;
        // The lookup runs on the loop, where the engine changes its resources. The shared pointer
        // keeps the resource alive after that, even if the engine drops it.
        Run([&](TriggerEngine& e) { found = e.FindResource(layer, slot, nullptr); });
        return found;
    }

    std::shared_ptr<RigHost> host = std::make_shared<RigHost>();
    std::shared_ptr<RigRender> render = std::make_shared<RigRender>();
    // Built from `render`, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::shared_ptr<RigTestPatterns> patterns = std::make_shared<RigTestPatterns>(render);
    std::shared_ptr<FakeRemoteStage> stage = std::make_shared<FakeRemoteStage>();
    std::shared_ptr<RigAnswers> answers = std::make_shared<RigAnswers>();
    // Starts at 1000 s and not at zero, and moves only through Tick or a test's own call.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000'000);
    std::shared_ptr<event_loop::EventLoop> loop = std::make_shared<event_loop::EventLoop>();
    std::unique_ptr<TriggerEngine> engine;
    // Counts how often the engine called the callback it was given in the constructor.
    int released = 0;
};

}  // namespace zel::testing
