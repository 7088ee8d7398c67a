/*
 * Loads pictures from files, keeps recently used ones in a shared cache and works out where a
 * picture lands on a canvas. CreateFromMedia turns a media message into a path through the
 * library's resolver; Create then finds that path in the cache, waits for a load in progress, or
 * loads the file as SVG or bitmap by its extension. The cache's mutex guards the entries, the
 * pending loads and the use counter, while reading and waiting happen outside it. PlaceMedia folds
 * crop, orientation, rotation, scale and flip into one matrix, and ComputePlacement feeds it a
 * loaded picture's size.
 */
#include "kx2d/Image.h"

#include <cmath>

#include "graphicsData.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/codec/Codec.h"
#include "kxgfx/codec/Decoders.h"
#include "url.pb.h"

namespace kx2d {

using kx::data::Media_DrawingProperties;

// ---- placement -------------------------------------------------------------------------------

Image::Placement Image::PlaceMedia(const kxgfx::Rect& d, float w, float h,
                                   const Media_DrawingProperties& p, int32_t steps) {
    const bool flipH = p.flipped_horizontally();
    const bool flipV = p.flipped_vertically();
    const int rotation = int(p.native_rotation());

    kxgfx::Rect s = kxgfx::Rect::MakeWH(w, h);
    if (p.crop_enable()) {
        float l = float(p.crop_insets().left());
        float r = float(p.crop_insets().right());
        float t = float(p.crop_insets().top());
        float b = float(p.crop_insets().bottom());
        // The insets are measured on the picture as shown. The mirror is applied after the
        // rotation, so its effect is undone first and the rotation's in the switch below.
        if (flipH) {
            std::swap(l, r);
        }
        if (flipV) {
            std::swap(t, b);
        }
        // Each shown edge is traced back to the picture edge the turn brings there: at 90 degrees
        // the picture's left edge ends on top, so the top inset cuts x. A 400 x 300 picture with
        // insets left 10, top 20, right 30, bottom 40 gives (20, 30, 360, 290), shown as 260 x
        // 340.
        switch (rotation) {
            case 90:
                s = kxgfx::Rect::MakeLTRB(t, r, w - b, h - l);
                break;
            case 180:
                s = kxgfx::Rect::MakeLTRB(r, b, w - l, h - t);
                break;
            case 270:
                s = kxgfx::Rect::MakeLTRB(b, l, w - t, h - r);
                break;
            default:
                s = kxgfx::Rect::MakeLTRB(l, t, w - r, h - b);
                break;
        }
    }

    kxgfx::Matrix o;
    // Each step works on the result of the one before, so their order matters: 4 and 2 together
    // take (x, y) to (-y, -x) and then to (y, x).
    if (steps & 4) {
        o.postConcat(kxgfx::Matrix::MakeAll(0, -1, 0, -1, 0, 0));
    }
    if (steps & 2) {
        o.postRotate(180);
    }
    if (steps & 1) {
        o.postScale(-1, 1);
    }
    if (rotation == 90 || rotation == 180 || rotation == 270) {
        o.postRotate(float(rotation));
    }
    // Turning about the origin can leave this box at negative coordinates; that does no harm, as
    // setRectToRect below moves it onto the target.
    const kxgfx::Rect b = o.mapRect(s);

    kxgfx::Rect q;
    const auto behavior = p.scale_behavior();
    if (behavior == kx::data::Media::SCALE_BEHAVIOR_CUSTOM) {
        // Custom bounds count from the destination's top left corner and may stretch the picture
        // out of proportion.
        const auto& c = p.custom_image_bounds();
        const float x = d.left + float(c.origin().x());
        const float y = d.top + float(c.origin().y());
        q = kxgfx::Rect::MakeLTRB(x, y, x + float(c.size().width()), y + float(c.size().height()));
    } else if (behavior == kx::data::Media::SCALE_BEHAVIOR_STRETCH) {
        q = d;
    } else {
        const float rx = d.width() / b.width();
        const float ry = d.height() / b.height();
        // The smaller ratio keeps the whole picture in view, the larger one covers the
        // destination, also for a blurred fit. A 100 x 100 box in a 200 x 100 destination gets
        // scale 1 and ax = 100, or scale 2 and ay = -100, of which centring puts 50 beyond each
        // edge.
        const bool fit = behavior == kx::data::Media::SCALE_BEHAVIOR_FIT && !p.is_blurred();
        const float scale = fit ? std::min(rx, ry) : std::max(rx, ry);
        const float sw = scale * b.width();
        const float sh = scale * b.height();
        const float ax = d.width() - sw;
        const float ay = d.height() - sh;
        // The flip below mirrors the picture about the centre of its own box, which leaves the box
        // in place. Swapping the sides here mirrors the alignment too: left alignment with a
        // horizontal flip ends flush with the destination's right edge.
        const float left = flipH ? ax : 0;
        const float right = flipH ? 0 : ax;
        const float top = flipV ? ay : 0;
        const float bottom = flipV ? 0 : ay;
        float ox = 0;
        float oy = 0;
        switch (int(p.scale_alignment())) {
            case 0: ox = ax / 2; oy = ay / 2; break;
            case 1: ox = left; oy = top; break;
            case 2: ox = ax / 2; oy = top; break;
            case 3: ox = right; oy = top; break;
            case 4: ox = right; oy = ay / 2; break;
            case 5: ox = right; oy = bottom; break;
            case 6: ox = ax / 2; oy = bottom; break;
            case 7: ox = left; oy = bottom; break;
            case 8: ox = left; oy = ay / 2; break;
            default: break;
        }
        q = kxgfx::Rect::MakeXYWH(d.left + ox, d.top + oy, sw, sh);
    }

    kxgfx::Matrix m;
    m.setRectToRect(b, q, kxgfx::Matrix::ScaleToFit::Fill);
    // Orientation has to run first, so it is concatenated in front: picture pixels go through o,
    // then from b onto q, then through the flip and last the custom rotation.
    m.preConcat(o);
    const float cx = float((double(q.left) + double(q.right)) / 2.0);
    const float cy = float((double(q.top) + double(q.bottom)) / 2.0);
    m.postScale(flipH ? -1.f : 1.f, flipV ? -1.f : 1.f, cx, cy);
    if (behavior == kx::data::Media::SCALE_BEHAVIOR_CUSTOM) {
        m.postRotate(-float(p.custom_image_rotation()), cx, cy);
    }
    return Placement{m, s};
}

Image::Placement Image::ComputePlacement(const kxgfx::Rect& destination,
                                         const Media_DrawingProperties& properties) {
    const kxgfx::Rect bounds = GetBounds();
    return PlaceMedia(destination, bounds.width(), bounds.height(), properties,
                      OrientationSteps());
}

std::shared_ptr<const kxgfx::Image> Image::MakeImage(kxgfx::Canvas* canvas,
                                                     kxgfx::Matrix* transform,
                                                     const kxgfx::Rect* clip) {
    std::shared_ptr<const kxgfx::Image> out;
    MakeImage(&out, canvas, transform, clip);
    return out;
}

// The matrix is local, so changes the virtual makes to it do not reach the caller; use the
// overload above when they are needed.
std::shared_ptr<const kxgfx::Image> Image::MakeImage(kxgfx::Canvas* canvas, float scale,
                                                     const kxgfx::Rect* clip) {
    kxgfx::Matrix transform = kxgfx::Matrix::Scale(scale, scale);
    return MakeImage(canvas, &transform, clip);
}

// ---- bitmaps ---------------------------------------------------------------------------------

int32_t BitmapOrientationSteps(int) { return 0; }

namespace {

class BitmapImage final : public Image {
public:
    bool Load(const std::string& path) override {
        kxgfx::DataPtr data = kxgfx::Data::MakeFromFileName(path);
        if (!data) {
            return false;
        }
        // Decoded whole and kept: a picture over the budget media stills have is refused from
        // its header, before any pixel memory is taken.
        kxgfx::codec::Header header;
        // An unreadable header is no refusal: the decoders below still get their try. The product
        // is taken in 64 bits because 70000 x 70000 does not fit in 32.
        if (kxgfx::codec::ReadHeader(data->bytes(), data->size(), &header) &&
            int64_t(header.width) * header.height > kxgfx::codec::kMaxShownPixels) {
            refusal_ = kxgfx::codec::ShownPixelsRefusal(path, header.width, header.height);
            return false;
        }
        orientation_ = kxgfx::codec::ReadJpegOrientation(data->bytes(), data->size());
        picture_ = kxgfx::MakeImageFromEncoded(data);
        if (!picture_) {
            picture_ = kxgfx::MakeImageFromHeif(data);
        }
        return picture_ != nullptr;
    }

