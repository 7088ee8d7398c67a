#pragma once

#include <cstddef>
#include <cstdint>

namespace kx2d {

// The target of a media preview request: says how large a picture it wants and receives it.
class IMediaPreview {
public:
    virtual ~IMediaPreview() = default;

    virtual int32_t WidthHint() const = 0;
    virtual int32_t HeightHint() const = 0;
    // Raw rows when width, height and stride are all non-zero, otherwise an encoded image file.
    virtual void DeliverImage(int32_t width, int32_t height, const uint8_t* data,
                              std::size_t length, uint64_t stride) = 0;
};

}  // namespace kx2d
