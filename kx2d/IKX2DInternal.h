#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

#include "kx2d/IKX2D.h"
#include "kx2d/LogFunctions.h"

namespace kxgfx {
class FontMgr;
}

namespace kx2d {

// A move-only holder of one shared value together with its type identity.
class MoveAny {
public:
    MoveAny() = default;
    template <typename T>
    static MoveAny Make(std::shared_ptr<T> value) {
        MoveAny any;
        any.type_ = std::type_index(typeid(T));
        any.value_ = std::move(value);
        return any;
    }
    MoveAny(MoveAny&&) noexcept = default;
    MoveAny& operator=(MoveAny&&) noexcept = default;
    MoveAny(const MoveAny&) = delete;
    MoveAny& operator=(const MoveAny&) = delete;

    bool HasValue() const { return value_ != nullptr; }
    std::type_index Type() const { return type_; }
    // The value when it holds a T, else null.
    template <typename T>
    T* Get() const {
        return (value_ && type_ == std::type_index(typeid(T))) ? static_cast<T*>(value_.get())
                                                                 : nullptr;
    }

private:
    std::type_index type_ = std::type_index(typeid(void));
    std::shared_ptr<void> value_;
};

// What the library's own parts (renderers, images, render threads) use of the facade.
class IKX2DInternal : public IKX2D {
public:
    using ContextFactory = std::function<MoveAny()>;
    using UrlResolver = decltype(LibraryConfig::urlResolver);
    using MediaPreviewCallback = decltype(LibraryConfig::mediaPreviewCallback);

    virtual UrlResolver GetUrlResolver() const = 0;
    virtual MediaPreviewCallback GetMediaPreviewCallback() const = 0;

    virtual std::shared_ptr<const kxgfx::FontMgr> GetFontManager() const = 0;
    virtual const LogFunctions* GetLogFunctions() const = 0;
    // The stored context of `type`, made by `factory` (under the facade mutex) on first use.
    // Throws std::bad_function_call when absent and the factory is empty. The reference stays
    // valid until the facade is destroyed.
    virtual MoveAny& GetContext(std::type_index type, const ContextFactory& factory) = 0;

    // The per-type context T, value-initialised on first use; std::bad_cast when the stored
    // value holds another type.
    template <typename T>
    T& Context() {
        MoveAny& stored = GetContext(std::type_index(typeid(T)),
                                     [] { return MoveAny::Make(std::make_shared<T>()); });
        T* value = stored.Get<T>();
        if (value == nullptr) {
            throw std::bad_cast();
        }
        return *value;
    }
};

}  // namespace kx2d