    void MakeImage(std::shared_ptr<const kxgfx::Image>* out, kxgfx::Canvas*,
                   kxgfx::Matrix* transform, const kxgfx::Rect* clip) override {
        // Without a clip the whole picture is shared, not copied, and the transform stays
        // untouched.
        if (!picture_ || clip == nullptr) {
            *out = picture_;
            return;
        }
        if (transform != nullptr) {
            transform->preTranslate(clip->left, clip->top);
        }
        // Rounded outwards to keep pixels the clip only partly covers: 10.5 to 20.2 becomes 10 to
        // 21.
        const kxgfx::IRect subset = kxgfx::IRect::MakeLTRB(
            int32_t(std::floor(clip->left)), int32_t(std::floor(clip->top)),
            int32_t(std::ceil(clip->right)), int32_t(std::ceil(clip->bottom)));
        *out = picture_->makeSubset(subset);
    }

    void Draw(kxgfx::Canvas& canvas) override {
        if (picture_) {
            canvas.drawImage(picture_, 0, 0, kxgfx::SamplingOptions(kxgfx::CubicResampler::Mitchell()));
        }
    }

    kxgfx::Rect GetBounds() override {
        return picture_ ? kxgfx::Rect::MakeWH(float(picture_->width()), float(picture_->height()))
                        : kxgfx::Rect();
    }
    bool IsVector() const override { return false; }

protected:
    int32_t OrientationSteps() const override { return BitmapOrientationSteps(orientation_); }

private:
    std::shared_ptr<const kxgfx::Image> picture_;
    int orientation_ = 1;
};

}  // namespace

std::shared_ptr<Image> MakeBitmapImage() { return std::make_shared<BitmapImage>(); }

// ---- factory and cache -----------------------------------------------------------------------

std::string Image::FileExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        name.resize(colon);
    }
    const size_t dot = name.rfind('.');
    // A name that only starts with a dot has no extension, so ".profile" gives "". The name ".."
    // needs its own test because its last dot is at index 1.
    if (dot == std::string::npos || dot == 0 || name == "..") {
        return {};
    }
    std::string ext = name.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
}

