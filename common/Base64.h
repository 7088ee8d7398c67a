#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// How much a Base64 decoder forgives. The default is the strict form of RFC 4648: the standard
// alphabet, nothing between the groups, "=" only at the end.
struct Base64Rules {
    // Line breaks, tabs and blanks between characters are skipped (text wrapped in lines of 64
    // or 76 characters, as documents and data URIs carry it).
    bool skipWhitespace = false;
    // '-' and '_' count as 62 and 63 beside '+' and '/' (the URL-safe alphabet).
    bool acceptUrlSafe = false;
    // The first byte outside the alphabet, '=' included, ends the text and what was decoded up
    // to there is the result. Otherwise such a byte fails the whole text, and after '=' only
    // more '=' (and skipped whitespace) may follow.
    bool stopAtInvalid = false;
};

// The bytes `text` encodes; nullopt when it breaks `rules`. Unfinished trailing bits (a text
// whose length is not a multiple of four) are dropped, as every decoder here always did.
std::optional<std::string> DecodeBase64(std::string_view text, const Base64Rules& rules = {});

// Standard alphabet with "=" padding, no line breaks.
std::string EncodeBase64(std::string_view bytes);

}  // namespace common
