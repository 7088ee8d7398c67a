// The software engine's media: stills and moving files prerolled as objects, their players
// moved by every frame, transport and effects (queued as commands), and progress reports.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kxgfx/codec/Decoders.h"
#include "kxgfx/codec/Stream.h"
#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/MediaDecoder.h"
#include "platform/reroz/MediaOpenGuard.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {
namespace {

using pixels::Surface;

// The signatures of the still formats the 2D layer decodes (PNG, JPEG, GIF, BMP, WebP): those
// files go through its decoders, everything else through the media decoder.
bool LooksLikeStill(GuardedMediaFile& file) {
    // A file shorter than 12 bytes leaves the tail zeroed. What counts is `got`, the number of
    // bytes really read.
    uint8_t head[12] = {};
    const size_t got = file.ReadHead(head, sizeof(head));
    auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        // A signature can match only when the bytes read reach its end: the WebP test, 4 bytes at
        // offset 8, needs all 12, while BMP is settled by 2.
        return got >= at + n && std::memcmp(head + at, magic, n) == 0;
    };
    // RIFF also wraps WAV and AVI, so the form name at offset 8 has to agree. A chance match such
    // as a text starting with "BM" does no harm: PrerollVideo hands a file whose header cannot be
    // read to the media decoder.
    return starts("\x89PNG", 4) || starts("\xff\xd8\xff", 3) || starts("GIF8", 4) ||
           starts("BM", 2) || (starts("RIFF", 4) && starts("WEBP", 4, 8));
}

// The transport commands that change how a shown object looks rather than where its media
// plays; false for the others (the player's own). Under the scene lock.
bool ApplyShownTransport(const TransportCommand& command, Shown& shown, MediaPlayer* player) {
    switch (command.op) {
        case TransportOp::Scale:
            // The cast drops the fraction before the clamp, so 2.9 becomes 2 and 7 becomes 4.
            shown.scaleMode = std::clamp(static_cast<int32_t>(command.value), 0, 4);
            shown.alignment = std::clamp(static_cast<int32_t>(command.second), 0, 8);
            return true;
        case TransportOp::SetEffects:
            // Replaces the whole set: an effect the command does not list is gone afterwards,
            // unlike with UpdateEffect below.
            shown.effects = catalogue::ResolveEffects(command.effects);
            return true;
        case TransportOp::UpdateEffect: {
            // One effect's new settings; the media's other effects stay.
            const catalogue::ResolvedEffect update = catalogue::ResolveEffects(command.effects);
            // An update can only switch an effect on or give it new settings. One that resolves
            // without invert leaves an inverted picture inverted; switching off takes SetEffects.
            if (update.invert) {
                shown.effects.invert = true;
            }
            if (update.blur) {
                shown.effects.blur = true;
                shown.effects.blurAmount = update.blurAmount;
                shown.effects.saturation = update.saturation;
            }
            return true;
        }
        case TransportOp::Flip:
            // Without a player the command still counts as handled, so Transport does not pass it
            // on. Stills never get here with Flip, Rotation or Alpha, because Transport takes
            // those first.
            if (player != nullptr) {
                player->SetFlip(static_cast<int32_t>(command.value));
            }
            return true;
        case TransportOp::Rotation:
            if (player != nullptr) {
                player->SetRotation(static_cast<int32_t>(command.value));
            }
            return true;
        case TransportOp::Alpha:
            if (player != nullptr) {
                player->SetPremultipliedAlpha(command.value != 0.0);
            }
            return true;
        default:
            // Tells Transport to give the command to the player's own Apply, together with its
            // start time.
            return false;
    }
}

