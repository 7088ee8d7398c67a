/*
 * Keeps a scene's objects and the layers and slots that show them, and makes the pictures a frame
 * needs. Changes only mark damage through Recompose and RecomposeLayer; drawing waits until
 * Snapshot reaches DrawOf, which takes one flat picture, or several pieces when effect layers cut
 * the slide. Advance sets the time that running builds are posed by and ends what is over, so it
 * goes before Snapshot for the same T. Pictures are shared with frames by reference count and
 * redrawn in place only when no frame holds them.
 */
#include "platform/reroz/Scene.h"

#include <algorithm>
#include <cmath>

#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/MediaPlayer.h"

namespace reroz {

using catalogue::TransitionKind;
using pixels::Surface;

const char* KindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Slide:
            return "slide";
        case ObjectKind::Image:
            return "image";
        case ObjectKind::External:
            return "external";
        case ObjectKind::Media:
            return "media";
    }
    // Covers a value outside the enumerators; with no default in the switch, a compiler can still
    // warn when a new kind is not handled.
    return "";
}

ObjectData& Scene::NewObject(Handle* handle, ObjectKind kind, int32_t width, int32_t height) {
    *handle = nextHandle_++;
    ObjectData& object = objects[*handle];
    object.kind = kind;
    object.width = width;
    object.height = height;
    return object;
}

// Takes the holders over from a caller's local list. PlaceObject's graveyard dies on return, and a
// holder left in it could be destroyed right there, in the middle of a scene change.
void Scene::Defer(Graveyard graveyard) {
    for (auto& holder : graveyard) {
        deferred.push_back(std::move(holder));
    }
}

void Scene::Advance(double T, Graveyard& graveyard) {
    now = T;
    for (auto it = builds.begin(); it != builds.end();) {
        auto found = objects.find(*it);
        if (found == objects.end() || !found->second.building) {
            // The object is gone or its build was ended elsewhere, so the entry is dropped without
            // marking any slide.
            it = builds.erase(it);
            continue;
        }
        ObjectData& layer = found->second;
        if (T >= layer.buildStart + layer.build.duration) {
            layer.building = false;
            // A layer that built out stays hidden from now on, one that built in stays visible.
            // The flag must be set before the Recompose below has any effect on a picture.
            layer.hidden = layer.buildingOut;
            it = builds.erase(it);
        } else {
            ++it;
        }
        // Runs for builds still under way too: the layer has moved or faded since the last frame,
        // so its slide is made again on each Advance until the build ends.
        Recompose(layer.parent);
    }
    for (auto& [index, layer] : layers) {
        for (auto it = layer.slots.begin(); it != layer.slots.end();) {
            Slot& slot = it->second;
            if (slot.previous && T >= slot.start + slot.transition.duration) {
                dirty = true;
                // The handle is copied and the slot emptied before the release check, because
                // InUse looks through the slots and would still find the outgoing object here.
                const Handle old = slot.previous->object;
                slot.previous.reset();
                slot.transitionId.clear();
                ReleaseIfUnused(old, graveyard);
            }
            if (!slot.current && !slot.previous) {
                it = layer.slots.erase(it);
            } else {
                ++it;
            }
        }
        if (layer.compositionDuration > 0 &&
            T >= layer.compositionStart + layer.compositionDuration) {
            layer.previousRecords.clear();
            layer.compositionDuration = 0;
            dirty = true;
        }
    }
}

bool Scene::OnAnyLayer(Handle object) const {
    for (const auto& [index, layer] : layers) {
        for (const auto& [i, slot] : layer.slots) {
            if ((slot.current && slot.current->object == object) ||
                (slot.previous && slot.previous->object == object)) {
                return true;
            }
        }
    }
    return false;
}

// An object counts as used while a slot shows it, as current or outgoing picture, or while another
// object names it as its primary. The second case keeps a primary alive for secondaries that
// repeat its picture.
bool Scene::InUse(Handle object) const {
    if (OnAnyLayer(object)) {
        return true;
    }
    for (const auto& [handle, data] : objects) {
        if (data.primary == object) {
            return true;
        }
    }
    return false;
}

// Drops an object once it is both unwanted and unseen. It does nothing for an unknown handle, for
// an object nobody asked to release, or for one still in use, so callers may try it after each
// change. The external goes to the caller's list and the player to the scene's own, so neither has
// to be destroyed here.
void Scene::ReleaseIfUnused(Handle object, Graveyard& graveyard) {
    auto it = objects.find(object);
    if (it == objects.end() || !(it->second.releaseRequested || it->second.dropWhenUnshown) ||
        InUse(object)) {
        return;
    }
    if (it->second.external) {
        graveyard.push_back(std::move(it->second.external));
    }
    if (it->second.player) {
        deferredPlayers.push_back(std::move(it->second.player));
    }
    // Element layers belong to their slide and go with it.
    for (const Handle child : it->second.children) {
        objects.erase(child);
    }
    for (auto& kept : it->second.composites) {
        // The surface is a second reference to one of the composites. Dropping it first brings the
        // count from 2 to 1, which KeepSpareComposite requires; with a frame still holding the
        // picture the count stays above 1 and it is not reused.
        if (kept && kept == it->second.surface) {
            it->second.surface.reset();
        }
        KeepSpareComposite(std::move(kept));
    }
    // Read before the erase, which ends the life of the object. The erase must also come before
    // the primary's own check, as InUse would otherwise still count this secondary.
    const Handle primary = it->second.primary;
    objects.erase(it);
    // A primary kept only for its secondaries' picture may go with the last of them.
    if (primary != 0) {
        ReleaseIfUnused(primary, graveyard);
    }
}

