#pragma once

// Immutable byte blocks shared by counted reference.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kxgfx {

class Data;
using DataPtr = std::shared_ptr<const Data>;

class Data {
public:
    // Called once with the block's address when the last reference goes.
    using ReleaseProc = std::function<void(const void* ptr)>;

    // Null when the copy cannot be allocated.
    static DataPtr MakeWithCopy(const void* ptr, size_t size);
    // Wraps memory the caller keeps alive until `release` runs.
    static DataPtr MakeWithProc(const void* ptr, size_t size, ReleaseProc release);
    // Wraps memory the caller keeps alive for as long as the data lives.
    static DataPtr MakeWithoutCopy(const void* ptr, size_t size);
    // Writable block for a producer to fill before sharing it; null when allocation fails.
    static std::shared_ptr<Data> MakeUninitialized(size_t size);
    // The same for pixels: large blocks come from and go back to common::BlockPool::Shared(),
    // so that pictures reuse memory any thread used before instead of faulting fresh pages in.
    static std::shared_ptr<Data> MakePixelBlock(size_t size);
    // The whole file; null when it cannot be opened or read.
    static DataPtr MakeFromFileName(const std::string& path);
    static DataPtr MakeEmpty();
    // Shares `src`'s memory; null when the range is outside it.
    static DataPtr MakeSubset(const DataPtr& src, size_t offset, size_t length);

    ~Data();
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    const void* data() const { return ptr_; }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(ptr_); }
    size_t size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // Only for blocks from MakeUninitialized, before they are shared.
    void* writableData() { return const_cast<void*>(ptr_); }
    bool equals(const Data& other) const;

private:
    Data(const void* ptr, size_t size, ReleaseProc release);
    const void* ptr_;
    size_t size_;
    ReleaseProc release_;
};

}  // namespace kxgfx
