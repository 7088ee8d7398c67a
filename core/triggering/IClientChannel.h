#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Action;
class Cue;
class TriggerSource;
class NetworkIdentifier;
class NetworkTriggerDataItem;
class SlideElementTextRenderInfo_Layer;
class Slide;
class Transition;
class Action_MessageType;
class Message;
class Slide;
class Stage_Document;
}  // namespace kx::data
namespace google::protobuf {
class MessageLite;
}

namespace zel::triggering {

// The trigger side's channel to the host: each request becomes one TriggerTransfer call that
// carries the channel's client context. Every call but RequestTriggerData blocks until the host
// has answered.
class IClientChannel : public rendering::IURLResolver {
public:
    struct Point {
        float x = 0;
        float y = 0;
    };
    struct IntSize {
        int32_t width = 0;
        int32_t height = 0;
    };
    // Draws one element layer with the host's draw function; called while the host handles the
    // element-layer request. The result is not used.
    using ElementLayerCallable =
        std::function<bool(Point origin, IntSize size, ZelDrawFunction draw,
                           const std::vector<int32_t>& values, void* drawContext)>;
    using TriggerDataCompletion =
        std::function<void(bool ok, const kx::data::NetworkTriggerDataItem* item, uint64_t value)>;
    using TextRenderInfoMap =
        std::map<ZelUUID, std::vector<kx::data::SlideElementTextRenderInfo_Layer>,
                 bool (*)(const ZelUUID&, const ZelUUID&)>;

    ~IClientChannel() override = default;

    virtual bool TransferKind3(int32_t first, int32_t second, int32_t third, uint64_t value) = 0;
    // False without calling the host when `answer` is null.
    virtual bool TransferKind13(uint64_t value, const char* text, bool* answer) = 0;
    virtual bool StartMonitoringResource(uint64_t first, uint64_t second, uint64_t third) = 0;
    virtual bool StopMonitoringResource(uint64_t first, uint64_t second, uint64_t third) = 0;
    // Sends the action and source; the host may change *clientData.
    virtual bool RequestClientContext(uint64_t handle, const kx::data::Action& action,
                                      const kx::data::TriggerSource& source, double time,
                                      uint64_t* clientData) = 0;
    // Asked through AsyncTriggerTransfer; `completion` runs once when the host answers. False
    // when nothing was sent (then the completion never runs).
    virtual bool RequestTriggerData(uint64_t handle, const kx::data::NetworkIdentifier& identifier,
                                    int32_t requestType, TriggerDataCompletion completion) = 0;
    // Lets the host take part in drawing one layer of a slide element: sends the live render
    // state with the owning slide's UUID (all zero when it is gone) and the element's UUID; the
    // host may call back into `draw` before the request returns, never after.
    virtual bool RenderElementLayer(const ZelUUID& owner, const ZelUUID& element, int32_t layer,
                                    int32_t value, const ElementLayerCallable& draw) = 0;
    virtual std::unique_ptr<IClientChannel> Clone() const = 0;
    // Appends the host's text layers of the element to `layers` under its UUID. False when an
    // answer came and did not parse.
    virtual bool RequestTextRenderInfo(uint64_t first, const ZelUUID& element, uint64_t second,
                                       TextRenderInfoMap& layers) = 0;

    // The remote stage texts of a slide and of the next one, with the next slide's UUID.
    struct RemoteStageTexts {
        std::string slide[3];
        ZelUUID nextSlide{};
        std::string next[3];
    };
    // Transfer kind 4: the transition of a layer; with a null `transition` the answer is released
    // unread. False when nothing was asked.
    virtual bool RequestTransition(int32_t /*layer*/, kx::data::Transition* /*transition*/) {
        return false;
    }
    // Transfer kind 6: the slide that shows a message, and the message (true only when both
    // answers parsed).
    virtual bool RequestMessageSlide(const kx::data::Action_MessageType& /*type*/,
                                     kx::data::Slide* /*slide*/, kx::data::Message* /*message*/) {
        return false;
    }
    // Transfer kind 5: the cue of a prop.
    virtual bool RequestPropCue(const ZelUUID& /*prop*/, const char* /*propName*/,
                                void* /*callerData*/, kx::data::Cue* /*cue*/, uint64_t* /*value*/) {
        return false;
    }
    // Transfer kind 7: the stage layouts.
    virtual bool RequestStageDocument(kx::data::Stage_Document* /*document*/) { return false; }
    // Transfer kind 15: a macro (any message the host's answer parses into).
    virtual bool RequestMacro(void* /*callerData*/, const char* /*text*/,
                              google::protobuf::MessageLite* /*macro*/) {
        return false;
    }
    // Transfer kind 16: an action triggered along with the first one of its list.
    virtual void SendAction(const kx::data::Action& /*action*/) {}
    // Transfer kind 14: the cue of a bin playlist (flag 1 audio, 0 media) for the operation of
    // `handle`. False when no cue came back.
    virtual bool RequestPlaylistCue(int32_t /*flag*/, const ZelUUID& /*playlist*/,
                                    const char* /*playlistName*/, bool /*alwaysRetrigger*/,
                                    uint64_t /*handle*/, kx::data::Cue* /*cue*/,
                                    uint64_t* /*clientData*/) {
        return false;
    }
    // Transfer kind 9 for `slide`.
    virtual bool RequestRemoteStageTexts(const ZelResourceInfo& /*slide*/,
                                         RemoteStageTexts* /*out*/) {
        return false;
    }
    // Transfer kind 10: the alternate slide of a look's screen, parsed into `slide`. False when
    // no answer came or it did not parse.
    virtual bool RequestAltSlide(const ZelUUID& /*look*/, const ZelUUID& /*screen*/,
                                 int32_t /*width*/, int32_t /*height*/,
                                 const ZelResourceInfo* /*slideResource*/,
                                 kx::data::Slide* /*slide*/) {
        return false;
    }
    // Transfer kind 11: the copyright (CCLI) content the host adds to a slide of that size.
    virtual bool RequestCCLISlide(int32_t /*width*/, int32_t /*height*/,
                                  const ZelResourceInfo* /*slideResource*/,
                                  kx::data::Slide* /*slide*/) {
        return false;
    }
};

// Orders UUIDs byte-wise, for maps keyed by UUID.
inline bool UUIDLess(const ZelUUID& a, const ZelUUID& b) {
    return std::memcmp(&a, &b, sizeof(ZelUUID)) < 0;
}

}  // namespace zel::triggering
