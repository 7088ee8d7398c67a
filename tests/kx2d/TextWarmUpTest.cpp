// Text preparation before the first cue: every render thread of the pool has run its share,
// without taking a layer's place in the pool's balance; a stopped pool prepares nothing and does
// not hold the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "Kx2dTestUtil.h"
#include "common/BlockPool.h"
#include "kx2d/RenderThread.h"
#include "kx2d/TextWarmUp.h"
#include "kxgfx/Surface.h"

namespace kx2d {
namespace {

TEST(TextWarmUpTest, EveryRenderThreadIsStartedAndTheBalanceIsKept) {
    auto library = test::MakeLibrary();
    PrepareRenderThreads(*library);
    std::set<RenderThread*> allocated;
    for (int i = 0; i < RenderThread::kPoolSize; ++i) {
        const std::shared_ptr<RenderThread> thread = RenderThread::Allocate(library.get());
        ASSERT_NE(thread, nullptr);
        EXPECT_FALSE(thread->Ended()) << i;
        EXPECT_EQ(thread->Assignments(), 1) << i;
        allocated.insert(thread.get());
    }
    EXPECT_EQ(allocated.size(), size_t(RenderThread::kPoolSize));
}

TEST(TextWarmUpTest, AStoppedPoolIsLeftAlone) {
    auto library = test::MakeLibrary();
    RenderThread::StopThreads(library.get());
    const auto start = std::chrono::steady_clock::now();
    PrepareRenderThreads(*library);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(RenderThread::Allocate(library.get()), nullptr);
}

// The pictures of a first cue and of the first slide of another presentation (each text box's
// two textures and its picture, full-screen boxes and smaller ones) come from prepared memory.
TEST(TextWarmUpTest, PicturesOfTheFirstCuesComeFromPreparedMemory) {
    common::BlockPool& pool = common::BlockPool::Shared();
    pool.Release();
    PreparePictureMemory();
    EXPECT_LE(pool.KeptBytes(), common::BlockPool::kDefaultBudget);
    const size_t made = pool.BlocksMade();
    std::vector<kxgfx::SurfacePtr> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(kxgfx::Surface::MakeRasterN32Premul(1920, 1080));
    }
    for (int i = 0; i < 6; ++i) {
        held.push_back(kxgfx::Surface::MakeRasterN32Premul(1600, 600));
    }
    for (const auto& surface : held) {
        ASSERT_TRUE(surface);
    }
    EXPECT_EQ(pool.BlocksMade(), made);
    held.clear();
    pool.Release();
}

}  // namespace
}  // namespace kx2d
