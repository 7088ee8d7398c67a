/*
 * Rewrites an SVG document so that its style sheets become style attributes on the elements. The
 * text is parsed into a tree, which is walked once in document order: style elements and
 * stylesheet links under an svg element add to a list of rules and are left out of the output,
 * while other elements are written with the style computed from the rules read so far. Sheets come
 * through the resource provider, and imports are followed by recursion. A failure along the walk
 * gives up the whole result, but one inside an imported sheet only ends that sheet.
 */
#include "kx2d/SvgStyles.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/TextUtils.h"
#include "kx2d/Css.h"
#include "kxgfx/svg/ResourceProvider.h"
#include "kxgfx/xml/XmlDom.h"

namespace kx2d {
namespace {

using kxgfx::XmlNode;

// Imports nest at most this deep; a sheet already being read is not read again inside itself.
constexpr int kMaxImportDepth = 8;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}
char SvgLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(const char* p, const char* end, const char* word) {
    for (; *word != 0; ++word, ++p) {
        if (p == end || SvgLower(*p) != *word) {
            return false;
        }
    }
    return true;
}

// From p, the first ';' before the end of the line; null when the line has none.
const char* SemicolonOnLine(const char* p, const char* end) {
    for (; p != end && !IsLineEnd(*p); ++p) {
        if (*p == ';') {
            return p;
        }
    }
    return nullptr;
}

// A quoted name at p (p on the quote); the name stays on one line and a backslash may escape the
// quote. Returns the position after the closing quote, or null.
const char* ScanQuoted(const char* p, const char* end, std::string* name) {
    const char quote = *p++;
    const char* start = p;
    while (p != end && !IsLineEnd(*p)) {
        if (*p == '\\' && p + 1 != end && p[1] == quote) {
            p += 2;
            continue;
        }
        if (*p == quote) {
            name->assign(start, p);
            return p + 1;
        }
        ++p;
    }
    return nullptr;
}

// "@import" followed by a quoted name or url(...), anything up to ";" on that line. Returns the
// position after the ";" and the name, or null when the text is no such import.
const char* ScanImport(const char* p, const char* end, std::string* name) {
    if (!StartsWithNoCase(p, end, "@import")) {
        return nullptr;
    }
    p += 7;
    while (p != end && IsBlank(*p)) {
        ++p;
    }
    if (p == end) {
        return nullptr;
    }
    if (*p == '\'' || *p == '"') {
        p = ScanQuoted(p, end, name);
    } else if (StartsWithNoCase(p, end, "url(")) {
        p += 4;
        while (p != end && IsBlank(*p)) {
            ++p;
        }
        if (p != end && (*p == '\'' || *p == '"')) {
            p = ScanQuoted(p, end, name);
        } else {
            const char* start = p;
            while (p != end && *p != ')' && *p != '\'' && *p != '"') {
                // An escaped bracket or quote is stepped over as a pair; the test that p + 1 is
                // not the end keeps the step of two inside the text.
                p += (*p == '\\' && p + 1 != end && (p[1] == ')' || p[1] == '\'' || p[1] == '"'))
                         ? 2
                         : 1;
            }
            if (p == end || *p != ')') {
                return nullptr;
            }
            const char* nameEnd = p;
            // Trailing blanks are dropped, so "url( a.css )" names "a.css".
            while (nameEnd != start && IsBlank(nameEnd[-1])) {
                --nameEnd;
            }
            name->assign(start, nameEnd);
        }
        if (p == nullptr) {
            return nullptr;
        }
        while (p != end && IsBlank(*p)) {
            ++p;
        }
        if (p == end || *p != ')') {
            return nullptr;
        }
        ++p;
    } else {
        return nullptr;
    }
    if (p == nullptr) {
        return nullptr;
    }
    const char* semicolon = SemicolonOnLine(p, end);
    return semicolon == nullptr ? nullptr : semicolon + 1;
}

class Preprocessor {
public:
    explicit Preprocessor(const kxgfx::ResourceProvider* provider) : provider_(provider) {}

