// The software engine's scene calls: objects, surface locks, element layers, layer counts and
// compositions, triggers and clears (queued as commands), and the scene's test hooks.

#include <algorithm>
#include <cmath>

#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/MediaPlayer.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {

using catalogue::TransitionKind;
using pixels::Surface;

// Takes effect at once under the scene lock, not through the command queue. Counts out of range
// are pulled in rather than refused: -3 becomes 0, and anything above kMaxLayers becomes
// kMaxLayers.
void SoftwareEngine::SetLayerCount(int32_t count) {
    std::lock_guard lock(impl_->scene.mutex);
    impl_->scene.layerCount = std::clamp(count, 0, kMaxLayers);
    impl_->scene.dirty = true;
}

void SoftwareEngine::SetLayerComposition(int32_t layer,
                                         const std::vector<CompositionRecord>& records,
                                         double transitionTime) {
    // Two ranges are accepted: 0 to kMaxLayers - 1, and numbers from kMaxLayers up that
    // IsPreviewLayer recognises. The trigger and clear calls below use the same test.
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer))) {
        EmitLog(3, "Composition for layer " + std::to_string(layer) + " ignored");
        return;
    }
    if (impl_->ConsumeFailure(Operation::LayerComposition)) {
        EmitLog(3, "Composition for layer " + std::to_string(layer) + " failed");
        return;
    }
    // The time of the call is kept, because the command may be given a start that lies before it.
    const double now = GetTime();
    // The records are captured by value, so the caller's vector may change or go before the
    // command runs. Like the other commands here, this one takes no lock itself: whoever runs it
    // must provide the exclusion that direct calls get from scene.mutex.
    impl_->commands.Enqueue("SetLayerComposition", 0.0,
                            [this, layer, records, transitionTime, now](double start) {
                                LayerState& state = impl_->scene.layers[layer];
                                // With a time to move in, the old records are kept as the starting
                                // point of the change. They must be saved before state.records is
                                // overwritten below.
                                if (transitionTime > 0.0) {
                                    state.previousRecords = state.records;
                                    // The change never starts before the call was made: with start
                                    // 10.0 and now 10.5 it runs from 10.5, instead of beginning
                                    // half a second in.
                                    state.compositionStart = std::max(start, now);
                                    state.compositionDuration = transitionTime;
                                } else {
                                    // Without a duration there is nothing to move from, so records
                                    // left by an earlier change are dropped and the new ones hold
                                    // at once.
                                    state.previousRecords.clear();
                                    state.compositionDuration = 0;
                                }
                                state.records = records;
                            });
}

