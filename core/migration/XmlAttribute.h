#pragma once

#include <cstdint>
#include <string>

#include <libxml/tree.h>

#include "common/TextUtils.h"

namespace zel {

// One attribute of an old document's element, fetched once. A present but empty attribute is told
// apart from a missing one. Numbers are read in the C locale whatever the host has set, and
// integers saturate at the 32-bit limits.
class XmlAttribute {
public:
    XmlAttribute(const xmlNode* node, const char* name);
    ~XmlAttribute();
    XmlAttribute(const XmlAttribute&) = delete;
    XmlAttribute& operator=(const XmlAttribute&) = delete;

    bool HasValue() const { return raw_ != nullptr; }
    bool IsUUIDString() const { return HasValue() && value_.size() == 36; }
    const std::string& Value() const { return value_; }
    bool Equals(const char* text) const;
    bool AsBool() const;
    double AsDouble() const;
    int32_t AsInt() const;
    uint32_t AsUInt() const;

private:
    std::string value_;
    xmlChar* raw_ = nullptr;
};

// The one suffix test (also the render bridge's audio file names).
using common::EndsWith;

// C-locale number reading shared by the value parsers. `consumed` tells whether any character
// formed a number; the rest of the text is ignored, as strtod does.
double ReadDouble(const char* text, bool* consumed = nullptr);
float ReadFloat(const char* text, bool* consumed = nullptr);
int32_t ReadInt32(const char* text);
uint32_t ReadUInt32(const char* text);

}  // namespace zel
