/*
 * Parses CSS selector text into structures, matches them against XML nodes and assembles the style
 * string for one element. The selector parsers advance a shared cursor past what they accept: a
 * list is read selector by selector, a selector compound by compound. Matching works on a path
 * whose last entry is the node under test and whose earlier entries are its ancestors, the parent
 * being next to last. Compounds, selectors and rules answer with a specificity, where an all-zero
 * value means no match. ComputeElementStyle ranks the matching rules by that value and joins their
 * declarations.
 */
#include "kx2d/Css.h"

#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

#include "kxgfx/xml/XmlDom.h"

namespace kx2d {
namespace {

using kxgfx::XmlNode;

bool IsCBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return IsLetter(c) || c == '-' || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }
// Unlike IsNameChar, this excludes '-', so ContainsWord treats a dash as the edge of a word.
bool IsWordChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A name at p: [-_a-z][-_a-z0-9]* (either case); returns its end, or p when there is none.
CssCursor ScanName(CssCursor p, CssCursor end) {
    if (p == end || !IsNameStart(*p)) {
        return p;
    }
    ++p;
    while (p != end && IsNameChar(*p)) {
        ++p;
    }
    return p;
}

bool IsWholeName(std::string_view text) {
    // Empty text needs its own test: ScanName would return its start, which equals its end, and it
    // would pass as a complete name.
    return !text.empty() && ScanName(text.data(), text.data() + text.size()) ==
                                text.data() + text.size();
}

}  // namespace

// Returns whether input is left after the blanks, so callers skip and test for the end in one
// call.
bool SkipCssWhitespace(CssCursor& cursor, CssCursor end) {
    while (cursor != end && IsCBlank(*cursor)) {
        ++cursor;
    }
    return cursor != end;
}

std::string TrimCss(std::string_view text) {
    // Narrower than IsCBlank: '\v' and '\f' stay in the result although SkipCssWhitespace passes
    // over them.
    const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && trimmed(text[first])) {
        ++first;
    }
    while (last > first && trimmed(text[last - 1])) {
        --last;
    }
    return std::string(text.substr(first, last - first));
}

// Takes the text between the brackets. "href" alone gives Exists, while "lang|=en" gives the name
// "lang", DashMatch and the value "en". The value is kept as written, so quotes and blanks in it
// take part in the comparison. A blank before the operator means no symbol matches, and the result
// is nullopt.
std::optional<CssAttributeSelector> ParseAttributeSelector(std::string_view text) {
    if (IsWholeName(text)) {
        return CssAttributeSelector{CssAttributeOperator::Exists, std::string(text), {}};
    }
    size_t nameEnd = 0;
    // This scan lets a digit come first, which IsWholeName does not: "1a=b" is accepted, but a
    // bare "1a" finds no operator and ends in nullopt.
    while (nameEnd < text.size() && IsNameChar(text[nameEnd])) {
        ++nameEnd;
    }
    if (nameEnd == 0) {
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, CssAttributeOperator> kOperators[] = {
        {"=", CssAttributeOperator::Equals},   {"~=", CssAttributeOperator::Word},
        {"|=", CssAttributeOperator::DashMatch}, {"^=", CssAttributeOperator::Prefix},
        {"$=", CssAttributeOperator::Suffix},  {"*=", CssAttributeOperator::Contains},
    };
    const std::string_view rest = text.substr(nameEnd);
    // No symbol is a prefix of another, so the order of the table does not affect the result.
    for (const auto& [symbol, op] : kOperators) {
        if (rest.substr(0, symbol.size()) != symbol) {
            continue;
        }
        const std::string_view value = rest.substr(symbol.size());
        // The value runs to the end of the text on one line.
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            continue;
        }
        return CssAttributeSelector{op, std::string(text.substr(0, nameEnd)), std::string(value)};
    }
    return std::nullopt;
}

