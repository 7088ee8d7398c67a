// The per-thread scratch pool: a block made for an ask that is a fair share of the caller's
// room is as large as the room and committed at once, so a shape that grows frame by frame
// inside its canvas (a sweep's box inside a band) takes no fresh pages after its first frame.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "kxgfx/Canvas.h"
#include "kxgfx/Raster.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"

namespace kxgfx {
namespace {

// The pool is per thread: each case runs on a thread of its own, so it starts empty.
template <typename Body>
void OnFreshScratchThread(Body body) {
    std::thread thread(body);
    thread.join();
}

// Whether every page of [p, p + bytes) is in memory.
bool ScratchPagesResident(const void* p, size_t bytes) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    std::vector<unsigned char> flags((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, flags.data()) != 0) {
        return false;
    }
    return std::all_of(flags.begin(), flags.end(), [](unsigned char f) { return (f & 1) != 0; });
}

TEST(ScratchPool, NewBlocksAreSizedByTheRoomAndCommittedWhole) {
    constexpr size_t kMiB = size_t(1) << 20;
    struct Case {
        const char* what;
        size_t ask;
        size_t room;
        size_t granted;
    };
    const Case cases[] = {
        {"a quarter of the room takes the room", kMiB, 4 * kMiB, 4 * kMiB},
        {"half the room takes the room", 2 * kMiB, 4 * kMiB, 4 * kMiB},
        {"the whole room", 4 * kMiB, 4 * kMiB, 4 * kMiB},
        {"less than a quarter: an eighth more", kMiB - 8, 4 * kMiB, kMiB - 8 + (kMiB - 8) / 8},
        {"no room known: an eighth more", kMiB, 0, kMiB + kMiB / 8},
        {"a room smaller than the ask is ignored", 2 * kMiB, kMiB, 2 * kMiB + kMiB / 4},
        {"small asks are made as asked", 1000, 4000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnFreshScratchThread([&c] {
            size_t granted = 0;
            void* p = AcquireScratch(c.ask, &granted, c.room);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(granted, c.granted);
            // The caller writes what it asked for; the rest must be in memory already.
            if (granted > c.ask) {
                EXPECT_TRUE(
                    ScratchPagesResident(static_cast<uint8_t*>(p) + c.ask, granted - c.ask));
            }
            ReleaseScratch(p, granted);
        });
    }
}

TEST(ScratchPool, AsksGrowingInsideTheRoomGetTheFirstBlockBack) {
    OnFreshScratchThread([] {
        constexpr size_t kRoom = size_t(3840) * 270 * 4;  // a band of a 4K frame
        size_t granted = 0;
        void* first = AcquireScratch(kRoom / 2, &granted, kRoom);
        ASSERT_NE(first, nullptr);
        ReleaseScratch(first, granted);
        for (size_t ask : {kRoom / 2 + 4096, kRoom * 3 / 4, kRoom}) {
            void* again = AcquireScratch(ask, &granted, kRoom);
            EXPECT_EQ(again, first) << ask;
            EXPECT_EQ(granted, kRoom) << ask;
            ReleaseScratch(again, granted);
        }
    });
}

// The radar's trail: a sweep over the whole output, clipped inside a save to a box that grows
// from frame to frame, on a canvas clipped to one band. The first frame's plane is made as
// large as the band, so the band's largest plane is already in the pool afterwards.
TEST(ScratchPool, ACanvasSizesItsPlanesByItsOutermostClip) {
    OnFreshScratchThread([] {
        constexpr int kWidth = 800, kHeight = 400, kTop = 100, kBottom = 200;
        SurfacePtr surface = Surface::MakeRasterN32Premul(kWidth, kHeight);
        ASSERT_TRUE(surface);
        Canvas& canvas = *surface->canvas();
        canvas.clipRect(Rect::MakeLTRB(0, kTop, kWidth, kBottom), false);
        const Color4f colours[3] = {{1, 0, 0, 0}, {1, 0, 0, 0.8f}, {1, 0, 0, 0}};
        const float positions[3] = {0.1f, 0.35f, 0.35f};
        Paint paint;
        paint.setShader(Shader::MakeSweep({kWidth / 2.0f, kHeight / 2.0f}, colours, positions, 3));
        canvas.save();
        canvas.clipRect(Rect::MakeLTRB(0, 0, 300, kHeight), false);
        canvas.drawRect(Rect::MakeWH(kWidth, kHeight), paint);
        canvas.restore();

        // The band's whole plane comes from the pool as made: not an eighth larger, as a
        // block made for this ask would be.
        constexpr size_t kBandBytes = size_t(kWidth) * (kBottom - kTop) * 4;
        size_t granted = 0;
        void* p = AcquireScratch(kBandBytes, &granted);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(granted, kBandBytes);
        ReleaseScratch(p, granted);
    });
}

}  // namespace
}  // namespace kxgfx
