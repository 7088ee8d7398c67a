// Pictures of media files for thumbnails and frame grabs: the picture a file shows at a time,
// cropped, turned, flipped and scaled, read on the caller's thread without any engine lock.

#include <algorithm>
#include <cmath>
#include <optional>

#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/FrameDraw.h"
#include "platform/reroz/MediaDecoder.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {
namespace {

using pixels::Surface;

constexpr int32_t kMaxFrameSide = 16384;
// Pictures decoded past the seek point before giving up on reaching the time.
constexpr int32_t kMaxDecodedPictures = 100000;

// The picture a moving file shows at `time`: the last one that starts at or before it (the
// first one when the time lies before every picture).
bool DecodeAt(MediaDecoder& decoder, double time, Surface* out) {
    if (!decoder.HasVideo()) {
        return false;
    }
    decoder.Seek(std::max(0.0, time));
    Surface next;
    bool have = false;
    const double epsilon = decoder.FrameDuration() * 1e-3;
    for (int32_t i = 0; i < kMaxDecodedPictures; ++i) {
        double at = 0.0;
        if (!decoder.NextFrame(&next, &at)) {
            break;
        }
        if (at > time + epsilon && have) {
            break;
        }
        out->swap(next);
        have = true;
        if (at > time + epsilon) {
            break;
        }
    }
    return have;
}

// `crop`: insets (top, bottom, left, right) of the picture as it shows turned and flipped.
Surface Arrange(const Surface& source, const std::array<float, 4>& crop, int32_t rotation,
                int32_t flip) {
    return ArrangePicture(source,
                          PictureArrangement{StoredInsets(crop, rotation, flip), rotation, flip});
}

void ApplyFrameEffects(Surface& picture, const std::vector<ssEffect>& effects) {
    std::vector<ssTransition> wrapped;
    for (const ssEffect& effect : effects) {
        wrapped.push_back(ssTransition{effect});
    }
    ApplyPictureEffects(picture, catalogue::ResolveEffects(wrapped));
}

}  // namespace

void ApplyPictureEffects(Surface& picture, const catalogue::ResolvedEffect& resolved) {
    if (!resolved.invert && !resolved.blur) {
        return;
    }
    // The picture is its own mask: both filters read a pixel's cover before they write the
    // pixel, and inverting keeps alpha, so no copy of a moving picture is made per frame.
    ApplyPictureEffects(picture, picture, resolved);
}

void ApplyPictureEffects(Surface& picture, const Surface& mask,
                         const catalogue::ResolvedEffect& resolved) {
    const pixels::Rect all{0, 0, std::min(picture.width, mask.width),
                           std::min(picture.height, mask.height)};
    if (resolved.invert) {
        pixels::InvertMasked(picture, mask, all);
    }
    if (resolved.blur) {
        const auto radius =
            static_cast<int32_t>(std::lround(resolved.blurAmount * 40.0 * picture.height / 1080.0));
        pixels::BlurMasked(picture, mask, all, radius, resolved.saturation);
    }
}

namespace {

bool SameEffects(const catalogue::ResolvedEffect& a, const catalogue::ResolvedEffect& b) {
    return a.invert == b.invert && a.blur == b.blur && a.blurAmount == b.blurAmount &&
           a.saturation == b.saturation;
}

// The picture the shown object shows now, filtered by its own effects into `shown.surface`.
void FilterShown(ShownDraw& shown) {
    std::shared_ptr<const Surface> source = shown.surface;
    if (shown.external) {
        std::lock_guard lock(shown.external->pictureMutex);
        source = shown.external->picture;
    }
    if (shown.player) {
        source = shown.player->Picture();
    }
    FilteredPicture& filter = *shown.filter;
    std::lock_guard lock(filter.mutex);
    if (source && source->width > 0 && source->height > 0 &&
        (source != filter.source || !SameEffects(shown.effects, filter.effects) ||
         !filter.picture)) {
        // Into a kept picture of this size that no frame holds any more, else a new one.
        std::shared_ptr<Surface> into;
        for (std::shared_ptr<Surface>& kept : filter.kept) {
            if (kept && kept.use_count() == 1 && kept != filter.picture &&
                kept->width == source->width && kept->height == source->height) {
                into = kept;
                break;
            }
        }
        if (!into) {
            into = std::make_shared<Surface>();
            std::shared_ptr<Surface>& slot = filter.kept[0] && filter.kept[0] == filter.picture
                                                 ? filter.kept[1]
                                                 : filter.kept[0];
            slot = into;
        }
        *into = *source;
        ApplyPictureEffects(*into, *source, shown.effects);
        filter.source = source;
        filter.effects = shown.effects;
        filter.picture = into;
    }
    shown.surface = source ? filter.picture : nullptr;
    shown.player.reset();
    shown.external.reset();
    shown.effects = catalogue::ResolvedEffect{};
    shown.filter.reset();
}

}  // namespace

void FilterShownPictures(LayerDraws& draws) {
    for (auto& [index, layer] : draws) {
        if (IsPreviewLayer(index)) {
            continue;  // never composed: previews filter their own snapshots
        }
        for (SlotDraw& slot : layer.slots) {
            for (std::optional<ShownDraw>* shown : {&slot.previous, &slot.current}) {
                if (*shown && (*shown)->filter) {
                    FilterShown(**shown);
                }
            }
        }
    }
}

