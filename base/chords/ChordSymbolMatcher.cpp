#include "base/chords/ChordSymbolMatcher.h"

#include <array>

namespace zel::chords {
namespace {

// Alternatives in the order they are tried: the first one that fits wins, so "maj" must come
// before "m" and "iii" before "ii" and "i".
constexpr std::array<std::string_view, 4> kLetterAccidentals = {"#", "is", "b", "es"};
constexpr std::array<std::string_view, 9> kQualityWords = {"-",   "+",   "maj", "min", "m",
                                                           "dim", "aug", "o",   "0"};
constexpr std::array<std::string_view, 14> kNumerals = {"iii", "III", "ii",  "II", "iv", "IV", "i",
                                                        "I",   "vii", "VII", "vi", "VI", "v",  "V"};
constexpr std::array<std::string_view, 5> kNumeralQualityWords = {"+", "dim", "aug", "o", "0"};

template <size_t N>
std::string_view FirstFitting(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        if (text.starts_with(word)) {
            return text.substr(0, word.size());
        }
    }
    return text.substr(0, 0);
}

// A run of "#" or a run of "b" at the start; each run is all-or-nothing because the symbol must
// go on with a degree, never with another "#" or "b".
std::string_view AccidentalRun(std::string_view text) {
    if (text.empty() || (text.front() != '#' && text.front() != 'b')) {
        return text.substr(0, 0);
    }
    const size_t end = text.find_first_not_of(text.front());
    return text.substr(0, end == std::string_view::npos ? text.size() : end);
}

}  // namespace

bool HasLineBreak(std::string_view text) {
    // Two single-byte searches run on memchr; a set search goes byte by byte.
    return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

std::optional<ChordSymbolMatch> MatchLetterSymbol(std::string_view text) {
    if (text.empty() || text.front() < 'A' || text.front() > 'G' || HasLineBreak(text)) {
        return std::nullopt;
    }
    ChordSymbolMatch match;
    match.root = text.substr(0, 1);
    std::string_view at = text.substr(1);
    match.accidental = FirstFitting(at, kLetterAccidentals);
    at.remove_prefix(match.accidental.size());
    match.quality = FirstFitting(at, kQualityWords);
    at.remove_prefix(match.quality.size());
    match.rest = at;
    return match;
}

std::optional<ChordSymbolMatch> MatchNumberSymbol(std::string_view text) {
    if (HasLineBreak(text)) {
        return std::nullopt;
    }
    ChordSymbolMatch match;
    match.accidental = AccidentalRun(text);
    std::string_view at = text.substr(match.accidental.size());
    if (at.empty() || at.front() < '1' || at.front() > '7') {
        return std::nullopt;
    }
    match.root = at.substr(0, 1);
    at.remove_prefix(1);
    match.quality = FirstFitting(at, kQualityWords);
    at.remove_prefix(match.quality.size());
    match.rest = at;
    return match;
}

std::optional<ChordSymbolMatch> MatchNumeralSymbol(std::string_view text) {
    if (HasLineBreak(text)) {
        return std::nullopt;
    }
    ChordSymbolMatch match;
    match.accidental = AccidentalRun(text);
    std::string_view at = text.substr(match.accidental.size());
    match.root = FirstFitting(at, kNumerals);
    if (match.root.empty()) {
        return std::nullopt;
    }
    at.remove_prefix(match.root.size());
    match.quality = FirstFitting(at, kNumeralQualityWords);
    at.remove_prefix(match.quality.size());
    match.rest = at;
    return match;
}

std::optional<SlashSplit> SplitSlashChord(std::string_view text) {
    if (text.size() < 3 || HasLineBreak(text)) {
        return std::nullopt;
    }
    // The root side is greedy: the last slash that still leaves a bass of at least one byte.
    const size_t slash = text.rfind('/', text.size() - 2);
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    return SlashSplit{text.substr(0, slash), text.substr(slash + 1)};
}

}  // namespace zel::chords
