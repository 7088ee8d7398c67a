#include "kxtext/rtf/TokenArena.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kxtext::rtf::tokens {

struct ArenaChunk {
    // While the arena allocates from the chunk this holds kOpen minus the blocks released so
    // far, so that handing out a block needs no atomic operation; sealing the chunk turns it
    // into the count of living blocks.
    static constexpr std::size_t kOpen = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);
    static constexpr std::size_t kHeader = 64;

    std::atomic<std::size_t> references{kOpen};
    std::size_t used = 0;
    std::size_t capacity = 0;

    char* Data() { return reinterpret_cast<char*>(this) + kHeader; }
};

namespace {

// Every block starts with the chunk it lives in (none for heap blocks). Tokens hold nothing
// aligned beyond pointers, so blocks are kept to pointer alignment to save memory.
constexpr std::size_t kAlign = alignof(void*);
constexpr std::size_t kBlockHeader = sizeof(ArenaChunk*);
// Below the allocator's mapping threshold, so chunks are reused from the heap rather than
// mapped and faulted in afresh for every document.
constexpr std::size_t kMaxChunkSize = 64 * 1024 - ArenaChunk::kHeader - 64;

std::size_t RoundUp(std::size_t size) {
    return (size + kAlign - 1) & ~(kAlign - 1);
}

void Drop(ArenaChunk* chunk, std::size_t count) noexcept {
    if (chunk->references.fetch_sub(count, std::memory_order_acq_rel) == count) {
        chunk->~ArenaChunk();
        std::free(chunk);
    }
}

}  // namespace

TokenArena::~TokenArena() {
    Seal();
}

void TokenArena::Seal() noexcept {
    if (!current_)
        return;
    Drop(current_, ArenaChunk::kOpen - allocations_);
    current_ = nullptr;
    allocations_ = 0;
}

void* TokenArena::Allocate(std::size_t size) {
    const std::size_t block = kBlockHeader + RoundUp(size);
    if (!current_ || current_->used + block > current_->capacity) {
        Seal();
        std::size_t capacity = nextChunkSize_;
        while (capacity < block)
            capacity *= 2;
        if (nextChunkSize_ * 2 <= kMaxChunkSize)
            nextChunkSize_ *= 2;
        void* memory = std::malloc(ArenaChunk::kHeader + capacity);
        if (!memory)
            throw std::bad_alloc();
        current_ = new (memory) ArenaChunk();
        current_->capacity = capacity;
    }
    char* start = current_->Data() + current_->used;
    current_->used += block;
    ++allocations_;
    *reinterpret_cast<ArenaChunk**>(start) = current_;
    return start + kBlockHeader;
}

void* TokenArena::AllocateOnHeap(std::size_t size) {
    void* memory = std::malloc(kBlockHeader + size);
    if (!memory)
        throw std::bad_alloc();
    *static_cast<ArenaChunk**>(memory) = nullptr;
    return static_cast<char*>(memory) + kBlockHeader;
}

void TokenArena::Release(void* block) noexcept {
    if (!block)
        return;
    char* start = static_cast<char*>(block) - kBlockHeader;
    ArenaChunk* chunk = *reinterpret_cast<ArenaChunk**>(start);
    if (chunk) {
        Drop(chunk, 1);
    } else {
        std::free(start);
    }
}

void TokenArena::ReleaseBatch::Release(void* block) noexcept {
    if (!block)
        return;
    char* start = static_cast<char*>(block) - kBlockHeader;
    ArenaChunk* chunk = *reinterpret_cast<ArenaChunk**>(start);
    if (!chunk) {
        std::free(start);
        return;
    }
    if (chunk != chunk_) {
        Flush();
        chunk_ = chunk;
    }
    ++count_;
}

void TokenArena::ReleaseBatch::Flush() noexcept {
    if (chunk_)
        Drop(chunk_, count_);
    chunk_ = nullptr;
    count_ = 0;
}

}  // namespace kxtext::rtf::tokens
