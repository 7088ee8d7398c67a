/*
 * Reads attributes of old XML elements and converts their text to numbers independently of the
 * host's locale. The constructor fetches the attribute once; the accessors then work on that copy,
 * and the numeric ones pass it to the free Read functions. A missing attribute gives zero or
 * false.
 */
#include "core/migration/XmlAttribute.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace zel {
namespace {

// Host code may switch LC_NUMERIC to a locale with a decimal comma; old documents always use a
// full stop.
locale_t CLocale() {
    // Created on first use and kept for the life of the process, so readers on several threads can
    // share it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

double ReadDouble(const char* text, bool* consumed) {
    char* end = nullptr;
    const double value = strtod_l(text, &end, CLocale());
    // strtod_l leaves end at the start when no number was found, which tells a real 0 from
    // unreadable text.
    if (consumed != nullptr) {
        *consumed = end != text;
    }
    return value;
}

float ReadFloat(const char* text, bool* consumed) {
    char* end = nullptr;
    const float value = strtof_l(text, &end, CLocale());
    if (consumed != nullptr) {
        *consumed = end != text;
    }
    return value;
}

// Base 0 lets the prefix choose the base: "0x1F" reads as 31 and "010" as 8.
int32_t ReadInt32(const char* text) {
    // long is 64 bits here: saturate as a 32-bit strtol would.
    const long long value = strtoll_l(text, nullptr, 0, CLocale());
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

uint32_t ReadUInt32(const char* text) {
    const char* cursor = text;
    // Blanks and sign are handled here so that strtoull_l sees only the magnitude, and the 32-bit
    // limit can be tested before negation.
    while (*cursor == ' ' || (*cursor >= '\t' && *cursor <= '\r')) {
        ++cursor;
    }
    bool negative = false;
    if (*cursor == '-' || *cursor == '+') {
        negative = *cursor == '-';
        ++cursor;
    }
    if (*cursor == '-' || *cursor == '+') {
        return 0;  // a second sign is no number
    }
    // strtoull_l sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    const unsigned long long magnitude = strtoull_l(cursor, nullptr, 0, CLocale());
    if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max()) {
        return std::numeric_limits<uint32_t>::max();
    }
    const auto value = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32: "-1" gives 4294967295.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

XmlAttribute::XmlAttribute(const xmlNode* node, const char* name) {
    if (node != nullptr && name != nullptr) {
        raw_ = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    }
    if (raw_ != nullptr) {
        value_ = reinterpret_cast<const char*>(raw_);
    }
}

XmlAttribute::~XmlAttribute() {
    if (raw_ != nullptr) {
        // xmlGetProp returns a copy owned by the caller.
        xmlFree(raw_);
    }
}

bool XmlAttribute::Equals(const char* text) const {
    return HasValue() && text != nullptr && value_ == text;
}

// The match is exact: "TRUE" and "yes" are false.
bool XmlAttribute::AsBool() const { return value_ == "1" || value_ == "true"; }

double XmlAttribute::AsDouble() const { return HasValue() ? ReadDouble(value_.c_str()) : 0.0; }

int32_t XmlAttribute::AsInt() const { return HasValue() ? ReadInt32(value_.c_str()) : 0; }

uint32_t XmlAttribute::AsUInt() const { return HasValue() ? ReadUInt32(value_.c_str()) : 0; }


}  // namespace zel
