#pragma once

#include "kxtext/rtf/Tokens.h"

#include <memory>
#include <string_view>

namespace kxtext::rtf {

// Turns the text of one control word (without its backslash) into a token of the class whose
// pattern covers the whole word. The patterns are matched by hand-written scanning of the word,
// never by a regular expression, so a lookup costs time linear in the word's length.
class TokenProvider {
public:
    // A new token, or none when no pattern matches the whole word or a number in it does not
    // fit 32 bits. `remainder` receives the text a trailing capture took (what follows "\'e9"
    // or "\u8226" inside the same word), and is empty otherwise.
    static std::unique_ptr<tokens::TokenBase> FindToken(const icu::UnicodeString& word,
                                                        icu::UnicodeString& remainder);
    // The same, placing the token in `arena` when one is given.
    static std::unique_ptr<tokens::TokenBase> FindToken(std::u16string_view word,
                                                        icu::UnicodeString& remainder,
                                                        tokens::TokenArena* arena);
};

}  // namespace kxtext::rtf
