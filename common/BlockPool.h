#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <new>

namespace common {

// Large blocks of memory (pictures) kept for reuse across threads.
//
// A block of pages the process has not touched before faults once per 4 KiB page, and the
// kernel zeroes each: on a virtual machine a 1600x600 picture took 10-14 ms that way against
// 0.2 ms for memory used before. The allocator hands freed blocks of this size back to the
// system, or keeps them in the arena of the thread that freed them, so the first slides drawn on
// each render thread paid it again and again. Blocks given back here are kept, up to a budget,
// for whichever thread asks next; a host that has loaded its show has some made ahead (Prepare)
// so that its first cue finds them.
//
// Thread-safe. No memory is returned to the system or taken from it under the pool's lock.
class BlockPool {
public:
    // Smaller requests are served by malloc directly: they fault few pages.
    static constexpr std::size_t kMinBytes = 256 * 1024;
    // Sizes are rounded up to this, so that pictures of nearly one size share blocks.
    static constexpr std::size_t kGranule = 64 * 1024;
    // A kept block serves a request at most this many times smaller than itself.
    static constexpr std::size_t kMaxOversize = 4;
    static constexpr std::size_t kDefaultBudget = std::size_t(64) << 20;

    struct Block {
        void* data = nullptr;
        std::size_t capacity = 0;  // what Give needs back
    };

    explicit BlockPool(std::size_t budget = kDefaultBudget) : budget_(budget) {}
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // The process's pool; never destroyed, so pictures released during exit can still be given.
    static BlockPool& Shared();

    // A block of at least `bytes`, its contents undefined: a kept one when one fits, else a new
    // one. Null data when memory is short.
    Block Take(std::size_t bytes);
    // Gives back a block from Take: kept while the budget allows, freed otherwise.
    void Give(Block block);
    // Makes blocks of `bytes` with every page touched until `count` are kept whose size serves
    // such a request (those kept already count), within the budget. Blocking: run it on a
    // thread that is not in a hurry.
    void Prepare(std::size_t bytes, int count);

    // For containers (PoolAllocator): memory of at least `bytes` whose size class is stored in
    // front of it, so that Free needs only the address. Null when memory is short.
    void* Allocate(std::size_t bytes);
    void Free(void* data);

    std::size_t KeptBytes() const;
    std::size_t KeptBlocks() const;
    // Blocks Take had to make because none fitted (a measure of cold memory on the way).
    std::size_t BlocksMade() const;
    // Frees every kept block.
    void Release();

private:
    static std::size_t Rounded(std::size_t bytes);
    static constexpr std::size_t kTouchStride = 4096;  // the smallest page size we run on

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::multimap<std::size_t, void*> kept_;  // by capacity
    std::size_t keptBytes_ = 0;
    std::size_t made_ = 0;
};

// A standard allocator over BlockPool::Shared(), for the byte vectors that hold pictures.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        void* data = BlockPool::Shared().Allocate(n * sizeof(T));
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(data);
    }
    void deallocate(T* data, std::size_t) noexcept { BlockPool::Shared().Free(data); }
    template <typename U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace common
