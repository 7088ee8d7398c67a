// What a media file is and a thumbnail of it, and snapshots of the previews.

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaMetadata.h"
#include "core/rendering/MediaPlayback.h"
#include "core/rendering/MediaRecords.h"
#include "mediaMetadata.pb.h"

namespace rendering {
namespace {

constexpr const char* kNotReady =
    "Expected render engine to be ready before making media snapshot requests";
constexpr int32_t kInspectorPreview = 1;
constexpr int32_t kVideoInputPreview = 3;

}  // namespace

bool MediaPlayback::WaitForEngineReady(int32_t seconds) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return false;
    }
    if (engine->IsReady()) {
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (waited.count() > int64_t(seconds) * 1000 || engine->StartFailed()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (engine->IsReady()) {
            return true;
        }
    }
}

ZelResult MediaPlayback::GetMediaMetadata(const uint8_t* data, int32_t length, void* userData,
                                          ZelMediaMetadataCallback callback, bool /*releaseFlag*/,
                                          bool useMediaRotation) {
    kx::data::MediaMetadataRequestInfo request;
    if (data == nullptr || length < 0 || !request.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (!WaitForEngineReady(10)) {
        return ZEL_RESULT_NOT_READY;
    }
    reroz::ssKXRender* engine = context_.Engine();
    const std::vector<reroz::ssEffect> effects = EffectsToSsEffects(request.effects());
    if (!engine->IsReady()) {
        zel::SendErrorToHost(kNotReady);
    }
    // An engine that cannot draw the effects, or read the pictures, may still tell what the file
    // is: asked once more without effects, for the sound alone.
    reroz::MediaInfo info;
    if (!engine->QueryMediaInfo(request.file_path(), effects, IsAudioFileName(request.file_path()),
                                &info) &&
        !engine->QueryMediaInfo(request.file_path(), {}, true, &info)) {
        return ZEL_RESULT_MEDIA_UNAVAILABLE;
    }
    kx::data::MediaMetadataRequestResponse response;
    FillMediaMetadata(info, response.mutable_metadata());

    std::vector<uint8_t> pixels;
    if (!IsAudioFileName(request.file_path())) {
        const int32_t rotation =
            useMediaRotation ? info.rotation : static_cast<int32_t>(request.native_rotation());
        const bool turned = rotation == 90 || rotation == 270;
        const auto& insets = request.crop_insets();
        // Any box is fitted: its sides are 32-bit unsigned, the fitted ones kept in 64 bits.
        const int64_t boxWidth = request.width();
        const int64_t boxHeight = request.height();
        // The insets count on the picture as turned: a quarter turn swaps its sides first.
        const auto fit = [&](int64_t widthLimit) {
            return FitToBox(turned ? info.height : info.width, turned ? info.width : info.height,
                            insets.left(), insets.right(), insets.top(), insets.bottom(),
                            widthLimit, boxHeight);
        };
        FittedSize size = fit(boxWidth);
        if (uint64_t(size.width) * uint64_t(size.height) >
            uint64_t(request.width()) * uint64_t(request.height())) {
            // An odd box width made even: the host's buffer holds the asked box, so the picture is
            // fitted to the even width below it instead, and the facts still go back.
            zel::SendErrorToHost(
                "buffered data larger than the request buffer size which may lead to an overrun");
            size = fit(boxWidth & ~int64_t(1));
        }
        const bool png =
            request.buffer_format() == kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG;
        // Raw pixels are width x height x 4 bytes handed over whole. A picture whose sides pass
        // the engine's 32-bit request, or whose bytes no machine here could hold, has no memory
        // to be drawn into: refused as memory that cannot be had, without calling back. (A PNG
        // of it is a drawing that fails: the facts go back with a 0 x 0 picture.)
        const unsigned __int128 rawBytes =
            static_cast<unsigned __int128>(size.width) * uint64_t(size.height) * 4u;
        const bool drawable = FitsEngineRequest(size) &&
                              rawBytes <= std::numeric_limits<uint64_t>::max() &&
                              BufferCanBeHad(uint64_t(rawBytes));
        if (!png && size.width > 0 && size.height > 0 && !drawable) {
            return ZEL_RESULT_OUT_OF_MEMORY;
        }
        reroz::ssKXRender::MediaFrameRequest frame;
        frame.path = request.file_path();
        frame.time = request.time();
        frame.width = drawable ? int32_t(size.width) : 0;
        frame.height = drawable ? int32_t(size.height) : 0;
        frame.crop = {float(insets.top()), float(insets.bottom()), float(insets.left()),
                      float(insets.right())};
        frame.flip =
            (request.flipped_horizontally() ? 2 : 0) + (request.flipped_vertically() ? 1 : 0);
        frame.rotation = rotation;
        frame.premultiplied = request.alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED;
        frame.effects = effects;
        auto* bitmap = response.mutable_generated_bitmap_info();
        bool made = false;
        if (drawable) {
            made = png ? engine->EncodeMediaFramePng(frame, &pixels)
                       : engine->ReadMediaFrame(frame, &pixels);
        }
        if (made) {
            bitmap->set_width(static_cast<uint32_t>(size.width));
            bitmap->set_height(static_cast<uint32_t>(size.height));
            bitmap->set_size(pixels.size());
        } else {
            pixels.clear();
            bitmap->set_width(0);
            bitmap->set_height(0);
            bitmap->set_size(0);
        }
    }

    const size_t size = response.ByteSizeLong();
    if (size > size_t(std::numeric_limits<int>::max())) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!bytes) {
        return ZEL_RESULT_OUT_OF_MEMORY;
    }
    if (!response.SerializeToArray(bytes.get(), static_cast<int>(size))) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    if (callback != nullptr) {
        callback(bytes.get(), static_cast<uint32_t>(size), pixels.empty() ? nullptr : pixels.data(),
                 userData);
    }
    return 0;
}

