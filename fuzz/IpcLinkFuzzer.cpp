// The hub link's frame reader fed arbitrary bytes in arbitrary pieces: it must never read out of
// bounds, and once it calls a stream bad it stays bad.
#include "FuzzTarget.h"
#include <cstddef>
#include <cstdint>

#include "platform/ipc/LinkFrames.h"

ZEL_FUZZ_TARGET(IpcLink) {
    if (size == 0) {
        return 0;
    }
    zel::ipc::FrameReader reader;
    // The first byte picks the piece size, so frames get split at every possible place.
    const size_t piece = 1 + data[0] % 64;
    bool bad = false;
    for (size_t offset = 1; offset < size; offset += piece) {
        const size_t n = offset + piece <= size ? piece : size - offset;
        reader.Feed(reinterpret_cast<const char*>(data) + offset, n);
        zel::ipc::Frame frame;
        for (;;) {
            const auto r = reader.Next(frame);
            if (r == zel::ipc::FrameReader::Result::kBad) {
                bad = true;
                break;
            }
            if (bad) {
                __builtin_trap();
            }
            if (r == zel::ipc::FrameReader::Result::kNeedMore) {
                break;
            }
            // What was read encodes back to a frame the reader takes again.
            zel::ipc::FrameReader again;
            const std::string bytes = zel::ipc::EncodeFrame(frame);
            again.Feed(bytes.data(), bytes.size());
            zel::ipc::Frame copy;
            if (again.Next(copy) != zel::ipc::FrameReader::Result::kFrame ||
                copy.payload != frame.payload || copy.endpoint != frame.endpoint) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
