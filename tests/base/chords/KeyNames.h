#pragma once

#include <stdexcept>
#include <string_view>

#include "base/chords/NoteName.h"

namespace zel::test {

// "C", "F#", "Bb" (optionally followed by "m" for a minor key) to a chord key.
inline chords::Key KeyNamed(std::string_view name) {
    constexpr std::string_view kLetters = "CDEFGAB";
    const size_t letter = kLetters.find(name.at(0));
    if (letter == std::string_view::npos) {
        throw std::invalid_argument("bad key name");
    }
    chords::Key key;
    key.tonic.letter = static_cast<int32_t>(letter);
    name.remove_prefix(1);
    if (name.starts_with("#")) {
        key.tonic.accidental = 1;
        name.remove_prefix(1);
    } else if (name.starts_with("b")) {
        key.tonic.accidental = -1;
        name.remove_prefix(1);
    }
    key.minor = name == "m";
    return key;
}

}  // namespace zel::test
