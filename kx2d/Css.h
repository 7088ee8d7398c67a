#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxgfx {
class XmlNode;
}

namespace kx2d {

// The subset of CSS selectors that SVG files use: type, universal, class, id, attribute,
// structural pseudo-classes with a plain number, and the four combinators. The parsing and the
// word test are hand-written scanners (linear in the text, no recursion on its contents), so no
// file can make them overflow the stack or backtrack without end.

enum class CssAttributeOperator : int32_t {
    Exists = 0,
    Contains = 1,
    Word = 2,
    Equals = 3,
    DashMatch = 4,
    Prefix = 5,
    Suffix = 6,
};

struct CssAttributeSelector {
    CssAttributeOperator op = CssAttributeOperator::Exists;
    std::string name;
    std::string value;  // verbatim after the operator, quotes and blanks included
};

enum class CssPseudoKind : int32_t { Empty = 0, First = 1, Last = 2, Only = 3, Nth = 4, NthLast = 5 };

struct CssPseudoClass {
    CssPseudoKind kind = CssPseudoKind::Empty;
    bool of_type = false;
    int32_t n = 0;
};

struct CssCompoundSelector {
    std::string type;  // "" none, "*" universal
    std::vector<std::string> classes;
    std::string id;
    std::vector<CssAttributeSelector> attributes;
    std::vector<CssPseudoClass> pseudo_classes;
};

enum class CssCombinator : int32_t {
    Descendant = 0,
    Child = 1,
    NextSibling = 2,
    SubsequentSibling = 3,
};

struct CssSelector {
    std::vector<CssCompoundSelector> compounds;
    std::vector<CssCombinator> combinators;  // entry i joins compound i and i + 1
};

struct CssRule {
    std::vector<CssSelector> selectors;
    std::string declarations;
};

using CssCursor = const char*;

// Parsers advance `cursor` over what they consumed; empty on failure.
std::optional<std::vector<CssSelector>> ParseSelectorList(CssCursor& cursor, CssCursor end);
std::optional<CssSelector> ParseSelector(CssCursor& cursor, CssCursor end);
std::optional<CssCompoundSelector> ParseCompoundSelector(CssCursor& cursor, CssCursor end);
std::optional<CssAttributeSelector> ParseAttributeSelector(std::string_view text);
std::optional<CssPseudoClass> ParsePseudoClass(std::string_view name,
                                               std::optional<std::string_view> argument);
// False when it reaches the end.
bool SkipCssWhitespace(CssCursor& cursor, CssCursor end);
std::string TrimCss(std::string_view text);

// ---- matching ----

struct CssSpecificity {
    int32_t ids = 0;
    int32_t classes = 0;
    int32_t types = 0;
    int32_t universals = 0;

    bool IsZero() const { return ids == 0 && classes == 0 && types == 0 && universals == 0; }
    friend auto operator<=>(const CssSpecificity&, const CssSpecificity&) = default;
};

// From the root element down to the node under test (the last entry).
using NodePath = std::vector<const kxgfx::XmlNode*>;

CssSpecificity MatchCompoundSelector(const CssCompoundSelector& compound, const NodePath& path);
CssSpecificity MatchSelector(const CssSelector& selector, const NodePath& path);
CssSpecificity RuleSpecificity(const CssRule& rule, const NodePath& path);
bool MatchAttributeSelector(const CssAttributeSelector& selector, const NodePath& path);
bool MatchPseudoClass(const CssPseudoClass& pseudo, const NodePath& path);
// Whole-word, ASCII case-insensitive; the word is taken literally.
bool ContainsWord(std::string_view text, std::string_view word);
// The style text of the element at the end of the path: matching rules by ascending
// specificity (ties in list order), then the element's own "style" attribute.
std::string ComputeElementStyle(const NodePath& path, const std::vector<CssRule>& rules);

}  // namespace kx2d
