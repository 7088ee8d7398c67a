#include "platform/reroz/Compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace reroz::pixels {
namespace {

// x / 255 rounded, exact for x in 0-65535.
inline uint32_t Div255(uint32_t x) {
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}

// out = s + out × (255 − s.alpha) / 255 over `n` pixels, s = in × opacity / 255 (in as is at
// 255), with Div255's rounding throughout: the same bytes as the plain loop, four pixels at a
// time, and blocks with nothing to draw (or nothing left to blend) skipped or copied.
void BlendRowOver(uint8_t* out, const uint8_t* in, int32_t n, uint32_t opacity) {
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i k80 = _mm_set1_epi16(0x80), k101 = _mm_set1_epi16(0x0101);
    const __m128i k255 = _mm_set1_epi16(0xFF);
    const __m128i op = _mm_set1_epi16(int16_t(opacity));
    const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
    const auto div255 = [&](__m128i v) { return _mm_mulhi_epu16(_mm_add_epi16(v, k80), k101); };
    const auto blend2 = [&](__m128i s16, __m128i d16) {
        if (opacity != 255) {
            s16 = div255(_mm_mullo_epi16(s16, op));
        }
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
        // Low byte kept, as the plain loop's narrowing does (only pictures that are not
        // properly premultiplied reach past 255).
        return _mm_and_si128(
            _mm_add_epi16(s16, div255(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, a)))), k255);
    };
    for (; x + 4 <= n; x += 4) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 4));
        const __m128i alpha = _mm_and_si128(src, alphaMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, zero)) == 0xFFFF) {
            continue;  // nothing drawn: out stays
        }
        __m128i* dst = reinterpret_cast<__m128i*>(out + size_t(x) * 4);
        if (opacity == 255 && _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xFFFF) {
            _mm_storeu_si128(dst, src);  // opaque: replaces
            continue;
        }
        const __m128i d = _mm_loadu_si128(dst);
        const __m128i lo = blend2(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = blend2(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(dst, _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) {
        uint8_t* o = out + size_t(x) * 4;
        const uint8_t* i = in + size_t(x) * 4;
        uint32_t s[4];
        for (int c = 0; c < 4; ++c) {
            s[c] = opacity == 255 ? i[c] : Div255(i[c] * opacity);
        }
        const uint32_t inv = 255 - s[3];
        for (int c = 0; c < 4; ++c) {
            o[c] = static_cast<uint8_t>(s[c] + Div255(o[c] * inv));
        }
    }
}

inline uint8_t ClampByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

void Surface::Resize(int32_t w, int32_t h) {
    width = std::max(0, w);
    height = std::max(0, h);
    data.assign(size_t(width) * size_t(height) * 4, 0);
}

void Surface::Clear() {
    std::fill(data.begin(), data.end(), uint8_t{0});
}

Premul PremultiplyColour(const std::array<float, 4>& straight) {
    const double a = std::clamp<double>(straight[3], 0.0, 1.0);
    Premul out;
    for (int i = 0; i < 3; ++i) {
        out[i] = ClampByte(std::clamp<double>(straight[i], 0.0, 1.0) * a * 255.0);
    }
    out[3] = ClampByte(a * 255.0);
    return out;
}

std::array<uint8_t, 4> Unpremultiply(const uint8_t* p) {
    const uint32_t a = p[3];
    if (a == 0) {
        return {0, 0, 0, 0};
    }
    std::array<uint8_t, 4> out;
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<uint8_t>(std::min<uint32_t>(255, (p[i] * 255u + a / 2) / a));
    }
    out[3] = static_cast<uint8_t>(a);
    return out;
}

namespace {

// A float a little above 1 / a for each alpha, found so that n × it truncates to n / a for
// every n the conversion forms (channel × 255 + a / 2, any channel byte); 0 for alpha 0.
struct Reciprocals {
    std::array<float, 256> of{};
    Reciprocals() {
        for (uint32_t a = 1; a < 256; ++a) {
            float r = 1.0f / float(a);
            for (bool exact = false; !exact;) {
                exact = true;
                for (uint32_t p = 0; p < 256 && exact; ++p) {
                    const uint32_t n = p * 255 + a / 2;
                    exact = uint32_t(float(n) * r) == n / a;
                }
                if (!exact) {
                    r = std::nextafter(r, 1.0f);
                }
            }
            of[a] = r;
        }
    }
};

const Reciprocals& TheReciprocals() {
    static const Reciprocals table;
    return table;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t UnpremultiplyAvx2(const uint8_t* in, uint8_t* out,
                                                         size_t pixels, const float* reciprocal) {
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256 most = _mm256_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i * 4));
        const __m256i a = _mm256_and_si256(v, alpha);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alpha)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), v);
            continue;
        }
        const __m256i a32 = _mm256_srli_epi32(v, 24);
        const __m256 r = _mm256_i32gather_ps(reciprocal, a32, 4);
        const __m256i half = _mm256_srli_epi32(a32, 1);
        __m256i result = a;
        for (int c = 0; c < 3; ++c) {
            const __m256i p = _mm256_and_si256(_mm256_srli_epi32(v, 8 * c), byte);
            const __m256i n = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(p, 8), p), half);
            const __m256 q = _mm256_min_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(n), r), most);
            result = _mm256_or_si256(result, _mm256_slli_epi32(_mm256_cvttps_epi32(q), 8 * c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), result);
    }
    return i;
}
#endif

}  // namespace

