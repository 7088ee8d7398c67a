/*
 * Makes the CPU surfaces that layers are drawn into, publishes their finished rows and keeps a
 * process-wide store of program bytes. Create picks the wrapper kind, brings the size into range
 * and has the kind make its surface; Clone makes a sibling that shares the context. A frame goes
 * through drawing on surface(), SetContent, Flush and then GetNativeTexture, which hands out what
 * Flush recorded. Release has to come before destruction, or the destructor reports it.
 */
#include "kx2d/TextureWrapper.h"

#include <algorithm>

#include "kx2d/IKX2DInternal.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"

namespace kx2d {
namespace {

// Without a library there is no log to write to, so the message is dropped.
void Report(IKX2DInternal* library, const char* text) {
    if (library != nullptr) {
        library->GetLogFunctions()->ReportFault(text);
    }
}

}  // namespace

void TextureWrapper::LimitSize(int32_t* width, int32_t* height, bool* corrected) {
    // Widened to 64 bits because the scaling below multiplies a side by kMaxSide, which can exceed
    // 32 bits.
    int64_t w = *width;
    int64_t h = *height;
    *corrected = !(w >= 1 && w <= kMaxSide && h >= 1 && h <= kMaxSide);
    if (!*corrected) {
        return;
    }
    // Zero and negative sides become 1 before scaling, so 0 x 5 ends as 1 x 5.
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    if (w > kMaxSide || h > kMaxSide) {
        // The longer side becomes kMaxSide and the other follows in proportion, rounded down:
        // 32768 x 1000 gives 16384 x 500.
        if (h >= w) {
            w = w * kMaxSide / h;
            h = kMaxSide;
        } else {
            h = h * kMaxSide / w;
            w = kMaxSide;
        }
        // Rounding down can take a very thin shape to 0: for 100000 x 2 the height is 2 * 16384 /
        // 100000 = 0, raised here to 1.
        w = std::max<int64_t>(w, 1);
        h = std::max<int64_t>(h, 1);
    }
    *width = int32_t(w);
    *height = int32_t(h);
}

std::unique_ptr<TextureWrapper> TextureWrapper::Create(int32_t type, void* hostContext,
                                                       void* hostTexture, int32_t width,
                                                       int32_t height, IKX2DInternal* library) {
    // The unsigned cast turns a negative type into a huge value, so one comparison rejects both
    // ends.
    if (uint32_t(type) > uint32_t(RenderEngineType::Direct3D12)) {
        Report(library, "Unknown render engine type");
        return nullptr;
    }
    std::unique_ptr<TextureWrapper> wrapper;
    if (type == int32_t(RenderEngineType::Software)) {
        wrapper = std::make_unique<TextureWrapperSoftware>();
    }
    // The GPU kinds (OpenGL, ANGLE, Direct3D 12) have no back end on this platform and Metal has
    // none anywhere: the facade maps every instance to Software, so this is only reached by a
    // caller that asks for a GPU kind on purpose.
    if (!wrapper) {
        return nullptr;
    }
    bool corrected = false;
    LimitSize(&width, &height, &corrected);
    if (corrected) {
        Report(library, "Requested texture size exceeds max");
    }
    Parts parts = wrapper->CreateTexture(hostContext, hostTexture, width, height);
    // The wrapper holds neither context nor surface yet, so dropping it here does not set off the
    // destructor's report.
    if (!parts.surface) {
        return nullptr;
    }
    wrapper->context_ = std::move(parts.context);
    wrapper->surface_ = std::move(parts.surface);
    wrapper->width_ = width;
    wrapper->height_ = height;
    wrapper->library_ = library;
    return wrapper;
}

// A missed Release is only reported; both references are still dropped, the surface ahead of its
// context.
TextureWrapper::~TextureWrapper() {
    if (context_ || surface_) {
        Report(library_, "Must call Release() before destroying texture wrapper");
    }
    surface_.reset();
    context_.reset();
}

std::shared_ptr<const kxgfx::Image> TextureWrapper::MakeImageSnapshot() {
    return surface_ ? surface_->snapshot() : nullptr;
}

void TextureWrapper::Release() {
    surface_.reset();
    context_.reset();
}

std::unique_ptr<TextureWrapper> TextureWrapper::Clone(int32_t width, int32_t height) {
    if (!surface_) {
        return nullptr;
    }
    std::shared_ptr<kxgfx::Surface> made = surface_->makeCompatible(width, height);
    if (!made) {
        return nullptr;
    }
    std::unique_ptr<TextureWrapper> clone = CloneForThread();
    if (!clone) {
        return nullptr;
    }
    // The generation and content name are not carried over: the new surface does not hold the old
    // picture, so both stay 0 until SetContent.
    clone->surface_ = std::move(made);
    clone->context_ = context_;
    clone->width_ = width;
    clone->height_ = height;
    clone->library_ = library_;
    return clone;
}

// ---- software kind ---------------------------------------------------------------------------

TextureWrapperSoftware::~TextureWrapperSoftware() = default;

TextureWrapper::Parts TextureWrapperSoftware::CreateTexture(void*, void*, int32_t width,
                                                            int32_t height) {
    Parts parts;
    parts.surface = kxgfx::Surface::MakeRaster(kxgfx::ImageInfo::Make(
        width, height, kxgfx::ColorType::BGRA8888, kxgfx::AlphaType::Unpremul));
    return parts;
}

void TextureWrapperSoftware::Flush() {
    const std::shared_ptr<kxgfx::Surface>& target = surface();
    kxgfx::Pixmap stored;
    if (!target || !target->peekPixels(&stored)) {
        // Clears the last frame, so GetNativeTexture returns null instead of rows from an earlier
        // Flush.
        published_ = Texture{};
        return;
    }
    // The stored rows themselves: reading them back straight cost a division per pixel every
    // frame, and the engine multiplied it out again.
    published_ = Texture{target->width(),
                         target->height(),
                         int32_t(stored.rowBytes()),
                         static_cast<const uint8_t*>(stored.addr()),
                         true,
                         generation()};
}

// Release leaves published_ as it was, with a pointer into the dropped surface; the surface() test
// keeps that from being handed out.
const Texture* TextureWrapperSoftware::GetNativeTexture() const {
    return surface() && published_.pixels != nullptr ? &published_ : nullptr;
}

std::unique_ptr<TextureWrapper> TextureWrapperSoftware::CloneForThread() {
    return std::make_unique<TextureWrapperSoftware>();
}

std::shared_ptr<const kxgfx::Image> TextureWrapperSoftware::MakeSnapshotImage() {
    return surface() ? surface()->snapshot() : nullptr;
}

// ---- shader cache ----------------------------------------------------------------------------

ShaderCache& ShaderCache::Instance() {
    static ShaderCache cache;
    return cache;
}

uint64_t ShaderCache::Hash(const void* bytes, size_t size) {
    // FNV-1a in 64 bits: each byte is mixed in before the multiplication, and an empty input
    // yields this starting value.
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

kxgfx::DataPtr ShaderCache::load(const kxgfx::Data& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(Hash(key.data(), key.size()));
    if (it == entries_.end()) {
        return nullptr;
    }
    // The result points into the stored vector and outlives the lock. That holds because entries
    // are neither erased nor changed, and a rehash of the map does not move its elements.
    return kxgfx::Data::MakeWithoutCopy(it->second.data(), it->second.size());
}

void ShaderCache::store(const kxgfx::Data& key, const kxgfx::Data& data, const std::string&) {
    std::lock_guard lock(mutex_);
    const uint64_t hash = Hash(key.data(), key.size());
    // The first entry for a hash stays; overwriting it could free bytes that load has already
    // handed out.
    if (entries_.count(hash) == 0) {
        entries_.emplace(hash, std::vector<uint8_t>(data.bytes(), data.bytes() + data.size()));
    }
}

}  // namespace kx2d
