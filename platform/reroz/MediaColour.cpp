#include "platform/reroz/MediaColour.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace reroz::colour {
namespace {

bool IsHd(int width, int height) {
    return width >= 1280 || height > 576;
}

int SwsCoefficients(int matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU601;
    }
}

}  // namespace

int MatrixOf(int taggedColorspace, int width, int height) {
    switch (taggedColorspace) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return taggedColorspace;
        default:
            return IsHd(width, height) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
}

bool IsFullRange(int taggedRange, int pixelFormat) {
    if (taggedRange == AVCOL_RANGE_JPEG) {
        return true;
    }
    switch (pixelFormat) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

void Configure(SwsContext* context, bool toRgb, int matrix, bool fullRange) {
    if (context == nullptr) {
        return;
    }
    const int* coefficients = sws_getCoefficients(SwsCoefficients(matrix));
    const int* rgbSide = sws_getCoefficients(SWS_CS_DEFAULT);  // unused by the RGB side
    constexpr int kBrightness = 0;
    constexpr int kContrast = 1 << 16;
    constexpr int kSaturation = 1 << 16;
    if (toRgb) {
        sws_setColorspaceDetails(context, coefficients, fullRange ? 1 : 0, rgbSide, 1, kBrightness,
                                 kContrast, kSaturation);
    } else {
        sws_setColorspaceDetails(context, rgbSide, 1, coefficients, fullRange ? 1 : 0, kBrightness,
                                 kContrast, kSaturation);
    }
}

bool IsRgb(int pixelFormat) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

Tags RecordingTags(int width, int height) {
    if (IsHd(width, height)) {
        return {AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709};
    }
    return {AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M};
}

}  // namespace reroz::colour