std::optional<CssPseudoClass> ParsePseudoClass(std::string_view name,
                                               std::optional<std::string_view> argument) {
    struct Entry {
        std::string_view name;
        bool needsArgument;
        CssPseudoKind kind;
        // Set for the -of-type forms, which share a kind with their -child counterparts but count
        // only siblings that have the node's name.
        bool ofType;
    };
    static constexpr Entry kTable[] = {
        {"empty", false, CssPseudoKind::Empty, false},
        {"first-child", false, CssPseudoKind::First, false},
        {"last-child", false, CssPseudoKind::Last, false},
        {"only-child", false, CssPseudoKind::Only, false},
        {"nth-child", true, CssPseudoKind::Nth, false},
        {"nth-last-child", true, CssPseudoKind::NthLast, false},
        {"first-of-type", false, CssPseudoKind::First, true},
        {"last-of-type", false, CssPseudoKind::Last, true},
        {"only-of-type", false, CssPseudoKind::Only, true},
        {"nth-of-type", true, CssPseudoKind::Nth, true},
        {"nth-last-of-type", true, CssPseudoKind::NthLast, true},
    };
    for (const Entry& entry : kTable) {
        if (entry.name != name) {
            continue;
        }
        // The argument must be present exactly when the table asks for it: "first-child" with a
        // number and "nth-child" without one are both rejected.
        if (entry.needsArgument != argument.has_value()) {
            return std::nullopt;
        }
        // Stays 0 for kinds without an argument. Clamping after each digit keeps the next n * 10 +
        // 9 inside int64_t however many digits follow: "99999999999" ends as 2147483647, which
        // also fits the cast to int32_t.
        int64_t n = 0;
        if (argument) {
            for (const char c : *argument) {
                if (!IsDigit(c)) {
                    return std::nullopt;
                }
                // Positions past the 32-bit range saturate: no element list is that long.
                n = std::min<int64_t>(n * 10 + (c - '0'), INT32_MAX);
            }
        }
        return CssPseudoClass{entry.kind, entry.ofType, int32_t(n)};
    }
    return std::nullopt;
}

