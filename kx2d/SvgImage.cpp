/*
 * Loads an SVG file into a document and draws it onto a canvas or into an image of its own. The
 * file's text first goes through PreprocessSvgStyles, which turns style sheets into style
 * attributes, and the document is built from the result. Bounds, drawing and image making all read
 * that one document; without it they give empty bounds, no drawing and a null image.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "kx2d/Image.h"
#include "kx2d/SvgStyles.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"
#include "kxgfx/svg/ResourceProvider.h"
#include "kxgfx/svg/SvgDocument.h"

namespace kx2d {
namespace {

class SvgImage final : public Image {
public:
    bool Load(const std::string& path) override {
        kxgfx::DataPtr data = kxgfx::Data::MakeFromFileName(path);
        if (!data) {
            return false;
        }
        const std::string folder = std::filesystem::path(path).parent_path().string();
        // The same provider, rooted at the file's folder, serves both the style sheets read here
        // and the document's own resources.
        kxgfx::ResourceProviderPtr provider =
            kxgfx::DataUriResourceProxy::Make(kxgfx::FileResourceProvider::Make(folder));
        // Empty text means the preprocessing failed, which leaves no document.
        const std::string text = PreprocessSvgStyles(data->bytes(), data->size(), provider.get());
        document_ = text.empty() ? nullptr
                                 : kxgfx::SvgDocument::Make(text.data(), text.size(), provider);
        if (document_) {
            const kxgfx::Rect bounds = GetBounds();
            document_->setContainerSize(bounds.width(), bounds.height());
        }
        return document_ != nullptr;
    }

    // Prefers the intrinsic size when both sides are positive and otherwise takes the view box,
    // whose corner need not be at the origin.
    kxgfx::Rect GetBounds() override {
        if (!document_) {
            return {};
        }
        float w = 0;
        float h = 0;
        document_->intrinsicSize(0, 0, 90, &w, &h);
        if (w > 0 && h > 0) {
            return kxgfx::Rect::MakeWH(w, h);
        }
        float box[4];
        // Neither a size nor a view box: empty bounds, nothing to draw.
        if (!document_->viewBox(box)) {
            return {};
        }
        return kxgfx::Rect::MakeXYWH(box[0], box[1], box[2], box[3]);
    }

    void Draw(kxgfx::Canvas& canvas) override {
        if (document_) {
            document_->render(canvas);
        }
    }

    void MakeImage(std::shared_ptr<const kxgfx::Image>* out, kxgfx::Canvas* canvas,
                   kxgfx::Matrix* transform, const kxgfx::Rect* clip) override {
        out->reset();
        if (!document_) {
            return;
        }
        kxgfx::Rect r = GetBounds();
        if (transform != nullptr) {
            r = transform->mapRect(r);
        }
        // Rounded up so that a fractional edge keeps its pixels: 100.2 by 50 asks for 101 by 50.
        const double w = std::ceil(double(r.width()));
        const double h = std::ceil(double(r.height()));
        // Sides below one pixel, not a number, or past what 32 bits hold have no picture (their
        // conversion to 32 bits would be undefined). Any other size is asked of the surface,
        // which refuses what the graphics kit cannot hold.
        if (!(w >= 1 && h >= 1 && w <= double(std::numeric_limits<int32_t>::max()) &&
              h <= double(std::numeric_limits<int32_t>::max()))) {
            return;
        }
        std::shared_ptr<kxgfx::Surface> surface;
        if (canvas != nullptr && canvas->surface() != nullptr) {
            surface = canvas->surface()->makeCompatible(int32_t(w), int32_t(h));
        } else {
            surface = kxgfx::Surface::MakeRaster(kxgfx::ImageInfo::Make(
                int32_t(w), int32_t(h), kxgfx::ColorType::BGRA8888, kxgfx::AlphaType::Unpremul));
        }
        if (!surface) {
            return;
        }
        kxgfx::Canvas* target = surface->canvas();
        kxgfx::Matrix m = transform != nullptr ? *transform : kxgfx::Matrix();
        // Moves the mapped bounds to the surface's corner. Bounds of 40 by 30 at the origin,
        // scaled by 2 and moved to (10, 5), need an 80 by 60 surface and a shift of (-10, -5); the
        // caller gets back a move by (10, 5) that puts the picture in place.
        m.postTranslate(-r.left, -r.top);
        target->setMatrix(m);
        // Set after the matrix, so the clip is in the document's coordinates.
        if (clip != nullptr) {
            target->clipRect(*clip, false);
        }
        // The early returns above leave the caller's transform as it was.
        if (transform != nullptr) {
            *transform = kxgfx::Matrix::Translate(r.left, r.top);
        }
        document_->render(*target);
        *out = kxgfx::Surface::MakeImage(std::move(surface));
    }

    bool IsVector() const override { return true; }

private:
    std::shared_ptr<kxgfx::SvgDocument> document_;
};

}  // namespace

std::shared_ptr<Image> MakeSvgImage() { return std::make_shared<SvgImage>(); }

}  // namespace kx2d
