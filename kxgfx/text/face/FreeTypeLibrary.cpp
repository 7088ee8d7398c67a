#include "kxgfx/text/face/FreeTypeLibrary.h"

namespace kxgfx::ft {

FT_Library Library() {
    // Never released: faces may be closed by static destructors of other libraries at exit.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) {
            l = nullptr;
        }
        return l;
    }();
    return lib;
}

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

}  // namespace kxgfx::ft
