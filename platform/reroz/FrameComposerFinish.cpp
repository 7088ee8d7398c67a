#include "platform/reroz/FrameComposerFinish.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace reroz::finish {
namespace {

using pixels::Surface;

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// The homography taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to the four points
// (x, y pairs in that order); false when the quad is degenerate.
bool SquareToQuad(const std::array<double, 8>& q, std::array<double, 9>* m) {
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3];
    const double x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    double g = 0.0;
    double h = 0.0;
    if (std::abs(dx3) > 1e-9 || std::abs(dy3) > 1e-9) {
        const double den = dx1 * dy2 - dx2 * dy1;
        if (std::abs(den) < 1e-12) {
            return false;
        }
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
    }
    *m = {
        x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1.0};
    return true;
}

bool Invert(const std::array<double, 9>& m, std::array<double, 9>* out) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (!std::isfinite(det) || std::abs(det) < 1e-12) {
        return false;
    }
    *out = {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
            B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
            C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
    return true;
}

uint8_t ToByte(double v) {
    return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0));
}

// The light kept per position along one axis from the ramp at its low end (left or top) and the
// one at its high end (right or bottom), either absent.
void Ramps(int32_t size, const EdgeBlendBlock& low, const EdgeBlendBlock& high,
           std::vector<uint32_t>& kept) {
    kept.assign(size_t(std::max(0, size)), 65536u);
    auto apply = [&](const EdgeBlendBlock& block, bool atHigh) {
        if (block.enabled == 0) {
            return;
        }
        const double radius = std::min<double>(block.radius, size);
        if (!(radius >= 1.0)) {
            return;
        }
        const double intensity = block.intensity > 0.0f ? Clamp01(block.intensity) : 1.0;
        const double gamma = block.gamma > 0.0f ? double(block.gamma) : 2.2;
        for (int32_t i = 0; i < size; ++i) {
            // Pixel centres: the ramp runs from its inner start (t 0) to the edge (t 1).
            const double fromEdge = (atHigh ? double(size - i) : double(i + 1)) - 0.5;
            if (fromEdge >= radius) {
                continue;
            }
            const double t = 1.0 - fromEdge / radius;
            const double light = 1.0 - intensity * (1.0 - RampLight(block.mode, t));
            const double value = std::pow(Clamp01(light), 1.0 / gamma);
            kept[size_t(i)] =
                uint32_t(std::lround(double(kept[size_t(i)]) * value));  // several ramps multiply
        }
    };
    apply(low, false);
    apply(high, true);
}

uint32_t Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Bilinear sample of the premultiplied picture at (sx, sy) in pixel-centre coordinates.
void Sample(const Surface& src, double sx, double sy, uint8_t* out) {
    const double fx = std::clamp(sx, 0.0, double(src.width - 1));
    const double fy = std::clamp(sy, 0.0, double(src.height - 1));
    const int32_t x0 = int32_t(fx);
    const int32_t y0 = int32_t(fy);
    const int32_t x1 = std::min(x0 + 1, src.width - 1);
    const int32_t y1 = std::min(y0 + 1, src.height - 1);
    const uint32_t wx = uint32_t((fx - x0) * 256.0);
    const uint32_t wy = uint32_t((fy - y0) * 256.0);
    const uint8_t* a = src.Row(y0) + size_t(x0) * 4;
    const uint8_t* b = src.Row(y0) + size_t(x1) * 4;
    const uint8_t* c = src.Row(y1) + size_t(x0) * 4;
    const uint8_t* d = src.Row(y1) + size_t(x1) * 4;
    for (int k = 0; k < 4; ++k) {
        const uint32_t top = a[k] * (256 - wx) + b[k] * wx;
        const uint32_t bottom = c[k] * (256 - wx) + d[k] * wx;
        out[k] = uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
}

// Where one row of the output reads the composed picture: the projection's numerators and
// denominator at the row's first pixel centre and their steps along the row.
struct PinRowSetup {
    double nu, nv, w;   // at x = 0
    double du, dv, dw;  // per pixel
    double sw, sh;      // the picture's size
    double maxX, maxY;  // the last pixel centres
    uint32_t outside;
};

PinRowSetup SetUpPinRow(const Plan& plan, const Surface& src, int32_t y) {
    const auto& m = plan.inverse;
    const double Y = y + 0.5;
    PinRowSetup s;
    s.nu = m[0] * 0.5 + m[1] * Y + m[2];
    s.nv = m[3] * 0.5 + m[4] * Y + m[5];
    s.w = m[6] * 0.5 + m[7] * Y + m[8];
    s.du = m[0];
    s.dv = m[3];
    s.dw = m[6];
    s.sw = double(src.width);
    s.sh = double(src.height);
    s.maxX = double(src.width - 1);
    s.maxY = double(src.height - 1);
    s.outside = Load(plan.outside.data());
    return s;
}

// One output pixel of a pinned row. The kernels below compute exactly this, in the same order of
// operations (the projection from its start, never accumulated, so every pixel of the row is
// found the same way however many are done at once), and blend exactly as `Sample` does.
uint32_t PinPixel(const PinRowSetup& s, const Surface& src, int32_t x, uint8_t* inside) {
    const double X = double(x);
    const double nu = s.nu + X * s.du;
    const double nv = s.nv + X * s.dv;
    const double w = s.w + X * s.dw;
    *inside = 0;
    if (!(std::abs(w) >= 1e-12)) {
        return s.outside;
    }
    const double r = 1.0 / w;
    const double u = nu * r;
    const double v = nv * r;
    if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) {
        return s.outside;
    }
    *inside = 1;
    uint8_t px[4];
    Sample(src, u * s.sw - 0.5, v * s.sh - 0.5, px);
    return Load(px);
}

