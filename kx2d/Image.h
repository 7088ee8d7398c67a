#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "kxgfx/Matrix.h"
#include "kxgfx/Types.h"

namespace kx::data {
class Media;
class Media_DrawingProperties;
}  // namespace kx::data
namespace kxgfx {
class Canvas;
class Image;
}  // namespace kxgfx

namespace kx2d {

class IKX2DInternal;

// The library's picture of one file: a bitmap or an SVG document, placed by one computation.
class Image {
public:
    struct Placement {
        kxgfx::Matrix transform;  // picture pixels to canvas coordinates
        kxgfx::Rect sourceRect;   // the part of the picture shown, in picture pixels
    };

    // Where a picture of natural size (w, h) goes in `destination`. `orientationSteps` are bits:
    // 4 swaps the axes (x, y) -> (-y, -x), 2 turns by 180 degrees, 1 mirrors x. Pure.
    static Placement PlaceMedia(const kxgfx::Rect& destination, float width, float height,
                                const kx::data::Media_DrawingProperties& properties,
                                int32_t orientationSteps);

    // The image of a file through the library's cache of 16; null when it cannot be loaded and
    // for ".pdf" files. Concurrent callers for one path share one load, which runs outside the
    // cache's lock.
    static std::shared_ptr<Image> Create(const std::string& path, IKX2DInternal* library);
    // The image of a media's file, and whether the media needs a media layer instead of being
    // drawn directly. Only a path the library's URL resolver gives is ever opened.
    static std::pair<std::shared_ptr<Image>, bool> CreateFromMedia(const kx::data::Media& media,
                                                                    IKX2DInternal* library);
    static void ClearCache(IKX2DInternal* library);
    // The lower-cased extension of the path's file name ("" when it has none).
    static std::string FileExtension(const std::string& path);

    virtual ~Image() = default;

    virtual Placement ComputePlacement(const kxgfx::Rect& destination,
                                       const kx::data::Media_DrawingProperties& properties);
    virtual bool Load(const std::string& path) = 0;
    // A drawable picture for the transform (read and written) and clip; null when none.
    virtual void MakeImage(std::shared_ptr<const kxgfx::Image>* out, kxgfx::Canvas* canvas,
                           kxgfx::Matrix* transform, const kxgfx::Rect* clip) = 0;
    virtual void Draw(kxgfx::Canvas& canvas) = 0;
    virtual kxgfx::Rect GetBounds() = 0;
    virtual bool IsVector() const = 0;
    // Why the last `Load` refused its file, for the log ("" when it did not refuse it).
    const std::string& Refusal() const { return refusal_; }

    std::shared_ptr<const kxgfx::Image> MakeImage(kxgfx::Canvas* canvas, kxgfx::Matrix* transform,
                                                  const kxgfx::Rect* clip);
    std::shared_ptr<const kxgfx::Image> MakeImage(kxgfx::Canvas* canvas, float scale,
                                                  const kxgfx::Rect* clip);

    // The library's cache context.
    class Cache {
    public:
        static constexpr size_t kCapacity = 16;

        size_t Size() const;
        void Clear();

    private:
        friend class Image;
        struct Entry {
            std::shared_ptr<Image> image;
            uint64_t lastUsed = 0;
        };
        mutable std::mutex mutex_;
        uint64_t clock_ = 0;  // a use counter orders the entries: no wall clock needed
        std::unordered_map<std::string, Entry> entries_;
        std::unordered_map<std::string, std::shared_future<std::shared_ptr<Image>>> loading_;
    };

protected:
    virtual int32_t OrientationSteps() const { return 0; }
    std::string refusal_;
};

// The bitmap image's orientation steps for a file's EXIF orientation. The decoder already turns
// the pixels to the orientation, so the steps add nothing: the turn is applied once.
int32_t BitmapOrientationSteps(int exifOrientation);

std::shared_ptr<Image> MakeSvgImage();
std::shared_ptr<Image> MakeBitmapImage();

}  // namespace kx2d
