/*
 * Picks the YUV matrix and range of coded pictures, sets swscale converters to them, and converts
 * RGB from wider primaries to BT.709. The choosing functions hold no state, while
 * PrimariesConverter keeps a 3×3 matrix and two lookup tables. Set has to run before Apply,
 * because it builds what Apply reads.
 */
#include "platform/reroz/MediaColour.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace reroz::colour {
namespace {

// Either side is enough by itself: 960x720 counts as HD through its height, 720x576 does not.
bool IsHd(int width, int height) {
    return width >= 1280 || height > 576;
}

// BT470BG and SMPTE170M go through the default, since both use the BT.601 coefficients.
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
            // Tags that name no listed matrix, such as unspecified or RGB, end here, so the result
            // is one of the values SwsCoefficients can map.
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
    // swscale takes contrast and saturation as 16.16 fixed point: 1 << 16 is a factor of 1.0.
    constexpr int kContrast = 1 << 16;
    constexpr int kSaturation = 1 << 16;
    if (toRgb) {
        // The source's coefficients and range come first and the target's second, so the YUV side
        // changes places with the direction.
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
    // The size test is the one MatrixOf falls back on, so a recording whose tags were lost is
    // still read with the matrix it was written with.
    if (IsHd(width, height)) {
        return {AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709};
    }
    return {AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M};
}

namespace {

// Finer than 8 bits because the curve is steep near black: one code there spans 1 / (255 * 4.5) of
// linear light, about 3.6 of these steps.
constexpr int kLinearSteps = 4095;

// Chromaticities (x, y) of red, green and blue; every set here has the D65 white.
struct Chromaticities {
    double rx, ry, gx, gy, bx, by;
};
constexpr Chromaticities kBt709{0.640, 0.330, 0.300, 0.600, 0.150, 0.060};
constexpr double kWhiteX = 0.3127;
constexpr double kWhiteY = 0.3290;

bool ChromaticitiesOf(int primaries, Chromaticities* out) {
    switch (primaries) {
        case AVCOL_PRI_BT2020:
            *out = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
            return true;
        case AVCOL_PRI_SMPTE431:  // DCI-P3 primaries, shown with the outputs' white
        case AVCOL_PRI_SMPTE432:
            *out = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
            return true;
        case AVCOL_PRI_BT470M:
            *out = {0.670, 0.330, 0.210, 0.710, 0.140, 0.080};
            return true;
        default:
            return false;
    }
}

using Matrix = std::array<double, 9>;

// Matrices are stored row by row, and the product applies b first, then a.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                m[size_t(r * 3 + c)] += a[size_t(r * 3 + k)] * b[size_t(k * 3 + c)];
            }
        }
    }
    return m;
}

// The adjugate divided by the determinant, which would be zero if the three primaries lay on one
// line; those of the sets above do not.
Matrix Inverse(const Matrix& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// Linear RGB to XYZ: the primaries' columns scaled so that RGB 1, 1, 1 is the white.
Matrix RgbToXyz(const Chromaticities& p) {
    // Each column is one primary at luminance 1: x / y, 1, z / y with z = 1 - x - y. BT.709 red
    // gives 1.939, 1, 0.091.
    const Matrix xyz{p.rx / p.ry,
                     p.gx / p.gy,
                     p.bx / p.by,
                     1.0,
                     1.0,
                     1.0,
                     (1 - p.rx - p.ry) / p.ry,
                     (1 - p.gx - p.gy) / p.gy,
                     (1 - p.bx - p.by) / p.by};
    const Matrix inv = Inverse(xyz);
    const double wx = kWhiteX / kWhiteY;
    const double wz = (1 - kWhiteX - kWhiteY) / kWhiteY;
    Matrix m = xyz;
    for (int c = 0; c < 3; ++c) {
        // How much of this primary the white needs: the inverse times the white's XYZ, whose Y is
        // 1 and so has no factor here. For BT.709 the three scales come to about 0.213, 0.715 and
        // 0.072.
        const double s =
            inv[size_t(c * 3)] * wx + inv[size_t(c * 3 + 1)] + inv[size_t(c * 3 + 2)] * wz;
        for (int r = 0; r < 3; ++r) {
            m[size_t(r * 3 + c)] *= s;
        }
    }
    return m;
}

// The BT.709 transfer curve (BT.2020's at 8 and 10 bits is the same).
double ToLinear(double v) {
    // The threshold 0.081 is FromLinear's 0.018 times 4.5, so both functions change branch at the
    // same point of the curve.
    return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
}
double FromLinear(double l) {
    return l < 0.018 ? l * 4.5 : 1.099 * std::pow(l, 0.45) - 0.099;
}

}  // namespace

std::array<double, 9> PrimariesConverter::MatrixTo709(int primaries) {
    Chromaticities p{};
    if (!ChromaticitiesOf(primaries, &p)) {
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    }
    return Multiply(Inverse(RgbToXyz(kBt709)), RgbToXyz(p));
}

bool PrimariesConverter::Set(int primaries) {
    // NextFrame calls this for each picture it converts, so an unchanged tag returns before any
    // matrix work.
    if (primaries == primaries_) {
        return active_;
    }
    primaries_ = primaries;
    Chromaticities p{};
    active_ = ChromaticitiesOf(primaries, &p);
    if (!active_) {
        return false;
    }
    const Matrix m = MatrixTo709(primaries);
    for (size_t i = 0; i < 9; ++i) {
        matrix_[i] = float(m[i]);
    }
    // The tables depend on the transfer curve, not on the primaries, so they are built once and
    // kept when the primaries change.
    if (fromLinear_.empty()) {
        for (int v = 0; v < 256; ++v) {
            toLinear_[size_t(v)] = float(ToLinear(v / 255.0));
        }
        fromLinear_.resize(kLinearSteps + 1);
        for (int i = 0; i <= kLinearSteps; ++i) {
            fromLinear_[size_t(i)] = uint8_t(
                std::lround(std::clamp(FromLinear(double(i) / kLinearSteps), 0.0, 1.0) * 255.0));
        }
    }
    return true;
}

void PrimariesConverter::Apply(uint8_t* rgba, size_t count) const {
    if (!active_) {
        return;
    }
    const std::array<float, 9>& m = matrix_;
    auto encode = [&](float l) {
        // The clamp is what keeps the index inside the table: a colour outside BT.709 gives a
        // channel below 0 or above 1. A value of 0.5 reads entry 2048.
        return fromLinear_[size_t(std::lround(std::clamp(l, 0.0f, 1.0f) * kLinearSteps))];
    };
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        const float r = toLinear_[rgba[0]];
        const float g = toLinear_[rgba[1]];
        const float b = toLinear_[rgba[2]];
        // r, g and b were read beforehand, so overwriting the pixel does not disturb the later
        // sums; alpha in rgba[3] stays as it was.
        rgba[0] = encode(m[0] * r + m[1] * g + m[2] * b);
        rgba[1] = encode(m[3] * r + m[4] * g + m[5] * b);
        rgba[2] = encode(m[6] * r + m[7] * g + m[8] * b);
    }
}

}  // namespace reroz::colour
