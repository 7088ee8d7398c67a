// Element layers of the software engine whose picture moves with the clock: a media file placed
// in its element, a live input (none in this engine), another screen's picture and scrolling
// text segments. Each is an element layer of its slide whose picture this file replaces before a
// frame is composed; the slide then recomposes like for any locked layer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/FlipModes.h"
#include "platform/reroz/ElementContent.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {
namespace {

using pixels::Placement;
using pixels::Rect;
using pixels::Surface;

// Scroll rates are fractions 0-1; at 1 text moves this many layer pixels a second. Fades are
// fractions of the layer's length.
constexpr double kScrollPixelsPerSecond = 600.0;

// `inner` (in the element's units, relative to the layer's origin) in the layer's pixels.
Placement ToLayerPixels(const LayerProps& layer, const std::array<float, 4>& inner) {
    const double sx = layer.rect[2] > 0 ? layer.pixelWidth / double(layer.rect[2]) : 1.0;
    const double sy = layer.rect[3] > 0 ? layer.pixelHeight / double(layer.rect[3]) : 1.0;
    if (inner[2] <= 0 || inner[3] <= 0) {
        return {0, 0, double(layer.pixelWidth), double(layer.pixelHeight)};
    }
    return {inner[0] * sx, inner[1] * sy, inner[2] * sx, inner[3] * sy};
}

// Content of the given size fitted and centred in a box.
Placement FitCentred(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
    const double scale = std::min(boxWidth / double(width), boxHeight / double(height));
    const double w = width * scale;
    const double h = height * scale;
    return {(boxWidth - w) / 2.0, (boxHeight - h) / 2.0, w, h};
}

// A picture of the given size that nothing else holds, cleared: one of `pool` once its slide let
// go of it, so that a steady frame allocates nothing.
std::shared_ptr<Surface> FreePicture(std::array<std::shared_ptr<Surface>, 2>& pool, int32_t width,
                                     int32_t height) {
    for (auto& kept : pool) {
        if (!kept) {
            kept = std::make_shared<Surface>(width, height);
            return kept;
        }
        if (kept.use_count() == 1) {
            if (kept->width != width || kept->height != height) {
                kept->Resize(width, height);
            } else {
                kept->Clear();
            }
            return kept;
        }
    }
    return std::make_shared<Surface>(width, height);  // both still shown: one more for now
}

// `picture` at `placement` in a layer picture of `width` × `height`, turned by minus `degrees`
// about the placement's centre (as layers turn); with `blurred`, over a blurred copy of it that
// fills the layer.
std::shared_ptr<Surface> Draw(std::array<std::shared_ptr<Surface>, 2>& pool, const Surface& picture,
                              const Placement& placement, double degrees, int32_t width,
                              int32_t height, bool blurred = false) {
    auto out = FreePicture(pool, width, height);
    const Rect clip{0, 0, width, height};
    if (blurred && picture.width > 0 && picture.height > 0) {
        const double scale =
            std::max(width / double(picture.width), height / double(picture.height));
        const double w = picture.width * scale;
        const double h = picture.height * scale;
        pixels::DrawBlurred(*out, picture, {(width - w) / 2.0, (height - h) / 2.0, w, h}, clip,
                            255);
    }
    const double turn = std::isfinite(degrees) ? std::fmod(degrees, 360.0) : 0.0;
    if (turn == 0.0 || placement.width <= 0 || placement.height <= 0 || picture.width <= 0 ||
        picture.height <= 0) {
        pixels::DrawOver(*out, picture, placement, clip, 255);
        return out;
    }
    const double r = turn * M_PI / 180.0;
    double c = std::cos(r);
    double s = std::sin(r);
    c = std::abs(c) < 1e-12 ? 0.0 : c;
    s = std::abs(s) < 1e-12 ? 0.0 : s;
    const double kx = picture.width / placement.width;
    const double ky = picture.height / placement.height;
    const double cx = placement.x + placement.width / 2.0;
    const double cy = placement.y + placement.height / 2.0;
    // A layer point turns back about the centre, then scales into the picture.
    pixels::Affine toSource;
    toSource.a = kx * c;
    toSource.b = -kx * s;
    toSource.c = kx * (-c * cx + s * cy + placement.width / 2.0);
    toSource.d = ky * s;
    toSource.e = ky * c;
    toSource.f = ky * (-s * cx - c * cy + placement.height / 2.0);
    pixels::DrawMapped(*out, picture, toSource, clip, clip, 255);
    return out;
}

// A media element's engine layer: the element's flip is drawn inside it (the media's own flip
// and the element's, about the media's place, which `mediaRect` already mirrors), so the layer
// itself is not flipped again. The media's effects filter the media's own picture (as its
// thumbnails show it), not what lies beneath the layer: they are not the layer's.
LayerProps MediaLayerProps(const LayerProps& layer) {
    LayerProps props = layer;
    props.flipMode = 0;
    return props;
}

catalogue::ResolvedEffect ResolveMediaEffects(const std::vector<ssEffect>& effects) {
    std::vector<ssTransition> wrapped;
    wrapped.reserve(effects.size());
    for (const ssEffect& effect : effects) {
        wrapped.push_back(ssTransition{effect});
    }
    return catalogue::ResolveEffects(wrapped);
}

// Places the media in its element as the record says: cut by `crop` (the record's rectangle,
// laid out by the media's own turn and flip: `OwnInsets`; all 0: none), turned by the file's own
// turn (a player was given it when opened), and flipped by the media's flip and the element's; then
// at `mediaRect` turned by `mediaRotation`.
void ArrangeElementMedia(ElementContent::Media& entry, const LayerProps& layer,
                         const std::array<float, 4>& crop, float nativeRotation,
                         bool playerTurnsItself, int32_t elementFlip,
                         const std::array<float, 4>& mediaRect, float mediaRotation) {
    const int32_t flip = common::CombinedFlipMode(layer.flipMode, elementFlip);
    entry.width = layer.pixelWidth;
    entry.height = layer.pixelHeight;
    entry.placement = ToLayerPixels(layer, mediaRect);
    entry.turn = std::isfinite(mediaRotation) ? mediaRotation : 0.0;
    if (entry.player) {
        entry.player->SetCrop(crop, QuarterTurn(nativeRotation));
        entry.player->SetFlip(flip);
        if (!playerTurnsItself) {
            entry.player->SetRotation(QuarterTurn(nativeRotation));
        }
        return;
    }
    if (!entry.still) {
        return;
    }
    const int32_t turn = QuarterTurn(nativeRotation);
    const PictureArrangement arrangement =
        CropArrangement(crop, turn, turn, flip, entry.still->width, entry.still->height);
    if (!arrangement.IsIdentity()) {
        entry.still = std::make_shared<const Surface>(ArrangePicture(*entry.still, arrangement));
    }
}

// Where the strip of segments starts along the scroll direction at `elapsed` seconds: the start
// position is a fraction of the layer's length (content shorter than the layer starts centred).
double StripOffset(const EngineScrollRecord& scroll, double length, double strip, double elapsed) {
    const double moved = std::max(0.0, scroll.rate) * kScrollPixelsPerSecond * elapsed;
    const bool forward = scroll.direction == 1 || scroll.direction == 3;  // right or down
    const double start =
        forward ? scroll.startPosition * length - strip : scroll.startPosition * length;
    return forward ? start + moved : start - moved;
}

// Fades the strip out towards its edges: `leading` and `trailing` are fractions of the layer's
// length (left and right, or top and bottom for vertical scrolls) over which it fades in.
void FadeEdges(Surface& strip, bool vertical, double leading, double trailing) {
    const int32_t length = vertical ? strip.height : strip.width;
    const double lead = std::clamp(leading, 0.0, 1.0) * length;
    const double trail = std::clamp(trailing, 0.0, 1.0) * length;
    for (int32_t i = 0; i < length; ++i) {
        const double centre = i + 0.5;
        double factor = 1.0;
        if (lead > 0 && centre < lead) {
            factor = std::min(factor, centre / lead);
        }
        if (trail > 0 && length - centre < trail) {
            factor = std::min(factor, (length - centre) / trail);
        }
        if (factor >= 1.0) {
            continue;
        }
        const uint32_t scale = static_cast<uint32_t>(std::lround(factor * 256.0));
        const int32_t count = vertical ? strip.width : strip.height;
        for (int32_t j = 0; j < count; ++j) {
            uint8_t* px = vertical ? strip.Row(i) + size_t(j) * 4 : strip.Row(j) + size_t(i) * 4;
            for (int32_t c = 0; c < 4; ++c) {
                px[c] = static_cast<uint8_t>((px[c] * scale) >> 8);
            }
        }
    }
}

bool VerticalScroll(const EngineScrollRecord& record) {
    return record.direction == 2 || record.direction == 3;
}

// The text band of a scrolling layer: its size across the scroll and where it starts there, in
// layer pixels. The bridge may make the layer larger than the band (a text shadow needs room)
// and places the band by `placement`: the layer's middle less the band's start (rows), or the
// band's start less the layer's middle (columns, for vertical scrolls).
std::pair<int32_t, double> TextBand(const EngineScrollRecord& record, int32_t width, int32_t height,
                                    float across) {
    const bool vertical = VerticalScroll(record);
    const int32_t layer = vertical ? width : height;
    if (record.crossExtent <= 0 || record.crossExtent >= layer) {
        return {layer, 0.0};
    }
    const double at =
        vertical ? across / 2.0 + record.placement[0] : across / 2.0 - record.placement[1];
    return {record.crossExtent,
            std::isfinite(at) ? std::clamp(at, 0.0, double(layer - record.crossExtent)) : 0.0};
}

// One box pass along rows (`step` 1) or columns (`step` = width) of a plane of 8.8 fixed-point
// coverage; transparent beyond the edges, so a shadow fades out instead of smearing its border.
void BoxPass(std::vector<uint32_t>& plane, std::vector<uint32_t>& out, int32_t width,
             int32_t height, int32_t radius, bool columns) {
    const int32_t lines = columns ? width : height;
    const int32_t length = columns ? height : width;
    const size_t step = columns ? size_t(width) : 1;
    const uint32_t span = uint32_t(radius) * 2 + 1;
    for (int32_t line = 0; line < lines; ++line) {
        const size_t first = columns ? size_t(line) : size_t(line) * size_t(width);
        uint32_t sum = 0;
        for (int32_t k = 0; k <= radius && k < length; ++k) {
            sum += plane[first + size_t(k) * step];
        }
        for (int32_t i = 0; i < length; ++i) {
            out[first + size_t(i) * step] = sum / span;
            if (i + radius + 1 < length) {
                sum += plane[first + size_t(i + radius + 1) * step];
            }
            if (i - radius >= 0) {
                sum -= plane[first + size_t(i - radius) * step];
            }
        }
    }
    plane.swap(out);
}

// The shadow `text` casts, drawn into the cleared `out` of the same size: the text's coverage in
// `colour`, moved by (dx, dy) and softened by three box passes reaching about `radius` pixels.
void CastShadow(Surface& out, const Surface& text, double dx, double dy, double radius,
                const std::array<float, 4>& colour) {
    const int32_t width = out.width;
    const int32_t height = out.height;
    if (width <= 0 || height <= 0 || text.width != width || text.height != height) {
        return;
    }
    const long mx = std::isfinite(dx) ? std::lround(std::clamp(dx, -1e6, 1e6)) : 0;
    const long my = std::isfinite(dy) ? std::lround(std::clamp(dy, -1e6, 1e6)) : 0;
    thread_local std::vector<uint32_t> plane;
    thread_local std::vector<uint32_t> spare;
    plane.assign(size_t(width) * size_t(height), 0);
    spare.resize(plane.size());
    for (int32_t y = 0; y < height; ++y) {
        const long from = y - my;
        if (from < 0 || from >= height) {
            continue;
        }
        const uint8_t* row = text.Row(int32_t(from));
        for (int32_t x = 0; x < width; ++x) {
            const long at = x - mx;
            if (at >= 0 && at < width) {
                plane[size_t(y) * size_t(width) + size_t(x)] = uint32_t(row[at * 4 + 3]) << 8;
            }
        }
    }
    const double reach = std::isfinite(radius) ? std::clamp(radius, 0.0, 1024.0) : 0.0;
    const int32_t box = int32_t(std::lround(reach / 3.0));
    if (box > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            BoxPass(plane, spare, width, height, box, false);
            BoxPass(plane, spare, width, height, box, true);
        }
    }
    const pixels::Premul shade = pixels::PremultiplyColour(colour);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out.Row(y);
        const uint32_t* cover = plane.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t a = std::min<uint32_t>(cover[x], 255u << 8);
            for (int c = 0; c < 4; ++c) {
                row[x * 4 + c] = uint8_t((shade[size_t(c)] * a + (255u << 7)) / (255u << 8));
            }
        }
    }
}

