#pragma once

#include <cstdint>
#include <functional>

namespace rendering {

// A picture the host draws (test patterns drawn by the host): the engine image is created at its
// size and the host fills its pixels through Lock's callback.
class IClientImage {
public:
    virtual ~IClientImage() = default;

    virtual int32_t GetLayerKind() const = 0;
    // Creates the engine image of the image's size unless it exists; false when it cannot.
    virtual bool Preroll() = 0;
    // Lets `draw` write the engine image's pixels: calls it with the width, the height and a
    // 4-byte-per-pixel buffer (stride width * 4).
    using DrawCallback = std::function<void(int32_t width, int32_t height, uint8_t* pixels)>;
    virtual void Lock(const DrawCallback& draw) = 0;
};

}  // namespace rendering