// `inside`, when given, gets 1 for each pixel of the row that shows the picture and 0 for the
// others.
void PinRowScalar(const PinRowSetup& s, const Surface& src, uint8_t* row, int32_t x0, int32_t x1,
                  uint8_t* inside) {
    uint8_t in = 0;
    for (int32_t x = x0; x < x1; ++x) {
        Store(row + size_t(x) * 4, PinPixel(s, src, x, inside ? inside + x : &in));
    }
}

// The first `count` bits of `bits` as one byte each.
void MarkInside(uint8_t* inside, int32_t x, int bits, int count) {
    if (inside != nullptr) {
        for (int i = 0; i < count; ++i) {
            inside[x + i] = uint8_t((bits >> i) & 1);
        }
    }
}

#if defined(__x86_64__)

// Source positions of four (AVX2) or two (SSE2) pixels: the whole column and row of the top-left
// sample, the blend weights 0-256, and which pixels fall inside the picture.

#define ZEL_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct Avx2Steps {
    __m256d nu0, nv0, w0, du, dv, dw, sw, sh, maxX, maxY, zero, one, half, k256, eps, sign;
};

struct Avx2Four {
    __m128i x0, y0, wx, wy;
    int inside;
};

ZEL_AVX2 Avx2Four Avx2Coords(const Avx2Steps& c, double x) {
    const __m256d X = _mm256_add_pd(_mm256_set1_pd(x), _mm256_setr_pd(0, 1, 2, 3));
    const __m256d nu = _mm256_add_pd(c.nu0, _mm256_mul_pd(X, c.du));
    const __m256d nv = _mm256_add_pd(c.nv0, _mm256_mul_pd(X, c.dv));
    const __m256d w = _mm256_add_pd(c.w0, _mm256_mul_pd(X, c.dw));
    const __m256d r = _mm256_div_pd(c.one, w);
    const __m256d u = _mm256_mul_pd(nu, r);
    const __m256d v = _mm256_mul_pd(nv, r);
    __m256d in = _mm256_cmp_pd(_mm256_andnot_pd(c.sign, w), c.eps, _CMP_GE_OQ);
    in = _mm256_and_pd(in, _mm256_cmp_pd(u, c.zero, _CMP_GE_OQ));
    in = _mm256_and_pd(in, _mm256_cmp_pd(u, c.one, _CMP_LE_OQ));
    in = _mm256_and_pd(in, _mm256_cmp_pd(v, c.zero, _CMP_GE_OQ));
    in = _mm256_and_pd(in, _mm256_cmp_pd(v, c.one, _CMP_LE_OQ));
    // Outside pixels read the first pixel (their value is not used); NaNs never reach the
    // conversions.
    const __m256d sx = _mm256_sub_pd(_mm256_mul_pd(u, c.sw), c.half);
    const __m256d sy = _mm256_sub_pd(_mm256_mul_pd(v, c.sh), c.half);
    const __m256d fx = _mm256_and_pd(in, _mm256_min_pd(_mm256_max_pd(sx, c.zero), c.maxX));
    const __m256d fy = _mm256_and_pd(in, _mm256_min_pd(_mm256_max_pd(sy, c.zero), c.maxY));
    const __m256d ix = _mm256_round_pd(fx, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d iy = _mm256_round_pd(fy, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    Avx2Four f;
    f.x0 = _mm256_cvttpd_epi32(ix);
    f.y0 = _mm256_cvttpd_epi32(iy);
    f.wx = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(fx, ix), c.k256));
    f.wy = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(fy, iy), c.k256));
    f.inside = _mm256_movemask_pd(in);
    return f;
}