// Reads pieces until one cannot start or is incomplete. The cursor moves only once a piece has
// been consumed, so it ends on the first unread character: for "li.a > b" that is the blank after
// "a". The result is nullopt when nothing was read or when a second id appears.
std::optional<CssCompoundSelector> ParseCompoundSelector(CssCursor& cursor, CssCursor end) {
    CssCompoundSelector compound;
    bool any = false;
    bool hasId = false;
    for (;;) {
        CssCursor p = cursor;
        if (p == end) {
            break;
        }
        if (*p == '*' || IsNameStart(*p)) {
            const CssCursor nameEnd = *p == '*' ? p + 1 : ScanName(p, end);
            // Assigning makes a later name replace an earlier one, so "*a" ends with the type "a".
            compound.type.assign(p, nameEnd);
            cursor = nameEnd;
        } else if (*p == '.' || *p == '#') {
            const CssCursor nameEnd = ScanName(p + 1, end);
            if (nameEnd == p + 1) {
                break;
            }
            if (*p == '.') {
                compound.classes.emplace_back(p + 1, nameEnd);
            } else {
                if (hasId) {
                    // A second id rejects the compound even if it repeats the first, and the
                    // callers pass the nullopt on, so the complete selector list is rejected with
                    // it.
                    return std::nullopt;
                }
                hasId = true;
                compound.id.assign(p + 1, nameEnd);
            }
            cursor = nameEnd;
        } else if (*p == '[') {
            // The first ']' closes the selector, even inside quotes, so a value cannot contain
            // one. A missing ']' or an empty "[]" ends the compound with the cursor still on '['.
            CssCursor close = std::find(p + 1, end, ']');
            if (close == end || close == p + 1) {
                break;
            }
            // Text that does not parse adds no condition, but the cursor still passes it and it
            // counts as a piece read. Unrecognised pseudo-classes below behave the same way, so
            // "a:hover" yields the same compound as "a".
            if (auto attribute = ParseAttributeSelector(std::string_view(p + 1, close - p - 1))) {
                compound.attributes.push_back(std::move(*attribute));
            }
            cursor = close + 1;
        } else if (*p == ':') {
            CssCursor q = p + 1;
            while (q != end && (IsLetter(*q) || IsDigit(*q) || *q == '-')) {
                ++q;
            }
            const std::string_view name(p + 1, q - p - 1);
            std::optional<std::string_view> argument;
            // "(" blanks [1-9][0-9]* blanks ")"; anything else leaves the "(" in place.
            if (q != end && *q == '(') {
                // Scans on a copy, so q moves past the parentheses only when the argument is
                // complete. "nth-child( 3 )" gives "3". "nth-child(2n)" stops at 'n' and gets no
                // argument, so the pseudo-class is dropped and the cursor rests on "(", where
                // ParseSelector then fails.
                CssCursor a = q + 1;
                SkipCssWhitespace(a, end);
                const CssCursor digits = a;
                if (a != end && *a >= '1' && *a <= '9') {
                    while (a != end && IsDigit(*a)) {
                        ++a;
                    }
                    const CssCursor digitsEnd = a;
                    SkipCssWhitespace(a, end);
                    if (a != end && *a == ')') {
                        argument = std::string_view(digits, digitsEnd - digits);
                        q = a + 1;
                    }
                }
            }
            if (auto pseudo = ParsePseudoClass(name, argument)) {
                compound.pseudo_classes.push_back(*pseudo);
            }
            cursor = q;
        } else {
            break;
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return compound;
}

// Alternates compounds and combinators, keeping one combinator fewer than compounds in any result
// it returns; combinators[i] links compounds[i] and compounds[i + 1]. It stops at the end of input
// or on ',' or '{', which is left for the caller to read.
std::optional<CssSelector> ParseSelector(CssCursor& cursor, CssCursor end) {
    CssSelector selector;
    while (cursor != end) {
        if (!SkipCssWhitespace(cursor, end)) {
            return std::nullopt;
        }
        // Equal counts here mean that the previous compound was followed by no explicit symbol. In
        // "a b" the blank is already skipped and the cursor is on "b", so the link becomes
        // Descendant; in "a > b" Child was stored in the previous round and nothing is added.
        if (!selector.compounds.empty() &&
            selector.combinators.size() + 1 == selector.compounds.size()) {
            selector.combinators.push_back(CssCombinator::Descendant);
        }
        auto compound = ParseCompoundSelector(cursor, end);
        if (!compound) {
            return std::nullopt;
        }
        selector.compounds.push_back(std::move(*compound));
        if (!SkipCssWhitespace(cursor, end)) {
            break;
        }
        const char c = *cursor;
        if (c == '+' || c == '>' || c == '~') {
            selector.combinators.push_back(c == '+'   ? CssCombinator::NextSibling
                                           : c == '>' ? CssCombinator::Child
                                                      : CssCombinator::SubsequentSibling);
            ++cursor;
        } else if (c == ',' || c == '{') {
            return selector;
        }
    }
    // Catches empty input and a dangling symbol: "a >" ends with one compound and one combinator.
    if (selector.compounds.empty() ||
        selector.combinators.size() + 1 != selector.compounds.size()) {
        return std::nullopt;
    }
    return selector;
}

// Succeeds only if a character follows the last selector, and leaves the cursor on it.
// ParseSelector returns at the end of input, ',' or '{', so that character is '{'. A selector list
// that runs to the end of input gives nullopt, and so does a trailing comma as in "a, {".
std::optional<std::vector<CssSelector>> ParseSelectorList(CssCursor& cursor, CssCursor end) {
    std::vector<CssSelector> list;
    for (;;) {
        if (!SkipCssWhitespace(cursor, end)) {
            return std::nullopt;
        }
        auto selector = ParseSelector(cursor, end);
        if (!selector) {
            return std::nullopt;
        }
        list.push_back(std::move(*selector));
        if (!SkipCssWhitespace(cursor, end)) {
            return std::nullopt;
        }
        if (*cursor != ',') {
            return list;
        }
        ++cursor;
    }
}

// ---- matching --------------------------------------------------------------------------------

bool ContainsWord(std::string_view text, std::string_view word) {
    const auto wordAt = [&text](size_t i) { return i < text.size() && IsWordChar(text[i]); };
    // True where exactly one side of position k is a word character; both ends of the text count
    // as non-word.
    const auto boundary = [&](size_t k) { return (k > 0 && wordAt(k - 1)) != wordAt(k); };
    if (word.size() > text.size()) {
        return false;
    }
    // Compares without regard to ASCII case and requires a boundary on both sides. "nav" is found
    // in "Nav-bar", since position 3 lies between 'v' and '-', but not in "navbar", where both
    // neighbours are word characters.
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        bool same = true;
        for (size_t j = 0; j < word.size() && same; ++j) {
            same = Lower(text[i + j]) == Lower(word[j]);
        }
        if (same && boundary(i) && boundary(i + word.size())) {
            return true;
        }
    }
    return false;
}

namespace {

bool MatchAttribute(const CssAttributeSelector& selector, const XmlNode& node) {
    if (node.kind() != XmlNode::Kind::Element) {
        return false;
    }
    const std::string* value = node.attribute(selector.name);
    if (value == nullptr) {
        return false;
    }
    const std::string& v = *value;
    const std::string& s = selector.value;
    switch (selector.op) {
        case CssAttributeOperator::Exists:
            return true;
        case CssAttributeOperator::Equals:
            return v == s;
        case CssAttributeOperator::Contains:
            return v.find(s) != std::string::npos;
        case CssAttributeOperator::Word:
            return ContainsWord(v, s);
        case CssAttributeOperator::DashMatch:
            // The length test keeps v[s.size()] on a real character. With "en", both "en" and
            // "en-US" match, but "english" does not, because its third character is 'g'.
            return v == s || (v.size() > s.size() && v.compare(0, s.size(), s) == 0 &&
                              v[s.size()] == '-');
        case CssAttributeOperator::Prefix:
            return v.compare(0, s.size(), s) == 0;
        case CssAttributeOperator::Suffix:
            // The size test must come first: with a shorter v the subtraction would wrap around
            // and compare would throw.
            return v.size() >= s.size() && v.compare(v.size() - s.size(), s.size(), s) == 0;
    }
    return false;
}

bool Considered(const XmlNode* sibling, const XmlNode& node, bool ofType) {
    return !ofType || sibling->name() == node.name();
}

// Steps strictly forward from `from`, while `node` only supplies the name to compare against when
// ofType is set.
const XmlNode* NextConsidered(const XmlNode* from, const XmlNode& node, bool ofType) {
    for (const XmlNode* s = from->nextSibling(); s != nullptr; s = s->nextSibling()) {
        if (Considered(s, node, ofType)) {
            return s;
        }
    }
    return nullptr;
}

// Positions are counted over the parent's child list without looking at the node kind, so any
// sibling counts unless ofType filters it by name. Without a parent only Empty can match.
bool MatchPseudo(const CssPseudoClass& pseudo, const XmlNode& node, const XmlNode* parent) {
    if (pseudo.kind == CssPseudoKind::Empty) {
        return node.firstChild() == nullptr;
    }
    if (parent == nullptr) {
        return false;
    }
    const XmlNode* first = nullptr;
    for (const XmlNode* s = parent->firstChild(); s != nullptr; s = s->nextSibling()) {
        if (Considered(s, node, pseudo.of_type)) {
            first = s;
            break;
        }
    }
    const bool isFirst = first == &node;
    const bool isLast = NextConsidered(&node, node, pseudo.of_type) == nullptr;
    switch (pseudo.kind) {
        case CssPseudoKind::First:
            return isFirst;
        case CssPseudoKind::Last:
            return isLast;
        case CssPseudoKind::Only:
            return isFirst && isLast;
        case CssPseudoKind::Nth: {
            const XmlNode* s = first;
            // Position 1 is `first`, so n = 3 takes two steps. The walk stops when the siblings
            // run out, which bounds the cost even for a saturated n.
            for (int32_t i = 1; s != nullptr && i < pseudo.n; ++i) {
                s = NextConsidered(s, node, pseudo.of_type);
            }
            // Without the n >= 1 test, n = 0 would take no steps and match the first sibling.
            return pseudo.n >= 1 && s == &node;
        }
        case CssPseudoKind::NthLast: {
            // Counts forward from the node instead of back from the end: after n - 1 steps the
            // sibling reached must be the last. For n = 2 the node matches if exactly one
            // considered sibling follows it.
            const XmlNode* s = &node;
            for (int32_t i = 1; s != nullptr && i < pseudo.n; ++i) {
                s = NextConsidered(s, node, pseudo.of_type);
            }
            return pseudo.n >= 1 && s != nullptr && NextConsidered(s, node, pseudo.of_type) == nullptr;
        }
        case CssPseudoKind::Empty:
            break;
    }
    return false;
}

// Tests every condition and returns the all-zero value at the first failure. On success the result
// depends on the compound alone, not on the node: "li.a.b#x" gives one id, two classes and one
// type. A compound without any condition also gives all zeros and therefore counts as no match.
CssSpecificity MatchCompound(const CssCompoundSelector& compound, const XmlNode& node,
                             const XmlNode* parent) {
    const bool named = !compound.type.empty() && compound.type != "*";
    if (named && node.name() != compound.type) {
        return {};
    }
    const bool element = node.kind() == XmlNode::Kind::Element;
    if (!compound.id.empty()) {
        const std::string* id = element ? node.attribute("id") : nullptr;
        if (id == nullptr || *id != compound.id) {
            return {};
        }
    }
    if (!compound.classes.empty()) {
        const std::string* cls = element ? node.attribute("class") : nullptr;
        if (cls == nullptr) {
            return {};
        }
        for (const std::string& c : compound.classes) {
            // Class names use the word search, so they ignore case and a class "nav" also matches
            // the attribute value "nav-bar".
            if (!ContainsWord(*cls, c)) {
                return {};
            }
        }
    }
    for (const auto& attribute : compound.attributes) {
        if (!MatchAttribute(attribute, node)) {
            return {};
        }
    }
    for (const auto& pseudo : compound.pseudo_classes) {
        if (!MatchPseudo(pseudo, node, parent)) {
            return {};
        }
    }
    // A "*" is counted in its own field, so a matching lone "*" still differs from the all-zero
    // result.
    return CssSpecificity{
        compound.id.empty() ? 0 : 1,
        int32_t(compound.classes.size() + compound.attributes.size() +
                compound.pseudo_classes.size()),
        named ? 1 : 0, compound.type == "*" ? 1 : 0};
}

CssSpecificity Add(const CssSpecificity& a, const CssSpecificity& b) {
    return {a.ids + b.ids, a.classes + b.classes, a.types + b.types, a.universals + b.universals};
}

// Matches the first k compounds with compound k-1 on `node`, whose ancestors are path[0..d-2].
// Results are remembered per (k, d, node), so a selector of many descendant steps costs at most
// compounds × nodes, never a walk of every ancestor combination.
class SelectorMatcher {
public:
    SelectorMatcher(const CssSelector& selector, const NodePath& path)
        : selector_(selector), path_(path) {}

    // Stores failures as well as successes, so a combination that failed is not computed again.
    // Each recursive call lowers k, so the recursion ends and never reaches a key that is still
    // being computed.
    CssSpecificity Match(size_t k, size_t d, const XmlNode* node) {
        const auto key = std::make_tuple(k, d, node);
        if (const auto it = memo_.find(key); it != memo_.end()) {
            return it->second;
        }
        const CssSpecificity result = Compute(k, d, node);
        memo_.emplace(key, result);
        return result;
    }

private:
    // Checks the rightmost compound first and then looks leftwards for nodes that satisfy the
    // rest. For "div > p .x" on the path div, p, span.x, the span matches ".x", the Descendant
    // loop tries p, and Child leads from p to div, giving one class plus two types.
    CssSpecificity Compute(size_t k, size_t d, const XmlNode* node) {
        const XmlNode* parent = d >= 2 ? path_[d - 2] : nullptr;
        const CssSpecificity last = MatchCompound(selector_.compounds[k - 1], *node, parent);
        if (last.IsZero() || k == 1) {
            return last;
        }
        // The top node has no parent here, so no combinator can be satisfied from it, the sibling
        // ones included.
        if (parent == nullptr) {
            return {};
        }
        CssSpecificity prefix;
        // combinators[k - 2] links compound k - 2 to compound k - 1, the one just matched.
        switch (selector_.combinators[k - 2]) {
            case CssCombinator::Child:
                prefix = Match(k - 1, d - 1, parent);
                break;
            case CssCombinator::Descendant:
                // Tries the nearest ancestor first and stops at the first success. Any other
                // success would give the same sum, because a matched compound's specificity does
                // not depend on the node. The unsigned a reaches 0 and fails a >= 1 before it
                // could wrap.
                for (size_t a = d - 1; a >= 1 && prefix.IsZero(); --a) {
                    prefix = Match(k - 1, a, path_[a - 1]);
                }
                break;
            case CssCombinator::NextSibling: {
                // Finds the previous sibling by walking from the first child; it stays null when
                // the node is itself the first.
                const XmlNode* before = nullptr;
                for (const XmlNode* s = parent->firstChild(); s != nullptr && s != node;
                     s = s->nextSibling()) {
                    before = s;
                }
                if (before != nullptr) {
                    // A sibling has the same ancestors as the node, so d stays unchanged and
                    // path_[d - 2] is still its parent.
                    prefix = Match(k - 1, d, before);
                }
                break;
            }
            case CssCombinator::SubsequentSibling:
                for (const XmlNode* s = parent->firstChild(); s != nullptr && s != node &&
                                                              prefix.IsZero();
                     s = s->nextSibling()) {
                    prefix = Match(k - 1, d, s);
                }
                break;
        }
        return prefix.IsZero() ? CssSpecificity{} : Add(last, prefix);
    }

    // Both references are borrowed, so the selector and the path must outlive the matcher.
    const CssSelector& selector_;
    const NodePath& path_;
    std::map<std::tuple<size_t, size_t, const XmlNode*>, CssSpecificity> memo_;
};

}  // namespace

bool MatchAttributeSelector(const CssAttributeSelector& selector, const NodePath& path) {
    return !path.empty() && MatchAttribute(selector, *path.back());
}

bool MatchPseudoClass(const CssPseudoClass& pseudo, const NodePath& path) {
    return !path.empty() &&
           MatchPseudo(pseudo, *path.back(), path.size() >= 2 ? path[path.size() - 2] : nullptr);
}

CssSpecificity MatchCompoundSelector(const CssCompoundSelector& compound, const NodePath& path) {
    if (path.empty()) {
        return {};
    }
    return MatchCompound(compound, *path.back(),
                         path.size() >= 2 ? path[path.size() - 2] : nullptr);
}

CssSpecificity MatchSelector(const CssSelector& selector, const NodePath& path) {
    // Compute indexes combinators by compound number, so a selector whose counts do not fit
    // together must be turned away here.
    if (path.empty() || selector.compounds.empty() ||
        selector.combinators.size() + 1 != selector.compounds.size()) {
        return {};
    }
    SelectorMatcher matcher(selector, path);
    return matcher.Match(selector.compounds.size(), path.size(), path.back());
}

// A rule counts with the strongest of its matching selectors, and stays all-zero when none of them
// matches.
CssSpecificity RuleSpecificity(const CssRule& rule, const NodePath& path) {
    CssSpecificity best;
    for (const CssSelector& selector : rule.selectors) {
        const CssSpecificity s = MatchSelector(selector, path);
        if (best < s) {
            best = s;
        }
    }
    return best;
}

std::string ComputeElementStyle(const NodePath& path, const std::vector<CssRule>& rules) {
    // Points into `rules`, which is not changed while these pointers are in use.
    std::vector<std::pair<CssSpecificity, const CssRule*>> kept;
    for (const CssRule& rule : rules) {
        const CssSpecificity s = RuleSpecificity(rule, path);
        if (!s.IsZero()) {
            kept.emplace_back(s, &rule);
        }
    }
    // Ascending order puts stronger rules later in the string, where CSS lets a later declaration
    // override an earlier one. The sort must be stable so that rules of equal specificity keep
    // their order in `rules`.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string style;
    // Ends each group with ';' so that the next one cannot run into its last declaration:
    // "color:red" becomes "color:red;", while "color:red;" is left alone. Empty text still adds a
    // single ';'.
    const auto closeGroup = [&style](std::string text) {
        style += text;
        if (text.empty() || text.back() != ';') {
            style += ';';
        }
    };
    for (const auto& [specificity, rule] : kept) {
        std::string text = TrimCss(rule->declarations);
        // Line breaks inside the declarations are removed without a blank in their place, so text
        // on either side of one is joined directly.
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](char c) { return c == '\r' || c == '\n'; }),
                   text.end());
        closeGroup(std::move(text));
    }
    // The element's own style attribute comes last, after all rules whatever their specificity. It
    // is trimmed, but line breaks inside it are kept.
    if (!path.empty() && path.back()->kind() == XmlNode::Kind::Element) {
        if (const std::string* own = path.back()->attribute("style")) {
            closeGroup(TrimCss(*own));
        }
    }
    return style;
}

}  // namespace kx2d
