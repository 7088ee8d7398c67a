// Feeds arbitrary bytes to the raster decoders (header, then pixels with orientation) and to
// the HEIF entry, under small limits so that claimed sizes cannot exhaust memory.
#include "FuzzTarget.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxgfx/codec/Codec.h"
#include "kxgfx/codec/Decoders.h"

ZEL_FUZZ_TARGET(ImageDecode) {
    using namespace kxgfx;
    static const bool limited = [] {
        codec::SetDecodeLimits({4096ull * 4096ull, 8192});
        return true;
    }();
    (void)limited;
    codec::Header h;
    if (codec::ReadHeader(data, size, &h)) {
        std::vector<uint8_t> px(size_t(h.width) * size_t(h.height) * 4);
        if (codec::DecodeBgra(data, size, h, px.data(), size_t(h.width) * 4)) {
            std::vector<uint8_t> turned(px.size());
            codec::ApplyOrientation(px.data(), h.width, h.height, h.orientation, turned.data());
        }
    }
    if (size > 8 && data[4] == 'f' && data[5] == 't') {
        codec::HeifPixels heif;
        codec::DecodeHeif(data, size, &heif);
    }
    return 0;
}
