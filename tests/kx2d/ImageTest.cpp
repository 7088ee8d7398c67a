// Media placement, the image cache and bitmap orientation end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "Kx2dTestUtil.h"
#include "graphicsData.pb.h"
#include "kx2d/Image.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"
#include "kxgfx/codec/TestEncoders.h"
#include "support/BlackPng.h"
#include "url.pb.h"

namespace kx2d {
namespace {

using kx::data::Media;
using kx::data::Media_DrawingProperties;
using kxgfx::Point;
using kxgfx::Rect;

// The edges are float results of matrix maths, so they are compared within a thousandth; the label
// names the failing case.
void ExpectRect(const Rect& r, float l, float t, float rr, float b, const std::string& what) {
    EXPECT_NEAR(r.left, l, 1e-3) << what;
    EXPECT_NEAR(r.top, t, 1e-3) << what;
    EXPECT_NEAR(r.right, rr, 1e-3) << what;
    EXPECT_NEAR(r.bottom, b, 1e-3) << what;
}

// Where the placement puts the picture's rectangle (the destination box Q).
Rect PlacedBox(const Image::Placement& p) { return p.transform.mapRect(p.sourceRect); }

// A 200 x 100 picture goes into a 100 x 100 box. Fit scales by 0.5 to 100 x 50 and leaves 50 units
// of height to share out; fill scales by 1 and lets 100 units of width overhang.
TEST(PlaceMediaTest, ScaleBehavioursAndAlignments) {
    struct Case {
        const char* what;
        int behavior;
        int alignment;
        bool blurred, flipV;
        Rect expect;
    };
    // Alignment 0 is the centre, 1 to 8 run clockwise from the top left, and 9 gives the same box
    // as the top row. Centring halves the spare room: 50 / 2 = 25 for fit, -100 / 2 = -50 for
    // fill. Blur makes fit behave as fill. A vertical flip mirrors about the whole box, so a
    // picture at 0 to 50 moves to 50 to 100.
    const Case cases[] = {
        {"fit centre", Media::SCALE_BEHAVIOR_FIT, 0, false, false, {0, 25, 100, 75}},
        {"fit blurred fills", Media::SCALE_BEHAVIOR_FIT, 0, true, false, {-50, 0, 150, 100}},
        {"fill centre", Media::SCALE_BEHAVIOR_FILL, 0, false, false, {-50, 0, 150, 100}},
        {"stretch", Media::SCALE_BEHAVIOR_STRETCH, 0, false, false, {0, 0, 100, 100}},
        {"top left", Media::SCALE_BEHAVIOR_FIT, 1, false, false, {0, 0, 100, 50}},
        {"top left flipped", Media::SCALE_BEHAVIOR_FIT, 1, false, true, {0, 50, 100, 100}},
        {"top centre", Media::SCALE_BEHAVIOR_FIT, 2, false, false, {0, 0, 100, 50}},
        {"top right", Media::SCALE_BEHAVIOR_FIT, 3, false, false, {0, 0, 100, 50}},
        {"middle right", Media::SCALE_BEHAVIOR_FIT, 4, false, false, {0, 25, 100, 75}},
        {"bottom right", Media::SCALE_BEHAVIOR_FIT, 5, false, false, {0, 50, 100, 100}},
        {"bottom centre", Media::SCALE_BEHAVIOR_FIT, 6, false, false, {0, 50, 100, 100}},
        {"bottom left", Media::SCALE_BEHAVIOR_FIT, 7, false, false, {0, 50, 100, 100}},
        {"middle left", Media::SCALE_BEHAVIOR_FIT, 8, false, false, {0, 25, 100, 75}},
        {"alignment 9", Media::SCALE_BEHAVIOR_FIT, 9, false, false, {0, 0, 100, 50}},
        {"fill right", Media::SCALE_BEHAVIOR_FILL, 4, false, false, {-100, 0, 100, 100}},
        {"fill left", Media::SCALE_BEHAVIOR_FILL, 8, false, false, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        Media_DrawingProperties p;
        p.set_scale_behavior(Media::ScaleBehavior(c.behavior));
        p.set_scale_alignment(Media::ScaleAlignment(c.alignment));
        p.set_is_blurred(c.blurred);
        p.set_flipped_vertically(c.flipV);
        // The final 0 means that no orientation step is mixed in, so only the drawing properties
        // shape the result.
        const auto placed = Image::PlaceMedia(Rect::MakeWH(100, 100), 200, 100, p, 0);
        ExpectRect(PlacedBox(placed), c.expect.left, c.expect.top, c.expect.right,
                   c.expect.bottom, c.what);
    }
}

// Picture and box have the same size, so stretching changes nothing and the flip shows alone: x
// goes from 10 to 100 - 10 = 90 while y stays at 5.
TEST(PlaceMediaTest, FlipsMirrorAboutTheBoxCentre) {
    Media_DrawingProperties p;
    p.set_scale_behavior(Media::SCALE_BEHAVIOR_STRETCH);
    p.set_flipped_horizontally(true);
    const auto placed = Image::PlaceMedia(Rect::MakeWH(100, 50), 100, 50, p, 0);
    Point pt{10, 5};
    placed.transform.mapPoints(&pt, 1);
    EXPECT_NEAR(pt.x, 90, 1e-3);
    EXPECT_NEAR(pt.y, 5, 1e-3);
}

TEST(PlaceMediaTest, NativeRotationCropAndCustomBounds) {
    Media_DrawingProperties rotated;
    rotated.set_native_rotation(Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90);
    // The turned picture counts as 100 x 200, so fit scales by 0.5 to 50 x 100 and centres it from
    // x = 25 to 75.
    ExpectRect(PlacedBox(Image::PlaceMedia(Rect::MakeWH(100, 100), 200, 100, rotated, 0)), 25, 0,
               75, 100, "rotated 90 fits as 100 x 200");

    Media_DrawingProperties crop;
    // The insets trim the picture, not the box: 10 off the left and 20 off the right of 200 leave
    // 10 to 180.
    crop.set_crop_enable(true);
    crop.mutable_crop_insets()->set_left(10);
    crop.mutable_crop_insets()->set_right(20);
    ExpectRect(Image::PlaceMedia(Rect::MakeWH(100, 100), 200, 100, crop, 0).sourceRect, 10, 0,
               180, 100, "crop");
    // The insets refer to the picture as displayed. Once it is mirrored, the left inset of 10
    // trims the stored right edge and the right inset of 20 the stored left edge, giving 20 to
    // 190.
    crop.set_flipped_horizontally(true);
    ExpectRect(Image::PlaceMedia(Rect::MakeWH(100, 100), 200, 100, crop, 0).sourceRect, 20, 0,
               190, 100, "crop flipped");
    // The insets are still set here; with the flag off they must have no effect.
    crop.set_crop_enable(false);
    ExpectRect(Image::PlaceMedia(Rect::MakeWH(100, 100), 200, 100, crop, 0).sourceRect, 0, 0,
               200, 100, "crop off");

    Media_DrawingProperties custom;
    // Custom bounds are measured from the box's own corner and ignore the picture's proportions:
    // 100 + 10 and 100 + 20 give the top left, and the size of 50 x 60 gives 160 and 180.
    custom.set_scale_behavior(Media::SCALE_BEHAVIOR_CUSTOM);
    custom.mutable_custom_image_bounds()->mutable_origin()->set_x(10);
    custom.mutable_custom_image_bounds()->mutable_origin()->set_y(20);
    custom.mutable_custom_image_bounds()->mutable_size()->set_width(50);
    custom.mutable_custom_image_bounds()->mutable_size()->set_height(60);
    const Rect d = Rect::MakeLTRB(100, 100, 300, 300);
    ExpectRect(PlacedBox(Image::PlaceMedia(d, 80, 40, custom, 0)), 110, 120, 160, 180, "custom");
    // A quarter turn swaps the sides to 60 x 50 about the same centre, so x spans 135 - 30 to 135
    // + 30 and y spans 150 - 25 to 150 + 25.
    custom.set_custom_image_rotation(90);
    // Turned by minus 90 degrees about (135, 150): the box turns on its centre.
    ExpectRect(PlacedBox(Image::PlaceMedia(d, 80, 40, custom, 0)), 105, 125, 165, 175,
               "custom rotated");
    // A turn either way would give this same rectangle, so the direction is checked by following
    // one corner of the picture.
    const auto turned = Image::PlaceMedia(d, 80, 40, custom, 0);
    Point corner{0, 0};  // picture's top-left goes to the bottom-left of the turned box
    turned.transform.mapPoints(&corner, 1);
    EXPECT_NEAR(corner.x, 105, 1e-3);
    EXPECT_NEAR(corner.y, 175, 1e-3);
}

// Picture and box are both 2 x 2, so a swap of width and height does not change the scale and only
// the orientation moves the point.
TEST(PlaceMediaTest, OrientationStepsMapPicturePoints) {
    // With a stretch into the oriented box, where does the picture's (1, 0) corner area land?
    struct Case {
        int32_t steps;
        Point expect;  // the image of picture point (1, 0) for a 2 x 2 picture in (0,0,2,2)
    };
    // The point is the middle of the picture's top edge, so it lands on the middle of an edge of
    // the box: top for steps 0 and 1, bottom for 2 and 3, right for 4 and 7, left for 5 and 6. A
    // left-right mirror alone leaves it where it was, as step 1 shows.
    const Case cases[] = {{0, {1, 0}}, {1, {1, 0}}, {2, {1, 2}}, {3, {1, 2}},
                          {4, {2, 1}}, {5, {0, 1}}, {6, {0, 1}}, {7, {2, 1}}};
    for (const Case& c : cases) {
        Media_DrawingProperties p;
        p.set_scale_behavior(Media::SCALE_BEHAVIOR_STRETCH);
        const auto placed = Image::PlaceMedia(Rect::MakeWH(2, 2), 2, 2, p, c.steps);
        Point pt{1, 0};
        placed.transform.mapPoints(&pt, 1);
        EXPECT_NEAR(pt.x, c.expect.x, 1e-3) << "steps " << c.steps;
        EXPECT_NEAR(pt.y, c.expect.y, 1e-3) << "steps " << c.steps;
    }
}

// ---- cache ----

std::string WritePng(const test::TempDir& dir, const std::string& name, int w = 2, int h = 2) {
    kxgfx::test::PngSpec png;
    png.width = w;
    png.height = h;
    // Colour type 6 is RGBA in the PNG format, so a row takes four bytes per pixel: 8 bytes for
    // the default width of 2. The fill value of 200 goes into the alpha bytes as well.
    png.colorType = 6;
    for (int y = 0; y < h; ++y) {
        png.rows.push_back(kxgfx::test::Bytes(size_t(w) * 4, 200));
    }
    return dir.Write(name, kxgfx::test::EncodePng(png));
}

// The cache holds 16 images and drops the least recently used one. Results are compared by
// pointer: the same pointer means a hit, another one means the file was loaded again.
TEST(ImageCacheTest, HitsEvictionAndRefusals) {
    test::TempDir dir;
    auto library = test::MakeLibrary();
    auto& cache = library->Context<Image::Cache>();
    std::vector<std::string> paths;
    // That is one file more than the cache can hold, so the last one forces an eviction.
    for (int i = 0; i < 17; ++i) {
        paths.push_back(WritePng(dir, "p" + std::to_string(i) + ".png"));
    }
    // Keeping these pointers matters for the reload check below: while the evicted image is still
    // alive, a new one cannot take over its address and look like a hit.
    std::vector<std::shared_ptr<Image>> images;
    for (int i = 0; i < 16; ++i) {
        images.push_back(Image::Create(paths[i], library.get()));
        ASSERT_NE(images.back(), nullptr);
    }
    EXPECT_EQ(Image::Create(paths[0], library.get()), images[0]);  // hit, now most recent
    EXPECT_EQ(cache.Size(), 16u);
    ASSERT_NE(Image::Create(paths[16], library.get()), nullptr);  // evicts p1, not p0
    EXPECT_EQ(cache.Size(), 16u);
    EXPECT_EQ(Image::Create(paths[0], library.get()), images[0]);
    // Loading p1 again needs a free place in the full cache, so it pushes out a further entry in
    // turn.
    EXPECT_NE(Image::Create(paths[1], library.get()), images[1]);  // reloaded

    // Refused before any file access; a missing file is not cached.
    EXPECT_EQ(Image::Create(dir.Write("photo.PDF", std::string("%PDF")), library.get()), nullptr);
    // With a path that names no file, Create returns null and does not throw.
    EXPECT_EQ(Image::Create((dir.path() / "missing.png").string(), library.get()), nullptr);
    Image::ClearCache(library.get());
    EXPECT_EQ(cache.Size(), 0u);
    // Callers keep their images after the cache lets go.
    EXPECT_EQ(images[3]->GetBounds().width(), 2.f);
}

// The extension comes back in lower case with its dot, taken from the last dot of the last path
// component. A leading dot starts a name and not an extension, a dot in a folder name does not
// count, and text after a colon behind the extension is cut off, while the colon of a drive letter
// does no harm.
TEST(ImageCacheTest, Extensions) {
    struct Case {
        const char* path;
        const char* ext;
    };
    const Case cases[] = {{"/a/photo.PDF", ".pdf"}, {"/a/logo.SVG", ".svg"}, {"/a/.svg", ""},
                          {"/a/archive.tar.svg", ".svg"}, {"C:\\x\\y.Png", ".png"},
                          {"/a/b.c/name", ""}, {"/a/..", ""}, {"/a/file.svg:stream", ".svg"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Image::FileExtension(c.path), c.ext) << c.path;
    }
}

// Four threads ask for one shared file and then for a file of their own, so loads of the same path
// and of different paths overlap.
TEST(ImageCacheTest, ConcurrentCreatesShareOneLoad) {
    test::TempDir dir;
    auto library = test::MakeLibrary();
    const std::string same = WritePng(dir, "same.png", 64, 64);
    std::vector<std::string> distinct;
    for (int i = 0; i < 4; ++i) {
        distinct.push_back(WritePng(dir, "d" + std::to_string(i) + ".png", 64, 64));
    }
    // The lists get their full size before the threads start. Each thread then writes only its own
    // slots and nothing is reallocated, so no lock is needed.
    std::vector<std::shared_ptr<Image>> sameResults(4), distinctResults(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            sameResults[i] = Image::Create(same, library.get());
            distinctResults[i] = Image::Create(distinct[i], library.get());
        });
    }
    // The results may be read only after the joins, which also make the threads' writes visible
    // here.
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(sameResults[i], nullptr);
        EXPECT_EQ(sameResults[i], sameResults[0]);
        ASSERT_NE(distinctResults[i], nullptr);
    }
    // One shared file and four separate ones make five entries; a duplicate entry for the shared
    // file would make more.
    EXPECT_EQ(library->Context<Image::Cache>().Size(), 5u);
}

