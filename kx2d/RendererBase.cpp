/*
 * Runs a renderer's layers on pooled render threads and hands their finished textures to the
 * engine. ExternalInit binds a layer to a thread, creates its two textures there and waits for a
 * first draw; ExternalRender then returns one texture and queues a draw into the other;
 * ExternalReleaseResources frees the layer on its thread. The layer map and the frame callback are
 * shared under lock_, while each layer's index and busy flag are atomics that pass its textures
 * between the engine and the render thread.
 */
#include "kx2d/RendererBase.h"

#include <future>
#include <mutex>

#include "kx2d/IKX2DInternal.h"
#include "kx2d/RenderThread.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer {
namespace {

// Waits for a posted task; a task that never ran (its thread ended) counts as a failure.
template <typename T>
bool WaitFor(std::future<T>& future, T* result) {
    // get() blocks until the task has run or been dropped. Only future_error is turned into false,
    // so an exception thrown by a hook inside the task is rethrown to the caller. On failure
    // *result is left untouched, and for void tasks it is never read, which is why callers may
    // pass null.
    try {
        if constexpr (std::is_void_v<T>) {
            future.get();
        } else {
            *result = future.get();
        }
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace

template <typename I>
RendererBase<I>::RendererBase(IKX2DInternal* library) : library_(library) {}

// Layers still present here are released on the destroying thread instead of their render thread,
// hence the report.
template <typename I>
RendererBase<I>::~RendererBase() {
    if (!textureStates_.empty()) {
        Report("Resources should be released before destroying the class");
    }
    for (auto& [id, state] : textureStates_) {
        for (auto& texture : state->textures) {
            if (texture) {
                texture->Release();
            }
        }
    }
}

template <typename I>
void RendererBase<I>::Report(const char* text) const {
    library_->GetLogFunctions()->ReportFault(text);
}

// Must be called without lock_ held and not from the render thread it picks: it waits for tasks
// that take the lock and run on that thread. The first draw is forced and waited for, so when this
// returns true a first draw has already been through the layer's current texture.
template <typename I>
bool RendererBase<I>::ExternalInit(int32_t width, int32_t height, uint32_t layerId) {
    std::shared_ptr<RenderThread> thread;
    {
        std::shared_lock lock(lock_);
        const auto it = textureStates_.find(layerId);
        if (it != textureStates_.end()) {
            thread = it->second->renderThread.lock();
        }
    }
    // A layer that is initialised again keeps its thread, so its old textures are released where
    // they were made and the thread's assignment count does not grow. Only a new layer, or one
    // whose thread is gone, takes a thread from the pool.
    if (!thread) {
        thread = RenderThread::Allocate(library_);
    }
    if (!thread) {
        Report("Render thread not allocated");
        return false;
    }
    auto created = thread->Execute([this, width, height, layerId] {
        return CreateLayerTextures(library_->GetRenderEngineType(), nullptr, nullptr, width, height,
                                   layerId);
    });
    bool ok = false;
    if (!WaitFor(created, &ok)) {
        Report("Render thread not allocated");
        return false;
    }
    if (!ok) {
        return false;
    }
    {
        std::unique_lock lock(lock_);
        const auto it = textureStates_.find(layerId);
        if (it == textureStates_.end()) {
            return false;  // released in between
        }
        it->second->renderThread = thread;
        // From here until the first draw finishes, ExternalRender returns null for this layer.
        it->second->busy.store(true);
    }
    auto drawn = thread->Execute([this, layerId] { RenderLayer(0.0, 0, true, layerId); });
    if (!WaitFor(drawn, static_cast<void*>(nullptr))) {
        Report("Render thread not allocated");
        return false;
    }
    return true;
}

// The texture returned was drawn by an earlier task, so the picture runs one accepted call behind:
// after init, calls for frames 1, 2 and 3 return the initial draw, frame 1 and frame 2, provided
// each draw ends before the next call. Index goes 0, 1, 0 as the textures swap roles. A call that
// finds the layer busy returns null and queues nothing, so that frame is skipped.
template <typename I>
const Texture* RendererBase<I>::ExternalRender(double time, int32_t frame, uint32_t layerId) {
    std::shared_ptr<TextureState> state;
    {
        std::shared_lock lock(lock_);
        const auto it = textureStates_.find(layerId);
        if (it == textureStates_.end()) {
            Report("Unable to find texture for layer");
            return nullptr;
        }
        if (it->second->busy.load()) {
            return nullptr;
        }
        state = it->second;
    }
    const int32_t index = state->index.load();
    const Texture* texture = state->textures[index]->GetNativeTexture();
    state->index.store(1 - index);
    // Index and busy are both set before the task is posted. The draw picks its target by index
    // and clears busy at its end, so a flag set after posting could overwrite that clear and leave
    // the layer busy for good.
    state->busy.store(true);
    if (std::shared_ptr<RenderThread> thread = state->renderThread.lock()) {
        // The future is dropped: nobody waits for a frame draw.
        thread->Execute([this, time, frame, layerId] {
            RenderLayer(time, frame, true, layerId);
            // RenderLayer has given up its own hold on lock_ by now. This second one keeps the
            // callback from being replaced during OnUpdate, which therefore must not take lock_
            // itself.
            std::shared_lock lock(lock_);
            if (frameCallback_) {
                OnUpdate(time, frame, frameCallback_);
            }
        });
    } else {
        Report("Render thread not allocated");
    }
    return texture;
}

// The release task queues behind the layer's pending draws on the same thread, so once it has run,
// no earlier draw of this layer still uses the renderer.
template <typename I>
void RendererBase<I>::ExternalReleaseResources(uint32_t layerId) {
    std::shared_ptr<TextureState> state;
    {
        std::shared_lock lock(lock_);
        const auto it = textureStates_.find(layerId);
        if (it == textureStates_.end()) {
            return;
        }
        state = it->second;
    }
    std::shared_ptr<RenderThread> thread = state->renderThread.lock();
    // Drops this thread's reference before the task is posted, so that it does not keep the
    // textures alive past ReleaseLayer and end up destroying them here.
    state.reset();
    if (!thread) {
        Report("Render thread not allocated");
        return;
    }
    auto released = thread->Execute([this, layerId] { ReleaseLayer(layerId); });
    if (!WaitFor(released, static_cast<void*>(nullptr))) {
        Report("Render thread not allocated");
    }
}

template <typename I>
void RendererBase<I>::SetFrameCallback(FrameCallback callback) {
    FrameCallback previous;
    {
        std::unique_lock lock(lock_);
        // The first callback set while layers exist gets an update at once instead of waiting for
        // the next frame; replacing an existing callback does not. An empty callback can also
        // reach OnUpdate this way, and the hook runs under the exclusive lock.
        if (!frameCallback_ && !textureStates_.empty()) {
            OnUpdate(0.0, 0, callback);
        }
        previous = std::exchange(frameCallback_, std::move(callback));
    }
    // The replaced callback's captures are destroyed outside the lock.
}

template <typename I>
bool RendererBase<I>::CreateLayerTextures(int32_t type, void* hostContext, void* hostTexture,
                                          int32_t width, int32_t height, uint32_t layerId) {
    auto first = TextureWrapper::Create(type, hostContext, hostTexture, width, height, library_);
    auto second = TextureWrapper::Create(type, hostContext, hostTexture, width, height, library_);
    return RegisterLayerTextures(width, height, layerId, std::move(first), std::move(second));
}

// Replaces a layer already registered under the id, and does so before checking the new textures,
// so a failed second init leaves no layer at all. The state is in the map before OnInitLayer runs,
// so the hook can look it up. If the hook returns false the entry is removed again without a call
// to OnRelease.
template <typename I>
bool RendererBase<I>::RegisterLayerTextures(int32_t width, int32_t height, uint32_t layerId,
                                            std::unique_ptr<TextureWrapper> first,
                                            std::unique_ptr<TextureWrapper> second) {
    std::unique_lock lock(lock_);
    if (textureStates_.count(layerId) != 0) {
        ReleaseLayerLocked(layerId);
    }
    if (!first || !second) {
        for (auto* texture : {first.get(), second.get()}) {
            if (texture) {
                texture->Release();
            }
        }
        return false;
    }
    auto state = std::make_shared<TextureState>();
    state->textures[0] = std::move(first);
    state->textures[1] = std::move(second);
    textureStates_[layerId] = state;
    if (OnInitLayer(width, height, layerId)) {
        dirty_ = true;
        return true;
    }
    state->textures[0]->Release();
    state->textures[1]->Release();
    textureStates_.erase(layerId);
    return false;
}

// Draws into the texture that index names. The shared lock lets layers on different threads draw
// at the same time, while init, release and settings wait for running draws. Without force,
// NeedsRender may skip the draw, and the texture keeps its pixels and content name.
template <typename I>
void RendererBase<I>::RenderLayer(double time, int32_t frame, bool force, uint32_t layerId) {
    std::shared_lock lock(lock_);
    const auto it = textureStates_.find(layerId);
    if (it == textureStates_.end()) {
        Report("Unable to find texture for layer");
        return;
    }
    TextureState& state = *it->second;
    TextureWrapper& texture = *state.textures[state.index.load() & 1];
    // Whatever a hook does, the canvas is restored, the texture flushed and the layer made ready
    // again, so one failed draw never stops the layer's frames for good.
    struct Finish {
        TextureState& state;
        TextureWrapper& texture;
        kxgfx::Canvas* canvas = nullptr;
        int saveCount = 0;
        bool named = false;  // the texture's content is known
        // Clearing busy comes last because ExternalRender may hand the texture to the engine as
        // soon as it reads false. The object is declared after the lock, so all of this still runs
        // with lock_ held, also on an early return or an exception.
        ~Finish() {
            if (canvas != nullptr) {
                canvas->restoreToCount(saveCount);
            }
            if (!named) {
                // A hook that threw left pixels nobody can name.
                texture.SetContent(0, kContentUnknown);
            }
            texture.Flush();
            state.busy.store(false);
        }
    } finish{state, texture};
    texture.BeginExternalAccess();
    if (!force && !NeedsRender(time, frame)) {
        finish.named = true;  // the texture keeps its pixels, and what they were
        return;
    }
    if (texture.surface()) {
        finish.canvas = texture.surface()->canvas();
        finish.saveCount = finish.canvas->save();
    }
    // Cleared so that a draw which reports nothing counts as unknown and does not inherit a key
    // left over from before.
    state.drawnKey.store(kContentUnknown);
    BeginLayer(layerId);
    Draw(time, frame, layerId);
    EndLayer(layerId);
    const uint64_t key = state.drawnKey.exchange(kContentUnknown);
    texture.SetContent(NextGeneration(state, key), key == kContentChanged ? kContentUnknown : key);
    finish.named = true;
    dirty_ = false;
}

// Finds the layer without locking because RenderLayer already holds lock_ around Draw. If a draw
// reports more than once, the last key counts.
template <typename I>
void RendererBase<I>::ReportContent(uint32_t layerId, uint64_t key) {
    if (const std::shared_ptr<TextureState> state = FindTextureState(layerId)) {
        state->drawnKey.store(key);
    }
}

// Gives a new version only when the key differs from the last one stored, or is kContentChanged.
// With a fresh counter, draws reporting 7, 7, kContentChanged, 7 get versions 1, 1, 2, 3. An
// unknown draw gets 0 and leaves the stored pair alone, so 7, unknown, 7 gives 1, 0, 1.
template <typename I>
uint64_t RendererBase<I>::NextGeneration(TextureState& state, uint64_t key) {
    if (key == kContentUnknown) {
        return 0;
    }
    // Versions come from one counter for the process, so a layer made again (new textures, same
    // id) never repeats a version the engine saw of the one before.
    static std::atomic<uint64_t> versions{0};
    std::lock_guard lock(state.contentMutex);
    if (key == kContentChanged || key != state.contentKey || state.contentVersion == 0) {
        // fetch_add returns the old value, so the +1 makes versions start at 1 and keeps 0 free
        // for "none yet".
        state.contentVersion = versions.fetch_add(1) + 1;
        state.contentKey = key;
    }
    return state.contentVersion;
}

template <typename I>
void RendererBase<I>::ReleaseLayer(uint32_t layerId) {
    // Holds the state past the locked block, so the wrappers' destructors run on this thread but
    // outside lock_.
    std::shared_ptr<TextureState> removed;
    {
        std::unique_lock lock(lock_);
        const auto it = textureStates_.find(layerId);
        if (it != textureStates_.end()) {
            removed = it->second;
        }
        ReleaseLayerLocked(layerId);
    }
}

// The caller holds lock_ exclusively. OnRelease runs before the lookup, so overrides can still
// find the layer's state, but must also cope with an id that was never registered.
template <typename I>
void RendererBase<I>::ReleaseLayerLocked(uint32_t layerId) {
    OnRelease(layerId);
    const auto it = textureStates_.find(layerId);
    if (it == textureStates_.end()) {
        return;
    }
    for (auto& texture : it->second->textures) {
        if (texture) {
            texture->Release();
        }
    }
    textureStates_.erase(it);
}

template <typename I>
void RendererBase<I>::Update(double time, int32_t frame, const FrameCallback& callback) {
    std::shared_lock lock(lock_);
    OnUpdate(time, frame, callback);
}

// The exclusive lock means settings never change in the middle of a draw. Nothing here marks the
// renderer dirty; that is left to OnSettings.
template <typename I>
void RendererBase<I>::ApplySettings(const google::protobuf::Message& settings) {
    std::unique_lock lock(lock_);
    OnSettings(settings);
}

template <typename I>
std::shared_ptr<const kxgfx::Image> RendererBase<I>::GetSnapshotImage(uint32_t layerId) {
    TextureWrapper* texture = GetCurrentTexture(layerId);
    return texture ? texture->MakeSnapshotImage() : nullptr;
}

template <typename I>
float RendererBase<I>::GetTextureWidth(uint32_t layerId) {
    TextureWrapper* texture = GetCurrentTexture(layerId);
    return texture ? float(texture->width()) : 0.0f;
}

template <typename I>
float RendererBase<I>::GetTextureHeight(uint32_t layerId) {
    TextureWrapper* texture = GetCurrentTexture(layerId);
    return texture ? float(texture->height()) : 0.0f;
}

// The returned pointer keeps the state alive after the layer is erased, but its textures have had
// Release called by then.
template <typename I>
std::shared_ptr<TextureState> RendererBase<I>::FindTextureState(uint32_t layerId) const {
    const auto it = textureStates_.find(layerId);
    return it == textureStates_.end() ? nullptr : it->second;
}

// Returns a borrowed pointer that lasts only as long as the layer's state. Once ExternalRender has
// swapped the index, this is the texture the queued draw writes to, not the one given to the
// engine.
template <typename I>
TextureWrapper* RendererBase<I>::GetCurrentTexture(uint32_t layerId) const {
    const auto it = textureStates_.find(layerId);
    if (it == textureStates_.end()) {
        return nullptr;
    }
    return it->second->textures[it->second->index.load() & 1].get();
}

// Takes lock_ itself, so it must not be called from a hook: a thread may not lock a shared_mutex
// it already holds.
template <typename I>
std::shared_ptr<const kxgfx::Image> RendererBase<I>::MakeLayerSnapshot(uint32_t layerId) {
    std::shared_lock lock(lock_);
    TextureWrapper* texture = GetCurrentTexture(layerId);
    return texture ? texture->MakeImageSnapshot() : nullptr;
}

// By default a layer needs drawing after a registration or MarkDirty, until a draw completes and
// clears the flag.
template <typename I>
bool RendererBase<I>::NeedsRender(double, int32_t) {
    return dirty_.load();
}
template <typename I>
bool RendererBase<I>::OnInitLayer(int32_t, int32_t, uint32_t) {
    return true;
}
template <typename I>
void RendererBase<I>::BeginLayer(uint32_t) {}
template <typename I>
void RendererBase<I>::EndLayer(uint32_t) {}
template <typename I>
void RendererBase<I>::Draw(double, int32_t, uint32_t) {}
template <typename I>
void RendererBase<I>::OnRelease(uint32_t) {}
template <typename I>
void RendererBase<I>::OnUpdate(double, int32_t, const FrameCallback&) {}
template <typename I>
void RendererBase<I>::OnSettings(const google::protobuf::Message&) {}

// The template bodies live in this source file, so a renderer built on another interface needs its
// own instantiation here and a matching extern declaration in the header.
template class RendererBase<IRenderer>;
template class RendererBase<ISlideElementRenderer>;

}  // namespace kx2d::renderer
