#include "platform/reroz/Scene.h"

#include <algorithm>
#include <cmath>

#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/MediaPlayer.h"

namespace reroz {

using catalogue::TransitionKind;
using pixels::Surface;

const char* KindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Slide:
            return "slide";
        case ObjectKind::Image:
            return "image";
        case ObjectKind::External:
            return "external";
        case ObjectKind::Media:
            return "media";
    }
    return "";
}

ObjectData& Scene::NewObject(Handle* handle, ObjectKind kind, int32_t width, int32_t height) {
    *handle = nextHandle_++;
    ObjectData& object = objects[*handle];
    object.kind = kind;
    object.width = width;
    object.height = height;
    return object;
}

void Scene::Defer(Graveyard graveyard) {
    for (auto& holder : graveyard) {
        deferred.push_back(std::move(holder));
    }
}

void Scene::Advance(double T, Graveyard& graveyard) {
    for (auto& [index, layer] : layers) {
        for (auto it = layer.slots.begin(); it != layer.slots.end();) {
            Slot& slot = it->second;
            if (slot.previous && T >= slot.start + slot.transition.duration) {
                dirty = true;
                const Handle old = slot.previous->object;
                slot.previous.reset();
                slot.transitionId.clear();
                ReleaseIfUnused(old, graveyard);
            }
            if (!slot.current && !slot.previous) {
                it = layer.slots.erase(it);
            } else {
                ++it;
            }
        }
        if (layer.compositionDuration > 0 &&
            T >= layer.compositionStart + layer.compositionDuration) {
            layer.previousRecords.clear();
            layer.compositionDuration = 0;
            dirty = true;
        }
    }
}

bool Scene::OnAnyLayer(Handle object) const {
    for (const auto& [index, layer] : layers) {
        for (const auto& [i, slot] : layer.slots) {
            if ((slot.current && slot.current->object == object) ||
                (slot.previous && slot.previous->object == object)) {
                return true;
            }
        }
    }
    return false;
}

bool Scene::InUse(Handle object) const {
    if (OnAnyLayer(object)) {
        return true;
    }
    for (const auto& [handle, data] : objects) {
        if (data.primary == object) {
            return true;
        }
    }
    return false;
}

void Scene::ReleaseIfUnused(Handle object, Graveyard& graveyard) {
    auto it = objects.find(object);
    if (it == objects.end() || !(it->second.releaseRequested || it->second.dropWhenUnshown) ||
        InUse(object)) {
        return;
    }
    if (it->second.external) {
        graveyard.push_back(std::move(it->second.external));
    }
    if (it->second.player) {
        deferredPlayers.push_back(std::move(it->second.player));
    }
    // Element layers belong to their slide and go with it.
    for (const Handle child : it->second.children) {
        objects.erase(child);
    }
    const Handle primary = it->second.primary;
    objects.erase(it);
    // A primary kept only for its secondaries' picture may go with the last of them.
    if (primary != 0) {
        ReleaseIfUnused(primary, graveyard);
    }
}

void Scene::Recompose(Handle slide) {
    auto it = objects.find(slide);
    if (it == objects.end()) {
        return;
    }
    it->second.stale = true;
    dirty = true;
}

void Scene::Compose(ObjectData& slide) {
    if (slide.stale) {
        ComposeNow(slide);
    }
}

void Scene::ComposeNow(ObjectData& data) {
    data.stale = false;
    auto out = data.own ? std::make_shared<Surface>(*data.own)
                        : std::make_shared<Surface>(data.width, data.height);
    for (const Handle child : data.children) {
        auto found = objects.find(child);
        if (found == objects.end() || found->second.hidden || !found->second.surface) {
            continue;
        }
        const ObjectData& layer = found->second;
        const float opacity = std::clamp(layer.layerOpacity, 0.0f, 1.0f);
        pixels::DrawOver(*out, *layer.surface,
                         pixels::Placement{layer.layerRect[0], layer.layerRect[1],
                                           layer.layerRect[2], layer.layerRect[3]},
                         pixels::Rect{0, 0, data.width, data.height},
                         uint32_t(std::lround(opacity * 255.0f)));
    }
    data.surface = std::move(out);
}

