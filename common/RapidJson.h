#pragma once
// The one way into RapidJSON for the engine: include this header, never <rapidjson/...> directly.
//
// Debian's RapidJSON 1.1.0 grows its internal stack by comparing `stackTop_ + n` with the end of
// the stack, and the stack starts out as a null pointer: the first object any reader or document
// parses adds an offset to null, which is undefined behaviour (the sanitizers report it). Newer
// releases compare the free room instead. The library's stack is a private helper template that
// every reader, writer and document instantiates, so this header supplies its own with the same
// members before the library's headers are read; the library's own definition is then skipped
// through its include guard. Every translation unit must see the same definition, which is why
// nothing includes RapidJSON past this header (the include check enforces it).
#include <rapidjson/allocators.h>
#include <rapidjson/internal/swap.h>
#include <rapidjson/rapidjson.h>

#include <cstddef>

#ifdef RAPIDJSON_INTERNAL_STACK_H_
#error "RapidJSON was included before common/RapidJson.h"
#endif
#define RAPIDJSON_INTERNAL_STACK_H_

RAPIDJSON_NAMESPACE_BEGIN
namespace internal {

// A byte stack of values of any trivially copyable type, grown through `Allocator`.
template <typename Allocator>
class Stack {
public:
    Stack(Allocator* allocator, size_t stackCapacity)
        : allocator_(allocator), initialCapacity_(stackCapacity) {}

    Stack(Stack&& other) noexcept
        : allocator_(other.allocator_),
          ownAllocator_(other.ownAllocator_),
          stack_(other.stack_),
          stackTop_(other.stackTop_),
          stackEnd_(other.stackEnd_),
          initialCapacity_(other.initialCapacity_) {
        other.allocator_ = nullptr;
        other.ownAllocator_ = nullptr;
        other.stack_ = other.stackTop_ = other.stackEnd_ = nullptr;
        other.initialCapacity_ = 0;
    }

    Stack& operator=(Stack&& other) noexcept {
        if (&other != this) {
            Stack moved(static_cast<Stack&&>(other));
            Swap(moved);
        }
        return *this;
    }

    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    ~Stack() { Destroy(); }

    void Swap(Stack& other) RAPIDJSON_NOEXCEPT {
        internal::Swap(allocator_, other.allocator_);
        internal::Swap(ownAllocator_, other.ownAllocator_);
        internal::Swap(stack_, other.stack_);
        internal::Swap(stackTop_, other.stackTop_);
        internal::Swap(stackEnd_, other.stackEnd_);
        internal::Swap(initialCapacity_, other.initialCapacity_);
    }

    void Clear() { stackTop_ = stack_; }

    void ShrinkToFit() {
        if (Empty()) {
            Allocator::Free(stack_);
            stack_ = stackTop_ = stackEnd_ = nullptr;
        } else {
            Resize(GetSize());
        }
    }

    template <typename T>
    RAPIDJSON_FORCEINLINE void Reserve(size_t count = 1) {
        // Compares the free room, never a pointer moved past a null or full stack.
        if (RAPIDJSON_UNLIKELY(sizeof(T) * count > Room())) {
            Expand<T>(count);
        }
    }

    template <typename T>
    RAPIDJSON_FORCEINLINE T* Push(size_t count = 1) {
        Reserve<T>(count);
        return PushUnsafe<T>(count);
    }

    template <typename T>
    RAPIDJSON_FORCEINLINE T* PushUnsafe(size_t count = 1) {
        RAPIDJSON_ASSERT(sizeof(T) * count <= Room());
        T* top = reinterpret_cast<T*>(stackTop_);
        if (count > 0) {
            stackTop_ += sizeof(T) * count;
        }
        return top;
    }

    template <typename T>
    T* Pop(size_t count) {
        RAPIDJSON_ASSERT(GetSize() >= count * sizeof(T));
        if (count > 0) {
            stackTop_ -= count * sizeof(T);
        }
        return reinterpret_cast<T*>(stackTop_);
    }

