#include "kxtext/rtf/Group.h"

#include "kxtext/rtf/TokenArena.h"

#include <utility>

namespace kxtext::rtf::tokens {

Group::~Group() {
    // Leaves are deleted as they are met, so each token is visited once; a tree of a large
    // document does not fit in the cache, and a second sweep would miss on every token.
    // Their memory goes back in batches (see TokenArena::ReleaseBatch); this is what `delete`
    // does, with the release of the blocks deferred until the batch is flushed.
    TokenArena::ReleaseBatch batch;
    std::vector<std::unique_ptr<IToken>> doomed;
    auto sweep = [&doomed, &batch](std::vector<std::unique_ptr<IToken>>& children) {
        for (auto& child : children) {
            if (!child)
                continue;
            if (child->Kind() == TokenKind::Group) {
                doomed.push_back(std::move(child));
            } else {
                IToken* leaf = child.release();
                void* block = dynamic_cast<void*>(leaf);
                leaf->~IToken();
                batch.Release(block);
            }
        }
    };
    sweep(children_);
    while (!doomed.empty()) {
        std::unique_ptr<IToken> token = std::move(doomed.back());
        doomed.pop_back();
        sweep(static_cast<Group&>(*token).children_);
        // `token` now holds only empty slots and dies here without recursing.
    }
}

void Group::AppendText(const icu::UnicodeString& text) {
    children_.push_back(std::make_unique<PlainText>(text));
}

void Group::AppendText(const char16_t* text) {
    children_.push_back(std::make_unique<PlainText>(icu::UnicodeString(text)));
}

void Group::Flatten() {
    std::vector<std::unique_ptr<IToken>> flat;
    flat.reserve(children_.size());
    // Each frame walks one group's children; emptied groups die when their frame is popped.
    struct Frame {
        std::unique_ptr<IToken> owner;
        std::vector<std::unique_ptr<IToken>>* children;
        std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({nullptr, &children_, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children->size()) {
            stack.pop_back();
            continue;
        }
        std::unique_ptr<IToken> child = std::move((*top.children)[top.next++]);
        if (!child)
            continue;
        if (child->Kind() == TokenKind::Group) {
            auto* nested = &static_cast<Group&>(*child).children_;
            stack.push_back({std::move(child), nested, 0});
        } else {
            flat.push_back(std::move(child));
        }
    }
    children_ = std::move(flat);
}

std::vector<std::unique_ptr<IToken>> Group::TakeChildren() {
    return std::exchange(children_, {});
}

int32_t GetGroupKind(const Group& group) {
    for (const auto& child : group.Children()) {
        if (child->Kind() != TokenKind::ExtendedMarker)
            return child->Kind();
    }
    return 0;
}

}  // namespace kxtext::rtf::tokens
