#pragma once
// Every fuzz target is written as ZEL_FUZZ_TARGET(Name) { ... }. Built for libFuzzer (clang,
// -DZEL_BUILD_FUZZERS=ON) it is the program's LLVMFuzzerTestOneInput. Built into the replay test
// (ZEL_FUZZ_REPLAY, every CI run under the sanitizers) each target keeps a name of its own, so
// one program replays them all over their seeds and a fixed set of mutations.
#include <cstddef>
#include <cstdint>

#ifdef ZEL_FUZZ_REPLAY
#define ZEL_FUZZ_TARGET(name) int ZelFuzz##name(const uint8_t* data, size_t size)
#else
#define ZEL_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif
