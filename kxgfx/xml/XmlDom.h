#pragma once
// A small read-only XML document model over expat. Documents come from files of any origin, so
// the parser never loads an external entity, an external DTD or anything from the network;
// internal entities are expanded within expat's amplification limits, and nesting is bounded.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kxgfx {

class Stream;

class XmlNode {
public:
    enum class Kind { Element, Text };

    Kind kind() const { return kind_; }
    // An element's tag name as written (no namespace processing), or a text node's characters
    // with references decoded.
    const std::string& name() const { return name_; }
    const std::vector<std::pair<std::string, std::string>>& attributes() const {
        return attributes_;
    }
    // Value of the first attribute with that exact name, or null.
    const std::string* attribute(const std::string& name) const;
    const XmlNode* firstChild() const { return firstChild_; }
    const XmlNode* nextSibling() const { return nextSibling_; }

private:
    friend class XmlDom;
    Kind kind_ = Kind::Element;
    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    XmlNode* firstChild_ = nullptr;
    XmlNode* lastChild_ = nullptr;
    XmlNode* nextSibling_ = nullptr;
};

class XmlDom {
public:
    struct Limits {
        size_t maxDepth = 256;          // element nesting
        size_t maxNodes = 4u << 20;     // elements + text nodes
        size_t maxBytes = 64u << 20;    // input size
    };

    // The document's tree, or null when the text is not well-formed XML or breaks the limits.
    static std::unique_ptr<XmlDom> Build(const void* bytes, size_t size);
    static std::unique_ptr<XmlDom> Build(const void* bytes, size_t size, const Limits& limits);
    // Reads the stream to its end first.
    static std::unique_ptr<XmlDom> Build(Stream& stream);

    const XmlNode* root() const { return root_; }
    ~XmlDom();

private:
    XmlDom() = default;
    struct Builder;
    std::vector<std::unique_ptr<XmlNode>> nodes_;
    XmlNode* root_ = nullptr;
};

}  // namespace kxgfx