Handle SoftwareEngine::CreateSlideObject(int32_t width, int32_t height, int32_t) {
    // The size is tested first, so a call refused for its size does not use up a prepared failure.
    // Handle 0 stands for no object in all the create calls.
    if (!ValidSize(width, height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->scene.mutex);
    Handle handle = 0;
    impl_->scene.NewObject(&handle, ObjectKind::Slide, width, height);
    return handle;
}

// A secondary is an object of its own with the primary's size and a link to it. It can't be drawn
// into: LockSurface refuses it, and ReleaseObject looks after the primary once the secondary goes.
Handle SoftwareEngine::CreateSecondarySlideObject(Handle primary) {
    if (impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(primary);
    if (it == impl_->scene.objects.end() || it->second.kind != ObjectKind::Slide) {
        return 0;
    }
    Handle handle = 0;
    impl_->scene.NewObject(&handle, ObjectKind::Slide, it->second.width, it->second.height)
        .primary = primary;
    return handle;
}

Handle SoftwareEngine::CreateImageObject(const _prerollImageProps& props) {
    // Only the size is taken from props here. The picture comes later, for example through
    // LockSurface.
    if (!ValidSize(props.width, props.height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->scene.mutex);
    Handle handle = 0;
    impl_->scene.NewObject(&handle, ObjectKind::Image, props.width, props.height);
    return handle;
}

Handle SoftwareEngine::CreateExternalObject(std::unique_ptr<IExternalRenderer> renderer,
                                            int32_t width, int32_t height) {
    if (!renderer) {
        return 0;
    }
    // The holder takes the renderer before the size is checked, so each return of 0 below destroys
    // the renderer along with the holder.
    auto holder = std::make_shared<ExternalHolder>();
    holder->renderer = std::move(renderer);  // ours from here on, even when we refuse it
    if (!ValidSize(width, height) || impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    Handle handle = 0;
    // Fetched now because the holder is moved into the scene below, while the callback still needs
    // the renderer.
    IExternalRenderer* made = holder->renderer.get();
    {
        std::lock_guard lock(impl_->scene.mutex);
        impl_->scene.NewObject(&handle, ObjectKind::External, width, height).external =
            std::move(holder);
    }
    // Called after the scene lock is released, so the callback can use engine calls that take that
    // lock.
    if (impl_->externalCreated) {
        impl_->externalCreated(handle, *made);  // nobody else knows the handle yet
    }
    return handle;
}

// Erases the object at once when nothing uses it; otherwise only marks it, and the scene drops it
// later. Releasing an unknown handle does nothing to the scene.
void SoftwareEngine::ReleaseObject(Handle handle) {
    if (impl_->mediaReleased) {
        impl_->mediaReleased(handle);  // its sound goes once it is off every layer
    }
    // Declared outside the locked block on purpose: the renderer and the player are moved into
    // these, so if this was their last owner they are destroyed after scene.mutex is released.
    std::shared_ptr<ExternalHolder> graveyard;
    std::shared_ptr<MediaPlayer> player;
    {
        std::lock_guard lock(impl_->scene.mutex);
        auto it = impl_->scene.objects.find(handle);
        if (it == impl_->scene.objects.end()) {
            return;
        }
        // An object in use keeps everything, its media callbacks included, because this return
        // skips the call at the end.
        if (impl_->scene.InUse(handle)) {
            it->second.releaseRequested = true;  // goes when its layer lets go of it
            return;
        }
        graveyard = std::move(it->second.external);
        player = std::move(it->second.player);
        // Element layers belong to their slide and go with it.
        for (const Handle child : it->second.children) {
            impl_->scene.objects.erase(child);
        }
        // Read before the erase, which ends the life of the record that it points to.
        const Handle primary = it->second.primary;
        impl_->scene.objects.erase(it);
        if (primary != 0) {
            // A primary kept for this secondary's picture may go with it.
            Graveyard dropped;
            impl_->scene.ReleaseIfUnused(primary, dropped);
            impl_->scene.Defer(std::move(dropped));
        }
    }
    // Reached only when the object was really erased above. It replaces the callbacks set for this
    // handle with null ones.
    SetMediaCallbacks(handle, 0, 0, nullptr, nullptr, nullptr);
}

// Works in three steps: read size and current picture under the lock, draw without it, then take
// it again to swap the result in. Returns 0 when the picture was taken over and -1 when the call
// was refused or the object went meanwhile. The two flags are ignored.
int32_t SoftwareEngine::LockSurface(Handle handle, int32_t x, int32_t y, int32_t width,
                                    int32_t height, bool, bool, const LockDrawFunction& draw) {
    int32_t objectWidth = 0;
    int32_t objectHeight = 0;
    bool elementLayer = false;
    std::shared_ptr<const Surface> current;
    {
        std::lock_guard lock(impl_->scene.mutex);
        auto it = impl_->scene.objects.find(handle);
        // An external object is drawn by its renderer, and a secondary slide goes by its primary,
        // so neither has a surface to lock.
        if (it == impl_->scene.objects.end() || it->second.kind == ObjectKind::External ||
            it->second.primary != 0) {
            return -1;
        }
        if (it->second.parent != 0) {
            elementLayer = true;
        }
        objectWidth = it->second.width;
        objectHeight = it->second.height;
        // A slide keeps what was drawn into it in own, apart from the surface composed with its
        // element layers. Starting from own, when there is one, keeps those layers from being
        // drawn into the slide's own picture.
        current = it->second.kind == ObjectKind::Slide && it->second.own ? it->second.own
                                                                         : it->second.surface;
    }
    // This must come before the bounds check: for an element layer the rectangle gives the layer a
    // new place and size, and is not an area within its present surface.
    if (elementLayer) {
        return LockElementLayer(handle, x, y, width, height, draw);
    }
    // Written as a subtraction so that x + width can't overflow. With an object 1920 wide and a
    // width of 400, x may go up to 1520; a width above 1920 makes the right side negative, which
    // refuses any x.
    if (!draw || x < 0 || y < 0 || width <= 0 || height <= 0 || x > objectWidth - width ||
        y > objectHeight - height) {
        return -1;
    }
    // The caller draws into a straight BGRA area outside every engine lock; the engine keeps a
    // premultiplied copy, swapped in whole so a frame never sees half a picture.
    std::vector<uint8_t> area(size_t(width) * size_t(height) * 4, 0);
    // The area starts zeroed, so pixels the caller leaves alone are transparent. They still
    // replace what was there, since the rows are copied and not blended.
    draw(width, height, area.data());
    Surface patch(width, height);
    pixels::FromStraightBgra(patch, area.data(), width * 4);
    // The current picture may be in use by a frame, so it is copied and never edited. Without one,
    // a new surface of the object's full size takes the area.
    auto next = current ? std::make_shared<Surface>(*current)
                        : std::make_shared<Surface>(objectWidth, objectHeight);
    for (int32_t row = 0; row < height; ++row) {
        // Four bytes a pixel: an area 100 wide at x = 10 copies 400 bytes a row, starting 40 bytes
        // into the target row.
        std::copy_n(patch.Row(row), size_t(width) * 4, next->Row(y + row) + size_t(x) * 4);
    }
    std::lock_guard lock(impl_->scene.mutex);
    // The object is looked up again because it may have been released while the caller was
    // drawing. The drawing is then thrown away.
    auto it = impl_->scene.objects.find(handle);
    if (it == impl_->scene.objects.end()) {
        return -1;
    }
    // A slide's new drawing goes into own and the visible surface has to be composed again. For
    // other objects the drawing is the surface itself, so marking the scene dirty is enough.
    if (it->second.kind == ObjectKind::Slide) {
        it->second.own = std::move(next);
        impl_->scene.Recompose(handle);
        return 0;
    }
    it->second.surface = std::move(next);
    impl_->scene.dirty = true;
    return 0;
}

// An element layer is an Image object tied to its slide both ways: its parent names the slide, and
// the slide's children list it. Other calls tell element layers from plain objects by that parent
// being non-zero.
Handle SoftwareEngine::NewElementLayer(Handle parent, const LayerProps& props) {
    if (!ValidSize(props.pixelWidth, props.pixelHeight) ||
        impl_->ConsumeFailure(Operation::CreateObject)) {
        return 0;
    }
    std::lock_guard lock(impl_->scene.mutex);
    auto slide = impl_->scene.objects.find(parent);
    // Only a slide with a picture of its own can carry layers; a secondary is refused.
    if (slide == impl_->scene.objects.end() || slide->second.kind != ObjectKind::Slide ||
        slide->second.primary != 0) {
        return 0;
    }
    Handle handle = 0;
    ObjectData& layer =
        impl_->scene.NewObject(&handle, ObjectKind::Image, props.pixelWidth, props.pixelHeight);
    // Example for the fields below: a rect with left 100 and width 200 and an anchor offset of 40
    // puts the pivot at 100 + 240 / 2 = 220, which is 20 to the right of the layer's own centre at
    // 200.
    layer.parent = parent;
    layer.layerRect = props.rect;
    layer.layerOpacity = props.opacity;
    layer.hidden = props.hiddenUntilBuild != 0;
    // The anchor vector is twice the way from the layer's centre to its element's centre.
    layer.pivot = {props.rect[0] + (props.rect[2] + props.anchorOffset[0]) / 2.0f,
                   props.rect[1] + (props.rect[3] + props.anchorOffset[1]) / 2.0f};
    // A rotation that is not a finite number counts as none, so it can't spoil the layer's
    // geometry.
    layer.rotation = std::isfinite(props.rotation) ? props.rotation : 0.0f;
    // Only the two lowest bits are kept, so the stored mode is 0 to 3.
    layer.flipMode = props.flipMode & 3;
    std::vector<ssTransition> effects;
    // ResolveEffects takes transitions, so each effect is wrapped in one whose other fields are
    // zero.
    for (const ssEffect& effect : props.effects) {
        effects.push_back(ssTransition{effect, 0.0, 0, 0});
    }
    layer.effects = catalogue::ResolveEffects(effects);
    // An absent transition is passed on as a null pointer, here and for the build out.
    layer.buildIn = catalogue::Resolve(props.transitionIn ? &*props.transitionIn : nullptr);
    layer.buildOut = catalogue::Resolve(props.transitionOut ? &*props.transitionOut : nullptr);
    // The slide is looked up again by its handle, because adding the new object may have made the
    // earlier iterator stale.
    impl_->scene.objects[parent].children.push_back(handle);
    return handle;
}

Handle SoftwareEngine::CreateLayer(Handle parent, const LayerProps& props) {
    return NewElementLayer(parent, props);
}

// Unlike a lock on a whole object, this replaces the layer's entire picture, size and rectangle;
// nothing of the old picture is kept. It is reached through LockSurface, which has already checked
// that the handle is an element layer.
int32_t SoftwareEngine::LockElementLayer(Handle handle, int32_t x, int32_t y, int32_t width,
                                         int32_t height, const LockDrawFunction& draw) {
    // Only the size is checked: x and y may be negative or place the layer partly off its slide.
    if (!draw || !ValidSize(width, height)) {
        return -1;
    }
    std::vector<uint8_t> area(size_t(width) * size_t(height) * 4, 0);
    draw(width, height, area.data());
    auto next = std::make_shared<Surface>(width, height);
    pixels::FromStraightBgra(*next, area.data(), width * 4);
    std::lock_guard lock(impl_->scene.mutex);
    // Found again, as the layer may have gone with its slide during the draw.
    auto it = impl_->scene.objects.find(handle);
    if (it == impl_->scene.objects.end()) {
        return -1;
    }
    it->second.surface = std::move(next);
    it->second.width = width;
    it->second.height = height;
    // The lock places the layer; its element's centre, which it turns about, stays.
    it->second.layerRect = {float(x), float(y), float(width), float(height)};
    // The layer is seen only as part of its slide's picture, so it is the slide that must be
    // composed again.
    impl_->scene.Recompose(it->second.parent);
    return 0;
}

void SoftwareEngine::SetLayerOpacity(Handle layer, float opacity) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(layer);
    // Objects that are not element layers are left alone.
    if (it == impl_->scene.objects.end() || it->second.parent == 0) {
        return;
    }
    it->second.layerOpacity = opacity;
    impl_->scene.Recompose(it->second.parent);
}

void SoftwareEngine::SetLayerPosition(Handle layer, float x, float y) {
    // A NaN or an infinity would end up in layerRect, so such a move is ignored and the layer
    // stays where it is.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(layer);
    if (it == impl_->scene.objects.end() || it->second.parent == 0) {
        return;
    }
    // (x, y) is the layer's new anchor vector: it lies that far off its element's centre.
    ObjectData& data = it->second;
    // This undoes the pivot sum of NewElementLayer. With pivot 220 and width 200, x = 40 gives 220
    // - 120 = 100, the original left edge, and x = 0 gives 120, which centres the layer on the
    // pivot. The pivot itself does not move.
    data.layerRect[0] = data.pivot[0] - (data.layerRect[2] + x) / 2.0f;
    data.layerRect[1] = data.pivot[1] - (data.layerRect[3] + y) / 2.0f;
    impl_->scene.Recompose(data.parent);
}

// Brings an element layer in or takes it out at the given time. The decision is made when the
// command runs, from the state the layer is in by then, so several builds queued in a row each see
// the result of the one before.
void SoftwareEngine::TriggerLayerBuild(Handle slide, Handle layer, bool out, double time) {
    impl_->commands.Enqueue("LayerBuild " + std::to_string(layer) + (out ? " out" : " in"), time,
                            [this, slide, layer, out](double start) {
                                Scene& scene = impl_->scene;
                                auto it = scene.objects.find(layer);
                                // The layer may have been released since the call, or it may
                                // belong to another slide; the command then does nothing.
                                if (it == scene.objects.end() || it->second.parent != slide) {
                                    return;
                                }
                                ObjectData& data = it->second;
                                const catalogue::ResolvedTransition& transition =
                                    out ? data.buildOut : data.buildIn;
                                // A layer in the middle of a build counts as shown, whichever way
                                // it is moving.
                                const bool shown = !data.hidden || data.building;
                                // Only a real change of direction or state starts a build. A
                                // hidden layer told to come in moves, and so does one told to come
                                // in while it is on its way out. A second build in during the
                                // first lands here instead: it ends the movement and leaves the
                                // layer fully shown.
                                if (transition.kind == catalogue::TransitionKind::Cut ||
                                    (out && !shown) || (!out && shown && !data.buildingOut)) {
                                    // Cut, or nothing to move: a layer already out stays out, one
                                    // in stays in.
                                    data.hidden = out;
                                    data.building = false;
                                    data.buildingOut = false;
                                    scene.builds.erase(layer);
                                } else {
                                    // Cleared even for a build out, since the layer has to be
                                    // visible while it moves. The builds set holds the layers in
                                    // motion, so it must change together with the building flag.
                                    data.hidden = false;
                                    data.building = true;
                                    data.buildingOut = out;
                                    data.build = transition;
                                    data.buildStart = start;
                                    scene.builds.insert(layer);
                                }
                                scene.Recompose(slide);
                            });
}

// The command has an empty body: a selection passes through the queue under its label but changes
// nothing in the scene.
void SoftwareEngine::Select(int32_t layer, int32_t object) {
    impl_->commands.Enqueue("Select " + std::to_string(layer) + " " + std::to_string(object), 0.0,
                            [](double) {});
}

// A return of 0 means the trigger was queued, not that the slide is on screen. Refusals give -1
// and queue nothing.
int32_t SoftwareEngine::TriggerSlide(Handle slide, int32_t layer, int32_t object,
                                     const std::array<float, 4>& colour,
                                     const ssTransition* transition, double time) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer)) || object < 0) {
        return -1;
    }
    if (impl_->ConsumeFailure(Operation::Trigger)) {
        return -1;
    }
    {
        // Checked now only so that the caller hears of a bad handle. The slide may still go before
        // the command runs, which is why the command looks it up again.
        std::lock_guard lock(impl_->scene.mutex);
        auto it = impl_->scene.objects.find(slide);
        if (it == impl_->scene.objects.end() || it->second.kind != ObjectKind::Slide) {
            return -1;
        }
    }
    // The transition belongs to the caller and may be gone when the command runs, so what is
    // needed from it is resolved and copied here.
    const catalogue::ResolvedTransition resolved = catalogue::Resolve(transition);
    const std::string id = transition != nullptr ? transition->effect.renderId : std::string();
    Shown shown;
    shown.object = slide;
    shown.colour = colour;
    shown.scaleMode = 3;  // slides are stretched onto their rectangle
    impl_->commands.Enqueue("TriggerSlide " + std::to_string(layer) + " " + std::to_string(object),
                            time, [this, layer, object, shown, resolved, id](double start) {
                                auto it = impl_->scene.objects.find(shown.object);
                                // The colour is written to the slide only when the trigger lands,
                                // so a trigger still waiting does not alter what is on screen.
                                if (it != impl_->scene.objects.end()) {
                                    it->second.colour = shown.colour;
                                    // Set only by a trigger that lands: a slide that was prepared
                                    // but not yet shown does not get this mark here.
                                    it->second.dropWhenUnshown = true;
                                }
                                impl_->scene.PlaceObject(layer, object, shown, resolved, id, start);
                            });
    return 0;
}