ZelResult MediaPlayback::GetPreviewSnapshot(int32_t source, int32_t width, int32_t height,
                                            const float* crop, int32_t rotation, void* userData,
                                            ZelSnapshotCallback callback) {
    if (source != kInspectorPreview && source != kVideoInputPreview) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    const reroz::Handle preview =
        source == kInspectorPreview ? InspectorMedia() : inputs_.VideoInputPreviewMedia();
    reroz::ssKXRender* const engine = context_.Engine();
    if (preview == 0 || engine == nullptr) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    if (!WaitForEngineReady(source == kInspectorPreview ? 10 : 1)) {
        return ZEL_RESULT_NOT_READY;
    }
    reroz::ssKXRender::PreviewInfo info;
    if (!engine->GetPreviewInfo(preview, &info)) {
        return ZEL_RESULT_BAD_REQUEST;  // sound alone, or gone since: no picture to take
    }
    // The inspector turns its picture as the host asks; the input preview as its input is.
    const int32_t turn = source == kInspectorPreview ? rotation : info.rotation;
    const bool swapped = turn == 90 || turn == 270;
    const float left = crop != nullptr ? crop[0] : 0.0f;
    const float right = crop != nullptr ? crop[1] : 0.0f;
    const float top = crop != nullptr ? crop[2] : 0.0f;
    const float bottom = crop != nullptr ? crop[3] : 0.0f;
    // The insets count on the picture as turned (as thumbnails are cut).
    const FittedSize size =
        FitToBox(swapped ? info.height : info.width, swapped ? info.width : info.height, left,
                 right, top, bottom, width, height);
    if (size.width <= 0 || size.height <= 0) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // The widest box made even passes the engine's 32-bit request: no picture the engine could
    // take, answered as the engine's own refusal below is.
    if (!FitsEngineRequest(size)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    reroz::ssKXRender::PreviewSnapshotRequest request;
    request.width = int32_t(size.width);
    request.height = int32_t(size.height);
    request.value = info.value;
    request.rotation = turn;
    request.crop = {top, bottom, left, right};
    request.flag = 1;
    if (!engine->IsReady()) {
        zel::SendErrorToHost(kNotReady);
    }
    std::vector<uint8_t> pixels;
    if (!engine->SnapshotPreview(preview, request, &pixels)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    // The pixels belong to this call: valid while the callback runs.
    if (callback != nullptr) {
        callback(pixels.data(), uint32_t(size.width), uint32_t(size.height), userData);
    }
    return 0;
}

}  // namespace rendering
