// Element layers drawn outside the engine: a renderer attached to a plain element layer, or to one
// segment of a multi-segment layer, hands the engine a picture before each frame. The picture is
// copied at once and becomes the layer's (or the segment's) picture, so the slide recomposes like
// for any locked layer. Renderers hand over a picture every frame whether or not it changed (a
// still slide is most of a show): one whose generation says it is the last one again is neither
// read, copied nor recomposed. A renderer that gives no generation has its picture compared
// with the last one instead, which costs a comparison a frame.

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/reroz/Compositor.h"
#include "platform/reroz/ElementContent.h"
#include "platform/reroz/ExternalHolder.h"
#include "platform/reroz/SoftwareEngine.h"

namespace reroz {

namespace {

constexpr int32_t kMaxLayerSide = 16384;

// One attached renderer. Destroyed outside every engine lock: its destructor lets the renderer
// release what it holds.
struct Attached {
    std::mutex busy;  // one picture at a time; a frame that finds it busy skips the renderer
    std::unique_ptr<IExternalRenderer> renderer;
    int32_t frame = 0;
    bool pictured = false;
    // The last picture taken: its generation, as handed over (rows packed, kept only for a
    // renderer that gives no generation), and what the engine made of it.
    uint64_t lastGeneration = 0;
    std::vector<uint8_t> lastBytes;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
    std::shared_ptr<const pixels::Surface> lastPicture;

    ~Attached() {
        if (renderer) {
            renderer->ReleaseResources();
        }
    }
};

bool UsableFrame(const ExternalFrame* frame) {
    return frame != nullptr && frame->pixels != nullptr && frame->width > 0 && frame->height > 0 &&
           frame->width <= kMaxLayerSide && frame->height <= kMaxLayerSide &&
           int64_t(frame->stride) >= int64_t(frame->width) * 4;
}

// Whether `frame` holds the same pixels as the attached renderer's last picture; when it does
// not, it becomes the last picture.
bool SameAsLastPicture(Attached& entry, const ExternalFrame& frame) {
    if (frame.generation != 0) {
        const bool same = entry.lastPicture != nullptr &&
                          entry.lastGeneration == frame.generation &&
                          entry.lastWidth == frame.width && entry.lastHeight == frame.height;
        if (!same) {
            entry.lastGeneration = frame.generation;
            entry.lastBytes.clear();  // a later frame without a generation compares unequal
            entry.lastWidth = frame.width;
            entry.lastHeight = frame.height;
            entry.lastPicture = nullptr;
        }
        return same;
    }
    entry.lastGeneration = 0;
    const size_t row = size_t(frame.width) * 4;
    const size_t size = row * size_t(frame.height);
    bool same = entry.lastPicture != nullptr && entry.lastWidth == frame.width &&
                entry.lastHeight == frame.height && entry.lastBytes.size() == size;
    for (int32_t y = 0; same && y < frame.height; ++y) {
        same = std::memcmp(entry.lastBytes.data() + size_t(y) * row,
                           frame.pixels + size_t(y) * size_t(frame.stride), row) == 0;
    }
    if (same) {
        return true;
    }
    entry.lastBytes.resize(size);
    for (int32_t y = 0; y < frame.height; ++y) {
        std::memcpy(entry.lastBytes.data() + size_t(y) * row,
                    frame.pixels + size_t(y) * size_t(frame.stride), row);
    }
    entry.lastWidth = frame.width;
    entry.lastHeight = frame.height;
    entry.lastPicture = nullptr;
    return false;
}

}  // namespace

struct SoftwareEngine::ExternalLayers {
    std::mutex mutex;
    std::map<std::pair<Handle, uint32_t>, std::shared_ptr<Attached>> attached;
};

std::shared_ptr<SoftwareEngine::ExternalLayers> SoftwareEngine::MakeExternalLayers() {
    return std::make_shared<ExternalLayers>();
}

bool SoftwareEngine::AttachExternalRenderer(Handle layer,
                                            std::unique_ptr<IExternalRenderer> renderer,
                                            uint32_t segment) {
    auto entry = std::make_shared<Attached>();
    entry->renderer = std::move(renderer);
    if (!entry->renderer || ElementLayerState(layer) == 0) {
        return false;  // the renderer is released here, outside every lock
    }
    bool scrolling = false;
    {
        std::lock_guard lock(elements_->mutex);
        auto it = elements_->scrolls.find(layer);
        if (it != elements_->scrolls.end()) {
            scrolling = true;
            std::lock_guard entryLock(it->second->mutex);
            const EngineScrollRecord& record =
                it->second->hasPending ? it->second->pending : it->second->record;
            if (segment >= record.segmentSizes.size()) {
                return false;
            }
        }
    }
    if (!scrolling && segment != 0) {
        return false;
    }
    std::shared_ptr<Attached> replaced;
    {
        std::lock_guard lock(externalLayers_->mutex);
        auto& slot = externalLayers_->attached[{layer, segment}];
        replaced = std::move(slot);
        slot = std::move(entry);
    }
    return true;  // `replaced` goes here, outside the list's lock
}

int32_t SoftwareEngine::AttachedExternalRenderers() {
    std::lock_guard lock(externalLayers_->mutex);
    return static_cast<int32_t>(externalLayers_->attached.size());
}

void SoftwareEngine::ComposeExternalLayers(double time) {
    std::vector<std::pair<std::pair<Handle, uint32_t>, std::shared_ptr<Attached>>> work;
    {
        std::lock_guard lock(externalLayers_->mutex);
        if (externalLayers_->attached.empty()) {
            return;
        }
        work.assign(externalLayers_->attached.begin(), externalLayers_->attached.end());
    }
    std::vector<std::pair<Handle, uint32_t>> gone;
    for (auto& [key, entry] : work) {
        const auto [layer, segment] = key;
        const int32_t state = ElementLayerState(layer);
        if (state == 0) {
            gone.push_back(key);
            continue;
        }
        std::unique_lock busy(entry->busy, std::try_to_lock);
        // A hidden slide still takes its first picture, so that it comes on drawn.
        if (!busy.owns_lock() || (state != 2 && entry->pictured)) {
            continue;
        }
        const ExternalFrame* frame = entry->renderer->Render(time, entry->frame++);
        if (!UsableFrame(frame)) {
            continue;
        }
        const bool same = SameAsLastPicture(*entry, *frame);
        if (!same) {
            entry->lastPicture = CopyExternalFrame(*frame);
        }
        std::shared_ptr<const pixels::Surface> picture = entry->lastPicture;
        entry->pictured = true;
        std::shared_ptr<ElementContent::Scroll> scroll;
        {
            std::lock_guard lock(elements_->mutex);
            auto it = elements_->scrolls.find(layer);
            if (it != elements_->scrolls.end()) {
                scroll = it->second;
            }
        }
        if (scroll) {
            std::lock_guard lock(scroll->mutex);
            auto& kept = scroll->segments[segment];
            if (kept != picture) {
                kept = std::move(picture);
                scroll->dirty = true;
            }
        } else {
            OfferExternalLayerPicture(layer, picture, same);
        }
    }
    work.clear();
    if (gone.empty()) {
        return;
    }
    std::vector<std::shared_ptr<Attached>> released;
    {
        std::lock_guard lock(externalLayers_->mutex);
        for (const auto& key : gone) {
            auto it = externalLayers_->attached.find(key);
            if (it != externalLayers_->attached.end()) {
                released.push_back(std::move(it->second));
                externalLayers_->attached.erase(it);
            }
        }
    }
    // The renderers of gone layers are released here, outside every lock.
}

}  // namespace reroz
