/*
 * Keeps large malloc blocks for reuse, sorted by capacity, instead of freeing them at once. Take
 * and Give pass a block with its capacity, Allocate and Free wrap them for callers that hold only
 * a pointer, and Prepare stocks blocks in advance. The mutex guards the map, its byte total and
 * the count of blocks made, while malloc and free run outside it.
 */
#include "common/BlockPool.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace common {

BlockPool::~BlockPool() {
    Release();
}

// The pool is never destroyed, so objects torn down at program exit can still give blocks back.
BlockPool& BlockPool::Shared() {
    static BlockPool* const pool = new BlockPool();
    return *pool;
}

// Zero becomes 1 because malloc(0) may return null, which Take would read as failure.
std::size_t BlockPool::Rounded(std::size_t bytes) {
    if (bytes < kMinBytes) {
        return bytes == 0 ? 1 : bytes;
    }
    const std::size_t rounded = (bytes + kGranule - 1) / kGranule * kGranule;
    return rounded < bytes ? bytes : rounded;  // wrapped: malloc refuses it anyway
}

BlockPool::Block BlockPool::Take(std::size_t bytes) {
    if (bytes >= kMinBytes) {
        std::lock_guard lock(mutex_);
        auto it = kept_.lower_bound(bytes);
        // The smallest block that fits is used unless it is too oversized for the request.
        // Dividing the capacity avoids the overflow that multiplying `bytes` could cause.
        if (it != kept_.end() && it->first / kMaxOversize <= bytes) {
            Block block{it->second, it->first};
            keptBytes_ -= it->first;
            kept_.erase(it);
            return block;
        }
    }
    const std::size_t capacity = Rounded(bytes);
    Block block{std::malloc(capacity), capacity};
    if (block.data == nullptr) {
        return {};
    }
    // Counts only large blocks that Take had to allocate; those made by Prepare are not included.
    if (bytes >= kMinBytes) {
        std::lock_guard lock(mutex_);
        ++made_;
    }
    return block;
}

void BlockPool::Give(Block block) {
    if (block.data == nullptr) {
        return;
    }
    if (block.capacity >= kMinBytes) {
        std::lock_guard lock(mutex_);
        // A block that would exceed the budget is freed below, after the lock is released.
        if (keptBytes_ + block.capacity <= budget_) {
            kept_.emplace(block.capacity, block.data);
            keptBytes_ += block.capacity;
            return;
        }
    }
    std::free(block.data);
}

void BlockPool::Prepare(std::size_t bytes, int count) {
    if (bytes < kMinBytes) {
        return;
    }
    const std::size_t capacity = Rounded(bytes);
    // At most `count` made: blocks taken meanwhile are the callers', not this loop's to refill.
    for (int made = 0; made < count; ++made) {
        {
            std::lock_guard lock(mutex_);
            int serving = 0;
            // Counts the kept blocks that Take would accept for this size, by the same test.
            for (auto it = kept_.lower_bound(bytes);
                 it != kept_.end() && it->first / kMaxOversize <= bytes; ++it) {
                ++serving;
            }
            if (serving >= count || keptBytes_ + capacity > budget_) {
                return;
            }
        }
        void* data = std::malloc(capacity);
        if (data == nullptr) {
            return;
        }
        // Every page faulted in here, not in front of a cue. A plain memset of fresh memory can
        // become calloc, which leaves the pages untouched: the writes go through a volatile.
        volatile unsigned char* bytes = static_cast<unsigned char*>(data);
        for (std::size_t at = 0; at < capacity; at += kTouchStride) {
            bytes[at] = 0;
        }

        // The lock was not held while touching pages, so Give checks the budget again and may free
        // the block.
        Give({data, capacity});
    }
}

namespace {
// Room in front of an Allocate block for its capacity; keeps malloc's alignment.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                         ? alignof(std::max_align_t)
                                         : sizeof(std::size_t);
}  // namespace

void* BlockPool::Allocate(std::size_t bytes) {
    if (bytes > std::size_t(-1) - kBlockHeader) {
        return nullptr;
    }
    const Block block = Take(bytes + kBlockHeader);
    if (block.data == nullptr) {
        return nullptr;
    }
    // The capacity sits at the start of the block and the caller gets the address kBlockHeader
    // further on.
    std::memcpy(block.data, &block.capacity, sizeof block.capacity);
    return static_cast<unsigned char*>(block.data) + kBlockHeader;
}

// Takes only pointers from Allocate, since it reads the capacity stored in front of them.
void BlockPool::Free(void* data) {
    if (data == nullptr) {
        return;
    }
    Block block{static_cast<unsigned char*>(data) - kBlockHeader, 0};
    std::memcpy(&block.capacity, block.data, sizeof block.capacity);
    Give(block);
}

std::size_t BlockPool::KeptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

std::size_t BlockPool::KeptBlocks() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

std::size_t BlockPool::BlocksMade() const {
    std::lock_guard lock(mutex_);
    return made_;
}

void BlockPool::Release() {
    // Swapped out under the lock and freed after it, so other threads do not wait for the frees.
    // Blocks still in use are unaffected.
    std::multimap<std::size_t, void*> kept;
    {
        std::lock_guard lock(mutex_);
        kept.swap(kept_);
        keptBytes_ = 0;
    }
    for (const auto& [capacity, data] : kept) {
        std::free(data);
    }
}

}  // namespace common