// Accepts a picture only when the argument is its sole reference, so a spare can be drawn into
// without changing a frame. A refused picture is simply let go, and the list never grows here past
// kSpareComposites.
void Scene::KeepSpareComposite(std::shared_ptr<Surface> picture) {
    if (picture && picture.use_count() == 1 && picture->width > 0 &&
        spareComposites.size() < kSpareComposites) {
        spareComposites.push_back(std::move(picture));
    }
}

// Marks the flat picture and the pieces alike, as either may be asked for next. Stale with empty
// damage stands for the whole picture, so clearing the rectangles widens the redraw and does not
// cancel it.
void Scene::Recompose(Handle slide) {
    auto it = objects.find(slide);
    if (it == objects.end()) {
        return;
    }
    it->second.stale = true;
    it->second.damage = {};
    it->second.piecesStale = true;
    it->second.pieceDamage = {};
    dirty = true;
}

// Marks only the area one layer covers, so the next draw can keep the rest. The area is where the
// layer lies now: a layer that moves leaves its old place unmarked unless that is marked as well,
// by a call before the change or by Recompose.
void Scene::RecomposeLayer(Handle handle) {
    auto it = objects.find(handle);
    if (it == objects.end()) {
        return;
    }
    const ObjectData& layer = it->second;
    auto slide = objects.find(layer.parent);
    if (slide == objects.end()) {
        return;
    }
    ObjectData& data = slide->second;
    // LayerArea knows only the resting rectangle, while a building layer is drawn shifted or faded
    // by PoseOf, so the whole slide is marked.
    if (layer.building) {
        Recompose(layer.parent);  // it moves as well
        return;
    }
    if (layer.hidden) {
        return;  // nothing of it shows
    }
    const pixels::Rect area = LayerArea(layer, data.width, data.height);
    if (area.Empty()) {
        return;
    }
    dirty = true;
    // Empty damage on a stale picture means all of it is made again already.
    const auto grow = [&](bool& stale, pixels::Rect& damage) {
        if (stale && damage.Empty()) {
            return;
        }
        // Damage on a clean picture starts afresh, and on a stale one it grows to a rectangle
        // around both. With {0,0,10,10} pending and {20,0,10,10} added, the result is {0,0,30,10}.
        damage = stale ? pixels::Union(damage, area) : area;
        stale = true;
    };
    grow(data.stale, data.damage);
    grow(data.piecesStale, data.pieceDamage);
    // The piece the layer is drawn in: one more for each effect layer before it.
    uint32_t piece = 0;
    for (const Handle child : data.children) {
        if (child == handle) {
            break;
        }
        auto found = objects.find(child);
        if (found != objects.end() &&
            (found->second.effects.invert || found->second.effects.blur)) {
            ++piece;
        }
    }
    // One bit for each piece, with pieces from 63 on sharing the last bit. Sharing can only cause
    // a needless look at a piece, never a missed change. With children text, blur, logo, a change
    // to the logo sets bit 1, since one effect layer precedes it.
    data.piecesDamaged |= uint64_t(1) << std::min<uint32_t>(piece, 63);
}

void Scene::Compose(ObjectData& slide) {
    if (slide.stale) {
        ComposeNow(slide);
    }
}

