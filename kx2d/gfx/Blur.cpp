#include "kx2d/gfx/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kxgfx {

int BlurReach(float sigma) {
    if (!std::isfinite(sigma) || 3 * sigma < 0.5f) return 0;
    // Far beyond any surface the layer allows; GaussianBlur refuses such a reach.
    return int(std::min(std::ceil(3 * double(sigma)), 1e8));
}

namespace {

// One pass of the blur along a line of `len` samples (each `c` channels wide, `step` floats
// apart), from `in` to `out`. Samples beyond the line are 0.
struct Passes {
    std::vector<int> boxRadii;   // box passes (sigma ≥ 3)
    std::vector<float> kernel;   // exact kernel, centre first (sigma < 3)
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
        if (wl % 2 == 0) --wl;
        int wu = wl + 2;
        double mIdeal = (12 * s2 - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4);
        int m = int(std::lround(mIdeal));
        m = std::clamp(m, 0, n);
        for (int i = 0; i < n; ++i) p.boxRadii.push_back(((i < m) ? wl : wu) / 2);
    } else {
        int r = BlurReach(sigma);
        p.kernel.resize(size_t(r) + 1);
        double sum = 0;
        for (int i = 0; i <= r; ++i) {
            double v = std::exp(-double(i) * i / (2.0 * sigma * sigma));
            p.kernel[size_t(i)] = float(v);
            sum += i == 0 ? v : 2 * v;
        }
        for (float& k : p.kernel) k = float(k / sum);
    }
    return p;
}

// Box pass along rows of a float buffer: `len` pixels of C channels, in → out.
template <int C>
void BoxRow(const float* in, float* out, int len, int r) {
    float inv = 1.0f / float(2 * r + 1);
    float acc[C] = {};
    for (int j = 0; j <= r && j < len; ++j) {
        for (int c = 0; c < C; ++c) acc[c] += in[j * C + c];
    }
    for (int i = 0; i < len; ++i) {
        for (int c = 0; c < C; ++c) out[i * C + c] = acc[c] * inv;
        int add = i + r + 1, sub = i - r;
        if (add < len) {
            for (int c = 0; c < C; ++c) acc[c] += in[add * C + c];
        }
        if (sub >= 0) {
            for (int c = 0; c < C; ++c) acc[c] -= in[sub * C + c];
        }
    }
}

template <int C>
void KernelRow(const float* in, float* out, int len, const std::vector<float>& k) {
    int r = int(k.size()) - 1;
    for (int i = 0; i < len; ++i) {
        float acc[C];
        for (int c = 0; c < C; ++c) acc[c] = in[i * C + c] * k[0];
        for (int j = 1; j <= r; ++j) {
            int a = i - j, b = i + j;
            for (int c = 0; c < C; ++c) {
                float v = 0;
                if (a >= 0) v += in[a * C + c];
                if (b < len) v += in[b * C + c];
                acc[c] += v * k[size_t(j)];
            }
        }
        for (int c = 0; c < C; ++c) out[i * C + c] = acc[c];
    }
}

// Vertical box pass over a plane of `rows` rows of `n` floats each.
void BoxColumns(const float* in, float* out, int rows, size_t n, int r) {
    float inv = 1.0f / float(2 * r + 1);
    std::vector<float> acc(n, 0.0f);
    for (int j = 0; j <= r && j < rows; ++j) {
        const float* row = in + size_t(j) * n;
        for (size_t x = 0; x < n; ++x) acc[x] += row[x];
    }
    for (int i = 0; i < rows; ++i) {
        float* o = out + size_t(i) * n;
        for (size_t x = 0; x < n; ++x) o[x] = acc[x] * inv;
        int add = i + r + 1, sub = i - r;
        if (add < rows) {
            const float* row = in + size_t(add) * n;
            for (size_t x = 0; x < n; ++x) acc[x] += row[x];
        }
        if (sub >= 0) {
            const float* row = in + size_t(sub) * n;
            for (size_t x = 0; x < n; ++x) acc[x] -= row[x];
        }
    }
}