void UnpremultiplyPixels(const uint8_t* in, uint8_t* out, size_t pixels) {
    size_t i = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        i = UnpremultiplyAvx2(in, out, pixels, TheReciprocals().of.data());
    }
#endif
#if defined(__SSE2__)
    const float* reciprocal = TheReciprocals().of.data();
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128 most = _mm_set1_ps(255.0f);
    for (; i + 4 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
        const __m128i a = _mm_and_si128(v, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), v);
            continue;
        }
        const __m128i a32 = _mm_srli_epi32(v, 24);
        const __m128 r = _mm_setr_ps(reciprocal[in[i * 4 + 3]], reciprocal[in[i * 4 + 7]],
                                     reciprocal[in[i * 4 + 11]], reciprocal[in[i * 4 + 15]]);
        const __m128i half = _mm_srli_epi32(a32, 1);
        __m128i result = a;
        for (int c = 0; c < 3; ++c) {
            const __m128i p = _mm_and_si128(_mm_srli_epi32(v, 8 * c), byte);
            const __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(p, 8), p), half);
            const __m128 q = _mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(n), r), most);
            result = _mm_or_si128(result, _mm_slli_epi32(_mm_cvttps_epi32(q), 8 * c));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), result);
    }
#endif
    for (; i < pixels; ++i) {
        const auto s = Unpremultiply(in + i * 4);
        std::memcpy(out + i * 4, s.data(), 4);
    }
}

Rect Intersect(const Rect& a, const Rect& b) {
    const int32_t x0 = std::max(a.x, b.x);
    const int32_t y0 = std::max(a.y, b.y);
    const int32_t x1 = std::min(a.x + a.width, b.x + b.width);
    const int32_t y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) {
        return {x0, y0, 0, 0};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) {
        return b;
    }
    if (b.Empty()) {
        return a;
    }
    const int32_t x0 = std::min(a.x, b.x);
    const int32_t y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.width, b.x + b.width);
    const int32_t y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect RoundOut(const Placement& p, int32_t width, int32_t height) {
    // Pixel centres inside the placement are covered, so neighbouring placements share no pixel.
    const double x0 = std::ceil(p.x - 0.5);
    const double y0 = std::ceil(p.y - 0.5);
    const double x1 = std::ceil(p.x + p.width - 0.5);
    const double y1 = std::ceil(p.y + p.height - 0.5);
    const Rect r{static_cast<int32_t>(std::clamp(x0, -1e6, 1e6)),
                 static_cast<int32_t>(std::clamp(y0, -1e6, 1e6)),
                 static_cast<int32_t>(std::clamp(x1 - x0, 0.0, 1e6)),
                 static_cast<int32_t>(std::clamp(y1 - y0, 0.0, 1e6))};
    return Intersect(r, {0, 0, width, height});
}

void Fill(Surface& dst, const Rect& rect, const Premul& colour) {
    const Rect r = Intersect(rect, {0, 0, dst.width, dst.height});
    uint32_t pattern;
    std::memcpy(&pattern, colour.data(), 4);
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* row = dst.Row(y) + size_t(r.x) * 4;
        for (int32_t x = 0; x < r.width; ++x) {
            std::memcpy(row + size_t(x) * 4, &pattern, 4);
        }
    }
}

void FillOver(Surface& dst, const Rect& rect, const Premul& colour, uint32_t opacity) {
    if (opacity >= 255 && colour[3] == 255) {
        Fill(dst, rect, colour);
        return;
    }
    uint32_t s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = Div255(colour[i] * std::min<uint32_t>(opacity, 255));
    }
    const uint32_t inv = 255 - s[3];
    const Rect r = Intersect(rect, {0, 0, dst.width, dst.height});
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* row = dst.Row(y) + size_t(r.x) * 4;
        for (int32_t i = 0; i < r.width * 4; ++i) {
            row[i] = static_cast<uint8_t>(s[i & 3] + Div255(row[i] * inv));
        }
    }
}