    template <typename T>
    T* Top() {
        RAPIDJSON_ASSERT(GetSize() >= sizeof(T));
        return reinterpret_cast<T*>(stackTop_ - sizeof(T));
    }

    template <typename T>
    const T* Top() const {
        RAPIDJSON_ASSERT(GetSize() >= sizeof(T));
        return reinterpret_cast<const T*>(stackTop_ - sizeof(T));
    }

    template <typename T>
    T* End() {
        return reinterpret_cast<T*>(stackTop_);
    }
    template <typename T>
    const T* End() const {
        return reinterpret_cast<const T*>(stackTop_);
    }
    template <typename T>
    T* Bottom() {
        return reinterpret_cast<T*>(stack_);
    }
    template <typename T>
    const T* Bottom() const {
        return reinterpret_cast<const T*>(stack_);
    }

    bool HasAllocator() const { return allocator_ != nullptr; }
    Allocator& GetAllocator() {
        RAPIDJSON_ASSERT(allocator_);
        return *allocator_;
    }

    bool Empty() const { return stackTop_ == stack_; }
    size_t GetSize() const { return static_cast<size_t>(stackTop_ - stack_); }
    size_t GetCapacity() const { return static_cast<size_t>(stackEnd_ - stack_); }

private:
    size_t Room() const { return static_cast<size_t>(stackEnd_ - stackTop_); }

    template <typename T>
    void Expand(size_t count) {
        size_t capacity;
        if (stack_ == nullptr) {
            if (allocator_ == nullptr) {
                ownAllocator_ = allocator_ = RAPIDJSON_NEW(Allocator());
            }
            capacity = initialCapacity_;
        } else {
            capacity = GetCapacity();
            capacity += (capacity + 1) / 2;
        }
        const size_t needed = GetSize() + sizeof(T) * count;
        Resize(capacity < needed ? needed : capacity);
    }

    void Resize(size_t capacity) {
        const size_t size = GetSize();
        stack_ = static_cast<char*>(allocator_->Realloc(stack_, GetCapacity(), capacity));
        stackTop_ = stack_ + size;
        stackEnd_ = stack_ + capacity;
    }

    void Destroy() {
        Allocator::Free(stack_);
        RAPIDJSON_DELETE(ownAllocator_);
    }

    Allocator* allocator_ = nullptr;
    Allocator* ownAllocator_ = nullptr;
    char* stack_ = nullptr;
    char* stackTop_ = nullptr;
    char* stackEnd_ = nullptr;
    size_t initialCapacity_ = 0;
};

}  // namespace internal
RAPIDJSON_NAMESPACE_END

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace zel {

// The deepest nesting accepted in JSON that comes from outside (clients of the network helper,
// stage displays, the helper's messages to the engine). Nothing the engine reads nests past a
// handful of levels; the bound keeps every later walk over the value (copies, writers) shallow.
inline constexpr unsigned kClientJsonDepthLimit = 64;

// Whether the arrays and objects of `data` nest no deeper than `limit`. Brackets inside strings
// do not count; malformed text is left to the parser.
inline bool JsonNestingWithin(const char* data, size_t length,
                              unsigned limit = kClientJsonDepthLimit) {
    unsigned depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Parses JSON from outside: refused (false) when it nests deeper than `limit`, and parsed without
// recursion, so no input can exhaust the reading thread's stack. False on any parse error.
inline bool ParseClientJson(rapidjson::Document& document, const char* data, size_t length,
                            unsigned limit = kClientJsonDepthLimit) {
    if (data == nullptr || !JsonNestingWithin(data, length, limit)) {
        document.SetNull();
        return false;
    }
    document.Parse<rapidjson::kParseIterativeFlag>(data, length);
    return !document.HasParseError();
}

}  // namespace zel
