#pragma once

// Counts every heap allocation of a benchmark program that links `zel_bench_allocations`: the
// program's global operator new is replaced by one that counts, so a figure can show the heap
// work of what it measures.

#include <cstdint>

namespace zel::bench {

// Allocations made by the program so far.
uint64_t Allocations();

}  // namespace zel::bench