// A still's picture from its decoded BGRA: straight colours are multiplied by alpha; colours the
// document says are multiplied already are kept, each at most its alpha.
std::shared_ptr<const Surface> StillSurface(const uint8_t* bgra, int32_t width, int32_t height,
                                            bool premultiplied) {
    // Surfaces hold RGBA with colours multiplied by alpha, the decoders give BGRA; both branches
    // below swap the order as well as settle the alpha.
    auto surface = std::make_shared<Surface>(width, height);
    if (!premultiplied) {
        pixels::FromStraightBgra(*surface, bgra, width * 4);
        return surface;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = bgra + size_t(y) * size_t(width) * 4;
        uint8_t* to = surface->Row(y);
        for (int32_t x = 0; x < width; ++x, from += 4, to += 4) {
            const uint8_t a = from[3];
            // No colour may exceed its alpha in a multiplied picture, or blending would overflow.
            // BGRA 200, 50, 10 with alpha 128 becomes RGBA 10, 50, 128, 128: red and blue change
            // places and blue is cut to 128.
            to[0] = std::min(from[2], a);
            to[1] = std::min(from[1], a);
            to[2] = std::min(from[0], a);
            to[3] = a;
        }
    }
    return surface;
}

}  // namespace

// Remakes the shown picture from `stillSource` and the crop, turn and flip held in the object. It
// starts from the source every time, so repeated turns and flips replace each other instead of
// adding up. It takes no lock: the caller holds the scene's, or owns an object not yet in the
// scene. Without a source it leaves the object alone.
void ArrangeStill(ObjectData& still) {
    if (!still.stillSource) {
        return;
    }
    // The file's own turn is passed twice: alone, and added to the turn asked for by transport,
    // which gives the whole turn of the picture.
    const PictureArrangement arrangement = CropArrangement(
        still.stillCrop, still.stillNativeRotation, still.stillNativeRotation + still.stillRotation,
        still.stillFlip, still.stillSource->width, still.stillSource->height);
    // With nothing to arrange the source itself is shared, which saves a copy. Both pointers are
    // to const surfaces, so neither user can change the other's pixels.
    still.surface =
        arrangement.IsIdentity()
            ? still.stillSource
            : std::make_shared<const Surface>(ArrangePicture(*still.stillSource, arrangement));
}