// Triggers any kind of object. Crop and flip are applied up to twice: at the call if no layer
// shows the object, and again when the command lands. An object already on a layer must keep its
// present look until then.
int32_t SoftwareEngine::TriggerObject(Handle handle, int32_t layer, int32_t objectIndex,
                                      const _triggerProps& props, const ssTransition* transition,
                                      const std::vector<ssTransition>& effects) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer)) || objectIndex < 0) {
        return -1;
    }
    if (impl_->ConsumeFailure(Operation::Trigger)) {
        return -1;
    }
    const std::array<float, 4> crop = props.cropRect;
    // Two bits are used: flipBits of 6 gives a flip of 2.
    const int32_t flip = props.flipBits & 3;
    {
        std::lock_guard lock(impl_->scene.mutex);
        auto it = impl_->scene.objects.find(handle);
        if (it == impl_->scene.objects.end()) {
            return -1;
        }
        // An object no layer shows yet takes the trigger's crop and flip at once, not only when
        // the trigger lands at a frame: a preview snapshot taken meanwhile (the inspector's,
        // asked as soon as the host inspects a media) shows it as it is about to be shown.
        if (!impl_->scene.OnAnyLayer(handle)) {
            // A player applies crop and flip itself, while a still is arranged anew from its
            // untouched source. An object with neither has nothing to set.
            if (it->second.player) {
                it->second.player->SetCrop(crop);
                it->second.player->SetFlip(flip);
            } else if (it->second.stillSource) {
                it->second.stillCrop = crop;
                it->second.stillFlip = flip;
                ArrangeStill(it->second);
            }
        }
    }
    const catalogue::ResolvedTransition resolved = catalogue::Resolve(transition);
    const std::string id = transition != nullptr ? transition->effect.renderId : std::string();
    Shown shown;
    shown.object = handle;
    // Values out of range are pulled to the nearest end rather than refused: a scale mode of 9
    // becomes 4.
    shown.scaleMode = std::clamp(props.scaleMode, 0, 4);
    shown.alignment = std::clamp(props.alignment, 0, 8);
    shown.effects = catalogue::ResolveEffects(effects);
    const double delay = props.delay;
    const bool paused = props.triggerFlag != 0;
    const _endBehaviorProps end = props.endBehavior;
    // Told before the command is queued, so the listener knows of the trigger before it can land,
    // and outside the scene lock.
    if (impl_->mediaTriggered) {
        impl_->mediaTriggered(handle, layer, props);
    }
    impl_->commands.Enqueue(
        "TriggerObject " + std::to_string(layer) + " " + std::to_string(objectIndex),
        props.renderTime,
        [this, layer, objectIndex, shown, resolved, id, delay, paused, end, crop,
         flip](double start) {
            auto it = impl_->scene.objects.find(shown.object);
            if (it != impl_->scene.objects.end() && it->second.player) {
                // Returning here also skips PlaceObject, so the layer goes on showing what it had.
                if (it->second.releaseRequested) {
                    return;  // its start was aborted
                }
                // Set before Start, so that the player begins with the crop and flip of this
                // trigger.
                it->second.player->SetCrop(crop);
                it->second.player->SetFlip(flip);
                it->second.player->Start(start, delay, paused, end);
            } else if (it != impl_->scene.objects.end() && it->second.stillSource &&
                       (it->second.stillCrop != crop || it->second.stillFlip != flip)) {
                // Reached only when crop or flip differ from what the still has, which spares a
                // second arrangement when the call already did it.
                it->second.stillCrop = crop;
                it->second.stillFlip = flip;
                ArrangeStill(it->second);  // not arranged so when the trigger came
            }
            impl_->scene.PlaceObject(layer, objectIndex, shown, resolved, id, start);
        });
    return 0;
}

