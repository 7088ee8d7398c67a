#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <libxml/tree.h>

namespace zel {

// Largest old document read, in bytes. Real documents with embedded RTF stay well below it.
inline constexpr std::size_t kMaxOldDocumentBytes = 64u * 1024u * 1024u;

struct XmlDocumentDeleter {
    void operator()(xmlDoc* document) const;
};
using XmlDocumentPtr = std::unique_ptr<xmlDoc, XmlDocumentDeleter>;

// Reads an old document from a local file only: plain bytes (no decompression, no URLs), at
// most `maxBytes`, no network, no DTD loading, no entity substitution, libxml2's default limits
// on text size and nesting. A document that declares entities is refused. Null on any failure;
// `reason` then says why.
XmlDocumentPtr ReadOldDocument(const char* path, std::string* reason,
                               std::size_t maxBytes = kMaxOldDocumentBytes);
XmlDocumentPtr ParseOldDocument(const std::string& bytes, std::string* reason);

// Exact, case-sensitive element name test.
bool NodeNameIs(const xmlNode* node, const char* name);
const char* NodeName(const xmlNode* node);

// The text of an element: the content of its first child node, empty when it has none.
std::string NodeText(const xmlNode* node);

}  // namespace zel