void DrawOver(Surface& dst, const Surface& src, const Placement& placement, const Rect& clip,
              uint32_t opacity) {
    if (src.width <= 0 || src.height <= 0 || placement.width <= 0 || placement.height <= 0) {
        return;
    }
    const Rect r = Intersect(RoundOut(placement, dst.width, dst.height), clip);
    if (r.Empty()) {
        return;
    }
    opacity = std::min<uint32_t>(opacity, 255);
    const double sx = src.width / placement.width;
    const double sy = src.height / placement.height;
    const bool unscaled = std::abs(sx - 1.0) < 1e-9 && std::abs(sy - 1.0) < 1e-9 &&
                          placement.x == std::floor(placement.x) &&
                          placement.y == std::floor(placement.y);
    if (unscaled) {
        // Straight from the source rows: no line copy.
        const int32_t sxi = r.x - static_cast<int32_t>(placement.x);
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const int32_t syi = y - static_cast<int32_t>(placement.y);
            BlendRowOver(dst.Row(y) + size_t(r.x) * 4, src.Row(syi) + size_t(sxi) * 4, r.width,
                         opacity);
        }
        return;
    }
    // Sample a line of the source into `line` (premultiplied), then blend it. The columns' source
    // offsets and weights are the same on every row, so they are worked out once. Reused by the
    // thread: a frame's draws allocate nothing.
    thread_local std::vector<uint8_t> line;
    thread_local std::vector<uint32_t> columns;  // x0 offset, x1 offset, weight, per column
    line.resize(size_t(r.width) * 4);
    columns.resize(size_t(r.width) * 3);
    for (int32_t x = 0; x < r.width; ++x) {
        const double fx =
            std::clamp((r.x + x + 0.5 - placement.x) * sx - 0.5, 0.0, double(src.width - 1));
        const int32_t x0 = static_cast<int32_t>(fx);
        const int32_t x1 = std::min(x0 + 1, src.width - 1);
        columns[size_t(x) * 3] = uint32_t(x0) * 4;
        columns[size_t(x) * 3 + 1] = uint32_t(x1) * 4;
        columns[size_t(x) * 3 + 2] = static_cast<uint32_t>((fx - x0) * 256.0);
    }
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        const double fy =
            std::clamp((y + 0.5 - placement.y) * sy - 0.5, 0.0, double(src.height - 1));
        const int32_t y0 = static_cast<int32_t>(fy);
        const int32_t y1 = std::min(y0 + 1, src.height - 1);
        const uint32_t wy = static_cast<uint32_t>((fy - y0) * 256.0);
        const uint8_t* row0 = src.Row(y0);
        const uint8_t* row1 = src.Row(y1);
        const uint32_t* column = columns.data();
        uint8_t* out = line.data();
        if (wy == 0) {
            // On a source row (a picture moved sideways by part of a pixel, as a ticker's text
            // is): one row mixed, (top × 256 + 32768) >> 16 being (top + 128) >> 8. Four pixels
            // at a time where they read four neighbours with one weight.
            const auto plain = [&](int32_t x) {
                const uint32_t* c = column + size_t(x) * 3;
                const uint8_t* a0 = row0 + c[0];
                const uint8_t* a1 = row0 + c[1];
                const uint32_t wx = c[2];
                for (int k = 0; k < 4; ++k) {
                    out[size_t(x) * 4 + k] =
                        static_cast<uint8_t>((a0[k] * (256 - wx) + a1[k] * wx + 128) >> 8);
                }
            };
            int32_t x = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            const __m128i k128 = _mm_set1_epi16(128);
            for (; x + 4 <= r.width; x += 4) {
                const uint32_t* c = column + size_t(x) * 3;
                const uint32_t wx = c[2];
                // Four source pixels in a row and the one after them, one weight.
                if (c[3] != c[0] + 4 || c[6] != c[0] + 8 || c[9] != c[0] + 12 ||
                    c[10] != c[0] + 16 || c[5] != wx || c[8] != wx || c[11] != wx) {
                    for (int32_t k = 0; k < 4; ++k) {
                        plain(x + k);  // an edge, or a scale
                    }
                    continue;
                }
                const uint8_t* a = row0 + c[0];
                const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4));
                const __m128i kl = _mm_set1_epi16(int16_t(256 - wx));
                const __m128i kr = _mm_set1_epi16(int16_t(wx));
                const auto mix = [&](__m128i l, __m128i rr) {
                    return _mm_srli_epi16(
                        _mm_add_epi16(
                            _mm_add_epi16(_mm_mullo_epi16(l, kl), _mm_mullo_epi16(rr, kr)), k128),
                        8);
                };
                const __m128i lo =
                    mix(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(right, zero));
                const __m128i hi =
                    mix(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(right, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4),
                                 _mm_packus_epi16(lo, hi));
            }
#endif
            for (; x < r.width; ++x) {
                plain(x);
            }
            BlendRowOver(dst.Row(y) + size_t(r.x) * 4, line.data(), r.width, opacity);
            continue;
        }
        for (int32_t x = 0; x < r.width; ++x, column += 3, out += 4) {
            const uint8_t* a0 = row0 + column[0];
            const uint8_t* a1 = row0 + column[1];
            const uint8_t* b0 = row1 + column[0];
            const uint8_t* b1 = row1 + column[1];
            const uint32_t wx = column[2];
            for (int c = 0; c < 4; ++c) {
                const uint32_t top = a0[c] * (256 - wx) + a1[c] * wx;
                const uint32_t bottom = b0[c] * (256 - wx) + b1[c] * wx;
                out[c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
            }
        }
        BlendRowOver(dst.Row(y) + size_t(r.x) * 4, line.data(), r.width, opacity);
    }
}

