// One lazy image, one typeface and one SVG document shared by four drawing threads, each with
// its own surface: first use (decoding, opening the face, loading outlines) races on purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "../codec/TestEncoders.h"
#include "../text/FontFiles.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxgfx/codec/Codec.h"
#include "kxgfx/svg/SvgDocument.h"
#include "kxgfx/text/TextDraw.h"

namespace kxgfx {
namespace {

// Handles to the objects under test. Every drawing thread reads them through one const reference,
// so a Shared must stay alive until the threads are joined. The face stays null when Roboto is not
// installed, and the text is then skipped.
struct Shared {
    ImagePtr image;
    TypefacePtr face;
    std::shared_ptr<SvgDocument> svg;
};

std::vector<uint8_t> DrawAll(const Shared& s) {
    auto surface = Surface::MakeRasterN32Premul(96, 64);
    Canvas& c = *surface->canvas();
    c.drawImage(s.image, 0, 0);
    Paint paint;
    paint.setAntiAlias(true);
    if (s.face) {
        DrawSimpleText(c, "Shared 123", 10, 4, 60, Font(s.face, 14), paint);
    }
    c.save();
    c.translate(48, 0);
    s.svg->render(c);
    c.restore();
    std::vector<uint8_t> px(96 * 64 * 4);
    EXPECT_TRUE(surface->readPixels(ImageInfo::MakeN32Premul(96, 64), px.data(), 96 * 4, 0, 0));
    return px;
}

Shared MakeShared() {
    Shared s;
    const test::Bytes rgb = test::Quadrants(48, 32, 3);
    // Orientation 6 asks for a quarter turn clockwise: the stored 48 × 32 picture shows as 32 ×
    // 48, and its lower left quadrant, blue, comes to the top left.
    const test::Bytes jpeg = test::EncodeJpeg(rgb, 48, 32, 6);
    s.image = MakeImageFromEncoded(Data::MakeWithCopy(jpeg.data(), jpeg.size()));
    if (std::filesystem::exists(test::kRoboto)) {
        s.face = Typeface::MakeFromFile(test::kRoboto);
    }
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'>"
        "<circle cx='24' cy='24' r='20' fill='#08f'/></svg>";
    s.svg = SvgDocument::Make(svg.data(), svg.size(), nullptr);
    s.svg->setContainerSize(48, 48);
    return s;
}

TEST(SharedAcrossThreadsTest, FourThreadsDrawTheSameObjects) {
    for (int round = 0; round < 3; ++round) {
        // Fresh objects in each round, because the race on first use can happen only once per
        // object.
        const Shared shared = MakeShared();
        ASSERT_TRUE(shared.image && shared.svg);
        constexpr int kThreads = 4;
        std::vector<std::vector<uint8_t>> results(kThreads);
        // The latch holds each thread until all four have arrived, so the first uses fall close
        // together.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // The vector already has its four elements, so each thread writes its own slot and
                // nothing is reallocated.
                results[size_t(t)] = DrawAll(shared);
            });
        }
        for (auto& th : threads) th.join();
        const std::vector<uint8_t> reference = DrawAll(shared);
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(results[size_t(t)], reference) << "thread " << t;
        }
        // Something of each was drawn: the turned image's blue corner, ink, the circle.
        EXPECT_GT(reference[(2 * 96 + 2) * 4 + 0], 200);
        // Pixel (72, 24) is the circle's centre (24, 24) moved 48 to the right; byte 3 is its
        // alpha.
        EXPECT_GT(reference[(24 * 96 + 72) * 4 + 3], 200);
    }
}

}  // namespace
}  // namespace kxgfx
