/*
 * Parses XML bytes with expat into a tree of element and text nodes. The dom owns the nodes in one
 * flat list, and the links between them are plain pointers. While parsing, a stack of open
 * elements tells each callback which parent to append to. Going over a limit or declaring an
 * external entity sets a flag and stops the parser, and the caller then gets null instead of a
 * partial tree.
 */
#include "kxgfx/xml/XmlDom.h"

#include <algorithm>

// Debian builds expat with DTD support; the declarations of its DTD limits need the macro.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include "kxgfx/codec/Stream.h"

namespace kxgfx {

// Null means the attribute is absent; one written with an empty value gives a pointer to an empty
// string.
const std::string* XmlNode::attribute(const std::string& name) const {
    for (const auto& [key, value] : attributes_) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

XmlDom::~XmlDom() = default;

struct XmlDom::Builder {
    XmlDom* dom;
    XML_Parser parser;
    Limits limits;
    std::vector<XmlNode*> open;
    bool failed = false;

    // Elements and text nodes count alike towards maxNodes: with a limit of 3, an element holding
    // text and one child element just fits, and a fourth node fails. A node added while nothing is
    // open gets no links; OnStart makes it the root.
    XmlNode* add(XmlNode::Kind kind) {
        if (dom->nodes_.size() >= limits.maxNodes) {
            fail();
            return nullptr;
        }
        dom->nodes_.push_back(std::make_unique<XmlNode>());
        XmlNode* node = dom->nodes_.back().get();
        node->kind_ = kind;
        if (!open.empty()) {
            XmlNode* parent = open.back();
            if (parent->lastChild_) {
                parent->lastChild_->nextSibling_ = node;
            } else {
                parent->firstChild_ = node;
            }
            parent->lastChild_ = node;
        }
        return node;
    }

    // Makes the running XML_Parse return an error. Expat may still deliver a few callbacks after
    // the stop, which is why the handlers test failed first.
    void fail() {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }

    static void OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
        auto* b = static_cast<Builder*>(user);
        if (b->failed) {
            return;
        }
        // Tested before the push, so maxDepth elements may be open at once; with a limit of 2, a
        // third nested start tag fails.
        if (b->open.size() >= b->limits.maxDepth) {
            b->fail();
            return;
        }
        XmlNode* node = b->add(XmlNode::Kind::Element);
        if (!node) {
            return;
        }
        node->name_ = name;
        for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2) {
            node->attributes_.emplace_back(attrs[i], attrs[i + 1]);
        }
        if (b->open.empty()) {
            b->dom->root_ = node;
        }
        b->open.push_back(node);
    }

    static void OnEnd(void* user, const XML_Char*) {
        auto* b = static_cast<Builder*>(user);
        if (!b->failed && !b->open.empty()) {
            b->open.pop_back();
        }
    }

    // expat hands text over in pieces (around references, line ends, buffer edges); adjacent
    // pieces, CDATA included, form one text node.
    static void OnText(void* user, const XML_Char* text, int len) {
        auto* b = static_cast<Builder*>(user);
        if (b->failed || b->open.empty() || len <= 0) {
            return;
        }
        XmlNode* parent = b->open.back();
        XmlNode* last = parent->lastChild_;
        // No handler is set for comments, so text on both sides of one also joins: a, a comment,
        // then b gives one node "ab". A child element in between starts a new node.
        if (!last || last->kind_ != XmlNode::Kind::Text) {
            last = b->add(XmlNode::Kind::Text);
            if (!last) {
                return;
            }
        }
        last->name_.append(text, size_t(len));
    }

    // An internal DTD subset may declare entities; an external one (SYSTEM or PUBLIC) is never
    // fetched, and a document that declares an external entity is refused outright so that a
    // reference to it cannot silently vanish from the text.
    static void OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char* systemId, const XML_Char*,
                             const XML_Char*) {
        auto* b = static_cast<Builder*>(user);
        // Expat gives a system id only for external entities; an internal one passes its value
        // instead and is let through.
        if (systemId) {
            b->fail();
        }
    }
};

std::unique_ptr<XmlDom> XmlDom::Build(const void* bytes, size_t size) {
    return Build(bytes, size, Limits{});
}

std::unique_ptr<XmlDom> XmlDom::Build(const void* bytes, size_t size, const Limits& limits) {
    if ((!bytes && size) || size > limits.maxBytes) {
        return nullptr;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        return nullptr;
    }
    std::unique_ptr<XmlDom> dom(new XmlDom);
    Builder b{dom.get(), parser, limits, {}, false};
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, Builder::OnStart, Builder::OnEnd);
    XML_SetCharacterDataHandler(parser, Builder::OnText);
    XML_SetEntityDeclHandler(parser, Builder::OnEntityDecl);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // Entity expansion is checked once the bytes processed reach 1 MiB; from there, a total above
    // 50 times the bytes read directly makes XML_Parse fail. A 30,000-byte document may thus grow
    // to about 1,500,000.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 1u << 20);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 50.0f);

    const auto* p = static_cast<const char*>(bytes);
    size_t left = size;
    bool ok = true;
    constexpr size_t kChunk = 1u << 20;
    // Runs at least once, so empty input still gets a final call, which expat rejects for having
    // no root element. An input of exactly 1 MiB is a single final call; 2.5 MiB takes three.
    do {
        const size_t n = std::min(left, kChunk);
        const bool last = n == left;
        if (XML_Parse(parser, p, int(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    } while (left > 0);
    XML_ParserFree(parser);
    if (!ok || b.failed || !dom->root_) {
        return nullptr;
    }
    return dom;
}

std::unique_ptr<XmlDom> XmlDom::Build(Stream& stream) {
    std::vector<uint8_t> bytes;
    // The same default cap that the two-argument Build applies below.
    if (!ReadStreamFully(stream, &bytes, Limits{}.maxBytes)) {
        return nullptr;
    }
    return Build(bytes.data(), bytes.size());
}

}  // namespace kxgfx
