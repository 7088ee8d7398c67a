#pragma once

namespace kxtext::rtf {

// A colour as RTF carries it: four components, nominally 0..1. Kept here rather than borrowing
// the text engine's colour so the RTF layer stands on its own; the two have the same layout.
struct Color {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace kxtext::rtf
