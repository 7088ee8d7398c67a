/*
 * Turns the float alpha into a rounded byte; NaN gives 0.
 */
#include "kxgfx/Paint.h"

namespace kxgfx {

uint8_t Paint::alpha() const {
    float a = color_.a;
    if (!(a > 0))
        return 0;
    if (a >= 1)
        return 255;
    return uint8_t(a * 255.0f + 0.5f);
}

}  // namespace kxgfx