std::optional<ShownDraw> Scene::DrawOf(const std::optional<Shown>& shown, Graveyard& externals) {
    if (!shown) {
        return std::nullopt;
    }
    auto it = objects.find(shown->object);
    if (it == objects.end()) {
        return std::nullopt;
    }
    ObjectData* data = &it->second;
    if (data->primary != 0) {
        auto primary = objects.find(data->primary);
        if (primary != objects.end()) {
            data = &primary->second;
        }
    }
    Compose(*data);
    ShownDraw draw;
    draw.surface = data->surface;
    draw.external = data->external;
    draw.player = data->player;
    // The primary's background is part of the picture a secondary repeats.
    draw.colour = data != &it->second ? data->colour : shown->colour;
    draw.scaleMode = shown->scaleMode;
    draw.alignment = shown->alignment;
    draw.width = data->width;
    draw.height = data->height;
    draw.effects = shown->effects;
    if (draw.external &&
        std::find(externals.begin(), externals.end(), draw.external) == externals.end()) {
        externals.push_back(draw.external);
    }
    return draw;
}

void Scene::Snapshot(double T, LayerDraws& draws, Graveyard& externals) {
    animating = false;
    for (auto& [index, layer] : layers) {
        animating = animating || layer.compositionDuration > 0;
        if (index >= layerCount && !IsPreviewLayer(index)) {
            continue;
        }
        LayerDraw draw;
        double p = 1.0;
        // A screen in both the old and the new composition stays at full strength: only
        // screens that come or go fade.
        const auto sameRecord = [](const CompositionRecord& a, const CompositionRecord& b) {
            return a.rect == b.rect && a.colour == b.colour;
        };
        const auto holds = [&](const std::vector<CompositionRecord>& list,
                               const CompositionRecord& r) {
            return std::any_of(list.begin(), list.end(),
                               [&](const CompositionRecord& x) { return sameRecord(x, r); });
        };
        if (layer.compositionDuration > 0) {
            p = std::clamp((T - layer.compositionStart) / layer.compositionDuration, 0.0, 1.0);
            for (const auto& r : layer.previousRecords) {
                if (!holds(layer.records, r)) {
                    draw.records.emplace_back(r, 1.0 - p);
                }
            }
        }
        for (const auto& r : layer.records) {
            const bool kept = layer.compositionDuration > 0 && holds(layer.previousRecords, r);
            draw.records.emplace_back(r, kept ? 1.0 : p);
        }
        if (draw.records.empty() || layer.slots.empty()) {
            if (!draw.records.empty()) {
                draws[index] = std::move(draw);  // the records' colours still show
            }
            continue;
        }
        for (auto& [i, slot] : layer.slots) {
            SlotDraw s;
            s.current = DrawOf(slot.current, externals);
            if (slot.previous) {
                animating = true;
                s.previous = DrawOf(slot.previous, externals);
                s.kind = slot.transition.kind;
                s.dx = slot.transition.dx;
                s.dy = slot.transition.dy;
                s.progress = slot.transition.duration > 0
                                 ? std::clamp((T - slot.start) / slot.transition.duration, 0.0, 1.0)
                                 : 1.0;
            }
            draw.slots.push_back(std::move(s));
        }
        draws[index] = std::move(draw);
    }
}

void Scene::PlaceObject(int32_t layer, int32_t index, const Shown& shown,
                        const catalogue::ResolvedTransition& transition, const std::string& id,
                        double start) {
    Slot& slot = layers[layer].slots[index];
    Graveyard graveyard;
    if (slot.previous) {
        // A trigger during a transition ends it: the outgoing picture goes at once.
        const Handle old = slot.previous->object;
        slot.previous.reset();
        ReleaseIfUnused(old, graveyard);
    }
    if (slot.current && transition.kind != TransitionKind::Cut) {
        slot.previous = slot.current;
        slot.transition = transition;
        slot.start = start;
        slot.transitionId = id;
    } else {
        slot.previous.reset();
        slot.transition = {};
        slot.transitionId.clear();
    }
    const std::optional<Shown> replaced = slot.previous ? std::nullopt : slot.current;
    slot.current = shown;
    if (replaced && replaced->object != shown.object) {
        ReleaseIfUnused(replaced->object, graveyard);
    }
    Defer(std::move(graveyard));
}

void Scene::ClearSlot(Slot& slot, const catalogue::ResolvedTransition& transition,
                      const std::string& id, double start) {
    if (!slot.current) {
        return;
    }
    if (transition.kind != TransitionKind::Cut) {
        slot.previous = slot.current;
        slot.transition = transition;
        slot.start = start;
        slot.transitionId = id;
    } else {
        slot.previous.reset();
    }
    slot.current.reset();
}

void Scene::CollectMedia(std::vector<PresentedMedia>& out) const {
    for (const auto& [index, layer] : layers) {
        for (const auto& [i, slot] : layer.slots) {
            if (!slot.current) {
                continue;
            }
            auto it = objects.find(slot.current->object);
            if (it != objects.end() && it->second.player) {
                out.push_back({it->first, it->second.player});
            }
        }
    }
}

}  // namespace reroz
