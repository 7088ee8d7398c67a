/*
 * Blocks of bytes, each pairing a pointer and size with a release callable that the destructor
 * runs. The factories differ in where the memory comes from and what that callable does: free it,
 * return it to a pool, run the caller's own or just hold another block alive. The copying and file
 * factories fill a block from MakeUninitialized before handing it out as const.
 */
#include "kxgfx/Data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/BlockPool.h"

namespace kxgfx {

Data::Data(const void* ptr, size_t size, ReleaseProc release)
    : ptr_(ptr), size_(size), release_(std::move(release)) {}

Data::~Data() {
    if (release_)
        release_(ptr_);
}

static void FreeProc(const void* p) {
    std::free(const_cast<void*>(p));
}

std::shared_ptr<Data> Data::MakeUninitialized(size_t size) {
    // A zero size still asks for one byte, since malloc(0) may return null and would then look
    // like a failed allocation.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    return std::shared_ptr<Data>(new Data(p, size, FreeProc));
}

std::shared_ptr<Data> Data::MakePixelBlock(size_t size) {
    common::BlockPool::Block block = common::BlockPool::Shared().Take(size);
    if (!block.data)
        return nullptr;
    // The pool gets back the capacity it handed out, which size_ does not record: that holds only
    // the requested size.
    const size_t capacity = block.capacity;
    return std::shared_ptr<Data>(new Data(block.data, size, [capacity](const void* p) {
        common::BlockPool::Shared().Give({const_cast<void*>(p), capacity});
    }));
}

DataPtr Data::MakeWithCopy(const void* ptr, size_t size) {
    if (size && !ptr)
        return nullptr;
    auto d = MakeUninitialized(size);
    if (d && size)
        std::memcpy(d->writableData(), ptr, size);
    return d;
}

DataPtr Data::MakeWithProc(const void* ptr, size_t size, ReleaseProc release) {
    return DataPtr(new Data(ptr, size, std::move(release)));
}

DataPtr Data::MakeWithoutCopy(const void* ptr, size_t size) {
    return DataPtr(new Data(ptr, size, nullptr));
}

DataPtr Data::MakeEmpty() {
    return DataPtr(new Data(nullptr, 0, nullptr));
}

DataPtr Data::MakeSubset(const DataPtr& src, size_t offset, size_t length) {
    // Testing offset first keeps the subtraction from wrapping, and offset + length, which could
    // overflow, is never formed. With size 10 and offset 4, length 6 passes and 7 gives null.
    if (!src || offset > src->size() || length > src->size() - offset)
        return nullptr;
    DataPtr keep = src;
    // The callable does nothing when run; its captured reference is what keeps the source's memory
    // alive until the subset goes.
    return DataPtr(new Data(src->bytes() + offset, length, [keep](const void*) {}));
}

DataPtr Data::MakeFromFileName(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::shared_ptr<Data> result;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long end = std::ftell(f);
        if (end >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            auto d = MakeUninitialized(size_t(end));
            // A short read leaves result null, and d frees the block on leaving the scope.
            if (d && std::fread(d->writableData(), 1, size_t(end), f) == size_t(end)) {
                result = std::move(d);
            }
        }
    }
    std::fclose(f);
    return result;
}

bool Data::equals(const Data& other) const {
    // The size test keeps memcmp away from the null pointer an empty block may hold.
    return size_ == other.size_ && (size_ == 0 || std::memcmp(ptr_, other.ptr_, size_) == 0);
}

}  // namespace kxgfx