// Opens a player for the file and registers it as a media object; 0 means failure. Opening happens
// before the scene lock is taken, so a slow file does not hold up those who need the scene.
Handle SoftwareEngine::Impl::PrerollMedia(const _prerollVideoProps& props, bool* hasAudio) {
    if (ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::string error;
    std::shared_ptr<MediaPlayer> player = MediaPlayer::Open(props, manual, &error);
    if (!player) {
        EmitLog(3, "Cannot play media: " + error);
        return 0;
    }
    if (hasAudio != nullptr) {
        *hasAudio = player->HasAudio();
    }
    std::lock_guard lock(scene.mutex);
    Handle handle = 0;
    const MediaInfo& info = player->Info();
    // Asked before the player is moved into the object, since `player` is null after that. `info`
    // stays valid, as the player itself does not move.
    const bool sound = player->HasAudio();
    scene.NewObject(&handle, ObjectKind::Media, info.width, info.height).player = std::move(player);
    // Told only of media with sound, and while the scene lock is still held, so the handle cannot
    // leave the scene before the hook has seen it.
    if (sound && mediaPrerolled) {
        mediaPrerolled(handle, props.path);
    }
    return handle;
}

// Hands out a shared pointer, so the caller can use the player after the lock is released, even if
// the object is removed meanwhile. Null for an unknown handle and for an object without a player,
// such as a still.
std::shared_ptr<MediaPlayer> SoftwareEngine::Impl::PlayerOf(Handle handle) {
    std::lock_guard lock(scene.mutex);
    auto it = scene.objects.find(handle);
    return it != scene.objects.end() ? it->second.player : nullptr;
}

// Moves each listed player to time `T` and returns whether one of the pictures changed. Reports
// and completions go out through the callbacks on the way.
bool SoftwareEngine::Impl::PresentMedia(double T, std::vector<PresentedMedia>& media) {
    bool changed = false;
    // Copied out only when it changed: unchanged ticks allocate nothing.
    EngineMediaStatus report;
    for (PresentedMedia& entry : media) {
        const MediaPlayer::Tick tick = entry.player->Present(T, &report);
        // Present was already called above, so the short circuit here skips no player's tick.
        changed = changed || tick.pictureChanged;
        if (!tick.report && !tick.completed) {
            continue;
        }
        // Asked before the status is allocated, so media nobody listens to costs nothing.
        if (!callbacks.HasMedia(entry.handle)) {
            continue;
        }
        std::shared_ptr<EngineMediaStatus> status;
        // `report` is reused for all entries and may still hold an earlier player's values, so it
        // is copied only when this tick filled it. A completion without a report is posted with a
        // null status.
        if (tick.report) {
            status = std::make_shared<EngineMediaStatus>(report);
        }
        callbacks.PostMedia(entry.handle, std::move(status), tick.completed);
    }
    return changed;
}

// Prerolls a still as an image object, anything else as a media object with a player. The file's
// first bytes decide, not its name. The stages run from cheap to costly: path, signature, header,
// size limits, and only then the decode. Every refusal returns 0.
Handle SoftwareEngine::PrerollVideo(const _prerollVideoProps& props, bool* hasAudio) {
    // Set first, so that refusals and stills, which have no sound, both leave it false.
    if (hasAudio != nullptr) {
        *hasAudio = false;
    }
    // Paths come from documents: bounded in length and size, read as plain files only.
    if (props.path.empty() || props.path.size() >= kMaxMediaPath) {
        EmitLog(3, "Media path refused");
        return 0;
    }
    GuardedMediaFile file;
    std::string refused;
    if (!file.Open(props.path, &refused)) {
        EmitLog(3, "Cannot read media: " + refused);
        return 0;
    }
    if (!LooksLikeStill(file)) {
        return impl_->PrerollMedia(props, hasAudio);  // moving media, read by FFmpeg
    }
    std::vector<uint8_t> bytes;
    if (!file.ReadAll(&bytes, kMaxStillBytes)) {
        EmitLog(3, "Cannot read media file '" + props.path + "'");
        return 0;
    }
    kxgfx::codec::Header header;
    if (!kxgfx::codec::ReadHeader(bytes.data(), bytes.size(), &header)) {
        return impl_->PrerollMedia(props, hasAudio);  // a damaged still: FFmpeg may still read it
    }
    // Checked on the header alone, before memory is taken for the pixels. The product is made in
    // 64 bits: 65536 x 65536 would not fit in 32.
    if (int64_t(header.width) * header.height > kMaxMediaPixels) {
        EmitLog(3, kxgfx::codec::ShownPixelsRefusal(props.path, header.width, header.height));
        return 0;
    }
    // The pixel count alone would let a very long, thin picture pass, so each side is held to its
    // own limit too.
    if (!ValidSize(header.width, header.height)) {
        EmitLog(3, "Image '" + props.path + "' refused: " + std::to_string(header.width) + " x " +
                       std::to_string(header.height) + " pixels has a side over the limit of " +
                       std::to_string(kMaxDimension) + " pixels (too large to show)");
        return 0;
    }
    // Four bytes a pixel without row padding: 1920 x 1080 takes 8,294,400 bytes.
    std::vector<uint8_t> stored(size_t(header.width) * size_t(header.height) * 4);
    if (!kxgfx::codec::DecodeBgra(bytes.data(), bytes.size(), header, stored.data(),
                                  size_t(header.width) * 4)) {
        EmitLog(3, "Cannot decode picture '" + props.path + "'");
        return 0;
    }
    int32_t width = header.width;
    int32_t height = header.height;
    // Orientation 1 is the upright one and needs no work. The others are applied with the sides as
    // stored, and the sides are exchanged only afterwards. The buffer keeps its size, since
    // turning moves pixels without adding any.
    if (header.orientation != 1) {
        std::vector<uint8_t> turned(stored.size());
        kxgfx::codec::ApplyOrientation(stored.data(), width, height, header.orientation,
                                       turned.data());
        stored.swap(turned);
        if (kxgfx::codec::OrientationSwapsSides(header.orientation)) {
            std::swap(width, height);
        }
    }
    // The failure is asked for only when all else has passed, so a still refused earlier does not
    // use it up. Files sent on to PrerollMedia are asked there instead, never twice.
    if (!ValidSize(width, height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    // Must come before the loop below, which may move `stored` away.
    std::shared_ptr<const Surface> surface =
        StillSurface(stored.data(), width, height, props.premultipliedAlpha != 0);
    std::shared_ptr<const std::vector<uint8_t>> kept;
    // The decoded bytes are kept only if some pixel is not opaque, for Transport to remake the
    // picture under another alpha type. At alpha 255 straight and multiplied colours are equal, so
    // an opaque still needs no copy.
    for (size_t i = 3; i < stored.size(); i += 4) {
        if (stored[i] != 255) {
            kept = std::make_shared<const std::vector<uint8_t>>(std::move(stored));
            // `stored` is empty after the move, so the scan has to end here.
            break;
        }
    }
    // Turned by the file's own turn at once (outside the scene's lock); cut and flipped when
    // triggered, as players are.
    ObjectData arranged;
    arranged.stillSource = std::move(surface);
    arranged.stillNativeRotation = QuarterTurn(props.nativeRotation);
    ArrangeStill(arranged);
    std::lock_guard lock(impl_->scene.mutex);
    Handle handle = 0;
    // Registered with the sides before the native turn. They must match `stillBgra`, which
    // Transport reads with the object's width and height.
    ObjectData& object = impl_->scene.NewObject(&handle, ObjectKind::Image, width, height);
    object.stillSource = std::move(arranged.stillSource);
    object.stillNativeRotation = arranged.stillNativeRotation;
    object.surface = std::move(arranged.surface);
    object.stillBgra = std::move(kept);
    return handle;
}

// Sound goes the same way as moving media: the audio properties are copied into the base part of a
// video set, and the fields that only video has keep their defaults.
Handle SoftwareEngine::PrerollAudio(const _prerollAudioProps& props) {
    if (props.path.empty() || props.path.size() >= kMaxMediaPath) {
        EmitLog(3, "Media path refused");
        return 0;
    }
    _prerollVideoProps video;
    static_cast<_prerollAudioProps&>(video) = props;
    return impl_->PrerollMedia(video, nullptr);
}

double SoftwareEngine::GetMediaDuration(Handle media) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    const double length = player ? player->Length() : 0.0;
    // A length that is infinite or not a number is given as 0, the same answer as for an unknown
    // handle or a still.
    return std::isfinite(length) ? length : 0.0;
}

void SoftwareEngine::SetInitialMix(Handle, double) {
    // A media with a transition comes in through that transition's mix; nothing else to keep.
}

void SoftwareEngine::UpdateMediaEffects(Handle media, const std::vector<ssTransition>& effects,
                                        double time) {
    // Resolved once on the caller's thread and captured by value, so the queued command does not
    // depend on the caller's list.
    const catalogue::ResolvedEffect resolved = catalogue::ResolveEffects(effects);
    impl_->commands.Enqueue("UpdateMediaEffects " + std::to_string(media), time,
                            [this, media, resolved](double) {
                                for (auto& [index, layer] : impl_->scene.layers) {
                                    for (auto& [i, slot] : layer.slots) {
                                        // The same media may be shown in several slots, so the
                                        // search does not stop at the first. An object on its way
                                        // out, held as the slot's previous one, keeps its old
                                        // effects.
                                        if (slot.current && slot.current->object == media) {
                                            slot.current->effects = resolved;
                                            impl_->scene.dirty = true;
                                        }
                                    }
                                }
                            });
}

bool SoftwareEngine::IsDelayedStartReady(Handle media, int32_t toleranceMs) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    return player && player->IsDelayedStartReady(toleranceMs);
}

bool SoftwareEngine::AbortDelayedStart(Handle media) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    // The player decides first: if it has no start to abort, the slots stay as they are. It is
    // asked before the scene lock is taken.
    if (!player || !player->AbortDelayedStart()) {
        return false;
    }
    std::lock_guard lock(impl_->scene.mutex);
    for (auto& [index, layer] : impl_->scene.layers) {
        // Removes the whole slot, not only its current object, so nothing of the aborted start
        // remains shown.
        std::erase_if(layer.slots, [&](const auto& entry) {
            return entry.second.current && entry.second.current->object == media;
        });
    }
    impl_->scene.dirty = true;
    return true;
}