// (top × (256 - wy) + bottom × wy + 32768) >> 16, as top × 256 + (bottom - top) × wy.
ZEL_AVX2 __m256i Avx2Vertical(__m256i top, __m256i bottom, __m256i wy) {
    const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(top, 8),
                                         _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), wy));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768)), 16);
}

// The two neighbouring pixels at `p` and `q` (8 bytes each), their channels paired for pmaddwd:
// (first, second) of channel 0, 1, 2, 3; `p`'s in the low half.
ZEL_AVX2 __m256i Avx2Pairs(const uint8_t* p, const uint8_t* q, __m128i interleave) {
    __m128i both = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    both =
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(both), reinterpret_cast<const double*>(q)));
    return _mm256_cvtepu8_epi16(_mm_shuffle_epi8(both, interleave));
}

__attribute__((target("avx2"))) void PinRowAvx2(const PinRowSetup& s, const Surface& src,
                                                uint8_t* row, int32_t width, uint8_t* insideOut) {
    Avx2Steps c;
    c.nu0 = _mm256_set1_pd(s.nu);
    c.nv0 = _mm256_set1_pd(s.nv);
    c.w0 = _mm256_set1_pd(s.w);
    c.du = _mm256_set1_pd(s.du);
    c.dv = _mm256_set1_pd(s.dv);
    c.dw = _mm256_set1_pd(s.dw);
    c.sw = _mm256_set1_pd(s.sw);
    c.sh = _mm256_set1_pd(s.sh);
    c.maxX = _mm256_set1_pd(s.maxX);
    c.maxY = _mm256_set1_pd(s.maxY);
    c.zero = _mm256_setzero_pd();
    c.one = _mm256_set1_pd(1.0);
    c.half = _mm256_set1_pd(0.5);
    c.k256 = _mm256_set1_pd(256.0);
    c.eps = _mm256_set1_pd(1e-12);
    c.sign = _mm256_set1_pd(-0.0);
    const __m256i lastX = _mm256_set1_epi32(src.width - 2);
    const __m256i lastY = _mm256_set1_epi32(src.height - 2);
    const __m256i stride = _mm256_set1_epi32(src.width);
    const __m256i w256 = _mm256_set1_epi32(256);
    const __m256i outside = _mm256_set1_epi32(int32_t(s.outside));
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const uint8_t* base = src.data.data();
    const size_t below = size_t(src.width) * 4;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const Avx2Four a = Avx2Coords(c, double(x));
        const Avx2Four b = Avx2Coords(c, double(x + 4));
        const int inside = a.inside | (b.inside << 4);
        MarkInside(insideOut, x, inside, 8);
        uint8_t* out = row + size_t(x) * 4;
        if (inside == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), outside);
            continue;
        }
        __m256i x0 = _mm256_set_m128i(b.x0, a.x0);
        __m256i y0 = _mm256_set_m128i(b.y0, a.y0);
        __m256i wx = _mm256_set_m128i(b.wx, a.wx);
        __m256i wy = _mm256_set_m128i(b.wy, a.wy);
        // A sample on the last column or row blends it with itself: read the pair before it and
        // weigh its second pixel fully, which gives the same value and stays inside the picture.
        const __m256i overX = _mm256_cmpgt_epi32(x0, lastX);
        const __m256i overY = _mm256_cmpgt_epi32(y0, lastY);
        x0 = _mm256_min_epi32(x0, lastX);
        y0 = _mm256_min_epi32(y0, lastY);
        wx = _mm256_add_epi32(wx, _mm256_and_si256(overX, w256));
        wy = _mm256_add_epi32(wy, _mm256_and_si256(overY, w256));
        alignas(32) int32_t index[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                           _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0));
        // Pairs of 16-bit weights (256 - f, f) for pmaddwd, one a pixel.
        const __m256i WX = _mm256_or_si256(_mm256_sub_epi32(w256, wx), _mm256_slli_epi32(wx, 16));
        __m256i two[4];  // pixels 2j and 2j + 1, one channel a 32-bit lane
        for (int j = 0; j < 4; ++j) {
            const uint8_t* p = base + size_t(index[2 * j]) * 4;
            const uint8_t* q = base + size_t(index[2 * j + 1]) * 4;
            const __m256i pick = _mm256_setr_epi32(2 * j, 2 * j, 2 * j, 2 * j, 2 * j + 1, 2 * j + 1,
                                                   2 * j + 1, 2 * j + 1);
            const __m256i wxs = _mm256_permutevar8x32_epi32(WX, pick);
            const __m256i wys = _mm256_permutevar8x32_epi32(wy, pick);
            const __m256i top = _mm256_madd_epi16(Avx2Pairs(p, q, interleave), wxs);
            const __m256i bottom =
                _mm256_madd_epi16(Avx2Pairs(p + below, q + below, interleave), wxs);
            two[j] = Avx2Vertical(top, bottom, wys);
        }
        // Lanes hold pixels 0 2 4 6 | 1 3 5 7 after packing; put them back in order.
        const __m256i words0 = _mm256_packus_epi32(two[0], two[1]);
        const __m256i words1 = _mm256_packus_epi32(two[2], two[3]);
        __m256i result = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words0, words1), order);
        if (inside != 0xFF) {
            const __m256i mask =
                _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(inside), bits), bits);
            result = _mm256_blendv_epi8(outside, result, mask);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
    }
    PinRowScalar(s, src, row, x, width, insideOut);
}

