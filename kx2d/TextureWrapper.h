#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx2d/LibraryConfig.h"
#include "kxgfx/PersistentCache.h"

namespace kxgfx {
class Image;
class Surface;
}  // namespace kxgfx

namespace kx2d {

class IKX2DInternal;

// What a renderer hands the render engine for one finished frame. On this platform every texture
// is a CPU picture: BGRA rows, left alone once published and valid until the texture that
// published it is drawn again (two hand-overs later with double buffering).
struct Texture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    const uint8_t* pixels = nullptr;
    // Premultiplied rows, as the library draws them; false for straight alpha.
    bool premultiplied = false;
    // The version of the layer's content these pixels show: two frames of one layer with the
    // same non-zero generation hold the same pixels, so the engine takes them over only when it
    // moves. 0 says nothing: the engine finds out itself.
    uint64_t generation = 0;
};

// Stand-in for the graphics kit's GPU context: no back end on this platform has one.
class GpuContext;

// A drawing surface the library renders a layer into. Belongs to the thread that made it: drawn,
// flushed and released there only.
class TextureWrapper {
public:
    static constexpr int32_t kMaxSide = 16384;

    struct Parts {
        std::shared_ptr<GpuContext> context;
        std::shared_ptr<kxgfx::Surface> surface;
    };

    // Makes the kind `type` asks for at a size within kMaxSide per side (corrected sizes are
    // reported); null for an unknown type (reported), for a kind this platform has no wrapper of
    // (OpenGL, Metal, ANGLE, Direct3D 12; silent) and when the texture cannot be made.
    static std::unique_ptr<TextureWrapper> Create(int32_t type, void* hostContext,
                                                  void* hostTexture, int32_t width, int32_t height,
                                                  IKX2DInternal* library);
    // The size Create makes for a request; `corrected` tells whether it differs.
    static void LimitSize(int32_t* width, int32_t* height, bool* corrected);

    virtual ~TextureWrapper();
    TextureWrapper(const TextureWrapper&) = delete;
    TextureWrapper& operator=(const TextureWrapper&) = delete;

    virtual void BeginExternalAccess() {}
    virtual void Flush() {}
    // What the texture holds: the content version the next Flush publishes (see
    // Texture::generation) and the name its drawer gave the content (0: none), by which a drawer
    // tells that the texture already shows what it would draw.
    void SetContent(uint64_t generation, uint64_t name) {
        generation_ = generation;
        contentName_ = name;
    }
    uint64_t generation() const { return generation_; }
    uint64_t contentName() const { return contentName_; }
    virtual Parts CreateTexture(void* hostContext, void* hostTexture, int32_t width,
                                int32_t height) = 0;
    virtual std::unique_ptr<TextureWrapper> CloneForThread() = 0;
    virtual std::shared_ptr<const kxgfx::Image> MakeImageSnapshot();
    virtual std::shared_ptr<const kxgfx::Image> MakeSnapshotImage() { return nullptr; }
    virtual const Texture* GetNativeTexture() const { return nullptr; }

    // Drops the surface, then the context; call on the owning thread before destruction.
    void Release();
    // Same kind, new compatible surface of the given size, same context; null on failure.
    std::unique_ptr<TextureWrapper> Clone(int32_t width, int32_t height);

    const std::shared_ptr<kxgfx::Surface>& surface() const { return surface_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

protected:
    TextureWrapper() = default;

private:
    std::shared_ptr<GpuContext> context_;
    std::shared_ptr<kxgfx::Surface> surface_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint64_t generation_ = 0;
    uint64_t contentName_ = 0;
    IKX2DInternal* library_ = nullptr;
};

// The raster kind: draws into CPU memory. Flush publishes the surface's own premultiplied rows,
// with no copy: the engine reads a texture only while the other one of its layer is drawn (the
// double buffering of the renderers), so it never reads one that is being drawn.
class TextureWrapperSoftware final : public TextureWrapper {
public:
    TextureWrapperSoftware() = default;
    ~TextureWrapperSoftware() override;

    void Flush() override;
    Parts CreateTexture(void* hostContext, void* hostTexture, int32_t width,
                        int32_t height) override;
    std::unique_ptr<TextureWrapper> CloneForThread() override;
    std::shared_ptr<const kxgfx::Image> MakeSnapshotImage() override;
    // The frame of the last Flush; null before the first and once released.
    const Texture* GetNativeTexture() const override;

private:
    Texture published_;
};

// Process-wide store of compiled GPU programs, keyed by the FNV-1a hash of the key bytes. Never
// evicts and never replaces, so data handed out by load stays valid for the process's life.
class ShaderCache final : public kxgfx::PersistentCache {
public:
    static ShaderCache& Instance();
    static uint64_t Hash(const void* bytes, size_t size);

    kxgfx::DataPtr load(const kxgfx::Data& key) override;
    void store(const kxgfx::Data& key, const kxgfx::Data& data,
               const std::string& description) override;

private:
    std::mutex mutex_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> entries_;
};

}  // namespace kx2d