void DrawMapped(Surface& dst, const Surface& src, const Affine& toSource, const Rect& bounds,
                const Rect& clip, uint32_t opacity) {
    const Rect r = Intersect(Intersect(bounds, clip), {0, 0, dst.width, dst.height});
    if (r.Empty() || src.width <= 0 || src.height <= 0) {
        return;
    }
    opacity = std::min<uint32_t>(opacity, 255);
    const int32_t w = src.width;
    const int32_t h = src.height;
    const auto texel = [&](int32_t x, int32_t y) -> const uint8_t* {
        static const uint8_t kNone[4] = {0, 0, 0, 0};
        return x < 0 || y < 0 || x >= w || y >= h ? kNone : src.Row(y) + size_t(x) * 4;
    };
    thread_local std::vector<uint8_t> line;
    line.resize(size_t(r.width) * 4);
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        // Source coordinates of the row's first pixel centre, then a step per pixel.
        const auto first = toSource.Map(r.x + 0.5, y + 0.5);
        double u = first[0] - 0.5;
        double v = first[1] - 0.5;
        for (int32_t x = 0; x < r.width; ++x, u += toSource.a, v += toSource.d) {
            uint8_t* out = line.data() + size_t(x) * 4;
            if (u <= -1.0 || v <= -1.0 || u >= w || v >= h) {
                std::memset(out, 0, 4);
                continue;
            }
            const double fu = std::floor(u);
            const double fv = std::floor(v);
            const int32_t x0 = static_cast<int32_t>(fu);
            const int32_t y0 = static_cast<int32_t>(fv);
            const uint32_t wx = static_cast<uint32_t>((u - fu) * 256.0);
            const uint32_t wy = static_cast<uint32_t>((v - fv) * 256.0);
            const uint8_t* p00 = texel(x0, y0);
            const uint8_t* p10 = texel(x0 + 1, y0);
            const uint8_t* p01 = texel(x0, y0 + 1);
            const uint8_t* p11 = texel(x0 + 1, y0 + 1);
            for (int c = 0; c < 4; ++c) {
                const uint32_t top = p00[c] * (256 - wx) + p10[c] * wx;
                const uint32_t bottom = p01[c] * (256 - wx) + p11[c] * wx;
                out[c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
            }
        }
        BlendRowOver(dst.Row(y) + size_t(r.x) * 4, line.data(), r.width, opacity);
    }
}

void MultiplyByMask(Surface& dst, const Surface& mask) {
    if (mask.width <= 0 || mask.height <= 0) {
        return;
    }
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* m = mask.Row(int32_t(int64_t(y) * mask.height / dst.height));
        uint8_t* d = dst.Row(y);
        for (int32_t x = 0; x < dst.width; ++x) {
            const uint32_t k = m[size_t(int64_t(x) * mask.width / dst.width) * 4 + 3];
            for (int c = 0; c < 4; ++c) {
                d[x * 4 + c] = static_cast<uint8_t>(Div255(d[x * 4 + c] * k));
            }
        }
    }
}

void Over(Surface& dst, const Surface& src, const Rect& rect, uint32_t opacity) {
    const Rect r =
        Intersect(Intersect(rect, {0, 0, dst.width, dst.height}), {0, 0, src.width, src.height});
    opacity = std::min<uint32_t>(opacity, 255);
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        BlendRowOver(dst.Row(y) + size_t(r.x) * 4, src.Row(y) + size_t(r.x) * 4, r.width, opacity);
    }
}

void Mix(Surface& out, const Surface& a, const Surface& b, const Rect& rect, uint32_t p) {
    p = std::min<uint32_t>(p, 256);
    const Rect r = Intersect(rect, {0, 0, out.width, out.height});
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* o = out.Row(y) + size_t(r.x) * 4;
        const uint8_t* pa = a.Row(y) + size_t(r.x) * 4;
        const uint8_t* pb = b.Row(y) + size_t(r.x) * 4;
        for (int32_t i = 0; i < r.width * 4; ++i) {
            o[i] = static_cast<uint8_t>((pa[i] * (256 - p) + pb[i] * p + 128) >> 8);
        }
    }
}

void DrawBlurred(Surface& dst, const Surface& picture, const Placement& placement, const Rect& clip,
                 uint32_t opacity) {
    constexpr int32_t kSide = 48;
    if (picture.width <= 0 || picture.height <= 0) {
        return;
    }
    const double scale = double(kSide) / double(std::max(picture.width, picture.height));
    const int32_t width = std::max(1, int32_t(std::lround(picture.width * scale)));
    const int32_t height = std::max(1, int32_t(std::lround(picture.height * scale)));
    thread_local Surface small;
    thread_local Surface mask;
    for (Surface* s : {&small, &mask}) {
        if (s->width != width || s->height != height) {
            s->Resize(width, height);
        }
    }
    const Rect all{0, 0, width, height};
    Fill(small, all, Premul{0, 0, 0, 0});
    Fill(mask, all, Premul{0, 0, 0, 255});
    DrawOver(small, picture, Placement{0, 0, double(width), double(height)}, all, 255);
    BlurMasked(small, mask, all, 2, 1.0f);  // the blur alone: a backdrop keeps nothing sharp
    DrawOver(dst, small, placement, clip, opacity);
}

void InvertMasked(Surface& dst, const Surface& mask, const Rect& rect) {
    const Rect r =
        Intersect(rect, {0, 0, std::min(dst.width, mask.width), std::min(dst.height, mask.height)});
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* d = dst.Row(y) + size_t(r.x) * 4;
        const uint8_t* m = mask.Row(y) + size_t(r.x) * 4;
        int32_t x = 0;
#if defined(__SSE2__)
        // Four pixels at a time, with the plain loop's rounding; alpha stays as it is.
        const __m128i zero = _mm_setzero_si128();
        const __m128i k80 = _mm_set1_epi16(0x80), k101 = _mm_set1_epi16(0x0101);
        const __m128i k255 = _mm_set1_epi16(0xFF);
        const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        const __m128i maskAlpha = _mm_set1_epi32(int32_t(0xFF000000u));
        const auto invert2 = [&](__m128i d16, __m128i m16) {
            const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(m16, 0xFF), 0xFF);
            const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d16, 0xFF), 0xFF);
            const __m128i inv = _mm_sub_epi16(a, _mm_min_epi16(d16, a));
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, k)),
                                              _mm_mullo_epi16(inv, k));
            const __m128i v = _mm_mulhi_epu16(_mm_add_epi16(sum, k80), k101);
            return _mm_or_si128(_mm_andnot_si128(alphaLanes, v), _mm_and_si128(alphaLanes, d16));
        };
        for (; x + 4 <= r.width; x += 4) {
            const __m128i mk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + size_t(x) * 4));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(mk, maskAlpha), zero)) == 0xFFFF) {
                continue;  // outside the mask
            }
            __m128i* out = reinterpret_cast<__m128i*>(d + size_t(x) * 4);
            const __m128i dv = _mm_loadu_si128(out);
            const __m128i lo = invert2(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(mk, zero));
            const __m128i hi = invert2(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(mk, zero));
            _mm_storeu_si128(out, _mm_packus_epi16(lo, hi));
        }
