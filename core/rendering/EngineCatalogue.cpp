// The engine's catalogue of transitions and effects as the host lists it, and transition
// preview pictures.

#include "core/rendering/EngineCatalogue.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "effects.pb.h"
#include "platform/reroz/Compositor.h"

namespace rendering {
namespace {

// Serializes into a buffer of exactly the message's size, hands it over and frees it: -2 when
// the buffer cannot be had, -4 when the message does not serialize.
ZelResult HandOver(const google::protobuf::MessageLite& message, ZelMessageCallback callback,
                   void* userData) {
    const size_t size = message.ByteSizeLong();
    if (size > size_t(std::numeric_limits<int>::max())) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!bytes) {
        return ZEL_RESULT_OUT_OF_MEMORY;
    }
    if (!message.SerializeToArray(bytes.get(), static_cast<int>(size))) {
        return ZEL_RESULT_BAD_REQUEST;
    }
    callback(bytes.get(), static_cast<uint32_t>(size), userData);
    return 0;
}

// The host's picture as straight BGRA of `width` × `height`, resampled when its own size
// differs.
std::vector<uint8_t> Resampled(const ZelTransitionSourceImage& image, int32_t width,
                               int32_t height) {
    const size_t bytes = size_t(image.width) * size_t(image.height) * 4;
    const auto* pixels = static_cast<const uint8_t*>(image.pixels);
    if (image.width == width && image.height == height) {
        return std::vector<uint8_t>(pixels, pixels + bytes);
    }
    reroz::pixels::Surface source(image.width, image.height);
    reroz::pixels::FromStraightBgra(source, pixels, image.width * 4);
    reroz::pixels::Surface target(width, height);
    reroz::pixels::DrawOver(target, source, {0, 0, double(width), double(height)},
                            {0, 0, width, height}, 255);
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    reroz::pixels::ToStraightBgra(target, out.data());
    return out;
}

constexpr int64_t kMaxSide = 16384;

}  // namespace

ZelResult EngineCatalogue::EnumerateAvailableTransitions(ZelMessageCallback callback,
                                                         void* userData) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr || callback == nullptr) {
        return 0;  // no transitions without an engine
    }
    // Listed as the engine keeps them: the same transition gives the same document each time.
    for (const reroz::ssTransition& record : engine->GetTransitions()) {
        kx::data::Transition transition;
        SsTransitionToTransition(transition, record);
        if (const ZelResult result = HandOver(transition, callback, userData); result != 0) {
            return result;
        }
    }
    return 0;
}

ZelResult EngineCatalogue::EnumerateAvailableEffects(ZelMessageCallback callback, void* userData) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr || callback == nullptr) {
        return 0;  // no effects without an engine
    }
    for (const reroz::ssEffect& record : engine->GetEffects()) {
        kx::data::Effect effect;
        SsEffectToEffect(effect, record);
        if (const ZelResult result = HandOver(effect, callback, userData); result != 0) {
            return result;
        }
    }
    return 0;
}

ZelResult EngineCatalogue::GenerateTransitionImages(const uint8_t* data, int32_t length,
                                                    const ZelTransitionSourceImage* from,
                                                    const ZelTransitionSourceImage* to, int32_t a,
                                                    int32_t b, int32_t c,
                                                    ZelTransitionImagesCallback callback,
                                                    void* userData) {
    if (from == nullptr || to == nullptr || from->pixels == nullptr || to->pixels == nullptr) {
        // Nothing may touch the missing picture: stop here.
        zel::SendErrorToHost("must have source image!");
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    kx::data::Transition transition;
    if (data == nullptr || length < 0 || !transition.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // Pictures of two sizes are reported, and still drawn: each is resampled from its own size
    // to the one asked for, so neither is read beyond its end.
    if (from->width != to->width) {
        zel::SendErrorToHost("tx source images must have equal dimensions");
    }
    if (from->height != to->height) {
        zel::SendErrorToHost("tx source images must have equal dimensions");
    }
    const int64_t bytes = int64_t(a) * int64_t(b) * int64_t(c) * 4;
    const auto badSide = [](int32_t side) { return side <= 0 || side > kMaxSide; };
    if (a <= 0 || b <= 0 || c <= 0 || a > kMaxSide || b > kMaxSide ||
        bytes > int64_t(std::numeric_limits<uint32_t>::max()) || badSide(from->width) ||
        badSide(from->height) || badSide(to->width) || badSide(to->height)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr || callback == nullptr) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    // The engine draws a × b pictures from pictures of that size.
    const std::vector<uint8_t> first = Resampled(*from, a, b);
    const std::vector<uint8_t> second = Resampled(*to, a, b);
    std::vector<uint8_t> frames;
    if (!engine->GenerateTransitionImages(TransitionToSsTransition(transition), first.data(),
                                          second.data(), a, b, c, &frames) ||
        frames.size() != size_t(bytes)) {
        return ZEL_RESULT_GENERIC_FAILURE;
    }
    callback(frames.data(), static_cast<uint32_t>(bytes), userData);
    return 0;
}

std::optional<reroz::ssTransition> EngineCatalogue::GetEngineFX(
    const reroz::ssTransition& transition) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return std::nullopt;
    }
    const auto matches = [&](const reroz::ssTransition& t) {
        return transition.effect.renderId.empty() ? t.effect.name == transition.effect.name
                                                  : t.effect.renderId == transition.effect.renderId;
    };
    for (auto list : {engine->GetTransitions(), engine->GetBackgroundEffects()}) {
        for (reroz::ssTransition& t : list) {
            if (matches(t)) {
                t.duration = transition.duration;
                return t;
            }
        }
    }
    return std::nullopt;
}

}  // namespace rendering
