#include "kxgfx/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kxgfx {

int BlurReach(float sigma) {
    if (!std::isfinite(sigma) || 3 * sigma < 0.5f)
        return 0;
    // Far beyond any surface the layer allows; GaussianBlur refuses such a reach.
    return int(std::min(std::ceil(3 * double(sigma)), 1e8));
}

namespace {

// One pass of the blur along a line of `len` samples (each `c` channels wide, `step` floats
// apart), from `in` to `out`. Samples beyond the line are 0.
struct Passes {
    std::vector<int> boxRadii;  // box passes (sigma ≥ 3)
    std::vector<float> kernel;  // exact kernel, centre first (sigma < 3)
};

Passes PlanPasses(float sigma) {
    Passes p;
    // Below σ = 3 three boxes cannot match the variance closely (their widths are odd
    // integers), so a sampled kernel is used there; it is short enough to be cheap.
    if (sigma >= 3) {
        // Three boxes whose widths follow the "almost Gaussian" rule: m passes of the odd width
        // wl and the rest of wl + 2, together matching the variance σ².
        const int n = 3;
        double s2 = double(sigma) * sigma;
        double wIdeal = std::sqrt(12 * s2 / n + 1);
        int wl = int(std::floor(wIdeal));
        if (wl % 2 == 0)
            --wl;
        int wu = wl + 2;
        double mIdeal = (12 * s2 - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
        int m = int(std::lround(mIdeal));
        m = std::clamp(m, 0, n);
        for (int i = 0; i < n; ++i)
            p.boxRadii.push_back(((i < m) ? wl : wu) / 2);
    } else {
        int r = BlurReach(sigma);
        p.kernel.resize(size_t(r) + 1);
        double sum = 0;
        for (int i = 0; i <= r; ++i) {
            double v = std::exp(-double(i) * i / (2.0 * sigma * sigma));
            p.kernel[size_t(i)] = float(v);
            sum += i == 0 ? v : 2 * v;
        }
        for (float& k : p.kernel)
            k = float(k / sum);
    }
    return p;
}

// Box pass along rows of a float buffer: `len` pixels of C channels, in → out.
template <int C>
void BoxRow(const float* in, float* out, int len, int r) {
    float inv = 1.0f / float(2 * r + 1);
    float acc[C] = {};
    for (int j = 0; j <= r && j < len; ++j) {
        for (int c = 0; c < C; ++c)
            acc[c] += in[j * C + c];
    }
    for (int i = 0; i < len; ++i) {
        for (int c = 0; c < C; ++c)
            out[i * C + c] = acc[c] * inv;
        int add = i + r + 1, sub = i - r;
        if (add < len) {
            for (int c = 0; c < C; ++c)
                acc[c] += in[add * C + c];
        }
        if (sub >= 0) {
            for (int c = 0; c < C; ++c)
                acc[c] -= in[sub * C + c];
        }
    }
}

template <int C>
void KernelRow(const float* in, float* out, int len, const std::vector<float>& k) {
    int r = int(k.size()) - 1;
    for (int i = 0; i < len; ++i) {
        float acc[C];
        for (int c = 0; c < C; ++c)
            acc[c] = in[i * C + c] * k[0];
        for (int j = 1; j <= r; ++j) {
            int a = i - j, b = i + j;
            for (int c = 0; c < C; ++c) {
                float v = 0;
                if (a >= 0)
                    v += in[a * C + c];
                if (b < len)
                    v += in[b * C + c];
                acc[c] += v * k[size_t(j)];
            }
        }
        for (int c = 0; c < C; ++c)
            out[i * C + c] = acc[c];
    }
}

// Vertical box pass over a strip of `rows` rows of S floats each; S is fixed so that the
// running sums stay in registers.
template <size_t S>
void BoxStrip(const float* in, float* out, int rows, int r) {
    float inv = 1.0f / float(2 * r + 1);
    float acc[S] = {};
    for (int j = 0; j <= r && j < rows; ++j) {
        const float* row = in + size_t(j) * S;
        for (size_t x = 0; x < S; ++x)
            acc[x] += row[x];
    }
    for (int i = 0; i < rows; ++i) {
        float* o = out + size_t(i) * S;
        for (size_t x = 0; x < S; ++x)
            o[x] = acc[x] * inv;
        int add = i + r + 1, sub = i - r;
        if (add < rows) {
            const float* row = in + size_t(add) * S;
            for (size_t x = 0; x < S; ++x)
                acc[x] += row[x];
        }
        if (sub >= 0) {
            const float* row = in + size_t(sub) * S;
            for (size_t x = 0; x < S; ++x)
                acc[x] -= row[x];
        }
    }
}

void KernelColumns(const float* in, float* out, int rows, size_t n, const std::vector<float>& k) {
    int r = int(k.size()) - 1;
    for (int i = 0; i < rows; ++i) {
        float* o = out + size_t(i) * n;
        const float* c0 = in + size_t(i) * n;
        for (size_t x = 0; x < n; ++x)
            o[x] = c0[x] * k[0];
        for (int j = 1; j <= r; ++j) {
            float kj = k[size_t(j)];
            if (i - j >= 0) {
                const float* a = in + size_t(i - j) * n;
                for (size_t x = 0; x < n; ++x)
                    o[x] += a[x] * kj;
            }
            if (i + j < rows) {
                const float* b = in + size_t(i + j) * n;
                for (size_t x = 0; x < n; ++x)
                    o[x] += b[x] * kj;
            }
        }
    }
}

// Per-thread scratch planes: a fresh multi-megabyte allocation per blur costs more in page
// faults than the blur itself. Planes above kKeepBytes are not kept.
constexpr size_t kKeepBytes = size_t(48) << 20;

struct Scratch {
    std::vector<uint16_t> a;
    std::vector<float> sa, sb;
};

template <typename T>
T* Take(std::vector<T>& keep, std::vector<T>& once, size_t n) {
    std::vector<T>& v = n * sizeof(T) <= kKeepBytes ? keep : once;
    if (v.size() < n) {
        v.clear();
        v.shrink_to_fit();
        v.resize(n);
    }
    return v.data();
}

template <int C>
bool Blur(const uint8_t* src, size_t srcStride, int w, int h, float sigma, uint8_t* dst,
          size_t dstStride) {
    const int R = BlurReach(sigma);
    const int ow = w + 2 * R, oh = h + 2 * R;
    const size_t n = size_t(ow) * C;
    Passes passes = PlanPasses(sigma);
    static thread_local Scratch keep;
    Scratch once;
    // The plane between the horizontal and vertical passes holds 1/256 steps in 16 bits: half
    // the memory traffic of floats, and far finer than the 8-bit result.
    uint16_t* aData;
    std::vector<float> rowIn, rowOut;
    std::vector<uint16_t> sink;
    try {
        aData = Take(keep.a, once.a, n * size_t(oh));
    } catch (...) {
        return false;
    }
    // Rows above and below the input start out transparent; the rest is written in full.
    std::fill(aData, aData + n * size_t(R), uint16_t(0));
    std::fill(aData + n * size_t(R + h), aData + n * size_t(oh), uint16_t(0));
    // Horizontal passes on K rows at once, interleaved so that each step of the running sums
    // works on K × C independent lanes (one row at a time is bound by the adder's latency).
    constexpr int K = C == 1 ? 16 : 4;
    constexpr int L = K * C;
    const size_t lineLen = size_t(ow) * L;
    try {
        rowIn.assign(lineLen, 0.0f);
        rowOut.assign(lineLen, 0.0f);
        sink.assign(n, 0);
    } catch (...) {
        return false;
    }
    for (int y0 = 0; y0 < h; y0 += K) {
        const int rows = std::min(K, h - y0);
        // Only the margins need clearing: the inside is overwritten.
        std::fill(rowIn.begin(), rowIn.begin() + ptrdiff_t(size_t(R) * L), 0.0f);
        std::fill(rowIn.end() - ptrdiff_t(size_t(R) * L), rowIn.end(), 0.0f);
        // Pixel by pixel across all K rows, so that each step reads and writes whole lanes
        // (the compiler turns these fixed-length loops into vector code). Lanes past the last
        // row repeat it; their results go to a row that is thrown away.
        const uint8_t* sp[K];
        uint16_t* dp[K];
        for (int k = 0; k < K; ++k) {
            sp[k] = src + size_t(y0 + std::min(k, rows - 1)) * srcStride;
            dp[k] = k < rows ? aData + size_t(y0 + k + R) * n : sink.data();
        }
        float* in = rowIn.data() + size_t(R) * L;
        for (int i = 0; i < w; ++i) {
            for (int k = 0; k < K; ++k) {
                for (int c = 0; c < C; ++c)
                    in[size_t(i) * L + size_t(k * C + c)] = float(sp[k][size_t(i) * C + c]);
            }
        }
        float* cur = rowIn.data();
        float* nxt = rowOut.data();
        if (!passes.boxRadii.empty()) {
            for (int r : passes.boxRadii) {
                BoxRow<L>(cur, nxt, ow, r);
                std::swap(cur, nxt);
            }
        } else {
            KernelRow<L>(cur, nxt, ow, passes.kernel);
            std::swap(cur, nxt);
        }
        for (int x = 0; x < ow; ++x) {
            uint16_t q[L];
            for (int l = 0; l < L; ++l)
                q[l] = uint16_t(
                    int(std::min(std::max(cur[size_t(x) * L + l] * 256.0f + 0.5f, 0.0f), 65535.0f)));
            for (int k = 0; k < K; ++k) {
                for (int c = 0; c < C; ++c)
                    dp[k][size_t(x) * C + c] = q[k * C + c];
            }
        }
    }
    // Vertical passes one strip of columns at a time: a strip of every row fits in the
    // second-level cache, so the three passes and the rounding run there and the big plane is
    // read once instead of streamed through memory for every pass.
    constexpr size_t S = 32;  // floats per strip, a whole number of pixels
    float* sa;
    float* sb;
    try {
        sa = Take(keep.sa, once.sa, S * size_t(oh));
        sb = Take(keep.sb, once.sb, S * size_t(oh));
    } catch (...) {
        return false;
    }
    for (size_t x0 = 0; x0 < n; x0 += S) {
        const size_t width = std::min(S, n - x0);
        // Fixed-length loops: a library call per short row costs more than the copy.
        for (int y = 0; y < oh; ++y) {
            const uint16_t* s = aData + size_t(y) * n + x0;
            float* d = sa + size_t(y) * S;
            // Rows are a plane's width apart, too far for the hardware to see the pattern.
            if (y + 16 < oh)
                __builtin_prefetch(s + 16 * n);
            constexpr float k = 1.0f / 256;
            if (width == S) {
                for (size_t i = 0; i < S; ++i)
                    d[i] = float(s[i]) * k;
            } else {
                // Columns past the plane's edge are computed but never written out.
                for (size_t i = 0; i < S; ++i)
                    d[i] = i < width ? float(s[i]) * k : 0.0f;
            }
        }
        float* cur = sa;
        float* nxt = sb;
        if (!passes.boxRadii.empty()) {
            for (int r : passes.boxRadii) {
                BoxStrip<S>(cur, nxt, oh, r);
                std::swap(cur, nxt);
            }
        } else {
            KernelColumns(cur, nxt, oh, S, passes.kernel);
            std::swap(cur, nxt);
        }
        for (int y = 0; y < oh; ++y) {
            const float* s = cur + size_t(y) * S;
            uint8_t* d = dst + size_t(y) * dstStride + x0;
            for (size_t i = 0; i < width; ++i) {
                float v = std::min(std::max(s[i] + 0.5f, 0.0f), 255.0f);
                d[i] = uint8_t(int(v));
            }
            if (C == 4) {
                // Rounding must not leave a colour above its alpha.
                for (size_t x = 0; x < width; x += 4) {
                    uint8_t* p = d + x;
                    p[0] = std::min(p[0], p[3]);
                    p[1] = std::min(p[1], p[3]);
                    p[2] = std::min(p[2], p[3]);
                }
            }
        }
    }
    return true;
}

}  // namespace

bool GaussianBlur(const uint8_t* src, size_t srcStride, int w, int h, int channels, float sigma,
                  uint8_t* dst, size_t dstStride) {
    if (w <= 0 || h <= 0 || !std::isfinite(sigma) || sigma < 0)
        return false;
    int64_t R = BlurReach(sigma);
    uint64_t floats = uint64_t(w + 2 * R) * uint64_t(h + 2 * R) * uint64_t(channels);
    if (w + 2 * R > (int64_t(1) << 20) || h + 2 * R > (int64_t(1) << 20) ||
        floats * sizeof(float) >= (uint64_t(1) << 31)) {
        return false;
    }
    if (BlurReach(sigma) == 0) {
        for (int y = 0; y < h; ++y) {
            std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride,
                        size_t(w) * size_t(channels));
        }
        return true;
    }
    if (channels == 1)
        return Blur<1>(src, srcStride, w, h, sigma, dst, dstStride);
    if (channels == 4)
        return Blur<4>(src, srcStride, w, h, sigma, dst, dstStride);
    return false;
}

}  // namespace kxgfx
