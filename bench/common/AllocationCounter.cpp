#include "bench/common/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> gCountedAllocations{0};

}  // namespace

void* operator new(std::size_t bytes) {
    gCountedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(bytes ? bytes : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zel::bench {

uint64_t Allocations() {
    return gCountedAllocations.load(std::memory_order_relaxed);
}

}  // namespace zel::bench