double StripLength(const EngineScrollRecord& record) {
    double strip = 0;
    for (const int32_t size : record.segmentSizes) {
        strip += std::max(0, size);
    }
    return strip;
}

std::shared_ptr<const Surface> DrawStrip(ElementContent::Scroll& scroll, double elapsed) {
    const EngineScrollRecord& record = scroll.record;
    const bool vertical = VerticalScroll(record);
    const int32_t length = vertical ? scroll.height : scroll.width;
    auto out = FreePicture(scroll.pictures, scroll.width, scroll.height);
    const double strip = StripLength(record);
    if (strip <= 0) {
        return out;
    }
    const auto [band, bandAt] = TextBand(record, scroll.width, scroll.height, scroll.across);
    (void)band;
    // With a shadow the text is drawn aside first: the shadow goes under it.
    const bool shadowed = record.hasShadow && record.shadowColor[3] > 0.0f;
    if (shadowed) {
        if (scroll.text.width != scroll.width || scroll.text.height != scroll.height) {
            scroll.text.Resize(scroll.width, scroll.height);
        } else {
            scroll.text.Clear();
        }
    }
    Surface& target = shadowed ? scroll.text : *out;
    const double offset = StripOffset(record, length, strip, elapsed);
    const double period = strip + std::max(0.0, record.repeatDistance);
    // The first copy of the text, then (repeating) the copies that follow it: behind it along
    // the scroll, never ahead of it, so nothing shows before the text first came in.
    const bool forward = record.direction == 1 || record.direction == 3;
    double first = offset;  // the first copy that may still show
    if (record.repeats && period > 0) {
        const double gone = forward ? offset - length : -strip - offset;
        if (gone > 0) {
            first += (forward ? -period : period) * std::ceil(gone / period);
        }
    }
    const Rect clip{0, 0, scroll.width, scroll.height};
    for (double base = first; forward ? base + strip > 0 : base < length;
         base += forward ? -period : period) {
        double at = base;
        for (size_t i = 0; i < record.segmentSizes.size(); ++i) {
            const int32_t size = std::max(0, record.segmentSizes[i]);
            auto found = scroll.segments.find(static_cast<uint32_t>(i));
            if (found != scroll.segments.end() && found->second && at + size > 0 && at < length) {
                const Surface& segment = *found->second;
                const Placement place =
                    vertical ? Placement{bandAt, at, double(segment.width), double(size)}
                             : Placement{at, bandAt, double(size), double(segment.height)};
                pixels::DrawOver(target, segment, place, clip, 255);
            }
            at += size;
        }
        if (!record.repeats || period <= 0) {
            break;
        }
    }
    if (shadowed) {
        // The angle turns counterclockwise from the right, as the slide renderer's shadows do.
        const double a = double(record.shadowAngle) * M_PI / 180.0;
        CastShadow(*out, scroll.text, record.shadowOffset * std::cos(a),
                   -record.shadowOffset * std::sin(a), record.shadowRadius, record.shadowColor);
        pixels::Over(*out, scroll.text, clip);
    }
    if (record.hasFade) {
        FadeEdges(*out, vertical, record.fadeLeft, record.fadeRight);
    }
    return out;
}