#undef ZEL_AVX2

void PinRowSse2(const PinRowSetup& s, const Surface& src, uint8_t* row, int32_t width,
                uint8_t* insideOut) {
    const __m128d nu0 = _mm_set1_pd(s.nu), nv0 = _mm_set1_pd(s.nv), w0 = _mm_set1_pd(s.w);
    const __m128d du = _mm_set1_pd(s.du), dv = _mm_set1_pd(s.dv), dw = _mm_set1_pd(s.dw);
    const __m128d sw = _mm_set1_pd(s.sw), sh = _mm_set1_pd(s.sh);
    const __m128d maxX = _mm_set1_pd(s.maxX), maxY = _mm_set1_pd(s.maxY);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    const __m128d half = _mm_set1_pd(0.5), k256 = _mm_set1_pd(256.0);
    const __m128d eps = _mm_set1_pd(1e-12), sign = _mm_set1_pd(-0.0);
    const __m128i w256 = _mm_set1_epi32(256);
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i round = _mm_set1_epi32(32768);
    const __m128i bias32 = _mm_set1_epi32(32768);
    const __m128i bias16 = _mm_set1_epi16(int16_t(-32768));
    const uint32_t* base = reinterpret_cast<const uint32_t*>(src.data.data());
    const int32_t lastX = src.width - 2;
    const int32_t lastY = src.height - 2;
    const size_t stride = size_t(src.width);
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        alignas(16) int32_t x0[4], y0[4], wx[4], wy[4];
        int inside = 0;
        for (int pair = 0; pair < 2; ++pair) {
            const double at = double(x + pair * 2);
            const __m128d X = _mm_add_pd(_mm_set1_pd(at), _mm_setr_pd(0, 1));
            const __m128d nu = _mm_add_pd(nu0, _mm_mul_pd(X, du));
            const __m128d nv = _mm_add_pd(nv0, _mm_mul_pd(X, dv));
            const __m128d w = _mm_add_pd(w0, _mm_mul_pd(X, dw));
            const __m128d r = _mm_div_pd(one, w);
            const __m128d u = _mm_mul_pd(nu, r);
            const __m128d v = _mm_mul_pd(nv, r);
            __m128d in = _mm_cmpge_pd(_mm_andnot_pd(sign, w), eps);
            in = _mm_and_pd(in, _mm_cmpge_pd(u, zero));
            in = _mm_and_pd(in, _mm_cmple_pd(u, one));
            in = _mm_and_pd(in, _mm_cmpge_pd(v, zero));
            in = _mm_and_pd(in, _mm_cmple_pd(v, one));
            const __m128d sx = _mm_sub_pd(_mm_mul_pd(u, sw), half);
            const __m128d sy = _mm_sub_pd(_mm_mul_pd(v, sh), half);
            const __m128d fx = _mm_and_pd(in, _mm_min_pd(_mm_max_pd(sx, zero), maxX));
            const __m128d fy = _mm_and_pd(in, _mm_min_pd(_mm_max_pd(sy, zero), maxY));
            const __m128i ixi = _mm_cvttpd_epi32(fx);
            const __m128i iyi = _mm_cvttpd_epi32(fy);
            const __m128d ix = _mm_cvtepi32_pd(ixi);
            const __m128d iy = _mm_cvtepi32_pd(iyi);
            const __m128i fxi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(fx, ix), k256));
            const __m128i fyi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_sub_pd(fy, iy), k256));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(x0 + pair * 2), ixi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + pair * 2), iyi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(wx + pair * 2), fxi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(wy + pair * 2), fyi);
            inside |= _mm_movemask_pd(in) << (pair * 2);
        }
        MarkInside(insideOut, x, inside, 4);
        uint8_t* out = row + size_t(x) * 4;
        if (inside == 0) {
            const __m128i o = _mm_set1_epi32(int32_t(s.outside));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o);
            continue;
        }
        alignas(16) uint32_t a[4], b[4], c[4], d[4];
        for (int i = 0; i < 4; ++i) {
            // The last column or row: the pair before it, its second pixel weighed fully.
            if (x0[i] > lastX) {
                x0[i] = lastX;
                wx[i] += 256;
            }
            if (y0[i] > lastY) {
                y0[i] = lastY;
                wy[i] += 256;
            }
            const uint32_t* p = base + size_t(y0[i]) * stride + size_t(x0[i]);
            a[i] = p[0];
            b[i] = p[1];
            c[i] = p[stride];
            d[i] = p[stride + 1];
        }
        const __m128i A = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i B = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i C = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i D = _mm_load_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i WXi = _mm_load_si128(reinterpret_cast<const __m128i*>(wx));
        const __m128i WYi = _mm_load_si128(reinterpret_cast<const __m128i*>(wy));
        const __m128i WX = _mm_or_si128(_mm_sub_epi32(w256, WXi), _mm_slli_epi32(WXi, 16));
        const __m128i WY = _mm_or_si128(_mm_sub_epi32(w256, WYi), _mm_slli_epi32(WYi, 16));
        const __m128i wxLo = _mm_unpacklo_epi32(WX, WX), wxHi = _mm_unpackhi_epi32(WX, WX);
        const __m128i wyLo = _mm_unpacklo_epi32(WY, WY), wyHi = _mm_unpackhi_epi32(WY, WY);
        auto horizontal = [&](__m128i p, __m128i q, int shift, bool hi) {
            const __m128i ps = _mm_and_si128(_mm_srli_epi32(p, shift), lowBytes);
            const __m128i qs = _mm_and_si128(_mm_srli_epi32(q, shift), lowBytes);
            return hi ? _mm_madd_epi16(_mm_unpackhi_epi16(ps, qs), wxHi)
                      : _mm_madd_epi16(_mm_unpacklo_epi16(ps, qs), wxLo);
        };
        auto vertical = [&](__m128i top, __m128i bottom, bool hi) {
            const __m128i w = hi ? wyHi : wyLo;
            const __m128i high =
                _mm_or_si128(_mm_srli_epi32(top, 8), _mm_slli_epi32(_mm_srli_epi32(bottom, 8), 16));
            const __m128i low = _mm_or_si128(_mm_and_si128(top, byte),
                                             _mm_slli_epi32(_mm_and_si128(bottom, byte), 16));
            const __m128i sum =
                _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(high, w), 8), _mm_madd_epi16(low, w));
            return _mm_srli_epi32(_mm_add_epi32(sum, round), 16);
        };
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i even = vertical(horizontal(A, B, 0, h), horizontal(C, D, 0, h), h);
            const __m128i odd = vertical(horizontal(A, B, 8, h), horizontal(C, D, 8, h), h);
            // Two channels of 8 bits each, up to 0xFFFF: biased for the signed pack.
            halves[h] = _mm_sub_epi32(_mm_or_si128(even, _mm_slli_epi32(odd, 8)), bias32);
        }
        const __m128i result = _mm_xor_si128(_mm_packs_epi32(halves[0], halves[1]), bias16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
        if (inside != 0xF) {
            for (int i = 0; i < 4; ++i) {
                if ((inside & (1 << i)) == 0) {
                    Store(out + i * 4, s.outside);
                }
            }
        }
    }
    PinRowScalar(s, src, row, x, width, insideOut);
}

