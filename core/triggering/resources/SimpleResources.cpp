/*
 * Wraps media, test patterns and audience looks as resources the trigger engine can put on a
 * layer. Media has the longest path: preroll, an optional marker session, activation, repeated
 * updates that report its transport, then deactivation or destruction. Flags on the resource make
 * the preroll, the end report and the closing of each marker session happen once, whichever path
 * gets there first. A test pattern is drawn either by the render side or by the host into a locked
 * image, and a look mainly decides which of two UUIDs is in effect.
 */
#include "core/triggering/resources/SimpleResources.h"

#include <cstring>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/engine/HostCallbacks.h"
#include "core/rendering/IClientImage.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/ITestPattern.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering::resources {
namespace {

constexpr int32_t kSoundEffectsLayer = 8;
// The transport record handed to the host; its layout belongs to the render bridge.
constexpr size_t kTransportStatusSize = 1088;

}  // namespace

// `media` must not be null: the base class reads its UUID and layer. Bases are initialized before
// members, so those reads happen before the pointer is moved into media_.
MediaResource::MediaResource(const ZelClientContext& operation, ResourceKey key,
                             std::unique_ptr<rendering::IMedia> media, const ZelUUID& slotUUID,
                             bool isForeground, bool hasTransition, int32_t retrigger,
                             const ZelUUID& sourceUUID)
    : TriggerableResource(operation, key, kResourceMedia, media->GetUUID(), 0, media->GetLayer(),
                          slotUUID),
      media_(std::move(media)),
      sourceUUID_(sourceUUID),
      isForeground_(isForeground),
      hasTransition_(hasTransition),
      retrigger_(retrigger) {}

MediaResource::~MediaResource() {
    // Covers media that was prerolled with markers but never went on air. After OnDeactivate this
    // does nothing.
    EndMarkerSession();
    if (media_) {
        // SharedMedia hands out owners that may outlive this resource, so dropping media_ alone
        // need not end the render media.
        media_->Detach();
    }
}

// The first call decides: later calls return its result, failure included, and ignore their
// startTime. After Preroll(channel, 0.0), a call with 5.0 does not move the start.
bool MediaResource::Preroll(IClientChannel* channel, double startTime) {
    if (prerollAttempted_) {
        return prerollResult_;
    }
    // Set before the call, so a nested Preroll returns false instead of starting a second one.
    prerollAttempted_ = true;
    prerollResult_ = media_->Preroll(channel, startTime);
    return prerollResult_;
}

// Adds the session without enabling it; OnActivate does that, so the attach has to come before
// activation. If the sequence engine is gone or `media` has no markers, an earlier session stays
// as it is.
void MediaResource::AttachMarkerSession(std::weak_ptr<IInternalSequenceTriggering> sessions,
                                        uint64_t handle, const kx::data::Action_MediaType& media) {
    auto engine = sessions.lock();
    if (!engine || media.markers_size() == 0) {
        return;
    }
    // Must run before the key is overwritten, or the old session could no longer be removed.
    EndMarkerSession();
    markerSessions_ = sessions;
    markerHandle_ = handle;
    // The key is fixed now: the session must be found again under it when the media ends.
    markerLayer_ = GetInfo().layer;
    markerSessionOpen_ = true;
    engine->AddPlaybackMarkerSequence(markerHandle_, markerLayer_, media);
}

void MediaResource::EndMarkerSession() {
    if (!markerSessionOpen_) {
        return;
    }
    // Cleared before the call out, so deactivation followed by destruction removes the session
    // once. If the sequence engine is already gone, only the flag changes.
    markerSessionOpen_ = false;
    if (auto engine = markerSessions_.lock()) {
        engine->RemoveSequenceHandler(markerHandle_, markerLayer_);
    }
}

void MediaResource::OnDeactivate() {
    EndMarkerSession();
}

void MediaResource::OnActivate() {
    if (markerSessionOpen_) {
        if (auto engine = markerSessions_.lock()) {
            engine->EnableSequenceHandler(markerHandle_, markerLayer_);
        }
    }
    // The host is told with or without markers, and gets the render media's UUID rather than the
    // slot's.
    kx::data::SendDataResponse response;
    response.mutable_media_asset_triggered()->mutable_media_uuid()->set_string(
        UUIDToString(media_->GetUUID()));
    SendResponseToHost(response);
}