#endif
        for (; x < r.width; ++x) {
            const uint32_t k = m[x * 4 + 3];
            if (k == 0) {
                continue;  // outside the mask: the picture stays
            }
            const uint32_t a = d[x * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                // Inverting a premultiplied colour is (alpha - value).
                const uint32_t v = d[x * 4 + c];
                const uint32_t inv = a - std::min(v, a);
                d[x * 4 + c] = static_cast<uint8_t>(Div255(v * (255 - k) + inv * k));
            }
        }
    }
}

namespace {

// sum / div rounded down, by a multiplication and a shift instead of a division per value.
// Exact while sums stay below 2^24 (div up to 255): the reciprocal is off by less than 2^-40,
// so a quotient is off by less than 2^-16, less than 1 / div. Larger blurs divide.
struct Divider {
    explicit Divider(uint32_t d) : div(d), m(((uint64_t(1) << 40) + d - 1) / d) {}
    uint16_t operator()(uint32_t sum) const {
        return static_cast<uint16_t>(div <= 255 ? (uint64_t(sum) * m) >> 40 : sum / div);
    }
    uint32_t div;
    uint64_t m;
};

// One horizontal box pass over `rows` of 16-bit channels, clamped at the edges; the four
// channels of a pixel move together.
void BoxPassH(std::vector<uint16_t>& buf, std::vector<uint16_t>& tmp, int32_t w, int32_t h,
              int32_t radius) {
    const Divider quotient(uint32_t(radius) * 2 + 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* in = buf.data() + size_t(y) * w * 4;
        uint16_t* out = tmp.data() + size_t(y) * w * 4;
        uint32_t sum[4] = {0, 0, 0, 0};
        for (int32_t k = -radius; k <= radius; ++k) {
            const uint16_t* p = in + size_t(std::clamp(k, 0, w - 1)) * 4;
            for (int c = 0; c < 4; ++c) {
                sum[c] += p[c];
            }
        }
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t* add = in + size_t(std::min(x + radius + 1, w - 1)) * 4;
            const uint16_t* sub = in + size_t(std::max(x - radius, 0)) * 4;
            for (int c = 0; c < 4; ++c) {
                out[x * 4 + c] = quotient(sum[c]);
                sum[c] += add[c];
                sum[c] -= sub[c];
            }
        }
    }
    buf.swap(tmp);
}

void BoxPassV(std::vector<uint16_t>& buf, std::vector<uint16_t>& tmp, int32_t w, int32_t h,
              int32_t radius) {
    const Divider quotient(uint32_t(radius) * 2 + 1);
    thread_local std::vector<uint32_t> sums;
    sums.assign(size_t(w) * 4, 0);
    for (int32_t k = -radius; k <= radius; ++k) {
        const uint16_t* row = buf.data() + size_t(std::clamp(k, 0, h - 1)) * w * 4;
        for (int32_t i = 0; i < w * 4; ++i) {
            sums[i] += row[i];
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* out = tmp.data() + size_t(y) * w * 4;
        const uint16_t* add = buf.data() + size_t(std::min(y + radius + 1, h - 1)) * w * 4;
        const uint16_t* sub = buf.data() + size_t(std::max(y - radius, 0)) * w * 4;
        for (int32_t i = 0; i < w * 4; ++i) {
            out[i] = quotient(sums[i]);
            sums[i] += add[i];
            sums[i] -= sub[i];
        }
    }
    buf.swap(tmp);
}

// Radii from this one blur a copy shrunk by a whole factor (about a fifth of the radius, at most
// 8) with the radius shrunk alike, read back bilinearly: three box passes at radius 20 over a
// 1080p band cost about 10 ms, over the copy shrunk four times a sixteenth of that, and the
// result is as soft (the shrinking's own averaging and the bilinear read make up for the radius
// lost to rounding).
constexpr int32_t kShrinkFromRadius = 10;
constexpr int32_t kMostShrink = 8;

// The mean of each `factor` × `factor` block of `rect` in `src` (a partial block at the right or
// bottom edge: of the pixels it has), 8.8 fixed point, into `out` of sw × sh pixels.
void Shrink(const Surface& src, const Rect& rect, int32_t factor, int32_t sw, int32_t sh,
            std::vector<uint16_t>& out) {
    // The block's rows are summed down each column first (one plain loop over whole rows), then
    // across the block.
    thread_local std::vector<uint32_t> columnSums;
    columnSums.resize(size_t(rect.width) * 4);
    uint32_t* sums = columnSums.data();
    const int32_t n = rect.width * 4;
    for (int32_t sy = 0; sy < sh; ++sy) {
        std::fill(sums, sums + n, 0u);
        const int32_t y0 = sy * factor;
        const int32_t y1 = std::min(y0 + factor, rect.height);
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* in = src.Row(rect.y + y) + size_t(rect.x) * 4;
            for (int32_t i = 0; i < n; ++i) {
                sums[i] += in[i];
            }
        }
        uint16_t* row = out.data() + size_t(sy) * sw * 4;
        for (int32_t sx = 0; sx < sw; ++sx) {
            const int32_t x0 = sx * factor;
            const int32_t x1 = std::min(x0 + factor, rect.width);
            uint32_t total[4] = {0, 0, 0, 0};
            for (int32_t x = x0; x < x1; ++x) {
                for (int c = 0; c < 4; ++c) {
                    total[c] += sums[x * 4 + c];
                }
            }
            const uint32_t count = uint32_t(x1 - x0) * uint32_t(y1 - y0);
            for (int c = 0; c < 4; ++c) {
                row[sx * 4 + c] = static_cast<uint16_t>(((total[c] << 8) + count / 2) / count);
            }
        }
    }
}

