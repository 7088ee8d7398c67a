#pragma once

// Where one arrangement keeps its characters; private to the layout library.

#include "kxtext/layout/ArrangedText.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kxtext {

// The characters of an arrangement side by side in a few large blocks instead of one heap object
// each. A block is never grown past the size it was reserved at, so a character never moves;
// every line shares the whole store, so a line (or a character shared from it) kept after its
// arrangement by a drawing or a caller keeps the store alive, never dangles.
class CharacterStore {
public:
    static constexpr size_t kBlockSize = 256;

    template <class... Args>
    static Character* Make(CharacterStore& s, Args&&... args) {
        if (s.current_ < s.blocks_.size() && s.blocks_[s.current_].size() == kBlockSize)
            ++s.current_;
        if (s.current_ == s.blocks_.size()) {
            s.blocks_.emplace_back();
            s.blocks_.back().reserve(kBlockSize);
        }
        std::vector<Character>& block = s.blocks_[s.current_];
        return &block.emplace_back(std::forward<Args>(args)...);
    }

    // Ends the characters and keeps the blocks for the next arrangement. Only for a store no
    // one else holds.
    void Clear() {
        for (auto& block : blocks_)
            block.clear();
        current_ = 0;
    }

    size_t GetBlockCount() const { return blocks_.size(); }

private:
    std::vector<std::vector<Character>> blocks_;
    size_t current_ = 0;
};

}  // namespace kxtext
