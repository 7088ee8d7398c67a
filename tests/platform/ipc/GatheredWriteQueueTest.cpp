// The send queue's hand-off between writer threads and the I/O thread: one pump posted per idle
// period, batches that take everything waiting, the byte bound, and the close that keeps the
// write in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/GatheredWriteQueue.h"

namespace zel::ipc {
namespace {

using Appended = GatheredWriteQueue::Appended;

size_t Bytes(const std::vector<boost::asio::const_buffer>& buffers) {
    size_t n = 0;
    for (const auto& b : buffers) {
        n += b.size();
    }
    return n;
}

TEST(GatheredWriteQueue, OnePumpPerIdlePeriodAndBatchesTakeEverythingWaiting) {
    GatheredWriteQueue q;
    EXPECT_EQ(q.Append("ab"), Appended::kPostPump);
    EXPECT_EQ(q.Append("cde"), Appended::kQueued);  // the posted pump will take it
    const auto* batch = q.TakeBatch(false);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->size(), 2u);
    EXPECT_EQ(Bytes(*batch), 5u);
    EXPECT_EQ(q.TakeBatch(false), nullptr);       // one write at a time
    EXPECT_EQ(q.Append("f"), Appended::kQueued);  // the running write pumps on
    EXPECT_TRUE(q.FinishBatch());
    batch = q.TakeBatch(false);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(Bytes(*batch), 1u);
    EXPECT_FALSE(q.FinishBatch());
    EXPECT_TRUE(q.Idle());
    EXPECT_EQ(q.Append("g"), Appended::kPostPump);  // idle again: a new pump
    EXPECT_EQ(q.TakeBatch(true), nullptr);          // closed: nothing goes out
}

TEST(GatheredWriteQueue, LimitCountsWhatIsBeingWrittenAndCloseKeepsIt) {
    GatheredWriteQueue q;
    EXPECT_EQ(q.Append(std::string(6, 'a'), 10), Appended::kPostPump);
    ASSERT_NE(q.TakeBatch(false), nullptr);
    EXPECT_EQ(q.Append(std::string(5, 'b'), 10), Appended::kRefused);  // 6 in flight + 5
    EXPECT_EQ(q.Append(std::string(4, 'b'), 10), Appended::kQueued);
    // A close drops what waits and queues its last frame behind the write in flight.
    EXPECT_FALSE(q.ReplaceWaiting("bye"));
    EXPECT_TRUE(q.FinishBatch());
    const auto* batch = q.TakeBatch(false);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(Bytes(*batch), 3u);
    EXPECT_FALSE(q.FinishBatch());
    EXPECT_EQ(q.Append(std::string(10, 'c'), 10), Appended::kPostPump);  // all bytes released
}

TEST(GatheredWriteQueue, ConcurrentWritersLoseNothingAndPostOnlyWhenIdle) {
    GatheredWriteQueue q;
    constexpr int kWriters = 4;
    constexpr int kEach = 2000;
    std::atomic<int> posts{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (q.Append("x") == Appended::kPostPump) {
                    ++posts;
                }
            }
        });
    }
    // The I/O thread's side, run here: a pump for every post, until every byte went out.
    size_t sent = 0;
    int pumped = 0;
    while (sent < static_cast<size_t>(kWriters * kEach)) {
        if (pumped < posts.load()) {
            ++pumped;
            while (const auto* batch = q.TakeBatch(false)) {
                sent += Bytes(*batch);
                if (!q.FinishBatch()) {
                    break;
                }
            }
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : writers) {
        t.join();
    }
    EXPECT_EQ(sent, static_cast<size_t>(kWriters * kEach));
    EXPECT_TRUE(q.Idle());
}

}  // namespace
}  // namespace zel::ipc
