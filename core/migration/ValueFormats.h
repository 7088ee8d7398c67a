#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <libxml/tree.h>

namespace kx::data {
class Color;
class Graphics_Rect;
class Graphics_Shadow;
class Graphics_Stroke;
class URL;
}  // namespace kx::data

// Parsers of the value texts of old documents. Each fills its target and returns 0, or logs one
// error and returns -4 leaving the target as the rule of each parser says. A numeric field that
// holds no number is treated like a missing separator.
namespace zel {

// Largest Base64 text an old document may carry in one value (6 MB of RTF). It stays below
// libxml2's own 10 MB cap on one text node, so it is the limit that speaks.
inline constexpr std::size_t kMaxBase64TextBytes = 8u * 1024u * 1024u;

int ParseColor(kx::data::Color* color, std::string text);
int ParseRect(kx::data::Graphics_Rect* rect, std::string text);
int ParseShadow(kx::data::Graphics_Shadow* shadow, std::string text);
int ConvertStrokeDictionary(const xmlNode* dictionary, kx::data::Graphics_Stroke* stroke);

// Standard Base64. Line breaks and blanks between groups are skipped; "=" or any other byte ends
// the data.
std::string DecodeBase64(const std::string& text);

void SetURLAbsoluteString(kx::data::URL* url, const char* text);
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// "YYYY-MM-DDTHH:MM:SS.fZ" as seconds since 1970; the "Z" stamp is UTC. 0 for an empty or
// unreadable text.
int64_t ParseIsoDate(const std::string& text);

}  // namespace zel