#endif  // __x86_64__

void PinRow(const Plan& plan, const Surface& src, uint8_t* row, int32_t y, uint8_t* inside) {
    const PinRowSetup s = SetUpPinRow(plan, src, y);
#if defined(__x86_64__)
    // The kernels read a 2 × 2 block of the picture, which needs at least that much of it.
    if (src.width >= 2 && src.height >= 2) {
        if (plan.kernel == Kernel::kAvx2) {
            PinRowAvx2(s, src, row, plan.width, inside);
            return;
        }
        if (plan.kernel == Kernel::kSse2) {
            PinRowSse2(s, src, row, plan.width, inside);
            return;
        }
    }
#endif
    PinRowScalar(s, src, row, 0, plan.width, inside);
}

#if defined(__x86_64__)
// Opaque runs of eight pixels through the tables, each channel's entry already in its place;
// returns where the plain loop goes on.
__attribute__((target("avx2"))) int32_t AdjustOpaqueAvx2(const Plan& plan, uint8_t* row) {
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const int* r = reinterpret_cast<const int*>(plan.placed[0].data());
    const int* g = reinterpret_cast<const int*>(plan.placed[1].data());
    const int* b = reinterpret_cast<const int*>(plan.placed[2].data());
    int32_t x = 0;
    for (; x + 8 <= plan.width; x += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(row + size_t(x) * 4);
        const __m256i p = _mm256_loadu_si256(at);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(p, alpha), alpha)) != -1) {
            break;  // not all opaque: the plain loop takes the rest of the row
        }
        __m256i v = _mm256_i32gather_epi32(r, _mm256_and_si256(p, byte), 4);
        v = _mm256_or_si256(
            v, _mm256_i32gather_epi32(g, _mm256_and_si256(_mm256_srli_epi32(p, 8), byte), 4));
        v = _mm256_or_si256(
            v, _mm256_i32gather_epi32(b, _mm256_and_si256(_mm256_srli_epi32(p, 16), byte), 4));
        _mm256_storeu_si256(at, _mm256_or_si256(v, alpha));
    }
    return x;
}
#endif