// Where pixel i of a side of `size` reads a side shrunk by `factor` to `small`: its two
// neighbours and the weight of the second (0-256).
struct Tap {
    int32_t first;
    int32_t second;
    uint32_t weight;
};

void Taps(int32_t size, int32_t factor, int32_t small, std::vector<Tap>& out) {
    out.resize(size_t(size));
    for (int32_t i = 0; i < size; ++i) {
        // Pixel centres: i + 0.5 lies at (i + 0.5) / factor in the shrunk side, whose centres
        // are at k + 0.5.
        const int32_t at = (2 * i + 1) * 256 / (2 * factor) - 128;  // × 256
        const int32_t first = at < 0 ? 0 : at >> 8;
        out[size_t(i)] = {std::min(first, small - 1), std::min(first + 1, small - 1),
                          at < 0 ? 0u : uint32_t(at & 255)};
    }
}

// One blurred pixel `b` (8.8 fixed point) put into `d` where the mask covers it by `cover`,
// mixed with what `d` holds by `mix` (1: the blurred pixel alone).
inline void PutBlurred(uint8_t* d, uint32_t cover, const uint16_t* b, double mix) {
    const uint32_t a = b[3];
    if (cover == 255 && mix == 1.0) {
        // Fully covered, the effect alone: the blurred value itself, rounded, each colour no
        // larger than the alpha.
        for (int c = 0; c < 4; ++c) {
            d[c] = static_cast<uint8_t>((std::min<uint32_t>(b[c], a) + 128) >> 8);
        }
        return;
    }
    const double k = cover / 255.0 * mix;
    for (int c = 0; c < 4; ++c) {
        d[c] = ClampByte(d[c] * (1.0 - k) + std::min<uint32_t>(b[c], a) / 256.0 * k);
    }
}

}  // namespace