bool MediaResource::Update(ITriggerEngine* engine, IClientChannel*,
                           std::weak_ptr<rendering::IRenderer>) {
    if (!prerollResult_ || !media_->IsTransportable() || !engine) {
        return false;
    }
    // Zeroed on each Update and kept on the stack, so the status pointer is valid only until
    // Update returns.
    alignas(8) unsigned char record[kTransportStatusSize] = {};
    auto* status = reinterpret_cast<ZelTransportStatus*>(record);
    media_->CopyProperties(status);
    auto self = std::static_pointer_cast<TriggerableResource>(shared_from_this());
    engine->ReportTransportStatus(self, status);
    // The Update that first sees the end reports the status a second time. endReported_ is not
    // reset, so later Updates send just the regular report, even if the media plays and finishes
    // again.
    if (!endReported_ && media_->HasFinished()) {
        engine->ReportTransportStatus(self, status);
        endReported_ = true;
        // On other layers finished media stays until something else removes it.
        if (GetInfo().layer == kSoundEffectsLayer) {
            engine->DeactivateResource(self);
        }
    }
    return false;
}

void MediaResource::CopySourceUUIDFrom(const std::shared_ptr<MediaResource>& other) {
    if (other) {
        sourceUUID_ = other->sourceUUID_;
    }
}

// A zero UUID means no source and matches nothing, not even a zero `source`; otherwise all media
// without a source would count as the same.
bool MediaResource::HasSourceUUID(const ZelUUID& source) const {
    static const ZelUUID kNull{};
    return std::memcmp(&sourceUUID_, &kNull, sizeof(ZelUUID)) != 0 &&
           std::memcmp(&sourceUUID_, &source, sizeof(ZelUUID)) == 0;
}

void MediaResource::StopLooping() {
    media_->StopPlaybackLoop();
}

// A null image is accepted: the layer falls back to 14, and Preroll then has nothing to draw but
// still succeeds.
TestPatternResource::TestPatternResource(const ZelClientContext& operation, ResourceKey key,
                                         const ZelUUID& uuid,
                                         std::unique_ptr<rendering::IClientImage> image)
    : TriggerableResource(operation, key, kResourceTestPattern, uuid, 2,
                          image ? image->GetLayerKind() : 14, uuid),
      image_(std::move(image)) {}

TestPatternResource::TestPatternResource(const ZelClientContext& operation, ResourceKey key,
                                         const ZelUUID& uuid,
                                         std::unique_ptr<rendering::ITestPattern> pattern)
    : TriggerableResource(operation, key, kResourceTestPattern, uuid, 2, 14, uuid),
      pattern_(std::move(pattern)) {}

TestPatternResource::~TestPatternResource() = default;

bool TestPatternResource::Preroll(IClientChannel* channel) {
    // The render-side pattern needs no host, so the channel is not used on this path.
    if (pattern_) {
        pattern_->Preroll();
        return true;
    }
    if (image_) {
        image_->Preroll();
        // The host gets the pixel address as an integer, inside the lock callback, with a row
        // length of four bytes per pixel: 1920 wide gives 7680. Without a channel the image is
        // locked but nothing is drawn into it.
        image_->Lock([channel](int32_t width, int32_t height, uint8_t* pixels) {
            if (channel) {
                channel->TransferKind3(width, height, width * 4,
                                       reinterpret_cast<uint64_t>(pixels));
            }
        });
    }
    return true;
}

void TestPatternResource::UpdateSettings(const kx::data::TestPatternRenderSettings& settings) {
    // Settings reach only a render-side pattern; for a client image the call has no effect.
    if (pattern_) {
        pattern_->UpdateSettings(settings);
    }
}

// The slot is an empty UUID, so a look can't be told apart by its slot; its own UUID is kept as
// the resource UUID.
AudienceLookResource::AudienceLookResource(const ZelClientContext& operation, ResourceKey key,
                                           const ZelUUID& alternateUUID, const ZelUUID& uuid,
                                           std::shared_ptr<const kx::data::ZelAudienceLook> look)
    : TriggerableResource(operation, key, kResourceAudienceLook, uuid, 3, 12, ZelUUID{}),
      look_(std::move(look)),
      alternateUUID_(alternateUUID) {}

// The reference points into this resource and does not follow a later MarkAlternateApplied, so ask
// again after that call.
const ZelUUID& AudienceLookResource::GetEffectiveLookUUID() const {
    return alternateApplied_ ? alternateUUID_ : info_.resourceUUID;
}

}  // namespace zel::triggering::resources