void AdjustRow(const Plan& plan, uint8_t* row) {
    const auto& r = plan.lut[0];
    const auto& g = plan.lut[1];
    const auto& b = plan.lut[2];
    int32_t x = 0;
#if defined(__x86_64__)
    if (plan.kernel == Kernel::kAvx2) {
        x = AdjustOpaqueAvx2(plan, row);
    }
#endif
    for (; x < plan.width; ++x) {
        uint8_t* px = row + size_t(x) * 4;
        const uint32_t p = Load(px);
        const uint32_t a = p >> 24;
        if (a == 255) {
            Store(px, uint32_t(r[p & 0xFF]) | uint32_t(g[(p >> 8) & 0xFF]) << 8 |
                          uint32_t(b[(p >> 16) & 0xFF]) << 16 | 0xFF000000u);
        } else if (a != 0) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t straight = std::min<uint32_t>(255, (px[k] * 255 + a / 2) / a);
                px[k] = plan.straight ? plan.lut[size_t(k)][straight]
                                      : uint8_t((plan.lut[size_t(k)][straight] * a + 127) / 255);
            }
        }
        if (plan.coverage) {
            px[3] = 255;  // over black
        }
    }
}

// `inside` (when given) marks the pixels that show the pinned picture: the black around it is
// no picture, and stays black.
void BlendPixels(const Plan& plan, uint8_t* row, uint32_t rowKept, int32_t x0, int32_t x1,
                 const uint8_t* inside) {
    const int channels = plan.blendAlpha ? 4 : 3;
    for (int32_t x = x0; x < x1; ++x) {
        uint8_t* px = row + size_t(x) * 4;
        const uint32_t kept = uint32_t((uint64_t(plan.columns[size_t(x)]) * rowKept) >> 16);
        if (kept >= 65536u) {
            if (plan.blackLift > 0 && (inside == nullptr || inside[x] != 0)) {
                // Outside the overlap the black of the darker part is lifted to the overlap's.
                const uint32_t lift = plan.blackLift * px[3] / 255;
                for (int k = 0; k < 3; ++k) {
                    px[k] = uint8_t(lift + (px[k] * (255 - plan.blackLift) + 127) / 255);
                }
            }
            continue;
        }
        for (int k = 0; k < channels; ++k) {
            px[k] = uint8_t((px[k] * kept + 32768) >> 16);
        }
    }
}