// An object of -1 clears every slot of the layer; any other number clears just the slot with that
// index. A layer with no state yet is left uncreated.
void SoftwareEngine::Clear(int32_t layer, int32_t object, double time,
                           const ssTransition* transition) {
    if (layer < 0 || (layer >= kMaxLayers && !IsPreviewLayer(layer))) {
        return;
    }
    const catalogue::ResolvedTransition resolved = catalogue::Resolve(transition);
    const std::string id = transition != nullptr ? transition->effect.renderId : std::string();
    impl_->commands.Enqueue("Clear " + std::to_string(layer) + " " + std::to_string(object), time,
                            [this, layer, object, resolved, id](double start) {
                                auto it = impl_->scene.layers.find(layer);
                                if (it == impl_->scene.layers.end()) {
                                    return;
                                }
                                // Handles are only gathered while the slots change. Whether an
                                // object is still used can be judged only after all its slots have
                                // let go of it.
                                std::vector<Handle> dropped;
                                const bool cut = resolved.kind == TransitionKind::Cut;
                                for (auto& [index, slot] : it->second.slots) {
                                    if (object == -1 || index == object) {
                                        // With a cut the current object leaves at once. With a
                                        // transition it stays as the outgoing one and is not
                                        // dropped here.
                                        if (slot.current && cut) {
                                            dropped.push_back(slot.current->object);
                                        }
                                        // A clear with a transition puts the current object
                                        // where the outgoing one was: that one leaves now.
                                        if (slot.previous && (cut || slot.current)) {
                                            dropped.push_back(slot.previous->object);
                                        }
                                        impl_->scene.ClearSlot(slot, resolved, id, start);
                                    }
                                }
                                // Slots that hold nothing are removed after the loop, because
                                // erasing inside it would upset the iteration.
                                std::erase_if(it->second.slots, [](const auto& entry) {
                                    return !entry.second.current && !entry.second.previous;
                                });
                                Graveyard graveyard;
                                for (Handle h : dropped) {
                                    // An object shown elsewhere as well is kept; the others are
                                    // collected and handed to Defer together.
                                    impl_->scene.ReleaseIfUnused(h, graveyard);
                                }
                                impl_->scene.Defer(std::move(graveyard));
                            });
}