bool SoftwareEngine::ReadMediaFrame(const MediaFrameRequest& request, std::vector<uint8_t>* bgra) {
    if (bgra == nullptr || request.width <= 0 || request.height <= 0 ||
        request.width > kMaxFrameSide || request.height > kMaxFrameSide) {
        return false;
    }
    Surface picture;
    std::string error;
    if (auto decoder = MediaDecoder::Open(request.path, &error)) {
        if (!DecodeAt(*decoder, request.time, &picture)) {
            return false;
        }
    } else {
        // Stills are not read by the decoder: they open like a media object and give their
        // picture up at once.
        _prerollVideoProps props;
        props.path = request.path;
        const Handle object = PrerollVideo(props, nullptr);
        std::shared_ptr<const Surface> still;
        std::shared_ptr<MediaPlayer> player;
        if (object == 0 || !TakeObjectContent(object, &still, &player) || !still) {
            return false;
        }
        picture = *still;
    }
    if (picture.width <= 0 || picture.height <= 0) {
        return false;
    }
    const Surface arranged = Arrange(picture, request.crop, request.rotation, request.flip);
    Surface scaled(request.width, request.height);
    pixels::DrawOver(scaled, arranged,
                     pixels::Placement{0, 0, double(request.width), double(request.height)},
                     pixels::Rect{0, 0, request.width, request.height}, 255);
    ApplyFrameEffects(scaled, request.effects);
    bgra->assign(size_t(request.width) * size_t(request.height) * 4, 0);
    if (request.premultiplied) {
        for (size_t i = 0; i < bgra->size(); i += 4) {
            (*bgra)[i] = scaled.data[i + 2];
            (*bgra)[i + 1] = scaled.data[i + 1];
            (*bgra)[i + 2] = scaled.data[i];
            (*bgra)[i + 3] = scaled.data[i + 3];
        }
    } else {
        pixels::ToStraightBgra(scaled, bgra->data());
    }
    return true;
}

// ---- Thumbnails

bool SoftwareEngine::EncodeMediaFramePng(const MediaFrameRequest& request,
                                         std::vector<uint8_t>* png) {
    std::vector<uint8_t> straight;
    MediaFrameRequest asked = request;
    asked.premultiplied = false;
    if (png == nullptr || !ReadMediaFrame(asked, &straight)) {
        return false;
    }
    const kxgfx::Pixmap pixmap(
        kxgfx::ImageInfo::Make(request.width, request.height, kxgfx::ColorType::BGRA8888,
                               kxgfx::AlphaType::Unpremul),
        straight.data(), size_t(request.width) * 4);
    const kxgfx::DataPtr encoded = kxgfx::EncodePng(pixmap);
    if (!encoded) {
        return false;
    }
    png->assign(encoded->bytes(), encoded->bytes() + encoded->size());
    return true;
}

// ---- Previews: the picture a media object shows now.

bool SoftwareEngine::GetPreviewInfo(Handle media, PreviewInfo* out) {
    std::shared_ptr<const Surface> still;
    std::shared_ptr<MediaPlayer> player;
    if (!PeekObjectContent(media, &still, &player)) {
        return false;
    }
    PreviewInfo info;
    if (player) {
        if (!player->HasVideo()) {
            return false;  // sound has no picture
        }
        info.width = player->Info().width;
        info.height = player->Info().height;
        info.rotation = player->Info().rotation;
    } else if (still) {
        info.width = still->width;
        info.height = still->height;
    } else {
        return false;
    }
    if (out != nullptr) {
        *out = info;
    }
    return info.width > 0 && info.height > 0;
}

bool SoftwareEngine::SnapshotPreview(Handle media, const PreviewSnapshotRequest& request,
                                     std::vector<uint8_t>* bgra) {
    if (bgra == nullptr || request.width <= 0 || request.height <= 0 ||
        request.width > kMaxFrameSide || request.height > kMaxFrameSide) {
        return false;
    }
    std::shared_ptr<const Surface> still;
    std::shared_ptr<MediaPlayer> player;
    int32_t flip = 0;
    if (!PeekObjectContent(media, &still, &player, &flip)) {
        return false;
    }
    std::shared_ptr<const Surface> picture = player ? player->SourcePicture() : still;
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        return false;
    }
    // The host's request turns the picture as decoded and cuts it as turned and flipped; the
    // flip, which it does not carry, is the one the media is shown with (its trigger's, then the
    // transport's).
    const int32_t rotation = ((request.rotation % 360) + 360) % 360;
    const Surface arranged = Arrange(*picture, request.crop, rotation, flip);
    Surface scaled(request.width, request.height);
    pixels::DrawOver(scaled, arranged,
                     pixels::Placement{0, 0, double(request.width), double(request.height)},
                     pixels::Rect{0, 0, request.width, request.height}, 255);
    ApplyPictureEffects(scaled, ShownEffectsOf(media));
    bgra->assign(size_t(request.width) * size_t(request.height) * 4, 0);
    pixels::ToStraightBgra(scaled, bgra->data());
    return true;
}

catalogue::ResolvedEffect SoftwareEngine::ShownEffectsOf(Handle object) {
    std::lock_guard lock(impl_->scene.mutex);
    std::optional<catalogue::ResolvedEffect> found;
    for (const auto& [index, layer] : impl_->scene.layers) {
        for (const auto& [i, slot] : layer.slots) {
            if (!slot.current || slot.current->object != object) {
                continue;
            }
            if (IsPreviewLayer(index)) {
                return slot.current->effects;
            }
            if (!found) {
                found = slot.current->effects;
            }
        }
    }
    return found.value_or(catalogue::ResolvedEffect{});
}

}  // namespace reroz
