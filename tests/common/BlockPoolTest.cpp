#include "common/BlockPool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using common::BlockPool;

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(BlockPoolTest, AGivenBlockServesTheNextRequestItFits) {
    // What a kept block of 4 MiB serves: nothing larger, nothing a quarter of it or smaller.
    struct Case {
        std::size_t request;
        bool reused;
    };
    const Case cases[] = {
        {4 * kMiB, true},
        {3 * kMiB, true},
        {kMiB + 1, true},
        {kMiB, true},
        {kMiB - 1, false},
        {4 * kMiB + 1, false},
        {BlockPool::kMinBytes - 1, false},
    };
    for (const Case& c : cases) {
        BlockPool pool;
        const BlockPool::Block kept = pool.Take(4 * kMiB);
        ASSERT_NE(kept.data, nullptr);
        pool.Give(kept);
        ASSERT_EQ(pool.KeptBlocks(), 1u);
        const std::size_t made = pool.BlocksMade();
        const BlockPool::Block block = pool.Take(c.request);
        ASSERT_NE(block.data, nullptr) << c.request;
        ASSERT_GE(block.capacity, c.request);
        EXPECT_EQ(block.data == kept.data, c.reused) << c.request;
        EXPECT_EQ(pool.KeptBlocks(), c.reused ? 0u : 1u) << c.request;
        if (c.request >= BlockPool::kMinBytes) {
            EXPECT_EQ(pool.BlocksMade() - made, c.reused ? 0u : 1u) << c.request;
        }
        std::memset(block.data, 0xab, c.request);  // all of it is ours (ASan checks)
        pool.Give(block);
    }
}

TEST(BlockPoolTest, TheSmallestFittingBlockIsTakenAndSizesAreRounded) {
    BlockPool pool;
    const BlockPool::Block big = pool.Take(8 * kMiB);
    const BlockPool::Block small = pool.Take(3 * kMiB + 100);
    EXPECT_EQ(small.capacity % BlockPool::kGranule, 0u);
    pool.Give(big);
    pool.Give(small);
    // A picture a few bytes larger shares the block of its neighbour in size.
    const BlockPool::Block again = pool.Take(3 * kMiB + 200);
    EXPECT_EQ(again.data, small.data);
    const BlockPool::Block next = pool.Take(3 * kMiB);
    EXPECT_EQ(next.data, big.data);
    pool.Give(again);
    pool.Give(next);
}

TEST(BlockPoolTest, KeepsNoMoreThanItsBudget) {
    BlockPool pool(10 * kMiB);
    std::vector<BlockPool::Block> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(pool.Take(3 * kMiB));
    }
    for (const auto& block : blocks) {
        pool.Give(block);  // the fourth is over the budget and freed (LSan would see a leak)
    }
    EXPECT_EQ(pool.KeptBlocks(), 3u);
    EXPECT_LE(pool.KeptBytes(), 10 * kMiB);
    pool.Release();
    EXPECT_EQ(pool.KeptBlocks(), 0u);
    EXPECT_EQ(pool.KeptBytes(), 0u);
}

TEST(BlockPoolTest, PrepareMakesWhatIsMissingWithinTheBudget) {
    BlockPool pool(20 * kMiB);
    pool.Give(pool.Take(8 * kMiB));  // one block that also serves 4 MiB requests
    pool.Prepare(4 * kMiB, 3);
    EXPECT_EQ(pool.KeptBlocks(), 3u);  // two made, the 8 MiB one counted
    pool.Prepare(4 * kMiB, 3);
    EXPECT_EQ(pool.KeptBlocks(), 3u);  // nothing missing, nothing made
    pool.Prepare(4 * kMiB, 10);
    EXPECT_LE(pool.KeptBytes(), 20 * kMiB);
    EXPECT_EQ(pool.KeptBlocks(), 4u);  // the budget stops it
    pool.Prepare(BlockPool::kMinBytes - 1, 5);
    EXPECT_EQ(pool.KeptBlocks(), 4u);  // small blocks are malloc's business
    // Prepared blocks are served without making new ones.
    const std::size_t made = pool.BlocksMade();
    std::vector<BlockPool::Block> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(pool.Take(4 * kMiB));
    }
    EXPECT_EQ(pool.BlocksMade(), made);
    for (const auto& block : taken) {
        pool.Give(block);
    }
}

// What Prepare is for: the pages of a prepared block are in memory before anyone asks for it.
TEST(BlockPoolTest, PreparedBlocksAreResident) {
    BlockPool pool;
    pool.Prepare(4 * kMiB, 1);
    const BlockPool::Block block = pool.Take(4 * kMiB);
    ASSERT_NE(block.data, nullptr);
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(block.data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(block.data) + block.capacity) / page * page;
    std::vector<unsigned char> resident((end - begin) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
    std::size_t missing = 0;
    for (const unsigned char bit : resident) {
        missing += (bit & 1) == 0 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << resident.size() << " pages";
    pool.Give(block);
}

TEST(BlockPoolTest, ContainersAllocateThroughItAndFreeByAddressAlone) {
    BlockPool& shared = BlockPool::Shared();
    shared.Release();
    using Bytes = std::vector<uint8_t, common::PoolAllocator<uint8_t>>;
    const uint8_t* first = nullptr;
    {
        Bytes picture(3 * kMiB, 7);
        first = picture.data();
        EXPECT_EQ(picture[3 * kMiB - 1], 7);
    }
    EXPECT_EQ(shared.KeptBlocks(), 1u);
    {
        Bytes next(3 * kMiB - 1000, 0);
        EXPECT_EQ(next.data(), first);  // the block the first vector gave back
        Bytes small(100, 1);            // from malloc, freed to it
        next.swap(small);
    }
    EXPECT_EQ(shared.KeptBlocks(), 1u);
    EXPECT_THROW(common::PoolAllocator<uint64_t>().allocate(std::size_t(-1) / 4), std::bad_alloc);
    shared.Release();
}

TEST(BlockPoolTest, ThreadsTakingAndGivingAtOnceLoseNothing) {
    BlockPool pool(64 * kMiB);
    pool.Prepare(kMiB, 8);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &failures, t] {
            for (int i = 0; i < 200; ++i) {
                const std::size_t bytes = kMiB / 2 + std::size_t(t * 4096 + i);
                BlockPool::Block block = pool.Take(bytes);
                if (block.data == nullptr || block.capacity < bytes) {
                    ++failures;
                    continue;
                }
                static_cast<unsigned char*>(block.data)[bytes - 1] = uint8_t(i);
                pool.Give(block);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool.KeptBytes(), 64 * kMiB);
    EXPECT_GE(pool.KeptBlocks(), 8u);  // every prepared block came back
}

}  // namespace