#if defined(__x86_64__)
// BlendPixels without a black lift, eight pixels at a time, up to the last full group of eight;
// returns where the plain loop goes on. Without a lift, a pixel that keeps all its light
// (kept = 65536, the most a column and a row can keep together) comes out of the same
// arithmetic unchanged, so every pixel takes it.
__attribute__((target("avx2"))) int32_t BlendUnliftedAvx2(const Plan& plan, uint8_t* row,
                                                          uint32_t rowKept, int32_t x0,
                                                          int32_t x1) {
    const __m256i rowKeptV = _mm256_set1_epi64x(int64_t(rowKept));
    const __m256i full = _mm256_set1_epi32(65536);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i round = _mm256_set1_epi32(32768);
    const int channels = plan.blendAlpha ? 4 : 3;
    int32_t x = x0;
    for (; x + 8 <= x1; x += 8) {
        const __m256i columns =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.columns.data() + x));
        // (column × row) >> 16 in 64 bits: both may be 65536.
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(columns, rowKeptV), 16);
        const __m256i odd =
            _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(columns, 32), rowKeptV), 16);
        const __m256i kept =
            _mm256_min_epu32(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), full);
        __m256i* at = reinterpret_cast<__m256i*>(row + size_t(x) * 4);
        const __m256i p = _mm256_loadu_si256(at);
        __m256i out = channels == 4 ? _mm256_setzero_si256()
                                    : _mm256_andnot_si256(_mm256_set1_epi32(0x00FFFFFF), p);
        for (int k = 0; k < channels; ++k) {
            const __m256i c = _mm256_and_si256(_mm256_srli_epi32(p, 8 * k), byte);
            const __m256i scaled =
                _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c, kept), round), 16);
            out = _mm256_or_si256(out, _mm256_slli_epi32(scaled, 8 * k));
        }
        _mm256_storeu_si256(at, out);
    }
    return x;
}
#endif

// A run of a row's pixels, eight at a time where the processor allows and nothing is lifted.
void BlendSpan(const Plan& plan, uint8_t* row, uint32_t rowKept, int32_t x0, int32_t x1,
               const uint8_t* inside) {
#if defined(__x86_64__)
    if (plan.kernel == Kernel::kAvx2 && plan.blackLift == 0) {
        x0 = BlendUnliftedAvx2(plan, row, rowKept, x0, x1);
    }
#endif
    BlendPixels(plan, row, rowKept, x0, x1, inside);
}

void BlendRow(const Plan& plan, uint8_t* row, int32_t y, const uint8_t* inside) {
    const uint32_t rowKept = plan.rows[size_t(y)];
    if (rowKept >= 65536u && plan.blackLift == 0) {
        // Only the ramps' columns change.
        BlendSpan(plan, row, rowKept, 0, plan.rampLow, nullptr);
        BlendSpan(plan, row, rowKept, plan.rampHigh, plan.width, nullptr);
        return;
    }
    BlendSpan(plan, row, rowKept, 0, plan.width, inside);
}

}  // namespace

double RampLight(int32_t mode, double t) {
    t = Clamp01(t);
    switch (mode) {
        case 1:  // cubic: smooth at both ends
            return 1.0 - t * t * (3.0 - 2.0 * t);
        case 2:
            return (1.0 - t) * (1.0 - t);
        default:
            return 1.0 - t;
    }
}

double AdjustChannel(const ColorAdjustmentRecord& record, int32_t channel, double value) {
    const float levels[3] = {record.redLevel, record.greenLevel, record.blueLevel};
    double v = value * (1.0 + levels[std::clamp(channel, 0, 2)]);
    v = (v - 0.5) * (1.0 + record.contrast) + 0.5 + record.brightness;
    const double gamma = record.gamma > 0.0f ? double(record.gamma) : 1.0;
    v = std::pow(Clamp01(v), 1.0 / gamma);
    const double black = Clamp01(record.blackLevel);
    return black + (1.0 - black) * v;
}