std::vector<SoftwareEngine::ObjectDescription> SoftwareEngine::DescribeLayer(int32_t layer) {
    // The time of the last frame is used, not the clock, so the mix reported fits the picture that
    // was made last. It is read before the scene lock is taken.
    const double T = impl_->commands.LastFrameTime();
    std::lock_guard lock(impl_->scene.mutex);
    std::vector<ObjectDescription> out;
    auto it = impl_->scene.layers.find(layer);
    if (it == impl_->scene.layers.end()) {
        return out;
    }
    for (const auto& [index, slot] : it->second.slots) {
        // A slot being cleared has only its outgoing object left; that one is described and marked
        // as clearing.
        const std::optional<Shown>& shown = slot.current ? slot.current : slot.previous;
        if (!shown) {
            continue;
        }
        ObjectDescription d;
        d.index = index;
        d.handle = shown->object;
        auto object = impl_->scene.objects.find(shown->object);
        // If the object is no longer in the scene, its handle and index are still reported, with
        // kind and size left at their defaults.
        if (object != impl_->scene.objects.end()) {
            d.kind = KindName(object->second.kind);
            d.width = object->second.width;
            d.height = object->second.height;
        }
        d.clearing = !slot.current;
        // The test on the duration also keeps the division sound. With start 10, a duration of 2
        // and T = 10.5 the mix is 0.25; before the start it is 0, after the end 1.
        if (slot.previous && slot.transition.duration > 0) {
            d.mix = std::clamp((T - slot.start) / slot.transition.duration, 0.0, 1.0);
            d.transition = slot.transitionId;
        }
        out.push_back(d);
    }
    return out;
}