TEST(ImageCacheTest, MediaUsesOnlyResolvedPaths) {
    test::TempDir dir;
    const std::string file = WritePng(dir, "m.png");
    LibraryConfig config;
    // The resolver holds its own copy of the path. It answers false for an unknown URL and leaves
    // the output untouched.
    config.urlResolver = [file](const kx::data::URL& url, std::string* out) {
        if (url.absolute_string() != "doc://resolvable") {
            return false;
        }
        *out = file;
        return true;
    };
    // MakeLibrary replaces the engine type and the log callbacks in its copy of the config but
    // keeps the resolver.
    auto library = test::MakeLibrary(0, config);

    Media media;
    media.mutable_image()->mutable_file()->mutable_local_url()->set_absolute_string(
        "doc://resolvable");
    auto [image, needsLayer] = Image::CreateFromMedia(media, library.get());
    EXPECT_NE(image, nullptr);
    EXPECT_FALSE(needsLayer);

    // A URL the resolver does not know is never opened as written, even when it names a file.
    Media raw;
    raw.mutable_image()->mutable_file()->mutable_local_url()->set_absolute_string(file);
    raw.mutable_image()->mutable_drawing()->set_is_blurred(true);
    // Whether a layer is needed follows from the media's drawing properties, so the blur is
    // reported even though no image could be made.
    auto [none, blurredNeedsLayer] = Image::CreateFromMedia(raw, library.get());
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(blurredNeedsLayer);

    // A video asks for a layer even with no file set in it.
    Media video;
    video.mutable_video();
    EXPECT_TRUE(Image::CreateFromMedia(video, library.get()).second);
}