// When the slide of `entry` comes on while another slide's layer plays the same media, the media
// carries on from there instead of starting again, unless its retrigger setting says always
// (1): never (2) carries on, automatic (3) only when it loops. The player `entry` had is moved
// to `unused`.
void ContinueSameMedia(
    ElementContent::Media& entry,
    const std::vector<std::pair<Handle, std::shared_ptr<ElementContent::Media>>>& media,
    std::vector<std::shared_ptr<MediaPlayer>>& unused) {
    std::string same;
    {
        std::lock_guard lock(entry.mutex);
        if (entry.started || !entry.player || entry.retrigger == 1 ||
            (entry.retrigger != 2 && !entry.loops)) {
            return;
        }
        same = entry.sameAs;
    }
    std::shared_ptr<MediaPlayer> playing;
    for (const auto& [handle, other] : media) {
        if (other.get() == &entry) {
            continue;
        }
        std::lock_guard lock(other->mutex);
        if (other->started && other->player && other->sameAs == same) {
            playing = other->player;
            break;
        }
    }
    if (!playing) {
        return;
    }
    std::lock_guard lock(entry.mutex);
    unused.push_back(std::move(entry.player));
    entry.player = std::move(playing);
    entry.started = true;
}

}  // namespace

Handle SoftwareEngine::CreateMediaLayer(Handle parent, const EngineMediaLayerRecord& record,
                                        const std::vector<ssEffect>& effects) {
    // The layer's file opens like any media: a still decoded once, a moving file on a player.
    _prerollVideoProps props;
    props.path = record.path;
    props.playbackBehavior = record.playback.playbackBehavior;
    props.loopCount = record.playback.loopCount;
    props.loopTime = record.playback.loopTime;
    props.softLoop = record.playback.softLoop;
    props.softLoopDuration = record.playback.softLoopDuration;
    props.playRate = record.playRate;
    props.inPoint = record.inPoint;
    props.outPoint = record.outPoint;
    props.fadeIn = record.fadeIn;
    props.fadeOut = record.fadeOut;
    props.cropRect = record.cropRect;
    props.nativeRotation = static_cast<int32_t>(record.nativeRotation);
    props.premultipliedAlpha = record.premultipliedAlpha;
    const Handle prerolled = PrerollVideo(props, nullptr);
    auto entry = std::make_shared<ElementContent::Media>();
    if (prerolled == 0 || !TakeObjectContent(prerolled, &entry->still, &entry->player)) {
        return 0;
    }
    const Handle layer = NewElementLayer(parent, MediaLayerProps(record.layer));
    if (layer == 0) {
        return 0;  // the entry (and its player) goes here, outside every engine lock
    }
    entry->effects = ResolveMediaEffects(effects);
    ArrangeElementMedia(*entry, record.layer, record.cropRect, record.nativeRotation, true,
                        record.elementFlip, record.mediaRect, record.mediaRotation);
    entry->end = record.endBehavior;
    entry->blurredFit = record.blurredFit != 0;
    entry->retrigger = record.retrigger;
    entry->loops = record.playback.playbackBehavior != 0;
    // Two media are the same when the same file plays the same way and looks the same.
    char same[256];
    std::snprintf(same, sizeof(same), "|%d|%d|%g|%g|%g|%g|%g|%g|%g|%g|%d|%d",
                  record.playback.playbackBehavior, record.playback.loopCount,
                  record.playback.loopTime, double(record.playRate), record.inPoint,
                  record.outPoint, double(record.cropRect[0]), double(record.cropRect[1]),
                  double(record.cropRect[2]), double(record.cropRect[3]),
                  common::CombinedFlipMode(record.layer.flipMode, record.elementFlip),
                  static_cast<int32_t>(record.nativeRotation));
    entry->sameAs = record.path + same;
    MarkElementLayerContent(layer);
    if (entry->player && entry->player->HasAudio()) {
        RegisterElementSound(layer, record.path, record.audioChannels);
    }
    std::lock_guard lock(elements_->mutex);
    elements_->media[layer] = std::move(entry);
    return layer;
}