// Counts element layers, secondaries and objects waiting for their release too, as they all live
// in the same map.
int32_t SoftwareEngine::ObjectCount() {
    std::lock_guard lock(impl_->scene.mutex);
    return static_cast<int32_t>(impl_->scene.objects.size());
}

uint64_t SoftwareEngine::SlideCompositions() {
    std::lock_guard lock(impl_->scene.mutex);
    return impl_->scene.compositions;
}

std::vector<SoftwareEngine::CommandRecord> SoftwareEngine::CommandLog() {
    return impl_->commands.Log();
}

int32_t SoftwareEngine::LateCommands() {
    return impl_->commands.LateCount();
}

// Answers 0 for a handle that is no element layer, 1 when its slide is on no layer, and 2 when the
// slide is being shown.
int32_t SoftwareEngine::ElementLayerState(Handle layer) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(layer);
    if (it == impl_->scene.objects.end() || it->second.parent == 0) {
        return 0;
    }
    const Handle slide = it->second.parent;
    if (impl_->scene.OnAnyLayer(slide)) {
        return 2;
    }
    // The slide may be shown through a secondary while it is on no layer itself, so every object
    // that names it as primary is checked as well.
    for (const auto& [handle, object] : impl_->scene.objects) {
        if (object.primary == slide && impl_->scene.OnAnyLayer(handle)) {
            return 2;
        }
    }
    return 1;
}