size_t Image::Cache::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// The entries are swapped out so that pictures are destroyed after the lock is released. Pending
// loads are left alone and still add their entry when they finish.
void Image::Cache::Clear() {
    std::unordered_map<std::string, Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
    }
}

std::shared_ptr<Image> Image::Create(const std::string& path, IKX2DInternal* library) {
    const std::string ext = FileExtension(path);
    if (ext == ".pdf") {
        return nullptr;
    }
    Cache& cache = library->Context<Cache>();
    std::promise<std::shared_ptr<Image>> promise;
    {
        std::unique_lock lock(cache.mutex_);
        // The path text alone is the key: a file changed on disk keeps its old picture until the
        // entry is evicted or the cache cleared.
        const auto hit = cache.entries_.find(path);
        if (hit != cache.entries_.end()) {
            hit->second.lastUsed = ++cache.clock_;
            return hit->second.image;
        }
        const auto pending = cache.loading_.find(path);
        if (pending != cache.loading_.end()) {
            // The future is copied and the lock released before waiting, because the loading
            // thread needs this mutex to finish; waiting with it held would deadlock.
            std::shared_future<std::shared_ptr<Image>> future = pending->second;
            lock.unlock();
            return future.get();
        }
        cache.loading_.emplace(path, promise.get_future().share());
    }
    // The file read and the decode run outside the lock, so other paths are served meanwhile.
    std::shared_ptr<Image> image = ext == ".svg" ? MakeSvgImage() : MakeBitmapImage();
    bool loaded = false;
    // An exception counts as a failed load. Letting it escape would leave the path in loading_,
    // and later callers would find a future that never gets a picture.
    try {
        loaded = image->Load(path);
    } catch (...) {
        loaded = false;
    }
    if (!loaded) {
        if (!image->Refusal().empty()) {
            library->GetLogFunctions()->Warning(image->Refusal());
        }
        image.reset();
    }
    // Declared outside the locked block so that the evicted picture, if this was its last
    // reference, is destroyed without holding the mutex.
    std::shared_ptr<Image> evicted;
    {
        // The pending mark goes and the entry arrives under one lock; in between, another caller
        // would start a second load. A failed load leaves no entry, so the next call tries the
        // file again.
        std::lock_guard lock(cache.mutex_);
        cache.loading_.erase(path);
        if (image) {
            if (cache.entries_.size() >= Cache::kCapacity) {
                auto oldest = cache.entries_.begin();
                for (auto it = cache.entries_.begin(); it != cache.entries_.end(); ++it) {
                    if (it->second.lastUsed < oldest->second.lastUsed) {
                        oldest = it;
                    }
                }
                evicted = std::move(oldest->second.image);
                cache.entries_.erase(oldest);
            }
            cache.entries_[path] = Cache::Entry{image, ++cache.clock_};
        }
    }
    promise.set_value(image);
    return image;
}

std::pair<std::shared_ptr<Image>, bool> Image::CreateFromMedia(const kx::data::Media& media,
                                                               IKX2DInternal* library) {
    const bool isImage = media.has_image();
    const kx::data::URL& url =
        (isImage && media.image().has_file()) ? media.image().file().local_url() : media.url();
    // An unresolved URL is never opened as written: its text came from a document.
    std::string path;
    if (const auto resolver = library->GetUrlResolver()) {
        std::string resolved;
        if (resolver(url, &resolved)) {
            path = std::move(resolved);
        }
    }
    // Media other than images need the layer, and so do images with a blur, an effect or an effect
    // preset. The answer does not depend on whether the picture loads.
    bool needsMediaLayer = true;
    if (isImage) {
        const auto& drawing = media.image().drawing();
        needsMediaLayer = drawing.is_blurred() || drawing.effects_size() > 0 ||
                          !drawing.selected_effect_preset_uuid().string().empty();
    }
    std::shared_ptr<Image> image = path.empty() ? nullptr : Create(path, library);
    return {std::move(image), needsMediaLayer};
}

void Image::ClearCache(IKX2DInternal* library) { library->Context<Cache>().Clear(); }

}  // namespace kx2d