Handle SoftwareEngine::CreateLiveVideoLayer(Handle parent, const EngineLiveVideoLayerRecord& record,
                                            const std::vector<ssEffect>& effects,
                                            bool firstInputUser) {
    // The input opens like a live video on a layer (only synthetic inputs exist here); its
    // picture is then placed in the element like a media file's. A device is captured once: its
    // first user opens it, and a layer that is not the first user shows that capture (opened
    // anew only when no layer holds one any more).
    _prerollLiveVideoProps props;
    props.deviceId = "useIndex";  // by its place in the engine's video input list
    props.inputName = "useIndex";
    props.inputIndex = record.inputIndex;
    props.inputMode = record.inputMode;
    props.enabled = 1;
    props.layerFlag = record.layerFlag;
    const Handle layer = NewElementLayer(parent, MediaLayerProps(record.layer));
    if (layer == 0) {
        return 0;
    }
    MarkElementLayerContent(layer);
    auto entry = std::make_shared<ElementContent::Media>();
    entry->effects = ResolveMediaEffects(effects);
    const std::string device = record.inputIndex >= 0 ? ResolveVideoInput(props).deviceId : "";
    if (!firstInputUser && !device.empty()) {
        std::lock_guard lock(elements_->mutex);
        auto found = elements_->captures.find(device);
        if (found != elements_->captures.end()) {
            entry->still = found->second.lock();
        }
    }
    if (!entry->still) {
        const Handle input = record.inputIndex >= 0 ? PrerollLiveVideo(props) : 0;
        if (input == 0 || !TakeObjectContent(input, &entry->still, &entry->player)) {
            // No such input: the layer holds its place and shows nothing.
            return layer;
        }
        if (entry->still) {
            std::lock_guard lock(elements_->mutex);
            std::weak_ptr<const pixels::Surface>& capture = elements_->captures[device];
            if (firstInputUser || capture.expired()) {
                capture = entry->still;
            }
        }
    }
    ArrangeElementMedia(*entry, record.layer, record.cropRect, record.nativeRotation, false,
                        record.elementFlip, record.mediaRect, record.mediaRotation);
    entry->blurredFit = record.blurredFit != 0;
    std::lock_guard lock(elements_->mutex);
    elements_->media[layer] = std::move(entry);
    return layer;
}