// Gives the layer a finished picture without a draw call. The surface is shared, not copied, and
// the layer's rectangle and size stay as they are. Returns false if the handle is no element
// layer.
bool SoftwareEngine::SetElementLayerPicture(Handle layer,
                                            std::shared_ptr<const pixels::Surface> picture) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(layer);
    if (it == impl_->scene.objects.end() || it->second.parent == 0) {
        return false;
    }
    it->second.surface = std::move(picture);
    impl_->scene.RecomposeLayer(layer);
    return true;
}

void SoftwareEngine::OfferExternalLayerPicture(
    Handle layer, const std::shared_ptr<const pixels::Surface>& picture, bool same) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(layer);
    if (it == impl_->scene.objects.end() || it->second.parent == 0) {
        return;
    }
    // On a layer with content of its own, the renderer draws the element's shape: it masks the
    // content instead of covering it.
    auto& kept = it->second.holdsContent ? it->second.mask : it->second.surface;
    // Both conditions are needed to skip the work: the caller must say the picture is the same,
    // and it must be the surface already kept. Otherwise the slide is composed again, even for the
    // same surface.
    if (same && kept == picture) {
        return;
    }
    kept = picture;
    impl_->scene.Recompose(it->second.parent);
}

// From here on, pictures offered by the external renderer go to the mask and not to the surface.
// Nothing is composed again by this call alone.
void SoftwareEngine::MarkElementLayerContent(Handle layer) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.objects.find(layer);
    if (it != impl_->scene.objects.end()) {
        it->second.holdsContent = true;
    }
}

