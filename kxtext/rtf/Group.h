#pragma once

#include "kxtext/rtf/Tokens.h"

#include <memory>
#include <vector>

namespace kxtext::rtf::tokens {

// A braced group: the only token with children. Owns its children; nested groups are children
// like any other token.
class Group final : public IToken {
public:
    Group() : IToken(TokenKind::Group) {}
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    // Tears nested groups down without recursion, so a tree of any depth can be destroyed.
    ~Group() override;

    int32_t GetType() const override { return TokenKind::Group; }
    bool IsText() const override { return false; }
    icu::UnicodeString Write() const override { return {}; }

    // Inline: the tokeniser appends every token of a document through here.
    void Append(std::unique_ptr<IToken> token) {
        if (token)
            children_.push_back(std::move(token));
    }
    void Reserve(std::size_t count) { children_.reserve(count); }
    void AppendText(const icu::UnicodeString& text);
    void AppendText(const char16_t* text);
    // Replaces every nested group, at any depth, by its children, in order.
    void Flatten();

    const std::vector<std::unique_ptr<IToken>>& Children() const { return children_; }
    std::vector<std::unique_ptr<IToken>> TakeChildren();

private:
    std::vector<std::unique_ptr<IToken>> children_;
};

// The ";" that ends an entry of a font, colour or list table (and any ";" in body text).
class GroupDelimiter final : public IToken {
public:
    GroupDelimiter() : IToken(TokenKind::GroupDelimiter) {}
    int32_t GetType() const override { return TokenKind::GroupDelimiter; }
    bool IsText() const override { return false; }
    icu::UnicodeString Write() const override { return {}; }
};

// The kind of the group's first child that is not an ExtendedMarker; 0 when there is none.
int32_t GetGroupKind(const Group& group);

}  // namespace kxtext::rtf::tokens