    // Gives the sheet's text up to its first zero byte, or nothing when there is no provider or it
    // cannot load the name. Callers treat nothing as a failure.
    std::optional<std::string> LoadSheet(const std::string& name) const {
        if (provider_ == nullptr) {
            return std::nullopt;
        }
        kxgfx::ResourceBytes bytes = provider_->load("", name);
        if (!bytes) {
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const char*>(bytes->data());
        return std::string(data, strnlen(data, bytes->size()));
    }

    // Reads a sheet into rules_, returning true once the text runs out and false at the first
    // thing it cannot read. Rules added before a failure stay. An import's rules are added when it
    // is met, so they come before the importing sheet's later rules.
    bool ParseStyleSheet(const std::string& text) {
        const char* cursor = text.data();
        const char* const end = text.data() + text.size();
        for (;;) {
            if (!SkipCssWhitespace(cursor, end)) {
                return true;
            }
            if (*cursor == '@') {
                std::string name;
                const char* after = ScanImport(cursor, end, &name);
                if (after == nullptr) {
                    return false;
                }
                cursor = after;
                if (name.size() < 4 || !common::EndsWith(name, ".css")) {
                    return false;
                }
                std::optional<std::string> sheet = LoadSheet(name);
                if (!sheet) {
                    return false;
                }
                // importing_ holds the chain of sheets being read, not every sheet seen. If a.css
                // imports b.css and that imports a.css, the inner a.css is skipped, but the same
                // name may be read again once the chain has unwound.
                const bool cycle =
                    std::find(importing_.begin(), importing_.end(), name) != importing_.end();
                if (!cycle && int(importing_.size()) < kMaxImportDepth) {
                    importing_.push_back(name);
                    // A failure inside the imported sheet keeps the rules read before it.
                    ParseStyleSheet(*sheet);
                    importing_.pop_back();
                }
                if (!SkipCssWhitespace(cursor, end)) {
                    return true;
                }
            }
            auto selectors = ParseSelectorList(cursor, end);
            if (!selectors) {
                return false;
            }
            if (!SkipCssWhitespace(cursor, end) || *cursor != '{') {
                return false;
            }
            // The body runs to the first '}', so "g { fill: red }" stores " fill: red " and
            // reading resumes after the bracket.
            const char* close = std::find(cursor + 1, end, '}');
            if (close == end) {
                return false;
            }
            rules_.push_back(CssRule{std::move(*selectors), std::string(cursor + 1, close)});
            cursor = close + 1;
        }
    }

    // path holds the nodes from the root down to the one being written; each child is pushed for
    // its own call and popped after it, even on failure. When this returns false, out_ is
    // incomplete and must not be used.
    bool WriteStyledNode(NodePath& path) {
        const XmlNode& node = *path.back();
        // Checked first because a text node's name() is its text, which could itself read "style".
        if (node.kind() == XmlNode::Kind::Text) {
            WriteEscaped(node.name(), false);
            return true;
        }
        // Writes nothing itself: the rules reach elements written after this one, and those
        // already written keep their styles.
        if (node.name() == "style") {
            for (const XmlNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
                if (c->kind() == XmlNode::Kind::Text && !ParseStyleSheet(c->name())) {
                    return false;
                }
            }
            return true;
        }
        const std::string style = ComputeElementStyle(path, rules_);
        bool styleUsed = false;
        out_ += '<';
        out_ += node.name();
        for (const auto& [name, value] : node.attributes()) {
            out_ += ' ';
            out_ += name;
            out_ += "=\"";
            // The computed style replaces the attribute's value where it stands; the block after
            // the loop adds the attribute when the element had none.
            if (name == "style") {
                WriteEscaped(style, true);
                styleUsed = true;
            } else {
                WriteEscaped(value, true);
            }
            out_ += '"';
        }
        if (!style.empty() && !styleUsed) {
            out_ += " style=\"";
            WriteEscaped(style, true);
            out_ += '"';
        }
        out_ += '>';
        const bool isSvg = node.name() == "svg";
        for (const XmlNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
            // Only a link directly under an svg element is read as a sheet; elsewhere it is copied
            // like other elements.
            if (isSvg && c->kind() == XmlNode::Kind::Element && c->name() == "link") {
                if (!HandleLink(*c)) {
                    return false;
                }
                continue;
            }
            path.push_back(c);
            const bool ok = WriteStyledNode(path);
            path.pop_back();
            if (!ok) {
                return false;
            }
        }
        out_ += "</";
        out_ += node.name();
        out_ += '>';
        return true;
    }

    std::string TakeOutput() { return std::move(out_); }

private:
    // A link that does not name a loadable CSS sheet fails the document, and so does a sheet that
    // cannot be read to its end. The name joins importing_ so that the sheet is not read again
    // inside itself, and it counts towards the import depth.
    bool HandleLink(const XmlNode& link) {
        const std::string* rel = link.attribute("rel");
        const std::string* type = link.attribute("type");
        const std::string* href = link.attribute("href");
        if (rel == nullptr || type == nullptr || href == nullptr || TrimCss(*rel) != "stylesheet" ||
            TrimCss(*type) != "text/css" || !common::EndsWith(*href, ".css")) {
            return false;
        }
        std::optional<std::string> sheet = LoadSheet(*href);
        if (!sheet) {
            return false;
        }
        importing_.push_back(*href);
        const bool ok = ParseStyleSheet(*sheet);
        importing_.pop_back();
        return ok;
    }

    // Double quotes are escaped only in attributes, because those are written between double
    // quotes.
    void WriteEscaped(const std::string& text, bool attribute) {
        for (const char c : text) {
            if (c == '&') {
                out_ += "&amp;";
            } else if (c == '<') {
                out_ += "&lt;";
            } else if (attribute && c == '"') {
                out_ += "&quot;";
            } else {
                out_ += c;
            }
        }
    }

    // Borrowed, so it must outlive this object; when null, no sheet can be loaded.
    const kxgfx::ResourceProvider* provider_;
    std::vector<CssRule> rules_;
    std::vector<std::string> importing_;
    std::string out_;
};

}  // namespace

// Returns empty text when the XML cannot be built into a tree or the walk fails, so partly written
// output never reaches the caller.
std::string PreprocessSvgStyles(const void* bytes, size_t size,
                                const kxgfx::ResourceProvider* provider) {
    std::unique_ptr<kxgfx::XmlDom> dom = kxgfx::XmlDom::Build(bytes, size);
    if (!dom || dom->root() == nullptr) {
        return {};
    }
    Preprocessor preprocessor(provider);
    NodePath path{dom->root()};
    if (!preprocessor.WriteStyledNode(path)) {
        return {};
    }
    return preprocessor.TakeOutput();
}

}  // namespace kx2d