// A picture the size of a poster as an image fill is refused from its header, before any pixel
// memory is taken, with a log line, as the media layer refuses it.
TEST(ImageCacheTest, PicturesOverTheShownPixelBudgetAreRefusedFromTheirHeader) {
    test::TempDir dir;
    auto library = test::MakeLibrary();
    // The collected lines are shared by the whole process, so warnings from earlier tests must go
    // before any are counted.
    test::ClearLogs();
    const std::string huge = (dir.path() / "huge.png").string();
    // 16384 x 16384 is 268435456 pixels, four times the limit of 67108864.
    ASSERT_TRUE(zel::testing::WriteBlackPng(huge, 16384));
    EXPECT_EQ(Image::Create(huge, library.get()), nullptr);
    const std::vector<std::string> warnings = test::WarningLines();
    const std::string line =
        "Image '" + huge + "' refused: 16384 x 16384 pixels is over the limit of 67108864 pixels";
    // The text is searched for inside each line, so a prefix does not matter, and exactly one
    // match shows that the refusal is logged once.
    EXPECT_EQ(
        std::count_if(warnings.begin(), warnings.end(),
                      [&](const std::string& w) { return w.find(line) != std::string::npos; }),
        1);
}

// A JPEG is stored as 3 x 2 quadrant colours; whatever its EXIF orientation says, the picture
// placed with its own placement must show the orientation applied exactly once.
TEST(ImageOrientationTest, EveryExifOrientationIsAppliedOnce) {
    test::TempDir dir;
    auto library = test::MakeLibrary();
    // Stored picture, 4 x 2: left half red, right half blue.
    const int w = 16, h = 8;
    // Three bytes per pixel, row by row. The 8 x 4 quadrants come out yellow, cyan, red and blue
    // in reading order, so only the stored top left has both red and green without blue.
    kxgfx::test::Bytes rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &rgb[(size_t(y) * w + x) * 3];
            const bool left = x < w / 2;
            const bool top = y < h / 2;
            px[0] = left ? 255 : 0;   // red on the left
            px[1] = top ? 255 : 0;    // green on top
            px[2] = left ? 0 : 255;   // blue on the right
        }
    }
    // Where the stored top-left corner (red + green) must appear after orientation v, as a
    // corner of the displayed picture: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
    const int expectedCorner[9] = {0, 0, 1, 2, 3, 0, 1, 2, 3};
    // EXIF orientations run from 1 to 8, so slot 0 of the table is just padding. Orientation 6,
    // for example, is a clockwise quarter turn and sends the stored top left to corner 1, the top
    // right.
    for (int v = 1; v <= 8; ++v) {
        const std::string path = dir.Write("o" + std::to_string(v) + ".jpg",
                                           kxgfx::test::EncodeJpeg(rgb, w, h, v));
        auto image = Image::Create(path, library.get());
        ASSERT_NE(image, nullptr) << v;
        const Rect bounds = image->GetBounds();
        // Orientations 5 to 8 include a quarter turn, so the 16 x 8 picture must report bounds of
        // 8 x 16.
        const bool swapped = v >= 5;
        EXPECT_EQ(bounds.width(), swapped ? h : w) << v;
        Media_DrawingProperties p;
        p.set_scale_behavior(Media::SCALE_BEHAVIOR_STRETCH);
        // The destination has the size of the displayed picture, so stretching keeps a scale of 1
        // and a surface pixel matches a picture pixel.
        const Rect d = Rect::MakeWH(bounds.width(), bounds.height());
        const auto placed = image->ComputePlacement(d, p);
        auto surface = kxgfx::Surface::MakeRasterN32Premul(int32_t(d.width()), int32_t(d.height()));
        kxgfx::Canvas* canvas = surface->canvas();
        // The transform must come before the clip, because sourceRect is given in the picture's
        // own coordinates.
        canvas->concat(placed.transform);
        canvas->clipRect(placed.sourceRect);
        image->Draw(*canvas);
        auto shot = surface->snapshot();
        const int cw = int(d.width()), ch = int(d.height());
        // The sample points lie one pixel inside the edges and follow the clockwise numbering of
        // expectedCorner.
        const int corners[4][2] = {{1, 1}, {cw - 2, 1}, {cw - 2, ch - 2}, {1, ch - 2}};
        uint8_t px[4];
        const auto info = kxgfx::ImageInfo::MakeN32Premul(1, 1);
        const auto* c = corners[expectedCorner[v]];
        ASSERT_TRUE(shot->readPixels(info, px, 4, c[0], c[1])) << v;
        // Pixels are read as blue, green, red, alpha. JPEG is lossy, so the limits are loose and
        // not exactly 255 and 0.
        EXPECT_GT(px[2], 160) << "red at the expected corner, orientation " << v;
        EXPECT_GT(px[1], 160) << "green at the expected corner, orientation " << v;
        EXPECT_LT(px[0], 90) << "no blue at the expected corner, orientation " << v;
    }
}

}  // namespace
}  // namespace kx2d