// Moves the content out of an object and erases it, so the handle is invalid after a return of
// true. An object on a layer is refused, since its picture would vanish from the output; still and
// player are then left untouched.
bool SoftwareEngine::TakeObjectContent(Handle object, std::shared_ptr<const pixels::Surface>* still,
                                       std::shared_ptr<MediaPlayer>* player) {
    {
        std::lock_guard lock(impl_->scene.mutex);
        auto it = impl_->scene.objects.find(object);
        if (it == impl_->scene.objects.end() || impl_->scene.OnAnyLayer(object)) {
            return false;
        }
        // The surface may lag behind the object's latest changes, so it is composed before it is
        // taken.
        impl_->scene.Compose(it->second);
        // A still as decoded: whoever takes it arranges it as its own record says.
        *still = it->second.stillSource ? std::move(it->second.stillSource)
                                        : std::move(it->second.surface);
        *player = std::move(it->second.player);
        impl_->scene.objects.erase(it);
    }
    // The object's sound, registered at its preroll, goes with it: the taker sounds it its way.
    if (impl_->mediaReleased) {
        // Called after the lock is released and only when the object was taken.
        impl_->mediaReleased(object);
    }
    return true;
}

// Unlike TakeObjectContent, this leaves the object in place and shares its content, so it also
// works while a layer shows it. The flip is optional: pass null to leave it out.
bool SoftwareEngine::PeekObjectContent(Handle object, std::shared_ptr<const pixels::Surface>* still,
                                       std::shared_ptr<MediaPlayer>* player, int32_t* flip) {
    {
        std::lock_guard lock(impl_->scene.mutex);
        auto it = impl_->scene.objects.find(object);
        if (it == impl_->scene.objects.end()) {
            return false;
        }
        impl_->scene.Compose(it->second);
        *still = it->second.stillSource ? it->second.stillSource : it->second.surface;
        *player = it->second.player;
        if (flip != nullptr) {
            *flip = it->second.stillFlip;
        }
    }
    // A player's own flip replaces the still's value written above. It is asked for outside the
    // scene lock; the shared pointer keeps the player alive even if the object is released
    // meanwhile.
    if (flip != nullptr && *player) {
        *flip = (*player)->Flip();
    }
    return true;
}

}  // namespace reroz