void BlurMasked(Surface& dst, const Surface& mask, const Rect& rect, int32_t radius,
                float saturation) {
    const Rect r =
        Intersect(rect, {0, 0, std::min(dst.width, mask.width), std::min(dst.height, mask.height)});
    if (r.Empty()) {
        return;
    }
    // "saturation" mixes the object (what lies beneath, sharp) with the effect (it blurred):
    // 0 leaves the picture as it is, 1 shows it blurred alone. Either way each colour is kept,
    // so a flat colour comes out unchanged.
    const double mix = std::isfinite(saturation) ? std::clamp<double>(saturation, 0.0, 1.0) : 1.0;
    if (mix <= 0.0) {
        return;
    }
    radius = std::clamp(radius, 0, 4096);
    const int32_t w = r.width;
    const int32_t h = r.height;
    // 8.8 fixed point keeps the three passes from losing the low bits. The buffers stay with
    // the thread, so a band blurred every frame allocates nothing.
    thread_local std::vector<uint16_t> buf;
    thread_local std::vector<uint16_t> tmp;
    const int32_t factor = radius >= kShrinkFromRadius ? std::min(radius / 5, kMostShrink) : 1;
    if (factor > 1) {
        const int32_t sw = (w + factor - 1) / factor;
        const int32_t sh = (h + factor - 1) / factor;
        buf.resize(size_t(sw) * sh * 4);
        tmp.resize(buf.size());
        Shrink(dst, r, factor, sw, sh, buf);
        const int32_t shrunk = std::max(1, (radius + factor / 2) / factor);
        for (int pass = 0; pass < 3; ++pass) {
            BoxPassH(buf, tmp, sw, sh, shrunk);
            BoxPassV(buf, tmp, sw, sh, shrunk);
        }
        // Read back bilinearly: each shrunk row widened once (its two columns per pixel), then
        // each output row mixes its two widened rows, in plain loops over whole rows.
        thread_local std::vector<Tap> columns;
        thread_local std::vector<Tap> rows;
        thread_local std::vector<uint16_t> wide;
        thread_local std::vector<uint16_t> line;
        Taps(w, factor, sw, columns);
        Taps(h, factor, sh, rows);
        wide.resize(size_t(w) * sh * 4);
        line.resize(size_t(w) * 4);
        // Plain pointers: the loops below would otherwise look the thread's vectors up anew for
        // every pixel.
        const Tap* cols = columns.data();
        const uint16_t* shrunkRows = buf.data();
        uint16_t* widened = wide.data();
        uint16_t* blurred = line.data();
        for (int32_t sy = 0; sy < sh; ++sy) {
            const uint16_t* in = shrunkRows + size_t(sy) * sw * 4;
            uint16_t* out = widened + size_t(sy) * w * 4;
            for (int32_t x = 0; x < w; ++x) {
                const Tap tx = cols[x];
                const uint16_t* a = in + size_t(tx.first) * 4;
                const uint16_t* b = in + size_t(tx.second) * 4;
                for (int c = 0; c < 4; ++c) {
                    out[x * 4 + c] = static_cast<uint16_t>(
                        (uint32_t(a[c]) * (256 - tx.weight) + uint32_t(b[c]) * tx.weight + 128) >>
                        8);
                }
            }
        }
        const bool plain = mix == 1.0;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* d = dst.Row(r.y + y) + size_t(r.x) * 4;
            const uint8_t* m = mask.Row(r.y + y) + size_t(r.x) * 4;
            // Only the span the mask covers is read back (a band's blur reads rows and columns
            // around it that it does not write).
            int32_t first = 0;
            while (first < w && m[first * 4 + 3] == 0) {
                ++first;
            }
            int32_t last = w;
            while (last > first && m[(last - 1) * 4 + 3] == 0) {
                --last;
            }
            if (first == last) {
                continue;
            }
            const Tap ty = rows[size_t(y)];
            const uint16_t* top = widened + size_t(ty.first) * w * 4;
            const uint16_t* bottom = widened + size_t(ty.second) * w * 4;
            const uint32_t upper = 256 - ty.weight;
            const uint32_t lower = ty.weight;
            const auto one = [&](int32_t x) {
                const uint32_t cover = m[x * 4 + 3];
                if (cover == 0) {
                    return;  // outside the mask: left as it was
                }
                uint16_t* b = blurred + size_t(x) * 4;
                for (int c = 0; c < 4; ++c) {
                    const size_t i = size_t(x) * 4 + size_t(c);
                    b[c] = static_cast<uint16_t>(
                        (uint32_t(top[i]) * upper + uint32_t(bottom[i]) * lower + 128) >> 8);
                }
                if (cover == 255 && plain) {
                    const uint32_t a = b[3];
                    for (int c = 0; c < 4; ++c) {
                        d[x * 4 + c] =
                            static_cast<uint8_t>((std::min<uint32_t>(b[c], a) + 128) >> 8);
                    }
                } else {
                    PutBlurred(d + x * 4, cover, b, mix);
                }
            };
            int32_t x = first;
#if defined(__SSE2__)
            if (plain) {
                // Four fully covered pixels at a time, with the plain loop's arithmetic: the
                // rows' mix in 32 bits, each colour held to the alpha, rounded to a byte.
                const __m128i up = _mm_set1_epi16(int16_t(upper));
                const __m128i low = _mm_set1_epi16(int16_t(lower));
                const __m128i k128x32 = _mm_set1_epi32(128);
                const __m128i k128 = _mm_set1_epi16(128);
                const __m128i bias32 = _mm_set1_epi32(32768);
                const __m128i bias16 = _mm_set1_epi16(int16_t(0x8000));
                const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
                const auto two = [&](size_t at) {
                    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at));
                    const __m128i tl = _mm_mullo_epi16(t, up);
                    const __m128i th = _mm_mulhi_epu16(t, up);
                    const __m128i bl = _mm_mullo_epi16(b, low);
                    const __m128i bh = _mm_mulhi_epu16(b, low);
                    __m128i lo =
                        _mm_add_epi32(_mm_unpacklo_epi16(tl, th), _mm_unpacklo_epi16(bl, bh));
                    __m128i hi =
                        _mm_add_epi32(_mm_unpackhi_epi16(tl, th), _mm_unpackhi_epi16(bl, bh));
                    lo = _mm_srli_epi32(_mm_add_epi32(lo, k128x32), 8);
                    hi = _mm_srli_epi32(_mm_add_epi32(hi, k128x32), 8);
                    // Unsigned 32 to 16 bits (at most 65280) through the signed pack.
                    const __m128i v = _mm_xor_si128(
                        _mm_packs_epi32(_mm_sub_epi32(lo, bias32), _mm_sub_epi32(hi, bias32)),
                        bias16);
                    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
                    const __m128i held = _mm_sub_epi16(v, _mm_subs_epu16(v, a));
                    return _mm_srli_epi16(_mm_add_epi16(held, k128), 8);
                };
                for (; x + 4 <= last; x += 4) {
                    const __m128i cover =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + size_t(x) * 4));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(cover, opaque), opaque)) !=
                        0xFFFF) {
                        for (int32_t k = 0; k < 4; ++k) {
                            one(x + k);
                        }
                        continue;
                    }
                    const __m128i first2 = two(size_t(x) * 4);
                    const __m128i last2 = two(size_t(x) * 4 + 8);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 4),
                                     _mm_packus_epi16(first2, last2));
                }
            }
