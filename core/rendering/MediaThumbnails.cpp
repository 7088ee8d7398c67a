/*
 * Answers a host's question about one media file with its facts and, unless the name marks it as
 * sound, a picture. GetMediaMetadata parses the request, waits for the engine, reads the file's
 * facts, then sizes the picture through FitSnapshotSize and has the engine draw it at that size. A
 * picture that cannot be made does not fail the call: the facts still go out, with a 0 × 0 bitmap
 * and a null picture pointer. The bytes handed to the callback are locals of the call, so a
 * receiver must copy what it keeps.
 */
#include "core/rendering/MediaThumbnails.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/SendErrorToHost.h"
#include "core/rendering/MediaRecords.h"
#include "graphicsData.pb.h"
#include "kx2d/gfx/Data.h"
#include "kx2d/gfx/Image.h"
#include "kx2d/gfx/ImageInfo.h"
#include "mediaMetadata.pb.h"

namespace rendering {
namespace {

constexpr int32_t kReadyWaitSeconds = 10;

// Adding 0.5 and truncating rounds to nearest for values of 0 and above only: 355.56 gives 356,
// 199.4 gives 199.
int32_t RoundToNearest(double value) {
    return static_cast<int32_t>(value + 0.5);
}

// Raw BGRA rows to PNG bytes (straight RGBA, as the PNG writer takes them).
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(bgra.size());
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
    }
    // The stride of width × 4 means tightly packed rows, so the buffer must hold width × height ×
    // 4 bytes.
    const kxgfx::Pixmap pixmap(kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::RGBA8888,
                                                      kxgfx::AlphaType::Unpremul),
                               rgba.data(), size_t(width) * 4);
    const kxgfx::DataPtr png = kxgfx::EncodePng(pixmap);
    if (!png) {
        return {};
    }
    return std::vector<uint8_t>(png->bytes(), png->bytes() + png->size());
}

}  // namespace

SnapshotSize FitSnapshotSize(int32_t sourceWidth, int32_t sourceHeight, float left, float right,
                             float top, float bottom, int32_t width, int32_t height) {
    // The floor of 1 keeps the divisions by w and h below defined when the insets eat the whole
    // source.
    const double w = std::max(1.0, double(sourceWidth) - (double(left) + double(right)));
    const double h = std::max(1.0, double(sourceHeight) - (double(top) + double(bottom)));
    SnapshotSize size;
    // The box is compared with the source's shape to find the limiting side. A 1920 × 1080 source
    // in 400 × 200 (2.0 against 1.78) is limited by height and gives 356 × 200; in 400 × 300 it is
    // limited by width and gives 400 × 225. A height of 0 skips the division and follows the
    // width.
    if (height > 0 && double(width) / double(height) > w / h) {
        size.height = height;
        size.width = RoundToNearest(double(height) * w / h);
    } else {
        size.width = width;
        size.height = RoundToNearest(double(width) * h / w);
    }
    if (size.width % 2 != 0) {
        ++size.width;
    }
    return size;
}

bool WaitForEngineReady(reroz::ssKXRender& engine, int32_t seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!engine.IsReady()) {
        // A failed start ends the wait at once instead of using up the whole time.
        if (engine.StartFailed() ||
            std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

ZelResult GetMediaMetadata(reroz::ssKXRender* engine, const uint8_t* data, int32_t length,
                           void* userData, ZelMediaMetadataCallback callback,
                           bool useMediaRotation) {
    kx::data::MediaMetadataRequestInfo request;
    if (data == nullptr || length < 0 || !request.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    if (engine == nullptr || !WaitForEngineReady(*engine, kReadyWaitSeconds)) {
        return ZEL_RESULT_NOT_READY;
    }
    reroz::MediaInfo info;
    if (!engine->GetMediaInfo(request.file_path(), &info)) {
        return ZEL_RESULT_MEDIA_UNAVAILABLE;
    }
    kx::data::MediaMetadataRequestResponse response;
    FillMediaMetadata(info, response.mutable_metadata());
    std::vector<uint8_t> picture;
    if (!IsAudioFileName(request.file_path())) {
        // A quarter turn swaps the source's sides before fitting, so the insets and the box apply
        // to the picture as it is shown.
        const int32_t rotation = useMediaRotation ? info.rotation : request.native_rotation();
        const bool turned = rotation == 90 || rotation == 270;
        const auto& insets = request.crop_insets();
        // Capped while still unsigned, so a huge request cannot turn negative in the signed type.
        const int32_t requestWidth =
            static_cast<int32_t>(std::min<uint32_t>(request.width(), 16384));
        const int32_t requestHeight =
            static_cast<int32_t>(std::min<uint32_t>(request.height(), 16384));
        SnapshotSize size =
            FitSnapshotSize(turned ? info.height : info.width, turned ? info.width : info.height,
                            static_cast<float>(insets.left()), static_cast<float>(insets.right()),
                            static_cast<float>(insets.top()), static_cast<float>(insets.bottom()),
                            requestWidth, requestHeight);
        // Evening the width can pass the asked area: 1920 × 1080 into 355 × 200 fits as 355 × 200,
        // becomes 356 × 200, and 71200 exceeds 71000. This is only reported; the picture is still
        // made.
        if (int64_t(size.width) * size.height > int64_t(requestWidth) * requestHeight) {
            // The picture handed over is sized to the result, never to the request.
            zel::SendErrorToHost(
                "buffered data larger than the request buffer size which may lead to an overrun");
        }
        reroz::ssKXRender::MediaFrameRequest frame;
        frame.path = request.file_path();
        frame.time = request.time();
        frame.width = size.width;
        frame.height = size.height;
        frame.crop = {static_cast<float>(insets.top()), static_cast<float>(insets.bottom()),
                      static_cast<float>(insets.left()), static_cast<float>(insets.right())};
        frame.flip =
            (request.flipped_horizontally() ? 2 : 0) + (request.flipped_vertically() ? 1 : 0);
        frame.rotation = rotation;
        frame.premultiplied = request.alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED;
        std::vector<uint8_t> raw;
        bool made = engine->ReadMediaFrame(frame, &raw);
        if (made &&
            request.buffer_format() == kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG) {
            picture = EncodePng(raw, size.width, size.height);
            made = !picture.empty();
        } else if (made) {
            picture = std::move(raw);
        }
        if (!made) {
            picture.clear();
            size = {};
        }
        auto* bitmap = response.mutable_generated_bitmap_info();
        bitmap->set_width(static_cast<uint32_t>(size.width));
        bitmap->set_height(static_cast<uint32_t>(size.height));
        // For a PNG this is the encoded length, which does not follow from width and height.
        bitmap->set_size(picture.size());
    }
    std::string bytes;
    if (!response.SerializeToString(&bytes)) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    if (callback != nullptr) {
        callback(reinterpret_cast<const uint8_t*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()), picture.empty() ? nullptr : picture.data(),
                 userData);
    }
    return ZEL_RESULT_SUCCESS;
}

}  // namespace rendering
