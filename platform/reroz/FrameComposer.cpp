#include "platform/reroz/FrameComposer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/reroz/BandPool.h"
#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/FrameComposerFinish.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/OutputFrames.h"

namespace reroz {

// A blur of the last frame: what it read, its mask and what it wrote, so that the next frame
// with the same pixels under the same mask copies the result instead of blurring again.
struct BlurMemo {
    pixels::Rect rect;
    int32_t radius = -1;
    float saturation = 0.0f;
    std::vector<uint8_t> input;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> output;
    // Frames in a row that blurred anew: over moving content (a video) keeping what a blur read
    // and wrote costs more than it saves, so only every eighth such frame keeps it (a picture
    // that stops moving is copied again within eight frames).
    uint32_t misses = 0;
    bool kept = false;
};

// Scratch surfaces of one composing frame.
struct FrameComposer::Scratch {
    pixels::Surface a;
    pixels::Surface b;
    pixels::Surface mask;
    pixels::Surface finished;  // a pinned frame is drawn here from the composed one
    // The frame's blurs in the order drawn (a scene with a blur is composed as one band).
    std::vector<BlurMemo> blurs;
    size_t nextBlur = 0;
};

namespace {

using catalogue::TransitionKind;
using pixels::Placement;
using pixels::Rect;
using pixels::Surface;

uint32_t ToByte(double opacity) {
    return static_cast<uint32_t>(std::clamp(std::lround(opacity * 255.0), 0L, 255L));
}

// Where content of the given size lands inside `box` by scale mode and alignment.
Placement Fit(const Placement& box, int32_t width, int32_t height, int32_t scaleMode,
              int32_t alignment) {
    if (scaleMode == 3 || width <= 0 || height <= 0) {
        return box;
    }
    double scale = 1.0;
    const double sx = box.width / width;
    const double sy = box.height / height;
    if (scaleMode == 0 || scaleMode == 4) {
        scale = std::min(sx, sy);
    } else if (scaleMode == 1) {
        scale = std::max(sx, sy);
    }
    const double w = width * scale;
    const double h = height * scale;
    const int32_t a = std::clamp(alignment, 0, 8);
    return {box.x + (box.width - w) * (a % 3) / 2.0, box.y + (box.height - h) * (a / 3) / 2.0, w,
            h};
}

using Scratch = FrameComposer::Scratch;

}  // namespace

// One output's frame being composed, shared by its bands. Kept for the next frame once no band
// holds it any more, with its scratch surfaces and lists.
struct FrameComposer::Job {
    Surface frame;
    OutputRecord record;
    bool identify = false;
    std::shared_ptr<const std::map<int32_t, LayerDraw>> draws;
    std::unique_ptr<Scratch> scratch;
    int32_t rowsPerBand = 0;
    finish::Plan finish;
};

namespace {

using ComposeJob = FrameComposer::Job;

void ClearRect(Surface& surface, const Rect& rect) {
    pixels::Fill(surface, rect, pixels::Premul{0, 0, 0, 0});
}

// The rows of `rect` in `surface` equal `kept` (packed rows), or copied between them.
bool SameRows(const Surface& surface, const Rect& rect, const std::vector<uint8_t>& kept) {
    const size_t row = size_t(rect.width) * 4;
    if (kept.size() != row * size_t(rect.height)) {
        return false;
    }
    for (int32_t y = 0; y < rect.height; ++y) {
        if (std::memcmp(surface.Row(rect.y + y) + size_t(rect.x) * 4, kept.data() + row * y, row) !=
            0) {
            return false;
        }
    }
    return true;
}

void KeepRows(const Surface& surface, const Rect& rect, std::vector<uint8_t>& kept) {
    const size_t row = size_t(rect.width) * 4;
    kept.resize(row * size_t(rect.height));
    for (int32_t y = 0; y < rect.height; ++y) {
        std::memcpy(kept.data() + row * y, surface.Row(rect.y + y) + size_t(rect.x) * 4, row);
    }
}

void PutRows(Surface& surface, const Rect& rect, const std::vector<uint8_t>& kept) {
    const size_t row = size_t(rect.width) * 4;
    for (int32_t y = 0; y < rect.height; ++y) {
        std::memcpy(surface.Row(rect.y + y) + size_t(rect.x) * 4, kept.data() + row * y, row);
    }
}

// A masked blur, taken from the last frame when it read the same pixels under the same mask:
// a blur band over a still picture costs a comparison instead of a blur.
void Blur(Surface& dst, Scratch& scratch, const Rect& rect, int32_t radius, float saturation) {
    const Rect r = pixels::Intersect(rect, {0, 0, std::min(dst.width, scratch.mask.width),
                                            std::min(dst.height, scratch.mask.height)});
    if (r.Empty()) {
        return;
    }
    if (scratch.nextBlur == scratch.blurs.size()) {
        scratch.blurs.emplace_back();
    }
    BlurMemo& memo = scratch.blurs[scratch.nextBlur++];
    const bool same = memo.kept && memo.radius == radius && memo.saturation == saturation &&
                      memo.rect.x == r.x && memo.rect.y == r.y && memo.rect.width == r.width &&
                      memo.rect.height == r.height && SameRows(dst, r, memo.input) &&
                      SameRows(scratch.mask, r, memo.mask);
    if (same) {
        memo.misses = 0;
        PutRows(dst, r, memo.output);
        return;
    }
    const bool keep = memo.misses < 2 || memo.misses % 8 == 0;
    ++memo.misses;
    memo.kept = keep;
    if (!keep) {
        pixels::BlurMasked(dst, scratch.mask, r, radius, saturation);
        return;
    }
    memo.rect = r;
    memo.radius = radius;
    memo.saturation = saturation;
    KeepRows(dst, r, memo.input);
    KeepRows(scratch.mask, r, memo.mask);
    pixels::BlurMasked(dst, scratch.mask, r, radius, saturation);
    KeepRows(dst, r, memo.output);
}

int32_t BlurRadius(const catalogue::ResolvedEffect& effects, double height) {
    return static_cast<int32_t>(
        std::lround(std::clamp(effects.blurAmount, 0.0f, 1.0f) * 40.0 * height / 1080.0));
}

// Destination pixels of a rectangle of slide pixels placed by `fitted`.
Rect ToOutput(const Rect& r, const Placement& fitted, double kx, double ky, const Surface& dst) {
    return pixels::RoundOut({fitted.x + r.x * kx, fitted.y + r.y * ky, r.width * kx, r.height * ky},
                            dst.width, dst.height);
}

// One of a slide's background effects, applied to what `dst` holds there now.
void ApplySlideEffect(Surface& dst, Scratch& scratch, const EffectDraw& effect,
                      const Placement& fitted, double kx, double ky, const Rect& clip,
                      uint32_t opacity) {
    if (!effect.picture || kx <= 0 || ky <= 0) {
        return;
    }
    const Rect area = pixels::Intersect(clip, ToOutput(effect.bounds, fitted, kx, ky, dst));
    if (area.Empty()) {
        return;
    }
    const int32_t radius = effect.effects.blur ? BlurRadius(effect.effects, fitted.height) : 0;
    const Rect around = pixels::Intersect(
        clip,
        {area.x - radius, area.y - radius, area.width + 2 * radius, area.height + 2 * radius});
    ClearRect(scratch.mask, around);
    const uint32_t alpha = (effect.alpha * opacity + 127) / 255;
    if (effect.plain) {
        const Placement box{fitted.x + effect.box.x * kx, fitted.y + effect.box.y * ky,
                            effect.box.width * kx, effect.box.height * ky};
        pixels::DrawOver(scratch.mask, *effect.picture, box, area, alpha);
    } else {
        // Output pixels to slide pixels, then on into the picture.
        const pixels::Affine& m = effect.toSource;
        pixels::Affine map;
        map.a = m.a / kx;
        map.b = m.b / ky;
        map.c = m.c - m.a * fitted.x / kx - m.b * fitted.y / ky;
        map.d = m.d / kx;
        map.e = m.e / ky;
        map.f = m.f - m.d * fitted.x / kx - m.e * fitted.y / ky;
        pixels::DrawMapped(scratch.mask, *effect.picture, map, area, area, alpha);
    }
    if (effect.effects.invert) {
        pixels::InvertMasked(dst, scratch.mask, area);
    }
    if (effect.effects.blur) {
        Blur(dst, scratch, around, radius, effect.effects.saturation);
    }
}

// The shown object's own effects are already drawn on its picture (`FilterShownPictures`).
void DrawShown(Surface& dst, Scratch& scratch, const ShownDraw& shown, const Placement& box,
               const Rect& clip, uint32_t opacity) {
    if (shown.colour[3] > 0) {
        pixels::FillOver(dst, clip, pixels::PremultiplyColour(shown.colour), opacity);
    }
    if (!shown.pieces.empty()) {
        // A slide cut at its background effects: each effect filters everything under it on
        // the output, engine layers under the slide included.
        const Placement fitted =
            Fit(box, shown.width, shown.height, shown.scaleMode, shown.alignment);
        const double kx = shown.width > 0 ? fitted.width / shown.width : 0.0;
        const double ky = shown.height > 0 ? fitted.height / shown.height : 0.0;
        for (const SlidePiece& piece : shown.pieces) {
            if (piece.picture) {
                pixels::DrawOver(
                    dst, *piece.picture, fitted,
                    pixels::Intersect(clip, ToOutput(piece.bounds, fitted, kx, ky, dst)), opacity);
            }
            if (piece.hasEffect) {
                ApplySlideEffect(dst, scratch, piece.effect, fitted, kx, ky, clip, opacity);
            }
        }
        return;
    }
    std::shared_ptr<const Surface> surface = shown.surface;
    if (shown.external) {
        std::lock_guard lock(shown.external->pictureMutex);
        surface = shown.external->picture;
    }
    if (shown.player) {
        surface = shown.player->Picture();
    }
    if (surface && surface->width > 0) {
        if (shown.scaleMode == 4) {
            // Over a blurred copy that fills the rectangle.
            pixels::DrawBlurred(dst, *surface,
                                Fit(box, surface->width, surface->height, 1, shown.alignment), clip,
                                opacity);
        }
        const Placement fitted =
            Fit(box, surface->width, surface->height, shown.scaleMode, shown.alignment);
        pixels::DrawOver(dst, *surface, fitted, clip, opacity);
    }
}

// Whether a shown object filters what lies beneath it (a slide with effect layers).
bool Filters(const std::optional<ShownDraw>& shown) {
    if (!shown) {
        return false;
    }
    return std::any_of(shown->pieces.begin(), shown->pieces.end(),
                       [](const SlidePiece& piece) { return piece.hasEffect; });
}

void CopyRows(Surface& dst, const Surface& src, const Rect& rect) {
    for (int32_t y = rect.y; y < rect.y + rect.height; ++y) {
        std::memcpy(dst.Row(y) + size_t(rect.x) * 4, src.Row(y) + size_t(rect.x) * 4,
                    size_t(rect.width) * 4);
    }
}

// A slot without a previous object (`previous` empty while a transition runs) comes in from
// nothing.
void DrawSlot(Surface& dst, Scratch& scratch, const SlotDraw& slot, const Placement& box,
              const Rect& clip, uint32_t opacity) {
    if (slot.kind == TransitionKind::Cut) {
        if (slot.current) {
            DrawShown(dst, scratch, *slot.current, box, clip, opacity);
        }
        return;
    }
    const double p = slot.progress;
    if (slot.kind == TransitionKind::Push) {
        const double ox = slot.dx * box.width;
        const double oy = slot.dy * box.height;
        const Placement out{box.x - ox * p, box.y - oy * p, box.width, box.height};
        const Placement in{box.x + ox * (1 - p), box.y + oy * (1 - p), box.width, box.height};
        if (slot.previous) {
            DrawShown(dst, scratch, *slot.previous, out,
                      pixels::Intersect(clip, pixels::RoundOut(out, dst.width, dst.height)),
                      opacity);
        }
        if (slot.current) {
            DrawShown(dst, scratch, *slot.current, in,
                      pixels::Intersect(clip, pixels::RoundOut(in, dst.width, dst.height)),
                      opacity);
        }
        return;
    }
    const uint32_t mix = static_cast<uint32_t>(std::lround(p * 256.0));
    if (Filters(slot.previous) || Filters(slot.current)) {
        // A background effect filters what lies beneath it, so neither side can be drawn alone:
        // each is drawn over its own copy of what the output holds here and the two results are
        // mixed. An effect then fades in and out with its slide (for pictures without effects
        // this is the same mix as below).
        CopyRows(scratch.a, dst, clip);
        CopyRows(scratch.b, dst, clip);
        if (slot.previous) {
            DrawShown(scratch.a, scratch, *slot.previous, box, clip, opacity);
        }
        if (slot.current) {
            DrawShown(scratch.b, scratch, *slot.current, box, clip, opacity);
        }
        pixels::Mix(dst, scratch.a, scratch.b, clip, mix);
        return;
    }
    // Dissolve: both pictures drawn alone, mixed, then laid over what lies beneath, so that a
    // mix of two opaque pictures is their linear mix whatever the background.
    ClearRect(scratch.a, clip);
    ClearRect(scratch.b, clip);
    if (slot.previous) {
        DrawShown(scratch.a, scratch, *slot.previous, box, clip, 255);
    }
    if (slot.current) {
        DrawShown(scratch.b, scratch, *slot.current, box, clip, 255);
    }
    pixels::Mix(scratch.a, scratch.a, scratch.b, clip, mix);
    pixels::Over(dst, scratch.a, clip, opacity);
}

// Composes the rows of one band; bands touch disjoint rows of the frame and of the scratch
// surfaces.
void ComposeBand(ComposeJob& job, int32_t bandIndex) {
    Surface& frame = job.frame;
    const OutputRecord& record = job.record;
    const Rect band =
        pixels::Intersect({0, bandIndex * job.rowsPerBand, frame.width, job.rowsPerBand},
                          {0, 0, frame.width, frame.height});
    if (band.Empty()) {
        return;
    }
    pixels::Fill(frame, band, pixels::PremultiplyColour(record.backgroundColour));
    const double sx = record.sourceRect[2] > 0 ? frame.width / record.sourceRect[2] : 1.0;
    const double sy = record.sourceRect[3] > 0 ? frame.height / record.sourceRect[3] : 1.0;
    for (const auto& [index, layer] : *job.draws) {
        if (IsPreviewLayer(index)) {
            continue;  // the inspector feeds only its preview
        }
        for (const auto& [r, recordOpacity] : layer.records) {
            const uint32_t opacity = ToByte(recordOpacity);
            if (opacity == 0) {
                continue;
            }
            const Placement box{(r.rect[0] - record.sourceRect[0]) * sx,
                                (r.rect[1] - record.sourceRect[1]) * sy, r.rect[2] * sx,
                                r.rect[3] * sy};
            const Rect clip =
                pixels::Intersect(band, pixels::RoundOut(box, frame.width, frame.height));
            if (clip.Empty()) {
                continue;
            }
            if (r.colour[3] > 0) {
                pixels::FillOver(frame, clip, pixels::PremultiplyColour(r.colour), opacity);
            }
            for (const SlotDraw& slot : layer.slots) {
                DrawSlot(frame, *job.scratch, slot, box, clip, opacity);
            }
        }
    }
    if (job.identify) {
        const pixels::Premul orange = pixels::PremultiplyColour({1.0f, 0.5f, 0.0f, 1.0f});
        const int32_t b = std::max(2, frame.height / 135);
        for (const Rect& edge :
             {Rect{0, 0, frame.width, b}, Rect{0, frame.height - b, frame.width, b},
              Rect{0, 0, b, frame.height}, Rect{frame.width - b, 0, b, frame.height}}) {
            pixels::Fill(frame, pixels::Intersect(band, edge), orange);
        }
    }
}

// Finishes the rows of one band: pinned from the composed frame into the scratch frame, or
// adjusted and blended in place.
void FinishBand(ComposeJob& job, int32_t bandIndex) {
    const finish::Plan& plan = job.finish;
    Surface& dst = plan.pin ? job.scratch->finished : job.frame;
    const int32_t y0 = bandIndex * job.rowsPerBand;
    finish::FinishRows(plan, job.frame, dst, y0, y0 + job.rowsPerBand);
}

}  // namespace

// The pictures one frame composes (an output's, or a screen's area of one) as one set of bands,
// then finishes them as another: the rendering thread waits twice a frame however many outputs
// there are, and the workers share the bands of all of them, so an output with a pin does not
// leave them idle while another is composed.
struct FrameComposer::Batch {
    std::vector<std::shared_ptr<Job>> jobs;
    // The first band of each job in the set being run, then the total.
    std::vector<int32_t> firstBand;