#endif
            for (; x < last; ++x) {
                one(x);
            }
        }
        return;
    }
    buf.resize(size_t(w) * h * 4);
    tmp.resize(buf.size());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = dst.Row(r.y + y) + size_t(r.x) * 4;
        for (int32_t i = 0; i < w * 4; ++i) {
            buf[size_t(y) * w * 4 + i] = static_cast<uint16_t>(in[i] << 8);
        }
    }
    if (radius > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            BoxPassH(buf, tmp, w, h, radius);
            BoxPassV(buf, tmp, w, h, radius);
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = dst.Row(r.y + y) + size_t(r.x) * 4;
        const uint8_t* m = mask.Row(r.y + y) + size_t(r.x) * 4;
        const uint16_t* b = buf.data() + size_t(y) * w * 4;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t cover = m[x * 4 + 3];
            if (cover == 0) {
                continue;  // outside the mask: left as it was
            }
            PutBlurred(d + x * 4, cover, b + size_t(x) * 4, mix);
        }
    }
}

void FromStraightBgra(Surface& dst, const uint8_t* bgra, int32_t stride) {
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* in = bgra + size_t(y) * size_t(stride);
        uint8_t* out = dst.Row(y);
        const auto one = [&](int32_t x) {
            const uint32_t a = in[x * 4 + 3];
            out[x * 4 + 0] = static_cast<uint8_t>(Div255(in[x * 4 + 2] * a));
            out[x * 4 + 1] = static_cast<uint8_t>(Div255(in[x * 4 + 1] * a));
            out[x * 4 + 2] = static_cast<uint8_t>(Div255(in[x * 4 + 0] * a));
            out[x * 4 + 3] = static_cast<uint8_t>(a);
        };
        int32_t x = 0;
        // Blocks of four opaque pixels only swap red and blue, blocks of four empty ones are
        // zero: frames are mostly one or the other, so the per-block test is well predicted.
        for (; x + 4 <= dst.width; x += 4) {
            uint32_t px[4];
            std::memcpy(px, in + x * 4, sizeof px);
            if ((px[0] & px[1] & px[2] & px[3]) >= 0xFF000000u) {
                for (uint32_t& p : px) {
                    p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
                }
                std::memcpy(out + x * 4, px, sizeof px);
                continue;
            }
            if (((px[0] | px[1] | px[2] | px[3]) >> 24) == 0) {
                std::memset(out + x * 4, 0, sizeof px);
                continue;
            }
            for (int32_t k = 0; k < 4; ++k) {
                one(x + k);
            }
        }
        for (; x < dst.width; ++x) {
            one(x);
        }
    }
}

void FromPremultipliedBgra(Surface& dst, const uint8_t* bgra, int32_t stride) {
    // Red and blue swap places; a colour above its alpha (never drawn by a proper premultiplied
    // painter) is held to it, as the straight round trip did.
    const auto one = [](uint32_t p) {
        const uint32_t a = p >> 24;
        const uint32_t r = std::min((p >> 16) & 0xFFu, a);
        const uint32_t g = std::min((p >> 8) & 0xFFu, a);
        const uint32_t b = std::min(p & 0xFFu, a);
        return (a << 24) | (b << 16) | (g << 8) | r;
    };
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* in = bgra + size_t(y) * size_t(stride);
        uint8_t* out = dst.Row(y);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
        const __m128i alphaGreen = _mm_set1_epi32(int32_t(0xFF00FF00u));
        const __m128i alphaOnly = _mm_set1_epi32(int32_t(0xFF000000u));
        for (; x + 4 <= dst.width; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 4));
            const __m128i rb = _mm_and_si128(p, redBlue);
            const __m128i swapped =
                _mm_or_si128(_mm_and_si128(p, alphaGreen),
                             _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
            __m128i alpha = _mm_and_si128(p, alphaOnly);
            alpha = _mm_or_si128(alpha, _mm_srli_epi32(alpha, 8));
            alpha = _mm_or_si128(alpha, _mm_srli_epi32(alpha, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4),
                             _mm_min_epu8(swapped, alpha));
        }
#endif
        for (; x < dst.width; ++x) {
            uint32_t p;
            std::memcpy(&p, in + size_t(x) * 4, 4);
            p = one(p);
            std::memcpy(out + size_t(x) * 4, &p, 4);
        }
    }
}

void ToStraightBgra(const Surface& src, uint8_t* bgra) {
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.Row(y);
        uint8_t* out = bgra + size_t(y) * size_t(src.width) * 4;
        for (int32_t x = 0; x < src.width; ++x) {
            const auto s = Unpremultiply(in + x * 4);
            out[x * 4 + 0] = s[2];
            out[x * 4 + 1] = s[1];
            out[x * 4 + 2] = s[0];
            out[x * 4 + 3] = s[3];
        }
    }
}

uint64_t Hash(const Surface& surface) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ull;
    };
    mix(uint64_t(surface.width));
    mix(uint64_t(surface.height));
    // Eight bytes at a time: FNV-1a over words is plenty to tell pictures apart.
    const size_t words = surface.data.size() / 8;
    const uint8_t* p = surface.data.data();
    for (size_t i = 0; i < words; ++i) {
        uint64_t v;
        std::memcpy(&v, p + i * 8, 8);
        mix(v);
    }
    for (size_t i = words * 8; i < surface.data.size(); ++i) {
        mix(p[i]);
    }
    return hash;
}

}  // namespace reroz::pixels