void KernelColumns(const float* in, float* out, int rows, size_t n, const std::vector<float>& k) {
    int r = int(k.size()) - 1;
    for (int i = 0; i < rows; ++i) {
        float* o = out + size_t(i) * n;
        const float* c0 = in + size_t(i) * n;
        for (size_t x = 0; x < n; ++x) o[x] = c0[x] * k[0];
        for (int j = 1; j <= r; ++j) {
            float kj = k[size_t(j)];
            if (i - j >= 0) {
                const float* a = in + size_t(i - j) * n;
                for (size_t x = 0; x < n; ++x) o[x] += a[x] * kj;
            }
            if (i + j < rows) {
                const float* b = in + size_t(i + j) * n;
                for (size_t x = 0; x < n; ++x) o[x] += b[x] * kj;
            }
        }
    }
}

template <int C>
bool Blur(const uint8_t* src, size_t srcStride, int w, int h, float sigma, uint8_t* dst,
          size_t dstStride) {
    const int R = BlurReach(sigma);
    const int ow = w + 2 * R, oh = h + 2 * R;
    const size_t n = size_t(ow) * C;
    Passes passes = PlanPasses(sigma);
    std::vector<float> a, b, rowIn, rowOut;
    try {
        a.assign(n * size_t(oh), 0.0f);
        b.assign(n * size_t(oh), 0.0f);
        rowIn.assign(n, 0.0f);
        rowOut.assign(n, 0.0f);
    } catch (...) {
        return false;
    }
    // Horizontal passes, one input row at a time, into rows R.. of plane a.
    for (int y = 0; y < h; ++y) {
        std::fill(rowIn.begin(), rowIn.end(), 0.0f);
        const uint8_t* s = src + size_t(y) * srcStride;
        for (int i = 0; i < w * C; ++i) rowIn[size_t(R * C + i)] = float(s[i]);
        float* cur = rowIn.data();
        float* nxt = rowOut.data();
        if (!passes.boxRadii.empty()) {
            for (int r : passes.boxRadii) {
                BoxRow<C>(cur, nxt, ow, r);
                std::swap(cur, nxt);
            }
        } else {
            KernelRow<C>(cur, nxt, ow, passes.kernel);
            std::swap(cur, nxt);
        }
        std::memcpy(a.data() + size_t(y + R) * n, cur, n * sizeof(float));
    }
    // Vertical passes over the whole plane.
    float* cur = a.data();
    float* nxt = b.data();
    if (!passes.boxRadii.empty()) {
        for (int r : passes.boxRadii) {
            BoxColumns(cur, nxt, oh, n, r);
            std::swap(cur, nxt);
        }
    } else {
        KernelColumns(cur, nxt, oh, n, passes.kernel);
        std::swap(cur, nxt);
    }
    for (int y = 0; y < oh; ++y) {
        const float* s = cur + size_t(y) * n;
        uint8_t* d = dst + size_t(y) * dstStride;
        for (size_t i = 0; i < n; ++i) {
            float v = s[i] + 0.5f;
            d[i] = uint8_t(v <= 0 ? 0 : (v >= 255 ? 255 : int(v)));
        }
        if (C == 4) {
            // Rounding must not leave a colour above its alpha.
            for (int x = 0; x < ow; ++x) {
                uint8_t* p = d + 4 * x;
                p[0] = std::min(p[0], p[3]);
                p[1] = std::min(p[1], p[3]);
                p[2] = std::min(p[2], p[3]);
            }
        }
    }
    return true;
}

}  // namespace

bool GaussianBlur(const uint8_t* src, size_t srcStride, int w, int h, int channels, float sigma,
                  uint8_t* dst, size_t dstStride) {
    if (w <= 0 || h <= 0 || !std::isfinite(sigma) || sigma < 0) return false;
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
    if (channels == 1) return Blur<1>(src, srcStride, w, h, sigma, dst, dstStride);
    if (channels == 4) return Blur<4>(src, srcStride, w, h, sigma, dst, dstStride);
    return false;
}

}  // namespace kxgfx
