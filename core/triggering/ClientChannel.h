#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Clock.h"
#include "core/triggering/IClientChannel.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Transition;
class Action_MessageType;
class Message;
class Stage_Document;
class Slide;
class Cue;
}  // namespace kx::data

namespace google::protobuf {
class MessageLite;
}

namespace zel::triggering {
class ITriggerEngine;
}

namespace zel {

// The one implementation of the trigger side's channel to the host. Each request fills a
// transfer record on the stack, calls TriggerTransfer with the channel's context and reads the
// answer buffers (from zelDataTransferAlloc) into the caller's messages before freeing them.
// Answers that are absent leave the caller's messages as they were.
class ClientChannel final : public triggering::IClientChannel {
public:
    // A channel that belongs to no operation.
    static const ZelClientContext& EmptyClientContext();

    // `clock` gives the wall time the host reads with an element-layer request (the system's
    // when null): the engine's clock, so that on a manual clock a show draws the same frames.
    explicit ClientChannel(const ZelClientContext& context,
                           std::shared_ptr<const IClock> clock = nullptr);
    // Also takes the two resource snapshots the host sees with some requests: the active resource
    // of layer 2's unnamed slot and the engine's kept host record.
    ClientChannel(const ZelClientContext& context, const triggering::ITriggerEngine& engine);

    const ZelClientContext& Context() const { return context_; }
    const ZelResourceInfo& LayerResource() const { return layerResource_; }
    const ZelResourceInfo& EngineResource() const { return engineResource_; }

    // rendering::IURLResolver
    bool Resolve(const kx::data::URL& url, std::string* out) override;

    // triggering::IClientChannel
    bool TransferKind3(int32_t first, int32_t second, int32_t third, uint64_t value) override;
    bool TransferKind13(uint64_t value, const char* text, bool* answer) override;
    bool StartMonitoringResource(uint64_t first, uint64_t second, uint64_t third) override;
    bool StopMonitoringResource(uint64_t first, uint64_t second, uint64_t third) override;
    bool RequestClientContext(uint64_t handle, const kx::data::Action& action,
                              const kx::data::TriggerSource& source, double time,
                              uint64_t* clientData) override;
    bool RequestTriggerData(uint64_t handle, const kx::data::NetworkIdentifier& identifier,
                            int32_t requestType, TriggerDataCompletion completion) override;
    bool RenderElementLayer(const ZelUUID& owner, const ZelUUID& element, int32_t layer,
                            int32_t value, const ElementLayerCallable& draw) override;
    std::unique_ptr<triggering::IClientChannel> Clone() const override;
    bool RequestTextRenderInfo(uint64_t first, const ZelUUID& element, uint64_t second,
                               TextRenderInfoMap& layers) override;

    // Questions. Each returns false without asking when its out message is null.
    bool RequestTransition(int32_t layer, kx::data::Transition* transition) override;
    bool RequestRemoteStageTexts(const ZelResourceInfo& slide, RemoteStageTexts* out) override;
    bool RequestPropCue(const ZelUUID& prop, const char* propName, void* callerData,
                        kx::data::Cue* cue, uint64_t* value) override;
    // True only when both answers parsed.
    bool RequestMessageData(const kx::data::Action_MessageType& type, kx::data::Message* first,
                            kx::data::Message* second);
    bool RequestStageDocument(kx::data::Stage_Document* document) override;
    bool RequestMessageSlide(const kx::data::Action_MessageType& type, kx::data::Slide* slide,
                             kx::data::Message* message) override;
    // The six texts the host returns replace the record's (the record owns them afterwards).
    struct RemoteStageSlideData {
        char* texts[6] = {};
        size_t lengths[6] = {};  // each text's length + 1
        uint8_t data[16] = {};
    };
    bool RequestRemoteStageSlideData(const ZelResourceInfo& slide, RemoteStageSlideData* record);
    bool RequestAltSlide(const ZelUUID& look, const ZelUUID& screen, int32_t width, int32_t height,
                         const ZelResourceInfo* slideResource, kx::data::Slide* slide) override;
    bool RequestCCLISlide(int32_t width, int32_t height, const ZelResourceInfo* slideResource,
                          kx::data::Slide* slide) override;
    bool RequestPlaylistCue(int32_t flag, const ZelUUID& playlist, const char* playlistName,
                            bool alwaysRetrigger, uint64_t handle, kx::data::Cue* cue,
                            uint64_t* clientData) override;
    // `macro` is any message the host's answer parses into.
    bool RequestMacro(void* callerData, const char* text,
                      google::protobuf::MessageLite* macro) override;
    void SendAction(const kx::data::Action& action) override;

private:
    void Transfer(ZelTriggerTransferRequest& request) const;

    ZelClientContext context_{};
    std::shared_ptr<const IClock> clock_;
    ZelResourceInfo layerResource_{};
    ZelResourceInfo engineResource_{};
};

// Releases the texts a remote stage record holds.
void FreeRemoteStageSlideData(ClientChannel::RemoteStageSlideData* record);

}  // namespace zel
