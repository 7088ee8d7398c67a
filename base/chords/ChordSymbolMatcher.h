#pragma once

#include <optional>
#include <string_view>

// Matchers for the chord symbol grammars. Each one behaves like an anchored, first-alternative-
// wins pattern match over the whole text, but runs in one forward pass with no recursion and no
// backtracking, so host text of any length costs linear time and constant stack.
namespace zel::chords {

// Pieces of a matched symbol; views into the matched text.
struct ChordSymbolMatch {
    std::string_view accidental;  // "#", "is", "b", "es" (letters) or a run of # or b (others)
    std::string_view root;        // letter A..G, digit 1..7 or numeral i..VII
    std::string_view quality;     // quality word, may be empty
    std::string_view rest;        // everything after the quality word
};

// A line feed or carriage return anywhere makes every grammar reject the text: chord symbols
// are single-line.
bool HasLineBreak(std::string_view text);

// Letter names: one of A..G, then one of "#", "is", "b", "es" or nothing, then one of "-", "+",
// "maj", "min", "m", "dim", "aug", "o", "0" or nothing, then any rest.
std::optional<ChordSymbolMatch> MatchLetterSymbol(std::string_view text);

// Nashville numbers: a run of "#" or a run of "b" or nothing, a digit 1..7, a quality word as for
// letter names, then any rest.
std::optional<ChordSymbolMatch> MatchNumberSymbol(std::string_view text);

// Roman numerals: a run of "#" or "b" or nothing, a numeral of degree 1..7 in upper or lower
// case, then one of "+", "dim", "aug", "o", "0" or nothing, then any rest.
std::optional<ChordSymbolMatch> MatchNumeralSymbol(std::string_view text);

struct SlashSplit {
    std::string_view root;
    std::string_view bass;
};

// Splits "root/bass" at the last slash that leaves both sides non-empty.
std::optional<SlashSplit> SplitSlashChord(std::string_view text);

}  // namespace zel::chords
