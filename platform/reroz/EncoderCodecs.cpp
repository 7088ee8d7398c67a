/*
 * Turns a codec number into an FFmpeg encoder name, a pixel format and one encoder option, and
 * checks recording settings against that table. The listing and the check both look a number up in
 * the table, then ask libavcodec whether the linked build has that encoder, so a number with a row
 * can still be unavailable.
 */
#include "platform/reroz/EncoderCodecs.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

namespace reroz {

// Numbers without a row, such as 4, 5 or 11, get an empty choice, which callers recognise by its
// null encoder.
EncoderChoice ChooseEncoder(int32_t codec) {
    switch (codec) {
        case 0:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, "profile", "0", false};
        case 1:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, "profile", "1", false};
        case 2:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, "profile", "2", false};
        case 3:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, "profile", "3", false};
        case 9:
            return {"prores_ks", AV_PIX_FMT_YUVA444P10LE, "profile", "4", false};
        case 10:
            return {"prores_ks", AV_PIX_FMT_YUVA444P10LE, "profile", "5", false};
        case 6:
            return {"hap", AV_PIX_FMT_RGBA, "format", "hap", false};
        case 7:
            return {"hap", AV_PIX_FMT_RGBA, "format", "hap_alpha", false};
        case 8:
            return {"hap", AV_PIX_FMT_RGBA, "format", "hap_q", false};
        case 12:
            return {"libx264", AV_PIX_FMT_YUV420P, "preset", "veryfast", true};
        case 13:
            return {"libx265", AV_PIX_FMT_YUV420P, "preset", "veryfast", true};
        default:
            return {};
    }
}

// Ascending order. A row numbered above 15 would pass the settings check but not be listed here
// unless the bound grows too.
std::vector<int32_t> AvailableEncoderCodecs() {
    std::vector<int32_t> codecs;
    for (int32_t codec = 0; codec <= 15; ++codec) {
        const EncoderChoice choice = ChooseEncoder(codec);
        if (choice.encoder != nullptr && avcodec_find_encoder_by_name(choice.encoder) != nullptr) {
            codecs.push_back(codec);
        }
    }
    return codecs;
}

// Returns an empty string when the settings pass, otherwise the first failure.
std::string CheckEncoderSettings(const ssEncoderSettings& settings) {
    const EncoderChoice choice = ChooseEncoder(settings.codec);
    if (choice.encoder == nullptr || avcodec_find_encoder_by_name(choice.encoder) == nullptr) {
        return "codec " + std::to_string(settings.codec) + " is not available";
    }
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(settings.frameRate > 0.0 && settings.frameRate <= 240.0)) {
        return "frame rate out of range";
    }
    // 0 × 0 records the output at its own size.
    const bool ownSize = settings.width == 0 && settings.height == 0;
    // A single zero is not "own size": 0 × 1080 fails the minimum of 16.
    if (!ownSize &&
        (settings.width < 16 || settings.height < 16 || settings.width > 8192 ||
         settings.height > 8192 || settings.width % 2 != 0 || settings.height % 2 != 0)) {
        return "picture size out of range";
    }
    // HAP compresses 4 × 4 blocks.
    if (!ownSize && choice.pixelFormat == AV_PIX_FMT_RGBA &&
        (settings.width % 4 != 0 || settings.height % 4 != 0)) {
        // Only the HAP rows use RGBA, so the format identifies them. 1922 × 1080 passes the even
        // test but stops here, as 1922 % 4 is 2.
        return "picture size is not a multiple of 4";
    }
    if (settings.videoBitrate < 0 || settings.audioBitrate < 0 || settings.bufferSize < 0 ||
        settings.minRate < 0 || settings.maxRate < 0 || settings.keyframeInterval < 0) {
        return "negative rate";
    }
    if (settings.destinationCount < 0 || settings.destinationCount > 16) {
        return "destination count out of range";
    }
    // NaN and infinity would both slip past the sign test alone.
    if (!std::isfinite(settings.segmentSize) || settings.segmentSize < 0.0) {
        return "segment size out of range";
    }
    return {};
}

}  // namespace reroz