// Queues a command for one object of a layer, or for all of them when `object` is -1. Each hit
// slot goes one of three ways: a still is arranged anew, the look of the shown object changes, or
// the player gets the command.
void SoftwareEngine::Transport(int32_t layer, int32_t object, const TransportCommand& command) {
    impl_->commands.Enqueue(
        "Transport " + std::to_string(layer) + " " + std::to_string(object), 0.0,
        [this, layer, object, command](double start) {
            // Looked up when the command runs, because the layer may have gone since it was
            // queued.
            auto it = impl_->scene.layers.find(layer);
            if (it == impl_->scene.layers.end()) {
                return;
            }
            for (auto& [index, slot] : it->second.slots) {
                if (!slot.current || (object != -1 && index != object)) {
                    continue;
                }
                auto data = impl_->scene.objects.find(slot.current->object);
                // Slots can outlast their object in the map. The player is then null, and commands
                // kept in the slot, such as scale and effects, still apply.
                MediaPlayer* player =
                    data != impl_->scene.objects.end() ? data->second.player.get() : nullptr;
                ObjectData* still = data != impl_->scene.objects.end() && data->second.stillSource
                                        ? &data->second
                                        : nullptr;
                // Has to come before ApplyShownTransport, which reports these three commands as
                // handled even without a player and would swallow them for stills.
                if (still != nullptr &&
                    (command.op == TransportOp::Alpha || command.op == TransportOp::Flip ||
                     command.op == TransportOp::Rotation)) {
                    // Stills are decoded once: their picture is arranged (and for an alpha type
                    // with transparency remade) again.
                    if (command.op == TransportOp::Flip) {
                        // Two bits hold the flip, so 5 becomes 1.
                        still->stillFlip = static_cast<int32_t>(command.value) & 3;
                    } else if (command.op == TransportOp::Rotation) {
                        still->stillRotation = QuarterTurn(command.value);
                    } else if (still->stillBgra) {
                        // Made from the kept decoded bytes, not from the present surface, whose
                        // colours are already multiplied; switching back and forth therefore loses
                        // nothing. Opaque stills have no such bytes and keep their source.
                        still->stillSource = StillSurface(still->stillBgra->data(), still->width,
                                                          still->height, command.value != 0.0);
                    }
                    ArrangeStill(*still);
                    impl_->scene.dirty = true;
                } else if (ApplyShownTransport(command, *slot.current, player)) {
                    impl_->scene.dirty = true;
                } else if (player != nullptr) {
                    // Reached by playback commands only. A still has no player, so they pass it
                    // without effect and without a redraw.
                    player->Apply(command, start);
                }
            }
        });
}