Handle SoftwareEngine::CreateOutputScreenLayer(Handle parent, const LayerProps& props,
                                               const EngineScreenInfo& screen) {
    const Handle layer = NewElementLayer(parent, props);
    if (layer == 0) {
        return 0;
    }
    MarkElementLayerContent(layer);
    auto entry = std::make_shared<ElementContent::Screen>();
    entry->uuid = screen.uuid;
    entry->name = screen.name;
    entry->width = props.pixelWidth;
    entry->height = props.pixelHeight;
    std::lock_guard lock(elements_->mutex);
    elements_->screens[layer] = std::move(entry);
    return layer;
}

Handle SoftwareEngine::CreateMultiSegmentLayer(Handle parent, const LayerProps& props,
                                               const EngineScrollRecord& scroll) {
    // The picture covers the whole layer: the bridge may hand a layer larger across than its
    // text (room for the shadow), whose text band then keeps its own rows instead of being
    // stretched over the layer.
    LayerProps shown = props;
    const bool vertical = VerticalScroll(scroll);
    const float across = vertical ? props.rect[2] : props.rect[3];
    if (std::isfinite(across) && across >= 1.0f && across <= 16384.0f) {
        int32_t& cross = vertical ? shown.pixelWidth : shown.pixelHeight;
        cross = std::max(cross, int32_t(across));
    }
    const Handle layer = NewElementLayer(parent, shown);
    if (layer == 0) {
        return 0;
    }
    auto entry = std::make_shared<ElementContent::Scroll>();
    entry->record = scroll;
    entry->width = shown.pixelWidth;
    entry->height = shown.pixelHeight;
    entry->across = across;
    std::lock_guard lock(elements_->mutex);
    if (scroll.linked != 0) {
        auto linked = elements_->scrolls.find(scroll.linked);
        if (linked != elements_->scrolls.end()) {
            entry->linkedFrom = linked->second;
        }
    }
    elements_->scrolls[layer] = std::move(entry);
    return layer;
}

