#include "platform/reroz/FrameComposerFinish.h"

#include <algorithm>
#include <cmath>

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

// The light kept per position along one axis, from the record's enabled ramps: blocks 0 and 2
// at its high end, the others at its low end.
void Ramps(int32_t size, const std::array<EdgeBlendBlock, 4>& blocks, std::vector<uint32_t>& kept) {
    kept.assign(size_t(std::max(0, size)), 65536u);
    auto apply = [&](const EdgeBlendBlock& block, bool atHigh) {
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
    for (const bool atHigh : {false, true}) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].enabled != 0 && (i == 0 || i == 2) == atHigh) {
                apply(blocks[i], atHigh);
            }
        }
    }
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

void PinRow(const Plan& plan, const Surface& src, uint8_t* row, int32_t y) {
    const auto& m = plan.inverse;
    const double Y = y + 0.5;
    // The projection is linear in x before its division: step it along the row instead of
    // multiplying again for every pixel, and divide once.
    double nu = m[0] * 0.5 + m[1] * Y + m[2];
    double nv = m[3] * 0.5 + m[4] * Y + m[5];
    double w = m[6] * 0.5 + m[7] * Y + m[8];
    const double sw = double(src.width);
    const double sh = double(src.height);
    for (int32_t x = 0; x < plan.width; ++x, nu += m[0], nv += m[3], w += m[6]) {
        uint8_t* px = row + size_t(x) * 4;
        if (std::abs(w) < 1e-12) {
            std::copy(plan.outside.begin(), plan.outside.end(), px);
            continue;
        }
        const double r = 1.0 / w;
        const double u = nu * r;
        const double v = nv * r;
        if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) {
            std::copy(plan.outside.begin(), plan.outside.end(), px);
            continue;
        }
        Sample(src, u * sw - 0.5, v * sh - 0.5, px);
    }
}

void AdjustRow(const Plan& plan, uint8_t* row) {
    for (int32_t x = 0; x < plan.width; ++x) {
        uint8_t* px = row + size_t(x) * 4;
        const uint32_t a = px[3];
        if (a == 255) {
            px[0] = plan.lut[0][px[0]];
            px[1] = plan.lut[1][px[1]];
            px[2] = plan.lut[2][px[2]];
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

void BlendRow(const Plan& plan, uint8_t* row, int32_t y) {
    const uint32_t rowKept = plan.rows[size_t(y)];
    for (int32_t x = 0; x < plan.width; ++x) {
        uint8_t* px = row + size_t(x) * 4;
        const uint32_t kept = uint32_t((uint64_t(plan.columns[size_t(x)]) * rowKept) >> 16);
        if (kept >= 65536u) {
            if (plan.blackLift > 0) {
                // Outside the overlap the black of the darker part is lifted to the overlap's.
                const uint32_t lift = plan.blackLift * px[3] / 255;
                for (int k = 0; k < 3; ++k) {
                    px[k] = uint8_t(lift + (px[k] * (255 - plan.blackLift) + 127) / 255);
                }
            }
            continue;
        }
        const int channels = plan.blendAlpha ? 4 : 3;
        for (int k = 0; k < channels; ++k) {
            px[k] = uint8_t((px[k] * kept + 32768) >> 16);
        }
    }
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
        plan->pin = finite && SquareToQuad(quad, &forward) && Invert(forward, &plan->inverse);
    }
    if (record.colorAdjustment.enabled != 0) {
        plan->adjust = true;
        for (int32_t k = 0; k < 3; ++k) {
            for (int32_t v = 0; v < 256; ++v) {
                plan->lut[size_t(k)][size_t(v)] =
                    ToByte(AdjustChannel(record.colorAdjustment, k, v / 255.0));
            }
        }
    }
    const auto& blocks = record.edgeBlend.blocks;
    if (std::any_of(blocks.begin(), blocks.end(),
                    [](const EdgeBlendBlock& b) { return b.enabled != 0; })) {
        plan->blend = true;
        plan->blendAlpha = record.alphaMode != 0;
        Ramps(width, blocks, plan->columns);
        plan->rows.assign(size_t(std::max(0, height)), 65536u);
        plan->blackLift = ToByte(record.edgeBlend.blackLevel);
    }
}

void FinishRows(const Plan& plan, const Surface& src, Surface& dst, int32_t y0, int32_t y1) {
    y0 = std::max(0, y0);
    y1 = std::min(y1, std::min(plan.height, dst.height));
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = dst.Row(y);
        if (plan.pin) {
            PinRow(plan, src, row, y);
        } else if (&src != &dst) {
            std::copy(src.Row(y), src.Row(y) + size_t(plan.width) * 4, row);
        }
        if (plan.adjust) {
            AdjustRow(plan, row);
        }
        if (plan.blend) {
            BlendRow(plan, row, y);
        }
    }
}

}  // namespace reroz::finish
