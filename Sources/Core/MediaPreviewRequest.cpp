/*
 * Turns a preview into a numbered thumbnail request to the host and passes the answer's pixels on
 * to the target.
 */
#include "Sources/Core/MediaPreviewRequest.h"

#include <memory>

#include "core/engine/PendingHostRequests.h"
#include "kx2d.pb.h"
#include "kx2d/IMediaPreview.h"
#include "zelCore.pb.h"

namespace zel {

bool MediaPreviewCallback(const kx::data::MediaPreview& preview, kx2d::IMediaPreview* target) {
    // Ownership starts before the request is built, so an exception on the way still deletes the
    // target.
    std::shared_ptr<kx2d::IMediaPreview> owned(target);
    kx::data::SendDataResponse request;
    kx::data::GetMediaThumbnail* thumbnail = request.mutable_get_media_thumbnail();
    if (preview.has_media()) {
        *thumbnail->mutable_media() = preview.media();
    } else {
        *thumbnail->mutable_action() = preview.action();
    }
    if (owned) {
        thumbnail->set_width_hint(owned->WidthHint());
        thumbnail->set_height_hint(owned->HeightHint());
    }
    SendRequestToHost(request, [owned](const kx::data::SendData& answer) {
        // A null target still sends the request, without size hints, and its answer is dropped
        // here.
        if (!owned) {
            return;
        }
        const kx::data::MediaThumbnail& image = answer.media_thumbnail();
        owned->DeliverImage(image.width(), image.height(),
                            reinterpret_cast<const uint8_t*>(image.data().data()),
                            image.data().size(), image.stride());
    });
    return true;
}

}  // namespace zel