bool SoftwareEngine::UpdateSegments(Handle, const LayerProps&, Handle layer,
                                    const EngineScrollRecord& scroll) {
    std::shared_ptr<ElementContent::Scroll> entry;
    std::shared_ptr<ElementContent::Scroll> linked;
    {
        std::lock_guard lock(elements_->mutex);
        auto it = elements_->scrolls.find(layer);
        if (it == elements_->scrolls.end()) {
            return false;
        }
        entry = it->second;
        auto found = elements_->scrolls.find(scroll.linked);
        if (scroll.linked != 0 && scroll.linked != layer && found != elements_->scrolls.end()) {
            linked = found->second;
        }
    }
    std::lock_guard lock(entry->mutex);
    entry->pending = scroll;
    entry->hasPending = true;
    // The link counts only until the ticker starts (a record keeps naming it afterwards): a
    // moving ticker holds no other ticker's pictures.
    if (linked && entry->startedAt < 0) {
        entry->linkedFrom = std::move(linked);
    }
    return true;
}

void SoftwareEngine::ApplySegmentUpdate(Handle layer) {
    std::shared_ptr<ElementContent::Scroll> entry;
    {
        std::lock_guard lock(elements_->mutex);
        auto it = elements_->scrolls.find(layer);
        if (it == elements_->scrolls.end()) {
            return;
        }
        entry = it->second;
    }
    std::lock_guard lock(entry->mutex);
    // A ticker on screen goes on from where its strip is: its element redraws whenever a live
    // link ticks, and a new text (segments of other sizes) takes over the same strip position.
    const bool running = entry->scrolling && entry->startedAt >= 0;
    if (entry->hasPending) {
        const double startPosition = entry->record.startPosition;
        entry->record = entry->pending;
        if (running) {
            entry->record.startPosition = startPosition;
        }
        entry->hasPending = false;
        entry->dirty = true;
    }
    if (!entry->scrolling) {
        entry->scrolling = true;
        entry->startedAt = -1.0;  // from the start position once its slide is on
        entry->dirty = true;
    }
}

