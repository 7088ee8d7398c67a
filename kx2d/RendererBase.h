#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kx2d/IRenderer.h"
#include "kx2d/TextureWrapper.h"

namespace kx2d {

class IKX2DInternal;
class RenderThread;

namespace renderer {

// One initialised layer: two textures (double buffering) and the thread that owns them.
struct TextureState {
    std::unique_ptr<TextureWrapper> textures[2];
    std::weak_ptr<RenderThread> renderThread;
    std::atomic<int32_t> index{0};  // the texture holding, or receiving, the newest frame
    std::atomic<bool> busy{false};  // a draw of the layer is queued or running
    // What the draw running now reported of its content (RendererBase::ReportContent).
    std::atomic<uint64_t> drawnKey{0};
    // The layer's content version (0: none yet) and the key it was drawn from: a draw that
    // reports the same key again keeps the version, so the engine sees the layer unchanged.
    std::mutex contentMutex;
    uint64_t contentVersion = 0;
    uint64_t contentKey = 0;
};

// Turns a renderer's drawing hooks into the engine's external-renderer protocol. The engine's
// thread never waits for a draw: ExternalRender hands over the last finished texture and queues
// the next draw into the other one. Hooks run under the renderer's lock (shared for draws,
// exclusive for init, release and settings); the lock is never held while waiting for a render
// thread.
template <typename I>
class RendererBase : public I {
public:
    // What a draw tells of the pixels it left in the layer's texture, so that the engine takes
    // a picture over only when it changed. A draw that reports nothing leaves the engine to find
    // out itself.
    static constexpr uint64_t kContentUnknown = 0;
    // The pixels may differ from every earlier draw (something that moves with the clock).
    static constexpr uint64_t kContentChanged = ~uint64_t{0};

    explicit RendererBase(IKX2DInternal* library);
    ~RendererBase() override;

    bool ExternalInit(int32_t width, int32_t height, uint32_t layerId) override;
    const Texture* ExternalRender(double time, int32_t frame, uint32_t layerId) override;
    void ExternalReleaseResources(uint32_t layerId) override;
    void SetFrameCallback(FrameCallback callback) override;
    bool CreateLayerTextures(int32_t type, void* hostContext, void* hostTexture, int32_t width,
                             int32_t height, uint32_t layerId) override;
    void RenderLayer(double time, int32_t frame, bool force, uint32_t layerId) override;
    void ReleaseLayer(uint32_t layerId) override;
    void Update(double time, int32_t frame, const FrameCallback& callback) override;
    void ApplySettings(const google::protobuf::Message& settings) override;
    std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t layerId) override;

    virtual float GetTextureWidth(uint32_t layerId);
    virtual float GetTextureHeight(uint32_t layerId);

    bool RegisterLayerTextures(int32_t width, int32_t height, uint32_t layerId,
                               std::unique_ptr<TextureWrapper> first,
                               std::unique_ptr<TextureWrapper> second);
    // No lock: for hooks, which already run under it.
    std::shared_ptr<TextureState> FindTextureState(uint32_t layerId) const;
    TextureWrapper* GetCurrentTexture(uint32_t layerId) const;
    std::shared_ptr<const kxgfx::Image> MakeLayerSnapshot(uint32_t layerId);

protected:
    virtual bool NeedsRender(double time, int32_t frame);
    virtual bool OnInitLayer(int32_t width, int32_t height, uint32_t layerId);
    virtual void BeginLayer(uint32_t layerId);
    virtual void EndLayer(uint32_t layerId);
    virtual void Draw(double time, int32_t frame, uint32_t layerId);
    virtual void OnRelease(uint32_t layerId);
    virtual void OnUpdate(double time, int32_t frame, const FrameCallback& callback);
    virtual void OnSettings(const google::protobuf::Message& settings);

    IKX2DInternal* library() const { return library_; }
    // Concrete renderers set it (under the lock) when their content changes.
    void MarkDirty() { dirty_ = true; }

    // Called from Draw with kContentUnknown, kContentChanged or a value that names the content: two
    // draws reporting the same name left the same pixels (they drew the whole texture).
    void ReportContent(uint32_t layerId, uint64_t key);

    mutable std::shared_mutex lock_;

private:
    void ReleaseLayerLocked(uint32_t layerId);
    // The generation of what the draw just made, from what it reported.
    static uint64_t NextGeneration(TextureState& state, uint64_t key);
    void Report(const char* text) const;

    std::atomic<bool> dirty_{false};
    std::unordered_map<uint32_t, std::shared_ptr<TextureState>> textureStates_;
    FrameCallback frameCallback_;
    IKX2DInternal* const library_;
};

extern template class RendererBase<IRenderer>;
extern template class RendererBase<ISlideElementRenderer>;

}  // namespace renderer
}  // namespace kx2d