    // Job `band` falls in, and its own band there.
    std::pair<Job*, int32_t> At(int32_t band) const {
        const auto after = std::upper_bound(firstBand.begin(), firstBand.end(), band);
        const size_t index = size_t(after - firstBand.begin()) - 1;
        return {jobs[index].get(), band - firstBand[index]};
    }
};

namespace {

// Where `record`'s screen lands in its output's picture of `width` x `height`.
Rect Placed(const OutputRecord& record, int32_t width, int32_t height) {
    if (!record.area) {
        return Rect{0, 0, width, height};
    }
    const auto& a = *record.area;
    return pixels::Intersect(pixels::RoundOut(Placement{a[0], a[1], a[2], a[3]}, width, height),
                             {0, 0, width, height});
}

// One screen filling its output: composed straight into the output's picture.
bool WholeOutput(const OutputRecord& output) {
    const Rect at = Placed(output, output.mode.width, output.mode.height);
    return output.sharedAreas.empty() && at.x == 0 && at.y == 0 && at.width == output.mode.width &&
           at.height == output.mode.height;
}

// The screens an output shows in areas of its picture, where each lands; an area of no size
// shows nothing of its screen and is left out.
std::vector<std::pair<Rect, const OutputRecord*>> AreasOf(const OutputRecord& output) {
    std::vector<std::pair<Rect, const OutputRecord*>> areas;
    const auto add = [&](const OutputRecord& record) {
        const Rect at = Placed(record, output.mode.width, output.mode.height);
        if (!at.Empty()) {
            areas.emplace_back(at, &record);
        }
    };
    add(output);
    for (const OutputRecord& shared : output.sharedAreas) {
        add(shared);
    }
    return areas;
}

// One picture a frame composes: an output's own, or that of a screen in an area of one.
struct PicturePlace {
    size_t target;               // its output among the frame's targets
    const OutputRecord* record;  // the screen it shows
    Rect at;                     // where it lies in its output's picture
    bool whole;                  // the output's own picture
};

// Every picture `targets` compose, in the order a frame takes a job for each (and Prepare makes
// those jobs ready).
std::vector<PicturePlace> PicturesOf(const std::vector<ComposeTarget>& targets) {
    std::vector<PicturePlace> places;
    for (size_t t = 0; t < targets.size(); ++t) {
        const OutputRecord& output = targets[t].record;
        if (WholeOutput(output)) {
            places.push_back(
                {t,
                 &output,
                 {0, 0, std::max(0, output.mode.width), std::max(0, output.mode.height)},
                 true});
            continue;
        }
        for (const auto& [at, record] : AreasOf(output)) {
            places.push_back({t, record, at, false});
        }
    }
    return places;
}

void ComposeBandCall(void* batch, int32_t band) {
    const auto [job, own] = static_cast<const FrameComposer::Batch*>(batch)->At(band);
    ComposeBand(*job, own);
}

void FinishBandCall(void* batch, int32_t band) {
    const auto [job, own] = static_cast<const FrameComposer::Batch*>(batch)->At(band);
    FinishBand(*job, own);
}

}  // namespace

FrameComposer::FrameComposer(BandPool& bands, std::chrono::milliseconds wait)
    : bands_(bands), wait_(wait) {}

FrameComposer::~FrameComposer() = default;

std::shared_ptr<FrameComposer::Job> FrameComposer::TakeJob() {
    std::lock_guard lock(spareMutex_);
    for (const auto& job : jobs_) {
        if (job.use_count() == 1) {
            return job;  // no band of a frame given up on holds it
        }
    }
    auto job = std::make_shared<Job>();
    job->scratch = std::make_unique<Scratch>();
    // A frame holds a job for each picture it composes (an output's, or a screen's area), and
    // one given up on holds its own until its late bands end: room for two frames' worth.
    if (jobs_.size() < std::max<size_t>(kMinKeptJobs, 2 * pictures_)) {
        jobs_.push_back(job);
    }
    return job;
}

void FrameComposer::TakeFrame(const std::string& id, int32_t width, int32_t height,
                              Surface& frame) {
    {
        std::lock_guard lock(spareMutex_);
        auto it = spareFrames_.find(id);
        if (it != spareFrames_.end()) {
            for (Surface& kept : it->second.kept) {
                if (kept.width == width && kept.height == height) {
                    frame.swap(kept);
                    return;
                }
            }
        }
    }
    EnsureSize(frame, width, height);
}

void FrameComposer::EnsureSize(Surface& surface, int32_t width, int32_t height) {
    if (surface.width != width || surface.height != height) {
        surface.Resize(width, height);
        surfacesMade_.fetch_add(1, std::memory_order_relaxed);
    }
}

void FrameComposer::Prepare(const std::vector<ComposeTarget>& targets,
                            const std::set<std::string>& unshown) {
    for (const ComposeTarget& target : targets) {
        const int32_t width = target.record.mode.width;
        const int32_t height = target.record.mode.height;
        if (width <= 0 || height <= 0) {
            continue;
        }
        const size_t slots = unshown.count(target.id) != 0 ? 2 : 1;
        for (size_t slot = 0; slot < slots; ++slot) {
            {
                std::lock_guard lock(spareMutex_);
                auto it = spareFrames_.find(target.id);
                if (it != spareFrames_.end() && it->second.kept[slot].width == width &&
                    it->second.kept[slot].height == height) {
                    continue;
                }
            }
            // Made outside the lock (zero-filling faults every page in); a frame that kept a
            // picture of this size there meanwhile keeps its own.
            Surface spare;
            spare.Resize(width, height);
            std::lock_guard lock(spareMutex_);
            Surface& kept = spareFrames_[target.id].kept[slot];
            if (kept.width != width || kept.height != height) {
                kept.swap(spare);
            }
        }
    }
    // The jobs a frame takes, one per picture in the order Compose takes them, each with the
    // scratch its picture's size needs. Held together, so that each is another (TakeJob hands a
    // held one to nobody).
    const std::vector<PicturePlace> places = PicturesOf(targets);
    {
        std::lock_guard lock(spareMutex_);
        pictures_ = places.size();
    }
    std::vector<std::shared_ptr<Job>> held;
    for (const PicturePlace& place : places) {
        const int32_t width = place.at.width;
        const int32_t height = place.at.height;
        finish::Plan plan;
        finish::MakePlan(*place.record, width, height, plan);
        held.push_back(TakeJob());
        Scratch& scratch = *held.back()->scratch;
        for (Surface* surface :
             {&scratch.a, &scratch.b, &scratch.mask, plan.pin ? &scratch.finished : nullptr}) {
            if (surface != nullptr && (surface->width != width || surface->height != height)) {
                surface->Resize(width, height);
            }
        }
    }
    // Jobs of an earlier set of outputs that these no longer need give their scratch back; those
    // a frame holds stay until it lets go of them.
    std::vector<std::shared_ptr<Job>> dropped;
    {
        std::lock_guard lock(spareMutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            const bool prepared = std::find(held.begin(), held.end(), *it) != held.end();
            if (!prepared && it->use_count() == 1) {
                dropped.push_back(std::move(*it));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool FrameComposer::ComposeBatch(const std::shared_ptr<Batch>& batch, bool blur, bool dissolve,
                                 bool effect) {
    const int32_t workers = bands_.WorkerCount();
    // A picture's bands: enough to share out, each at least 32 rows.
    const auto bandsOf = [workers](int32_t height) {
        return workers == 0 ? 1 : std::clamp(height / 32, 1, (workers + 1) * 2);
    };
    batch->firstBand.assign(1, 0);
    for (const auto& job : batch->jobs) {
        const int32_t width = job->frame.width;
        const int32_t height = job->frame.height;
        // Sized before the bands start; each band clears only the rows it draws.
        if (dissolve) {
            EnsureSize(job->scratch->a, width, height);
            EnsureSize(job->scratch->b, width, height);
        }
        if (effect) {
            EnsureSize(job->scratch->mask, width, height);
        }
        // A blur reads rows beyond its band, so a picture with one is composed as one band.
        const int32_t count = blur ? 1 : bandsOf(height);
        job->rowsPerBand = (height + count - 1) / count;
        job->scratch->nextBlur = 0;
        batch->firstBand.push_back(batch->firstBand.back() + count);
    }
    if (!bands_.Run(batch->firstBand.back(), &ComposeBandCall, batch.get(), batch, wait_)) {
        return false;
    }
    // After composition: what each output does to its whole picture. Pinning reads any row of
    // the composed picture, so it starts once every band has ended.
    batch->firstBand.assign(1, 0);
    for (const auto& job : batch->jobs) {
        const int32_t width = job->frame.width;
        const int32_t height = job->frame.height;
        finish::MakePlan(job->record, width, height, job->finish);
        int32_t count = 0;
        if (job->finish.Any()) {
            if (job->finish.pin) {
                EnsureSize(job->scratch->finished, width, height);
            }
            count = bandsOf(height);
            job->rowsPerBand = (height + count - 1) / count;
        }
        batch->firstBand.push_back(batch->firstBand.back() + count);
    }
    if (batch->firstBand.back() > 0 &&
        !bands_.Run(batch->firstBand.back(), &FinishBandCall, batch.get(), batch, wait_)) {
        return false;
    }
    for (const auto& job : batch->jobs) {
        if (job->finish.Any() && job->finish.pin) {
            job->frame.swap(job->scratch->finished);
        }
        job->draws.reset();
    }
    return true;
}

void FrameComposer::Publish(const std::string& id, uint64_t seq, double T, Surface& picture,
                            OutputFrames& frames) {
    frames.Publish(id, seq, T, &picture);
    if (picture.width > 0) {
        std::lock_guard lock(spareMutex_);
        auto it = spareFrames_.find(id);
        if (it == spareFrames_.end()) {
            it = spareFrames_.emplace(id, SpareFrames()).first;
        }
        // An empty slot first, else one of another size; with both in use it goes.
        Surface* slot = nullptr;
        for (Surface& kept : it->second.kept) {
            if (kept.width == 0) {
                slot = &kept;
                break;
            }
        }
        for (Surface& kept : it->second.kept) {
            if (slot == nullptr && (kept.width != picture.width || kept.height != picture.height)) {
                slot = &kept;
            }
        }
        if (slot != nullptr) {
            slot->swap(picture);
        }
    }
    // What the output's slot held before (a picture of another size, or nothing) goes.
    picture = Surface();
}

bool FrameComposer::Compose(uint64_t seq, double T, const std::shared_ptr<const LayerDraws>& draws,
                            const std::vector<ComposeTarget>& targets, OutputFrames& frames) {
    // A blur reads rows beyond its band, so a scene with one is composed as a single band.
    bool blur = false;
    bool dissolve = false;
    bool effect = false;
    for (const auto& [index, layer] : *draws) {
        for (const SlotDraw& slot : layer.slots) {
            for (const auto* shown : {&slot.previous, &slot.current}) {
                if (*shown) {
                    for (const SlidePiece& piece : (*shown)->pieces) {
                        blur = blur || (piece.hasEffect && piece.effect.effects.blur);
                        effect = effect || piece.hasEffect;
                    }
                }
            }
            dissolve = dissolve || slot.kind == TransitionKind::Dissolve;
        }
    }
    // Screens in areas of their output: each composed and finished (pinned, adjusted, blended)
    // at its area's size, then laid into the output's picture, which shows black (clear on an
    // output with alpha) around them.
    std::vector<Surface> pictures(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        const OutputRecord& output = targets[t].record;
        if (!WholeOutput(output)) {
            TakeFrame(targets[t].id, output.mode.width, output.mode.height, pictures[t]);
            pixels::Fill(pictures[t], {0, 0, output.mode.width, output.mode.height},
                         pixels::Premul{0, 0, 0, uint8_t(output.alphaMode == 0 ? 255 : 0)});
        }
    }
    // Every picture of the frame in one batch. The job owns everything its bands touch: a frame
    // given up on after the bounded wait leaves nothing its late bands could reach.
    const std::vector<PicturePlace> places = PicturesOf(targets);
    const auto batch = std::make_shared<Batch>();
    for (const PicturePlace& place : places) {
        const ComposeTarget& target = targets[place.target];
        const std::shared_ptr<Job> job = TakeJob();
        job->identify = target.identified;
        job->draws = draws;
        if (place.whole) {
            // One screen filling its output: composed straight into the output's picture.
            job->record = target.record;
            TakeFrame(target.id, target.record.mode.width, target.record.mode.height, job->frame);
        } else {
            job->record = *place.record;
            job->record.sharedAreas.clear();
            job->record.mode.width = place.at.width;
            job->record.mode.height = place.at.height;
            EnsureSize(job->frame, place.at.width, place.at.height);
        }
        batch->jobs.push_back(job);
    }
    {
        std::lock_guard lock(spareMutex_);
        pictures_ = batch->jobs.size();
    }
    if (!ComposeBatch(batch, blur, dissolve, effect)) {
        for (const ComposeTarget& target : targets) {
            EmitLog(3, "Frame of output '" + target.id + "' dropped: composing took over " +
                           std::to_string(wait_.count()) + " ms");
        }
        return false;
    }
    for (size_t i = 0; i < places.size(); ++i) {
        const PicturePlace& place = places[i];
        Surface& composed = batch->jobs[i]->frame;
        if (place.whole) {
            Publish(targets[place.target].id, seq, T, composed, frames);
            continue;
        }
        Surface& picture = pictures[place.target];
        for (int32_t y = 0; y < place.at.height; ++y) {
            std::memcpy(picture.Row(place.at.y + y) + size_t(place.at.x) * 4, composed.Row(y),
                        size_t(place.at.width) * 4);
        }
    }
    for (size_t t = 0; t < targets.size(); ++t) {
        if (!WholeOutput(targets[t].record)) {
            Publish(targets[t].id, seq, T, pictures[t], frames);
        }
    }
    return true;
}

}  // namespace reroz