bool SoftwareEngine::GetMediaInfo(const std::string& path, MediaInfo* out) {
    std::string error;
    // The decoder lives only for this call: no object is created and the scene is not touched.
    // `out` is written only on success.
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(path, &error);
    if (!decoder) {
        EmitLog(3, "Cannot read media: " + error);
        return false;
    }
    if (out != nullptr) {
        *out = decoder->Info();
    }
    return true;
}

int32_t SoftwareEngine::MediaDroppedFrames(Handle media) {
    std::shared_ptr<MediaPlayer> player = impl_->PlayerOf(media);
    // -1 says there is no player, which 0, a player that dropped nothing, could not.
    return player ? player->DroppedFrames() : -1;
}

Handle SoftwareEngine::PrerollLiveVideo(const _prerollLiveVideoProps& props) {
    // No capture devices exist; synthetic inputs do, also by their place in the input list.
    return PrerollSyntheticInput(ResolveVideoInput(props));
}

bool SoftwareEngine::IsMediaReady(Handle media) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(media);
    // Media is ready once it has a player, a still once it has a surface. An image that belongs to
    // a parent object does not count as media.
    return it != impl_->scene.objects.end() &&
           ((it->second.kind == ObjectKind::Media && it->second.player) ||
            (it->second.kind == ObjectKind::Image && it->second.surface && it->second.parent == 0));
}

}  // namespace reroz