namespace {

// Where a layer's picture lies: destination pixels to picture pixels, and the destination
// pixels it may cover.
struct LayerMapping {
    pixels::Affine toSource;
    pixels::Rect bounds;
    bool plain = true;  // neither turned nor flipped
};

// Works out how a destination pixel finds its picture pixel, and which pixels can be touched. A
// box {100, 50, 200, 100} with a 400 by 200 picture, unturned, gives a = 2 and c = -200, so x 100
// reads column 0 and x 300 reads column 400. With flipMode 2 it gives a = -2 and c = 600, and the
// two ends change places.
LayerMapping MapLayer(const std::array<double, 4>& box, const std::array<double, 2>& pivot,
                      double degrees, int32_t flipMode, const Surface& picture) {
    LayerMapping m;
    const double turn = std::fmod(degrees, 360.0);
    // Whole turns count as unturned, so 360 or -720 degrees still takes the simple drawing path.
    m.plain = turn == 0.0 && flipMode == 0;
    const double r = degrees * M_PI / 180.0;
    // Exact quarter turns keep right angles free of rounding noise.
    double c = std::cos(r);
    double s = std::sin(r);
    if (std::abs(c) < 1e-12) {
        c = 0;
    }
    if (std::abs(s) < 1e-12) {
        s = 0;
    }
    const double fx = (flipMode & 2) != 0 ? -1.0 : 1.0;
    const double fy = (flipMode & 1) != 0 ? -1.0 : 1.0;
    // A box of no width or height gets scale 0 in place of a division by zero.
    const double kx = box[2] > 0 ? picture.width / box[2] : 0.0;
    const double ky = box[3] > 0 ? picture.height / box[3] : 0.0;
    const double lx = box[0] + box[2] / 2.0;
    const double ly = box[1] + box[3] / 2.0;
    // Drawn turned by minus the angle: a destination point turns back by plus it about the
    // pivot, then flips about the layer's centre, then scales into the picture.
    const double c1 = pivot[0] - c * pivot[0] + s * pivot[1];
    const double f1 = pivot[1] - s * pivot[0] - c * pivot[1];
    m.toSource.a = kx * fx * c;
    m.toSource.b = kx * fx * -s;
    m.toSource.c = kx * (fx * (c1 - lx) + lx - box[0]);
    m.toSource.d = ky * fy * s;
    m.toSource.e = ky * fy * c;
    m.toSource.f = ky * (fy * (f1 - ly) + ly - box[1]);
    // Turns the four corners of the box forwards, the opposite way to toSource, and takes the
    // rectangle around them. At 90 degrees a corner to the right of the pivot lands at a smaller
    // y.
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (const auto& [px, py] :
         {std::pair{box[0], box[1]}, std::pair{box[0] + box[2], box[1]},
          std::pair{box[0], box[1] + box[3]}, std::pair{box[0] + box[2], box[1] + box[3]}}) {
        const double dx = px - pivot[0];
        const double dy = py - pivot[1];
        const double x = pivot[0] + c * dx + s * dy;
        const double y = pivot[1] - s * dx + c * dy;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // Converting a double beyond the int32 range is undefined, so values stop at one thousand
    // million; a position and a size at that limit can still be added without overflow.
    const auto clampInt = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
    // Leaves at least one spare pixel on each side for edges that cover a pixel in part. From x0 =
    // 10.4 and x1 = 20.2 comes x = 9 and width 13, which reaches to 22.
    m.bounds = {clampInt(std::floor(x0)) - 1, clampInt(std::floor(y0)) - 1,
                clampInt(std::ceil(x1 - x0)) + 3, clampInt(std::ceil(y1 - y0)) + 3};
    return m;
}

// The blur of a background effect layer, in slide pixels (1080 lines: up to 40).
int32_t BlurRadiusOf(const ObjectData& layer, int32_t slideHeight) {
    // The radius follows the slide height, so a blur looks alike at each resolution. An amount of
    // 0.5 on 720 lines gives 0.5 * 40 * 720 / 1080 = 13.3, rounded to 13.
    return layer.effects.blur
               ? static_cast<int32_t>(std::lround(std::clamp(layer.effects.blurAmount, 0.0f, 1.0f) *
                                                  40.0 * slideHeight / 1080.0))
               : 0;
}

}  // namespace

pixels::Rect Scene::LayerArea(const ObjectData& layer, int32_t slideWidth, int32_t slideHeight,
                              pixels::Rect* reads) const {
    // The bounds depend on the box, the pivot and the turn but not on the picture, so an empty one
    // serves and no masked picture has to be made just to measure.
    static const Surface kNoPicture;
    const std::array<double, 4> box{layer.layerRect[0], layer.layerRect[1], layer.layerRect[2],
                                    layer.layerRect[3]};
    const pixels::Rect whole{0, 0, slideWidth, slideHeight};
    const LayerMapping m =
        MapLayer(box, {layer.pivot[0], layer.pivot[1]}, layer.rotation, layer.flipMode, kNoPicture);
    const pixels::Rect area = pixels::Intersect(m.bounds, whole);
    if (reads != nullptr) {
        // What an effect reads is wider than what it changes by the blur radius on each side.
        // ComposeNow needs this wider area to tell whether a change nearby shows through the blur.
        const int32_t radius = BlurRadiusOf(layer, slideHeight);
        *reads = pixels::Intersect(
            {area.x - radius, area.y - radius, area.width + 2 * radius, area.height + 2 * radius},
            whole);
    }
    return area;
}

// Finds a surface that no frame is reading. First choice is the picture now shown, if only the
// slide has it, then an empty or idle kept one, and last a picture that is not kept. `current`
// tells the caller that the old pixels are already in place.
std::shared_ptr<Surface> Scene::FreeComposite(ObjectData& slide, bool* current) {
    const int32_t width = slide.own ? slide.own->width : slide.width;
    const int32_t height = slide.own ? slide.own->height : slide.height;
    *current = false;
    for (auto& kept : slide.composites) {
        // Held by the slide alone: drawn into where it is.
        if (kept && kept == slide.surface && kept.use_count() == 2 && kept->width == width &&
            kept->height == height) {
            *current = true;
            return kept;
        }
    }
    // A spare of this size, else fresh memory.
    const auto spareOrNew = [&] {
        for (auto it = spareComposites.begin(); it != spareComposites.end(); ++it) {
            if ((*it)->width == width && (*it)->height == height) {
                std::shared_ptr<Surface> spare = std::move(*it);
                spareComposites.erase(it);
                return spare;
            }
        }
        ++compositesMade;
        return std::make_shared<Surface>(width, height);
    };
    for (auto& kept : slide.composites) {
        if (!kept) {
            kept = spareOrNew();
            return kept;
        }
        // A count of 1 means that only this entry is left, so the pixels may be overwritten and
        // the size changed.
        if (kept != slide.surface && kept.use_count() == 1) {
            if (kept->width != width || kept->height != height) {
                kept->Resize(width, height);
            }
            return kept;
        }
    }
    // Not stored in composites, so it is freed once the slide and the frames let go of it, and the
    // kept set does not grow.
    return spareOrNew();  // every kept one still shown
}

void Scene::ComposeNow(ObjectData& data) {
    ++compositions;
    // Saved before the marks are cleared below. An empty rectangle here asks for the whole
    // picture.
    pixels::Rect clip = data.damage;
    data.stale = false;
    data.damage = {};
    const bool effects = std::any_of(data.children.begin(), data.children.end(), [&](Handle h) {
        auto found = objects.find(h);
        return found != objects.end() &&
               (found->second.effects.invert || found->second.effects.blur);
    });
    bool current = false;
    std::shared_ptr<Surface> out = FreeComposite(data, &current);
    const pixels::Rect whole{0, 0, out->width, out->height};
    // A partial redraw needs an earlier picture of the same size to take the untouched pixels
    // from.
    bool partial = !clip.Empty() && data.surface && data.surface->width == out->width &&
                   data.surface->height == out->height;
    for (const Handle child : data.children) {
        auto found = objects.find(child);
        if (!partial || found == objects.end() || found->second.hidden ||
            !(found->second.effects.invert || found->second.effects.blur)) {
            continue;
        }
        // An effect over or reading the changed area changes with it.
        pixels::Rect reads;
        LayerArea(found->second, data.width, data.height, &reads);
        // An effect layer filters pixels that earlier layers left in the picture. When the change
        // touches what it reads, the old result is already filtered and would be filtered twice,
        // so all is drawn again from the background up.
        partial = pixels::Intersect(reads, clip).Empty();
    }
    if (!partial) {
        clip = whole;
    } else if (!current) {
        // The surface is another one and holds an older composite, so the latest picture is copied
        // in before the damaged part is redrawn. Drawn in place, this step is not needed.
        std::copy(data.surface->data.begin(), data.surface->data.end(), out->data.begin());
    }
    clip = pixels::Intersect(clip, whole);
    // The slide's own picture where the composite is made again; what lies behind an effect
    // includes the slide's background.
    if (effects && data.colour[3] > 0) {
        // The colour is painted in only for effects, which must have it to filter; without them it
        // stays apart, and DrawOf hands it on beside the picture.
        pixels::Fill(*out, clip, pixels::PremultiplyColour(data.colour));
        if (data.own) {
            pixels::Over(*out, *data.own, clip);
        }
    } else if (data.own) {
        // Copies and does not blend, so old pixels in the damaged part are replaced, transparent
        // ones included. Rows hold four bytes a pixel, and both pictures have the same size,
        // because FreeComposite takes it from `own`.
        for (int32_t y = clip.y; y < clip.y + clip.height; ++y) {
            std::copy_n(data.own->Row(y) + size_t(clip.x) * 4, size_t(clip.width) * 4,
                        out->Row(y) + size_t(clip.x) * 4);
        }
    } else {
        pixels::Fill(*out, clip, {0, 0, 0, 0});
    }
    // Goes from back to front: each layer covers the earlier ones, and an effect works on what has
    // been drawn so far.
    for (const Handle child : data.children) {
        auto found = objects.find(child);
        if (found != objects.end() && !found->second.hidden) {
            DrawElementLayer(*out, found->second, data.width, data.height, clip);
        }
    }
    data.surface = std::move(out);
}

// Chooses what a layer draws: its surface cut by the mask, a solid block for an effect without a
// picture, or the plain surface. The result points into the layer and is null when there is
// nothing to draw; a caller that keeps the picture must copy the shared pointer.
const std::shared_ptr<const Surface>* Scene::PictureOf(ObjectData& layer) {
    const bool effect = layer.effects.invert || layer.effects.blur;
    if (layer.holdsContent && layer.mask && layer.surface) {
        // The masked copy is kept until the surface or the mask is another object. Pointers are
        // compared, not pixels, so new content must arrive as a new object to be noticed.
        if (!layer.masked || layer.maskedSurface != layer.surface ||
            layer.maskedMask != layer.mask) {
            // Masking works on a copy, because the unmasked surface may be shared.
            auto masked = std::make_shared<Surface>(*layer.surface);
            pixels::MultiplyByMask(*masked, *layer.mask);
            layer.masked = std::move(masked);
            layer.maskedSurface = layer.surface;
            layer.maskedMask = layer.mask;
        }
        return &layer.masked;
    }
    if (!layer.surface && effect) {
        // An effect layer given no picture masks its whole rectangle.
        const int32_t w = std::clamp(int32_t(std::ceil(layer.layerRect[2])), 1, 16384);
        const int32_t h = std::clamp(int32_t(std::ceil(layer.layerRect[3])), 1, 16384);
        // With no surface and no mask recorded, `masked` is known to be the solid block and not an
        // earlier masked picture. Both are reset below so that the next call recognises it.
        if (!layer.masked || layer.masked->width != w || layer.masked->height != h ||
            layer.maskedSurface || layer.maskedMask) {
            auto whole = std::make_shared<Surface>(w, h);
            std::fill(whole->data.begin(), whole->data.end(), uint8_t(255));
            layer.masked = std::move(whole);
            layer.maskedSurface.reset();
            layer.maskedMask.reset();
        }
        return &layer.masked;
    }
    if (!layer.surface || layer.surface->width <= 0) {
        return nullptr;
    }
    return &layer.surface;
}

// Gives the box, pivot and opacity at the present time. A Push shifts the layer and any other kind
// fades it. On a slide 1920 wide with dx = 1, a quarter of the way in the layer stands 0.75 * 1920
// = 1440 to the right; a quarter of the way out it stands at -480. A build of no duration counts
// as finished.
Scene::Pose Scene::PoseOf(const ObjectData& layer, int32_t slideWidth, int32_t slideHeight) const {
    double opacity = std::clamp(layer.layerOpacity, 0.0f, 1.0f);
    double ox = 0;
    double oy = 0;
    if (layer.building) {
        const double p = layer.build.duration > 0
                             ? std::clamp((now - layer.buildStart) / layer.build.duration, 0.0, 1.0)
                             : 1.0;
        if (layer.build.kind == TransitionKind::Push) {
            // In: from one slide size away in the push's direction; out: on to the other side.
            const double k = layer.buildingOut ? -p : 1.0 - p;
            ox = layer.build.dx * double(slideWidth) * k;
            oy = layer.build.dy * double(slideHeight) * k;
        } else {
            opacity *= layer.buildingOut ? 1.0 - p : p;
        }
    }
    Pose pose;
    pose.box = {layer.layerRect[0] + ox, layer.layerRect[1] + oy, layer.layerRect[2],
                layer.layerRect[3]};
    // The pivot travels with the box, or a turned layer would swing about its resting place during
    // a push.
    pose.pivot = {layer.pivot[0] + ox, layer.pivot[1] + oy};
    pose.alpha = uint32_t(std::lround(opacity * 255.0));
    return pose;
}

// Draws one layer within `clip` and returns the pixels it may have changed, empty if none. An
// ordinary layer goes straight onto `out`. An effect layer is drawn into a scratch mask first, and
// the mask then says where and how strongly `out` is inverted or blurred.
pixels::Rect Scene::DrawElementLayer(Surface& out, ObjectData& layer, int32_t slideWidth,
                                     int32_t slideHeight, const pixels::Rect& clip) {
    const bool effect = layer.effects.invert || layer.effects.blur;
    const std::shared_ptr<const Surface>* held = PictureOf(layer);
    if (held == nullptr) {
        return {};
    }
    const Surface* picture = held->get();
    const Pose pose = PoseOf(layer, slideWidth, slideHeight);
    if (pose.alpha == 0) {
        return {};
    }
    const std::array<double, 4>& box = pose.box;
    // Despite its name this is the clip cut to the slide, so nothing outside the damaged part is
    // drawn.
    const pixels::Rect whole = pixels::Intersect(clip, {0, 0, slideWidth, slideHeight});
    const LayerMapping m = MapLayer(box, pose.pivot, layer.rotation, layer.flipMode, *picture);
    // A blur reads what lies around its area too, so a band's edges blur like its middle.
    const int32_t radius = BlurRadiusOf(layer, slideHeight);
    const pixels::Rect area = pixels::Intersect(m.bounds, whole);
    if (area.Empty()) {
        return {};
    }
    const pixels::Rect around = pixels::Intersect(
        {area.x - radius, area.y - radius, area.width + 2 * radius, area.height + 2 * radius},
        whole);
    Surface* target = &out;
    if (effect) {
        if (effectMask_.width != out.width || effectMask_.height != out.height) {
            effectMask_.Resize(out.width, out.height);
        }
        target = &effectMask_;
        // The mask is reused by each effect layer and still holds the last one's shape. Only the
        // part that the steps below are given is wiped, which is cheaper than clearing a whole
        // slide.
        pixels::Fill(effectMask_, around, {0, 0, 0, 0});
    }
    if (m.plain) {
        pixels::DrawOver(*target, *picture, pixels::Placement{box[0], box[1], box[2], box[3]},
                         whole, pose.alpha);
    } else {
        pixels::DrawMapped(*target, *picture, m.toSource, m.bounds, whole, pose.alpha);
    }
    // Inversion comes first, so a layer with both effects blurs the inverted pixels.
    if (layer.effects.invert) {
        pixels::InvertMasked(out, effectMask_, area);
    }
    if (layer.effects.blur) {
        pixels::BlurMasked(out, effectMask_, around, radius, layer.effects.saturation);
    }
    return area;
}

// Describes an effect for the frame in place of drawing it, with the same picture, pose and
// mapping that DrawElementLayer would use. False means nothing shows: hidden, no picture, fully
// transparent or off the slide.
bool Scene::EffectOf(ObjectData& layer, int32_t slideWidth, int32_t slideHeight, EffectDraw& out) {
    if (layer.hidden) {
        return false;
    }
    const std::shared_ptr<const Surface>* held = PictureOf(layer);
    if (held == nullptr) {
        return false;
    }
    const Pose pose = PoseOf(layer, slideWidth, slideHeight);
    if (pose.alpha == 0) {
        return false;
    }
    const LayerMapping m = MapLayer(pose.box, pose.pivot, layer.rotation, layer.flipMode, **held);
    // Copying the shared pointer lets the frame keep this picture even after the layer makes
    // itself another.
    out.picture = *held;
    out.toSource = m.toSource;
    out.bounds = pixels::Intersect(m.bounds, {0, 0, slideWidth, slideHeight});
    out.box = {pose.box[0], pose.box[1], pose.box[2], pose.box[3]};
    out.plain = m.plain;
    out.alpha = pose.alpha;
    out.effects = layer.effects;
    return !out.bounds.Empty();
}

// Hidden effect layers count too, as they do when ComposePieces cuts the slide, so hiding or
// showing one does not change the number of pieces.
bool Scene::HasEffectLayers(const ObjectData& slide) const {
    return std::any_of(slide.children.begin(), slide.children.end(), [&](Handle h) {
        auto found = objects.find(h);
        return found != objects.end() &&
               (found->second.effects.invert || found->second.effects.blur);
    });
}

// Cuts the slide at its effect layers and draws the ordinary layers between them into separate
// transparent pictures. Children text, blur, logo give two pieces: text, then logo. Two effects in
// a row leave an empty piece between them, which keeps the count at effects plus one. Only pieces
// that changed are drawn, so frames can go on sharing the others.
void Scene::ComposePieces(ObjectData& data) {
    ++compositions;
    const int32_t width = data.own ? data.own->width : data.width;
    const int32_t height = data.own ? data.own->height : data.height;
    const pixels::Rect whole{0, 0, width, height};
    size_t count = 1;
    for (const Handle child : data.children) {
        auto found = objects.find(child);
        if (found != objects.end() &&
            (found->second.effects.invert || found->second.effects.blur)) {
            ++count;
        }
    }
    if (!data.piecesStale && data.pieces.size() == count) {
        return;
    }
    // Everything is drawn again when no area was named, when the number of pieces changed, or when
    // a piece has no picture of the right size to build on.
    bool full = data.pieceDamage.Empty() || data.pieces.size() != count;
    for (auto& piece : data.pieces) {
        full = full || !piece.current || piece.current->width != width ||
               piece.current->height != height;
    }
    const pixels::Rect clip = full ? whole : pixels::Intersect(data.pieceDamage, whole);
    const uint64_t damaged = data.piecesDamaged;
    data.piecesStale = false;
    data.pieceDamage = {};
    data.piecesDamaged = 0;
    data.pieces.resize(count);
    auto child = data.children.begin();
    for (size_t index = 0; index < count; ++index) {
        ObjectData::PieceKeep& piece = data.pieces[index];
        // The layers of this piece: up to the next effect layer.
        auto first = child;
        // This walk must run even for a piece that is then skipped, since the next piece starts
        // where it stops.
        while (child != data.children.end()) {
            auto found = objects.find(*child);
            if (found != objects.end() &&
                (found->second.effects.invert || found->second.effects.blur)) {
                break;
            }
            ++child;
        }
        auto last = child;
        if (child != data.children.end()) {
            ++child;  // the effect layer ends the piece
        }
        if (!full && (damaged >> std::min<size_t>(index, 63) & 1) == 0) {
            continue;  // none of its layers changed: its picture holds only them
        }
        // The old bounds show whether the change touches what was drawn, and the layers' present
        // areas whether something has come in. Both must miss the damage before the piece can be
        // left as it is.
        if (!full && pixels::Intersect(piece.bounds, clip).Empty()) {
            bool touched = false;
            for (auto it = first; it != last && !touched; ++it) {
                auto found = objects.find(*it);
                touched = found != objects.end() && !found->second.hidden &&
                          !pixels::Intersect(LayerArea(found->second, width, height), clip).Empty();
            }
            if (!touched) {
                continue;  // nothing of it changed: frames keep sharing its picture
            }
        }
        // Drawn in place when no frame holds the current picture, else into the other kept
        // one, brought up to date first where it must keep what it showed.
        Surface* out = nullptr;
        // 0 or 1 names the kept picture being drawn into; 2 stands for one that is not kept.
        size_t slot = 0;
        for (size_t k = 0; k < 2 && out == nullptr; ++k) {
            auto& kept = piece.kept[k];
            if (kept && kept == piece.current && kept.use_count() == 2) {
                out = kept.get();
                slot = k;
            }
        }
        if (out == nullptr) {
            for (size_t k = 0; k < 2 && out == nullptr; ++k) {
                auto& kept = piece.kept[k];
                if (!kept) {
                    kept = std::make_shared<Surface>(width, height);
                    piece.inked[k] = {};
                } else if (kept != piece.current && kept.use_count() == 1) {
                    if (kept->width != width || kept->height != height) {
                        kept->Resize(width, height);
                        piece.inked[k] = {};
                    }
                } else {
                    continue;
                }
                out = kept.get();
                slot = k;
                // `inked` is the part of a kept picture that may hold pixels, so wiping that alone
                // leaves it blank.
                pixels::Fill(*out, piece.inked[k], {0, 0, 0, 0});
                piece.inked[k] = {};
                // This kept picture is older than the current one. The current content is copied
                // over, so that only the damage remains to be drawn.
                if (!full && piece.current) {
                    const pixels::Rect keep = pixels::Intersect(piece.bounds, whole);
                    for (int32_t y = keep.y; y < keep.y + keep.height; ++y) {
                        std::copy_n(piece.current->Row(y) + size_t(keep.x) * 4,
                                    size_t(keep.width) * 4, out->Row(y) + size_t(keep.x) * 4);
                    }
                    piece.inked[k] = keep;
                }
            }
        }
        if (out == nullptr) {
            // Every kept picture is still shown: a fresh one, kept in place of neither.
            auto fresh = std::make_shared<Surface>(width, height);
            if (!full && piece.current) {
                std::copy(piece.current->data.begin(), piece.current->data.end(),
                          fresh->data.begin());
            }
            out = fresh.get();
            piece.current = std::move(fresh);
            slot = 2;
        }
        // For an unkept picture the piece's bounds do the same service, as its pixels were copied
        // from the current picture.
        pixels::Rect& inked = slot < 2 ? piece.inked[slot] : piece.bounds;
        // A partial redraw starts from the old bounds and can only widen them; they shrink again
        // at the next full one.
        pixels::Rect bounds = full ? pixels::Rect{} : piece.bounds;
        pixels::Fill(*out, pixels::Intersect(clip, inked), {0, 0, 0, 0});
        // The slide's own picture lies behind all layers and so belongs to the first piece alone.
        // It fills the slide, which is why the bounds become the whole.
        if (index == 0 && data.own) {
            for (int32_t y = clip.y; y < clip.y + clip.height; ++y) {
                std::copy_n(data.own->Row(y) + size_t(clip.x) * 4, size_t(clip.width) * 4,
                            out->Row(y) + size_t(clip.x) * 4);
            }
            bounds = whole;
        }
        for (auto it = first; it != last; ++it) {
            auto found = objects.find(*it);
            if (found != objects.end() && !found->second.hidden) {
                bounds = pixels::Union(bounds,
                                       DrawElementLayer(*out, found->second, width, height, clip));
            }
        }
        piece.bounds = bounds;
        if (slot < 2) {
            inked = pixels::Union(inked, bounds);
            // Sharing the kept picture makes its count 2, the value that lets the next call draw
            // in place once no frame holds it.
            piece.current = piece.kept[slot];
        }
    }
}

// Brings the pieces up to date, then pairs each one with the effect layer that ends it. The last
// piece has no such layer, so its hasEffect stays false.
void Scene::ShowPieces(ObjectData& data, std::vector<SlidePiece>& out) {
    ComposePieces(data);
    const int32_t width = data.own ? data.own->width : data.width;
    const int32_t height = data.own ? data.own->height : data.height;
    out.resize(data.pieces.size());
    auto child = data.children.begin();
    for (size_t index = 0; index < data.pieces.size(); ++index) {
        const ObjectData::PieceKeep& piece = data.pieces[index];
        SlidePiece& shown = out[index];
        // A piece with nothing drawn in it sends no picture, so the frame does not hold on to a
        // blank one.
        shown.picture = piece.bounds.Empty() ? nullptr : piece.current;
        shown.bounds = piece.bounds;
        shown.hasEffect = false;
        // The entry may come from an earlier frame; letting its picture go here matters when the
        // piece has no effect now.
        shown.effect.picture.reset();
        while (child != data.children.end()) {
            auto found = objects.find(*child++);
            if (found != objects.end() &&
                (found->second.effects.invert || found->second.effects.blur)) {
                shown.hasEffect = EffectOf(found->second, width, height, shown.effect);
                break;
            }
        }
    }
}

// Fills one draw entry from a shown object, or clears it when the slot is empty or the handle
// finds nothing, as with the placeholder that PlaceObject puts into an empty slot.
void Scene::DrawOf(const std::optional<Shown>& shown, Graveyard& externals,
                   std::optional<ShownDraw>& out) {
    auto it = shown ? objects.find(shown->object) : objects.end();
    if (it == objects.end()) {
        out.reset();
        return;
    }
    ObjectData* data = &it->second;
    // A secondary shows its primary's picture, external and player, but keeps its own scale mode,
    // alignment and effects. If the primary cannot be found, the object's own data is used.
    if (data->primary != 0) {
        auto primary = objects.find(data->primary);
        if (primary != objects.end()) {
            data = &primary->second;
        }
    }
    if (!out) {
        out.emplace();
    }
    ShownDraw& draw = *out;
    // Just one of the two forms is filled and the other emptied, because a reused entry could
    // still carry the form of an earlier frame.
    if (data->kind == ObjectKind::Slide && HasEffectLayers(*data)) {
        ShowPieces(*data, draw.pieces);
        draw.surface.reset();
    } else {
        draw.pieces.clear();
        Compose(*data);
        draw.surface = data->surface;
    }
    draw.external = data->external;
    draw.player = data->player;
    // The primary's background is part of the picture a secondary repeats.
    draw.colour = data != &it->second ? data->colour : shown->colour;
    draw.scaleMode = shown->scaleMode;
    draw.alignment = shown->alignment;
    draw.width = data->own ? data->own->width : data->width;
    draw.height = data->own ? data->own->height : data->height;
    draw.effects = shown->effects;
    // A slide cut at its own effect layers has no one picture to filter.
    if ((draw.effects.invert || draw.effects.blur) && draw.pieces.empty()) {
        // Made on first use and kept with the object, so later frames share the same one.
        if (!data->filtered) {
            data->filtered = std::make_shared<FilteredPicture>();
        }
        draw.filter = data->filtered;
    } else {
        draw.filter.reset();
        // Shown plain again: the filtered pictures, and the media picture they hold (which its
        // player would otherwise never draw into again), go.
        data->filtered.reset();
    }
    // Lists each external once, however many slots show it. The copied pointer keeps it alive for
    // as long as the caller holds the list.
    if (draw.external &&
        std::find(externals.begin(), externals.end(), draw.external) == externals.end()) {
        externals.push_back(draw.external);
    }
}

// Turns the scene at time T into draw entries, and works out `animating` anew from running builds,
// compositions and slot transitions.
void Scene::Snapshot(double T, LayerDraws& draws, Graveyard& externals) {
    animating = !builds.empty();
    // `draws` may hold an earlier frame's entries: they are refilled in place, so their lists
    // keep their room, and entries of layers that show nothing now are dropped at the end.
    snapshotLayers_.clear();
    for (auto& [index, layer] : layers) {
        animating = animating || layer.compositionDuration > 0;
        if (index >= layerCount && !IsPreviewLayer(index)) {
            continue;
        }
        if (layer.records.empty() &&
            (layer.compositionDuration <= 0 || layer.previousRecords.empty())) {
            continue;  // nothing of it shows
        }
        LayerDraw& draw = draws[index];
        draw.records.clear();
        double p = 1.0;
        // A screen in both the old and the new composition stays at full strength: only
        // screens that come or go fade.
        const auto sameRecord = [](const CompositionRecord& a, const CompositionRecord& b) {
            return a.rect == b.rect && a.colour == b.colour;
        };
        const auto holds = [&](const std::vector<CompositionRecord>& list,
                               const CompositionRecord& r) {
            return std::any_of(list.begin(), list.end(),
                               [&](const CompositionRecord& x) { return sameRecord(x, r); });
        };
        if (layer.compositionDuration > 0) {
            p = std::clamp((T - layer.compositionStart) / layer.compositionDuration, 0.0, 1.0);
            for (const auto& r : layer.previousRecords) {
                // A quarter of the way through, a record that leaves has strength 0.75 and one
                // that arrives 0.25. One found in both lists is passed over here and added once
                // below at 1.0.
                if (!holds(layer.records, r)) {
                    draw.records.emplace_back(r, 1.0 - p);
                }
            }
        }
        for (const auto& r : layer.records) {
            const bool kept = layer.compositionDuration > 0 && holds(layer.previousRecords, r);
            draw.records.emplace_back(r, kept ? 1.0 : p);
        }
        if (draw.records.empty()) {
            continue;  // dropped below
        }
        snapshotLayers_.push_back(index);
        // Without slots the records' colours still show.
        draw.slots.resize(layer.slots.size());
        auto s = draw.slots.begin();
        for (auto& [i, slot] : layer.slots) {
            DrawOf(slot.current, externals, s->current);
            if (slot.previous) {
                animating = true;
                DrawOf(slot.previous, externals, s->previous);
                s->kind = slot.transition.kind;
                s->dx = slot.transition.dx;
                s->dy = slot.transition.dy;
                s->progress =
                    slot.transition.duration > 0
                        ? std::clamp((T - slot.start) / slot.transition.duration, 0.0, 1.0)
                        : 1.0;
            } else {
                s->previous.reset();
                s->kind = TransitionKind::Cut;
                s->dx = 0;
                s->dy = 0;
                s->progress = 1.0;
            }
            ++s;
        }
    }
    // Both lists are in layer order.
    auto keep = snapshotLayers_.begin();
    // One pass is enough because both sides ascend. With draws for layers 1, 2 and 5 and a
    // snapshot of 2 and 5, layer 1 finds no partner and is erased, while 2 and 5 stay.
    for (auto it = draws.begin(); it != draws.end();) {
        while (keep != snapshotLayers_.end() && *keep < it->first) {
            ++keep;
        }
        if (keep != snapshotLayers_.end() && *keep == it->first) {
            ++it;
        } else {
            it = draws.erase(it);
        }
    }
}

// Puts an object into a slot, creating layer and slot if they do not exist. A Cut replaces the old
// picture at once; any other kind moves it to `previous`, where it stays in use until Advance ends
// the transition.
void Scene::PlaceObject(int32_t layer, int32_t index, const Shown& shown,
                        const catalogue::ResolvedTransition& transition, const std::string& id,
                        double start) {
    Slot& slot = layers[layer].slots[index];
    Graveyard graveyard;
    if (slot.previous) {
        // A trigger during a transition ends it: the outgoing picture goes at once.
        const Handle old = slot.previous->object;
        slot.previous.reset();
        ReleaseIfUnused(old, graveyard);
    }
    if (transition.kind != TransitionKind::Cut) {
        // Onto an empty slot the transition runs from nothing: an outgoing object of no handle,
        // which draws nothing and is released as nothing.
        slot.previous = slot.current ? slot.current : Shown{};
        slot.transition = transition;
        slot.start = start;
        slot.transitionId = id;
    } else {
        slot.previous.reset();
        slot.transition = {};
        slot.transitionId.clear();
    }
    // Only a Cut has something to release here: in a transition the old object is still on show as
    // the outgoing picture.
    const std::optional<Shown> replaced = slot.previous ? std::nullopt : slot.current;
    // Stored before the release check, or InUse would still find the replaced object in this slot.
    // Placing the same object again releases nothing.
    slot.current = shown;
    if (replaced && replaced->object != shown.object) {
        ReleaseIfUnused(replaced->object, graveyard);
    }
    Defer(std::move(graveyard));
}

void Scene::ClearSlot(Slot& slot, const catalogue::ResolvedTransition& transition,
                      const std::string& id, double start) {
    // With no current picture there is nothing to clear, so a second clear during a transition out
    // does not restart it.
    if (!slot.current) {
        return;
    }
    if (transition.kind != TransitionKind::Cut) {
        slot.previous = slot.current;
        slot.transition = transition;
        slot.start = start;
        slot.transitionId = id;
    } else {
        slot.previous.reset();
    }
    slot.current.reset();
}

// Lists the players of current pictures only; one that is on its way out is left out. An object in
// two slots appears twice, and a secondary is judged by its own player, not by its primary's.
void Scene::CollectMedia(std::vector<PresentedMedia>& out) const {
    for (const auto& [index, layer] : layers) {
        for (const auto& [i, slot] : layer.slots) {
            if (!slot.current) {
                continue;
            }
            auto it = objects.find(slot.current->object);
            if (it != objects.end() && it->second.player) {
                out.push_back({it->first, it->second.player});
            }
        }
    }
}

}  // namespace reroz
