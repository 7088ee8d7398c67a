/*
 * Keeps a document's colours in a vector with a separate write position, which lets a second table
 * be written over the first. The setters write at that position, or append once it reaches the
 * end, and then advance it. FindOrAddColor searches the entries and appends at the end.
 */
#include "kxtext/rtf/DocumentColorTable.h"

#include <cmath>

namespace kxtext::rtf {

void DocumentColorTable::Clear() {
    entries_.clear();
    writeCount_ = 0;
}

void DocumentColorTable::AddAutoColor() {
    // Over an existing entry this just moves on, so an empty entry of a second table keeps the
    // colour of the first.
    if (writeCount_ >= Size())
        entries_.push_back(ColorTableEntry{});
    ++writeCount_;
}

void DocumentColorTable::Store(const ColorTableEntry& entry) {
    if (writeCount_ < Size()) {
        entries_[static_cast<std::size_t>(writeCount_)] = entry;
    } else {
        entries_.push_back(entry);
    }
    ++writeCount_;
}

void DocumentColorTable::SetColor(float red, float green, float blue, float alpha) {
    Store(ColorTableEntry{Color{red, green, blue, alpha}, true});
}

void DocumentColorTable::SetGrayColor(float gray, float alpha) {
    Store(ColorTableEntry{Color{gray, gray, gray, alpha}, true});
}

void DocumentColorTable::SetCmykColor(float cyan, float magenta, float yellow, float black,
                                      float alpha) {
    // Magenta 1, yellow 1 and black 0.5 with no cyan give white 0.5 and so red 0.5, green 0, blue
    // 0.
    float white = 1.0f - black;
    Store(ColorTableEntry{
        Color{(1.0f - cyan) * white, (1.0f - magenta) * white, (1.0f - yellow) * white, alpha},
        true});
}

int32_t DocumentColorTable::FindOrAddColor(const Color& color, bool allowAutomaticIndex) {
    if (!allowAutomaticIndex && entries_.empty()) {
        entries_.push_back(ColorTableEntry{});
        ++writeCount_;
    }
    auto near = [](float a, float b) { return std::fabs(a - b) < 0.000001f; };
    for (std::size_t i = allowAutomaticIndex ? 0 : 1; i < entries_.size(); ++i) {
        const ColorTableEntry& entry = entries_[i];
        // An automatic entry compares as opaque black, so black can be answered with index 0 when
        // that is allowed.
        Color c = entry.present ? entry.color : Color{0.0f, 0.0f, 0.0f, 1.0f};
        if (near(c.red, color.red) && near(c.green, color.green) && near(c.blue, color.blue) &&
            near(c.alpha, color.alpha)) {
            return static_cast<int32_t>(i);
        }
    }
    entries_.push_back(ColorTableEntry{color, true});
    ++writeCount_;
    return Size() - 1;
}

Color DocumentColorTable::ColorAt(int32_t index, bool transparentDefault) const {
    if (index >= 0 && index < Size() && entries_[static_cast<std::size_t>(index)].present) {
        return entries_[static_cast<std::size_t>(index)].color;
    }
    return transparentDefault ? Color{0.0f, 0.0f, 0.0f, 0.0f} : Color{0.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace kxtext::rtf
