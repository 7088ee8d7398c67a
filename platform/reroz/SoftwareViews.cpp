// Render views of the software engine. There are no host windows here: every view is
// off-screen, and the host reads its picture. A preview shows the first audience output; an
// output window the first output of its screen.

#include <map>
#include <mutex>

#include "platform/reroz/SoftwareEngine.h"

namespace reroz {

struct SoftwareEngine::ViewTable {
    std::mutex mutex;
    // Apart from object handles, so a view is never mistaken for an object.
    Handle next = Handle(1) << 48;
    std::map<Handle, RenderViewDescriptor> views;
    bool statistics = false;
};

std::shared_ptr<SoftwareEngine::ViewTable> SoftwareEngine::MakeViewTable() {
    return std::make_shared<ViewTable>();
}

Handle SoftwareEngine::CreateRenderView(const RenderViewDescriptor& descriptor, void*, void*) {
    if (descriptor.location == 8 && descriptor.screenId.empty()) {
        return 0;  // an output window shows a screen
    }
    std::lock_guard lock(views_->mutex);
    const Handle handle = views_->next++;
    views_->views.emplace(handle, descriptor);
    return handle;
}

int32_t SoftwareEngine::DestroyRenderView(Handle view, void*, void*) {
    RenderViewDescriptor gone;  // its callback is released after the lock
    std::lock_guard lock(views_->mutex);
    auto it = views_->views.find(view);
    if (it == views_->views.end()) {
        return -1;
    }
    gone = std::move(it->second);
    views_->views.erase(it);
    return 0;
}

void SoftwareEngine::UpdateRenderView(Handle view, const RenderViewDescriptor& descriptor) {
    std::lock_guard lock(views_->mutex);
    auto it = views_->views.find(view);
    if (it == views_->views.end()) {
        return;
    }
    std::function<void(Handle)> closed = std::move(it->second.closed);
    it->second = descriptor;
    it->second.closed = std::move(closed);
}

void SoftwareEngine::RenderPreview(int32_t, void*, void*, int32_t) {
    // Views are composed with every frame; an explicit preview render has nothing to add.
}

void SoftwareEngine::SetStatisticsVisible(bool visible) {
    std::lock_guard lock(views_->mutex);
    views_->statistics = visible;
}

std::vector<uint8_t> SoftwareEngine::ReadRenderView(Handle view, int32_t* width, int32_t* height) {
    int32_t location = 0;
    std::string screen;
    {
        std::lock_guard lock(views_->mutex);
        auto it = views_->views.find(view);
        if (it == views_->views.end()) {
            return {};
        }
        location = it->second.location;
        screen = it->second.screenId;
    }
    const std::vector<std::string> ids =
        location == 8 ? OutputIdsOfScreen(screen) : OutputIds(true);
    if (ids.empty()) {
        return {};
    }
    return FramePixels(ids.front(), width, height);
}

bool SoftwareEngine::DescribeRenderView(Handle view, RenderViewDescriptor* out) {
    std::lock_guard lock(views_->mutex);
    auto it = views_->views.find(view);
    if (it == views_->views.end() || out == nullptr) {
        return false;
    }
    *out = it->second;
    out->closed = nullptr;  // the caller gets the record, not the owner's callback
    return true;
}

size_t SoftwareEngine::RenderViewCount() {
    std::lock_guard lock(views_->mutex);
    return views_->views.size();
}

void SoftwareEngine::CloseRenderView(Handle view) {
    RenderViewDescriptor closed;
    {
        std::lock_guard lock(views_->mutex);
        auto it = views_->views.find(view);
        if (it == views_->views.end()) {
            return;
        }
        closed = std::move(it->second);
        views_->views.erase(it);
    }
    if (closed.closed) {
        closed.closed(view);
    }
}

}  // namespace reroz
