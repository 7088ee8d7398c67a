#pragma once

#include <cstddef>

namespace kxtext::rtf::tokens {

struct ArenaChunk;

// Hands out memory for the tokens of one tokeniser run from a few large chunks instead of one
// heap block per token; a document of megabytes has hundreds of thousands of tokens. Each chunk
// counts the tokens living in it and is freed when the last of them is deleted, so tokens may
// outlive the arena and the tree they were made for, and be deleted in any order.
class TokenArena {
public:
    TokenArena() = default;
    TokenArena(const TokenArena&) = delete;
    TokenArena& operator=(const TokenArena&) = delete;
    ~TokenArena();

    void* Allocate(std::size_t size);

    // Called for every block, arena or heap, when its token is deleted.
    static void Release(void* block) noexcept;
    // Heap block with the same header, for tokens made outside any arena.
    static void* AllocateOnHeap(std::size_t size);

    // Releases many blocks with one count update per run of blocks from the same chunk: the
    // tokens of a tree lie in a few chunks, and each update is an atomic operation.
    class ReleaseBatch {
    public:
        ReleaseBatch() = default;
        ReleaseBatch(const ReleaseBatch&) = delete;
        ReleaseBatch& operator=(const ReleaseBatch&) = delete;
        ~ReleaseBatch() { Flush(); }

        // The same as TokenArena::Release, once the batch is flushed or destroyed.
        void Release(void* block) noexcept;
        void Flush() noexcept;

    private:
        ArenaChunk* chunk_ = nullptr;
        std::size_t count_ = 0;
    };

private:
    void Seal() noexcept;

    ArenaChunk* current_ = nullptr;
    // Blocks handed out from `current_`; added to its count once, when it is sealed.
    std::size_t allocations_ = 0;
    std::size_t nextChunkSize_ = 4096;
};

}  // namespace kxtext::rtf::tokens
