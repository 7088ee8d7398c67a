#pragma once

#include "kxtext/rtf/Color.h"

#include <cstdint>
#include <vector>

namespace kxtext::rtf {

struct ColorTableEntry {
    Color color{0.0f, 0.0f, 0.0f, 1.0f};
    // Not present: the automatic colour of RTF (an empty entry of the table).
    bool present = false;
};

// The colours of one document, numbered from 0. The reader writes entries in sequence (an
// expanded table overwrites the plain one from index 0); the writer looks colours up or appends.
class DocumentColorTable {
public:
    int32_t Size() const { return static_cast<int32_t>(entries_.size()); }
    void Clear();
    void ResetWriteIndex() { writeCount_ = 0; }

    void AddAutoColor();
    void SetColor(float red, float green, float blue, float alpha);
    void SetGrayColor(float gray, float alpha);
    void SetCmykColor(float cyan, float magenta, float yellow, float black, float alpha);

    // The index of an equal colour (within 1e-6 per component), appending it when new. Without
    // `allowAutomaticIndex` the automatic entry 0 is created first and is never the answer.
    int32_t FindOrAddColor(const Color& color, bool allowAutomaticIndex);

    // The colour at the index; transparent or opaque black for an index outside the table or
    // an automatic entry.
    Color ColorAt(int32_t index, bool transparentDefault) const;

    const std::vector<ColorTableEntry>& Entries() const { return entries_; }

private:
    void Store(const ColorTableEntry& entry);

    int32_t writeCount_ = 0;
    std::vector<ColorTableEntry> entries_;
};

}  // namespace kxtext::rtf