void SoftwareEngine::LockSegment(Handle layer, uint32_t segment, const LockDrawFunction& draw) {
    std::shared_ptr<ElementContent::Scroll> entry;
    {
        std::lock_guard lock(elements_->mutex);
        auto it = elements_->scrolls.find(layer);
        if (it == elements_->scrolls.end()) {
            return;
        }
        entry = it->second;
    }
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard lock(entry->mutex);
        const EngineScrollRecord& record = entry->hasPending ? entry->pending : entry->record;
        if (!draw || segment >= record.segmentSizes.size()) {
            return;
        }
        const bool vertical = VerticalScroll(record);
        const int32_t size = record.segmentSizes[segment];
        const int32_t band = TextBand(record, entry->width, entry->height, entry->across).first;
        width = vertical ? band : size;
        height = vertical ? size : band;
    }
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return;
    }
    // Drawn on the caller's thread without any lock, like every lock-and-draw.
    std::vector<uint8_t> area(size_t(width) * size_t(height) * 4, 0);
    draw(width, height, area.data());
    auto picture = std::make_shared<Surface>(width, height);
    pixels::FromStraightBgra(*picture, area.data(), width * 4);
    std::lock_guard lock(entry->mutex);
    entry->segments[segment] = std::move(picture);
    entry->dirty = true;
}