void MakePlan(const OutputRecord& record, int32_t width, int32_t height, Plan& out) {
    Plan* plan = &out;
    plan->pin = false;
    plan->adjust = false;
    plan->blend = false;
    plan->blendAlpha = false;
    plan->blackLift = 0;
    plan->kernel = BestKernel();
    plan->width = width;
    plan->height = height;
    const ColorAdjustmentRecord& colour = record.colorAdjustment;
    plan->coverage = record.alphaMode == 0 && colour.enabled != 0 &&
                     (colour.blackLevel >= 1.0f || colour.flagC != 0.0f);
    plan->straight = plan->coverage && colour.flagC != 0.0f;
    plan->outside = {0, 0, 0, uint8_t(record.alphaMode == 0 && !plan->coverage ? 255 : 0)};
    if (record.cornerPin.mode != 0) {
        std::array<double, 8> quad;
        const auto& c = record.cornerPin.corners;
        // Unit-square order: top-left, top-right, bottom-right, bottom-left.
        quad = {c[0], c[1], c[2], c[3], c[6], c[7], c[4], c[5]};
        std::array<double, 9> forward{};
        bool finite = true;
        for (float v : c) {
            finite = finite && std::isfinite(v);
        }
        // A pin onto the output's own corners moves nothing: skipped like any neutral stage,
        // rather than resampled (which would move pixels by a level or two).
        const float w = float(width);
        const float h = float(height);
        const bool identity = c[0] == 0 && c[1] == 0 && c[2] == w && c[3] == 0 && c[4] == 0 &&
                              c[5] == h && c[6] == w && c[7] == h;
        plan->pin = finite && !identity && SquareToQuad(quad, &forward) &&
                    Invert(forward, &plan->inverse);
    }
    if (record.colorAdjustment.enabled != 0) {
        bool neutral = true;
        for (int32_t k = 0; k < 3; ++k) {
            for (int32_t v = 0; v < 256; ++v) {
                plan->lut[size_t(k)][size_t(v)] =
                    ToByte(AdjustChannel(record.colorAdjustment, k, v / 255.0));
                plan->placed[size_t(k)][size_t(v)] = uint32_t(plan->lut[size_t(k)][size_t(v)])
                                                     << (8 * k);
                // A neutral adjustment (a zero-filled record) is left out, so it does not take
                // translucent pixels through straight values and back either.
                neutral = neutral && plan->lut[size_t(k)][size_t(v)] == v;
            }
        }
        // An output that keeps its picture's coverage goes through the stage even when its
        // tables change nothing: the stage is what lays it over black.
        plan->adjust = !neutral || plan->coverage;
    }
    const auto& blocks = record.edgeBlend.blocks;
    if (std::any_of(blocks.begin(), blocks.end(),
                    [](const EdgeBlendBlock& b) { return b.enabled != 0; })) {
        plan->blend = true;
        plan->blendAlpha = record.alphaMode != 0;
        // The left and right screens ramp their right and left edges (blocks 2 and 3), the top
        // and bottom screens their bottom and top edges (blocks 0 and 1).
        Ramps(width, blocks[3], blocks[2], plan->columns);
        Ramps(height, blocks[1], blocks[0], plan->rows);
        plan->blackLift = ToByte(record.edgeBlend.blackLevel);
        const auto& columns = plan->columns;
        int32_t low = 0;
        while (low < width && columns[size_t(low)] < 65536u) {
            ++low;
        }
        int32_t high = width;
        while (high > low && columns[size_t(high - 1)] < 65536u) {
            --high;
        }
        const bool flat = std::all_of(columns.begin() + low, columns.begin() + high,
                                      [](uint32_t kept) { return kept >= 65536u; });
        plan->rampLow = flat ? low : width;
        plan->rampHigh = flat ? high : width;
        // Ramps too narrow to take any light and no black lift: nothing to do.
        const bool rowsFlat = std::all_of(plan->rows.begin(), plan->rows.end(),
                                          [](uint32_t kept) { return kept >= 65536u; });
        plan->blend = plan->blackLift > 0 || !rowsFlat || low > 0 || high < width || !flat;
    }
}

bool KernelAvailable(Kernel kernel) {
    switch (kernel) {
        case Kernel::kScalar:
            return true;
#if defined(__x86_64__)
        case Kernel::kSse2:
            return true;
        case Kernel::kAvx2:
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

Kernel BestKernel() {
    static const Kernel best = KernelAvailable(Kernel::kAvx2)   ? Kernel::kAvx2
                               : KernelAvailable(Kernel::kSse2) ? Kernel::kSse2
                                                                : Kernel::kScalar;
    return best;
}

void FinishRows(const Plan& plan, const Surface& src, Surface& dst, int32_t y0, int32_t y1) {
    y0 = std::max(0, y0);
    y1 = std::min(y1, std::min(plan.height, dst.height));
    // The black lift of a blend lifts the picture only: which pixels of a pinned row show it. A
    // band's rows share one list, kept by its thread from band to band.
    uint8_t* inside = nullptr;
    if (plan.pin && plan.blend && plan.blackLift > 0) {
        thread_local std::vector<uint8_t> shown;
        if (shown.size() < size_t(plan.width)) {
            shown.resize(size_t(plan.width));
        }
        inside = shown.data();
    }
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = dst.Row(y);
        if (plan.pin) {
            PinRow(plan, src, row, y, inside);
        } else if (&src != &dst) {
            std::copy(src.Row(y), src.Row(y) + size_t(plan.width) * 4, row);
        }
        if (plan.adjust) {
            AdjustRow(plan, row);
        }
        if (plan.blend) {
            BlendRow(plan, row, y, inside);
        }
    }
}

}  // namespace reroz::finish