void SoftwareEngine::ComposeElementContent(double time) {
    // Kept from frame to frame (emptied at the end), so that a steady frame allocates nothing.
    thread_local std::vector<std::pair<Handle, std::shared_ptr<ElementContent::Media>>> media;
    thread_local std::vector<std::pair<Handle, std::shared_ptr<ElementContent::Screen>>> screens;
    thread_local std::vector<std::pair<Handle, std::shared_ptr<ElementContent::Scroll>>> scrolls;
    struct Emptied {
        ~Emptied() {
            media.clear();
            screens.clear();
            scrolls.clear();
        }
    } emptied;
    {
        std::lock_guard lock(elements_->mutex);
        if (elements_->media.empty() && elements_->screens.empty() && elements_->scrolls.empty()) {
            return;
        }
        media.assign(elements_->media.begin(), elements_->media.end());
        screens.assign(elements_->screens.begin(), elements_->screens.end());
        scrolls.assign(elements_->scrolls.begin(), elements_->scrolls.end());
    }
    std::vector<Handle> gone;
    std::vector<std::shared_ptr<MediaPlayer>> unused;  // let go of outside every lock
    thread_local std::vector<std::pair<Handle, std::shared_ptr<MediaPlayer>>> sounding;
    sounding.clear();
    for (auto& [layer, entry] : media) {
        const int32_t state = ElementLayerState(layer);
        if (state == 0) {
            gone.push_back(layer);
            continue;
        }
        if (state == 2) {
            ContinueSameMedia(*entry, media, unused);
        }
        std::lock_guard lock(entry->mutex);
        if (entry->player) {
            if (state == 2 && !entry->started) {
                // Its slide came on in the previous frame (this runs before a frame's
                // commands): the media's clock starts there.
                entry->player->Start(entry->lastTime >= 0 ? entry->lastTime : time, 0.0, false,
                                     entry->end);
                entry->started = true;
            }
            // A player another slide shares may have been moved on by that slide's layer
            // already: what counts is whether its picture differs from the one drawn.
            entry->player->Present(time, nullptr);
        }
        entry->lastTime = time;
        // Heard while its slide is shown; a player two shown slides share is heard once.
        if (state == 2 && entry->started && entry->player && entry->player->HasAudio() &&
            std::none_of(sounding.begin(), sounding.end(),
                         [&](const auto& other) { return other.second == entry->player; })) {
            sounding.emplace_back(layer, entry->player);
        }
        const std::shared_ptr<const Surface> picture =
            entry->player ? entry->player->Picture() : entry->still;
        if (picture && picture != entry->drawnFrom) {
            std::shared_ptr<Surface> drawn =
                Draw(entry->pictures, *picture, entry->placement, entry->turn, entry->width,
                     entry->height, entry->blurredFit);
            ApplyPictureEffects(*drawn, entry->effects);
            if (SetElementLayerPicture(layer, std::move(drawn))) {
                entry->drawnFrom = picture;
            }
        }
    }
    for (auto& [layer, entry] : screens) {
        const int32_t state = ElementLayerState(layer);
        if (state == 0) {
            gone.push_back(layer);
            continue;
        }
        std::lock_guard lock(entry->mutex);
        if (state != 2 ||
            !CopyScreenPicture(entry->uuid, entry->name, &entry->seq, &entry->frame)) {
            continue;
        }
        SetElementLayerPicture(layer, Draw(entry->pictures, entry->frame,
                                           FitCentred(entry->frame.width, entry->frame.height,
                                                      entry->width, entry->height),
                                           0.0, entry->width, entry->height));
    }
    for (auto& [layer, entry] : scrolls) {
        const int32_t state = ElementLayerState(layer);
        if (state == 0) {
            gone.push_back(layer);
            continue;
        }
        std::shared_ptr<ElementContent::Scroll> from;
        {
            std::lock_guard lock(entry->mutex);
            if (state == 2 && entry->startedAt < 0) {
                from = std::move(entry->linkedFrom);
            }
        }
        // Where the linked ticker's strip is now (it may be gone from its slide already), so
        // that this one carries on from there.
        std::optional<double> carried;
        const double base = [&] {
            std::lock_guard lock(entry->mutex);
            return entry->lastTime >= 0 ? entry->lastTime : time;
        }();
        if (from) {
            std::lock_guard lock(from->mutex);
            if (from->startedAt >= 0 && from->scrolling) {
                const EngineScrollRecord& old = from->record;
                const bool vertical = old.direction == 2 || old.direction == 3;
                carried = StripOffset(old, vertical ? from->height : from->width, StripLength(old),
                                      std::max(0.0, base - from->startedAt));
            }
        }
        std::lock_guard lock(entry->mutex);
        if (state == 2 && entry->startedAt < 0) {
            entry->startedAt = base;
            entry->scrolling = true;
            const EngineScrollRecord& record = entry->record;
            const bool vertical = record.direction == 2 || record.direction == 3;
            const double length = vertical ? entry->height : entry->width;
            if (carried && length > 0 && from && from->record.direction == record.direction) {
                const bool forward = record.direction == 1 || record.direction == 3;
                entry->record.startPosition =
                    (*carried + (forward ? StripLength(record) : 0.0)) / length;
            }
        }
        entry->lastTime = time;
        const bool moving = entry->scrolling && entry->record.rate > 0;
        if (!moving && !entry->dirty) {
            continue;
        }
        const double elapsed = entry->startedAt < 0 ? 0.0 : std::max(0.0, time - entry->startedAt);
        entry->dirty = !SetElementLayerPicture(layer, DrawStrip(*entry, elapsed));
    }
    unused.clear();
    {
        std::lock_guard lock(elements_->mutex);
        elements_->sounding.swap(sounding);
    }
    sounding.clear();  // last frame's list, let go of outside the lock
    if (gone.empty()) {
        return;
    }
    // Players of gone layers are joined after the list's lock is released.
    std::vector<std::shared_ptr<ElementContent::Media>> released;
    {
        std::lock_guard lock(elements_->mutex);
        for (const Handle layer : gone) {
            auto it = elements_->media.find(layer);
            if (it != elements_->media.end()) {
                released.push_back(std::move(it->second));
                elements_->media.erase(it);
            }
            elements_->screens.erase(layer);
            elements_->scrolls.erase(layer);
        }
    }
    // Their sound goes with them (it fell silent when their slide left the layers).
    for (const Handle layer : gone) {
        MediaReleased(layer);
    }
    media.clear();
}

}  // namespace reroz
