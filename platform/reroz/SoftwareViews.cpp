// Render views of the software engine. There are no host windows here: every view is
// off-screen. A view whose parent is a HostViewBuffer hands each new picture of its output,
// scaled to the buffer's size, to the host's callback; a delivery thread does the scaling and the
// calls, so a host slow in its callback holds up only later pictures of views, never a frame.
// A view shows what its location names: the audience preview (location code 2) the first
// audience output, the stage preview (3) the first stage output, an output window (8) the first
// output of its screen, and any other preview the sidebar preview's screen (else the first
// audience output). "First" is in the workspace's order, and a keyed screen's key output (its
// alpha, for a keyer) is never what a view shows.

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "common/LetGoThreads.h"
#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {
namespace {

// Location codes the bridge gives the host's preview locations 1 and 2.
constexpr int32_t kViewAudience = 2;
constexpr int32_t kViewStage = 3;

}  // namespace

struct SoftwareEngine::ViewTable {
    struct View {
        RenderViewDescriptor descriptor;
        HostViewBuffer buffer;  // frameReady null: nothing is delivered
        // Touched by the delivery thread only.
        uint64_t shownSeq = 0;
        std::string shownId;
        pixels::Surface scaled;
        std::vector<uint8_t> rgba;
    };

    std::mutex mutex;
    // Apart from object handles, so a view is never mistaken for an object.
    Handle next = Handle(1) << 48;
    std::map<Handle, std::shared_ptr<View>> views;
    bool statistics = false;
    std::string sidebarScreen;

    // Delivery: woken after every frame; `delivering` is the view whose callback runs.
    std::condition_variable wake;
    std::condition_variable idle;
    std::thread thread;
    std::thread::id threadId;
    uint64_t frames = 0;
    bool stop = false;
    Handle delivering = 0;

    ~ViewTable() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        } else if (thread.joinable()) {
            common::LetGo(std::move(thread));  // destroyed from its own callback
        }
    }
};

std::shared_ptr<SoftwareEngine::ViewTable> SoftwareEngine::MakeViewTable() {
    return std::make_shared<ViewTable>();
}

void SoftwareEngine::ViewsAfterFrame() {
    {
        std::lock_guard lock(views_->mutex);
        if (!views_->thread.joinable()) {
            return;
        }
        ++views_->frames;
    }
    views_->wake.notify_all();
}

void SoftwareEngine::StopViews() {
    std::thread thread;
    {
        std::lock_guard lock(views_->mutex);
        views_->stop = true;
        thread = std::move(views_->thread);
    }
    views_->wake.notify_all();
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
        // Shutdown from inside a host callback: the loop ends when the callback returns, and the
        // table's destruction joins it.
        std::lock_guard lock(views_->mutex);
        views_->thread = std::move(thread);
        return;
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard lock(views_->mutex);
    views_->stop = false;  // a later view starts delivery again
}

std::string SoftwareEngine::ViewSource(int32_t location, const std::string& screenId) {
    // The first output, in the workspace's order, of the screen a view names: its fill, never
    // the key output that carries the screen's alpha beside it.
    const auto first = [this](const auto& shows) {
        std::lock_guard lock(impl_->scene.mutex);
        const std::string* found = nullptr;
        size_t order = 0;
        for (const auto& [id, output] : impl_->scene.outputs) {
            if (!output.record.keyOutput && shows(output.record) &&
                (found == nullptr || output.order < order)) {
                found = &id;
                order = output.order;
            }
        }
        return found != nullptr ? *found : std::string();
    };
    const auto ofScreen = [&first](const std::string& uuid) {
        // UUID texts: the same whatever the case of their hex digits.
        const auto same = [&uuid](const OutputRecord& record) {
            return !uuid.empty() && strcasecmp(record.screenUuid.c_str(), uuid.c_str()) == 0;
        };
        return first([&same](const OutputRecord& record) {
            return same(record) ||
                   std::any_of(record.sharedAreas.begin(), record.sharedAreas.end(), same);
        });
    };
    if (location == 8) {
        return ofScreen(screenId);
    }
    if (location == kViewAudience || location == kViewStage) {
        // None while the workspace has no such screen.
        const int32_t kind = location == kViewAudience ? 1 : 2;
        return first([kind](const OutputRecord& record) { return record.screenKind == kind; });
    }
    std::string sidebar;
    {
        std::lock_guard lock(views_->mutex);
        sidebar = views_->sidebarScreen;
    }
    if (!sidebar.empty()) {
        std::string id = ofScreen(sidebar);
        if (!id.empty()) {
            return id;
        }
    }
    return first([](const OutputRecord& record) { return record.screenKind == 1; });
}

void SoftwareEngine::DeliverViews() {
    uint64_t seen = 0;
    std::unique_lock lock(views_->mutex);
    for (;;) {
        views_->wake.wait(lock, [&] { return views_->stop || views_->frames != seen; });
        if (views_->stop) {
            return;
        }
        seen = views_->frames;
        std::vector<std::pair<Handle, std::shared_ptr<ViewTable::View>>> views;
        for (const auto& [handle, view] : views_->views) {
            if (view->buffer.frameReady != nullptr) {
                views.emplace_back(handle, view);
            }
        }
        lock.unlock();
        for (auto& [handle, view] : views) {
            const std::string id = ViewSource(view->descriptor.location, view->descriptor.screenId);
            uint64_t seq = 0;
            const OutputFrames::Picture picture =
                id.empty() ? nullptr : impl_->frames.Shown(id, &seq);
            if (!picture || picture->width <= 0 || (seq == view->shownSeq && id == view->shownId)) {
                continue;
            }
            const int32_t w = view->buffer.width;
            const int32_t h = view->buffer.height;
            if (view->scaled.width != w || view->scaled.height != h) {
                view->scaled.Resize(w, h);
            }
            const pixels::Rect all{0, 0, w, h};
            pixels::Fill(view->scaled, all, pixels::Premul{0, 0, 0, 0});
            pixels::DrawOver(view->scaled, *picture, pixels::Placement{0, 0, double(w), double(h)},
                             all, 255);
            view->rgba.resize(size_t(w) * size_t(h) * 4);
            pixels::UnpremultiplyPixels(view->scaled.data.data(), view->rgba.data(),
                                        view->rgba.size() / 4);
            view->shownSeq = seq;
            view->shownId = id;
            {
                std::lock_guard viewLock(views_->mutex);
                if (views_->stop || views_->views.count(handle) == 0) {
                    continue;  // destroyed meanwhile: its host buffer may be gone
                }
                views_->delivering = handle;
            }
            view->buffer.frameReady(view->rgba.data(), w, h, w * 4, seq, view->buffer.user);
            {
                std::lock_guard viewLock(views_->mutex);
                views_->delivering = 0;
            }
            views_->idle.notify_all();
        }
        lock.lock();
    }
}

Handle SoftwareEngine::CreateRenderView(const RenderViewDescriptor& descriptor, void* parent,
                                        void*) {
    if (descriptor.location == 8 && descriptor.screenId.empty()) {
        return 0;  // an output window shows a screen
    }
    auto view = std::make_shared<ViewTable::View>();
    view->descriptor = descriptor;
    if (parent != nullptr && descriptor.location != 8) {
        // The parent is the host's own window handle unless it starts with a buffer's size: it
        // need not be aligned as a buffer, so its fields are copied out, never read in place.
        uint32_t structSize = 0;
        std::memcpy(&structSize, parent, sizeof(structSize));
        HostViewBuffer buffer;
        if (structSize == sizeof(HostViewBuffer)) {
            std::memcpy(&buffer, parent, sizeof(buffer));
        }
        if (structSize == sizeof(HostViewBuffer) && buffer.frameReady != nullptr) {
            if (!ValidSize(buffer.width, buffer.height)) {
                EmitLog(3, "Render view buffer of " + std::to_string(buffer.width) + "x" +
                               std::to_string(buffer.height) + " refused");
                return 0;
            }
            view->buffer = buffer;
        }
    }
    std::lock_guard lock(views_->mutex);
    const Handle handle = views_->next++;
    views_->views.emplace(handle, view);
    if (view->buffer.frameReady != nullptr && !views_->thread.joinable() && !views_->stop) {
        views_->thread = std::thread([this] { DeliverViews(); });
        views_->threadId = views_->thread.get_id();
    }
    return handle;
}

int32_t SoftwareEngine::DestroyRenderView(Handle view, void*, void*) {
    std::shared_ptr<ViewTable::View> gone;  // its callback is released after the lock
    std::unique_lock lock(views_->mutex);
    auto it = views_->views.find(view);
    if (it == views_->views.end()) {
        return -1;
    }
    gone = std::move(it->second);
    views_->views.erase(it);
    // The host may free its buffer's user data once this returns: wait out a call in progress,
    // unless this is that call.
    if (std::this_thread::get_id() != views_->threadId) {
        views_->idle.wait(lock, [&] { return views_->delivering != view; });
    }
    return 0;
}

void SoftwareEngine::UpdateRenderView(Handle view, const RenderViewDescriptor& descriptor) {
    std::lock_guard lock(views_->mutex);
    auto it = views_->views.find(view);
    if (it == views_->views.end()) {
        return;
    }
    // A fresh record: the delivery thread may be reading the old one.
    auto next = std::make_shared<ViewTable::View>();
    next->buffer = it->second->buffer;
    next->descriptor = descriptor;
    next->descriptor.closed = it->second->descriptor.closed;
    it->second = std::move(next);
}

void SoftwareEngine::RenderPreview(int32_t, void*, void*, int32_t) {
    // Views are delivered after every frame; an explicit preview render has nothing to add.
}

void SoftwareEngine::SetStatisticsVisible(bool visible) {
    std::lock_guard lock(views_->mutex);
    views_->statistics = visible;
}

void SoftwareEngine::SetSidebarPreview(const std::string& screenUuid, const EngineScreenInfo&) {
    std::lock_guard lock(views_->mutex);
    views_->sidebarScreen = screenUuid;
}

std::string SoftwareEngine::SidebarPreviewScreen() {
    std::lock_guard lock(views_->mutex);
    return views_->sidebarScreen;
}

void SoftwareEngine::BeginLookIdentification() {
    BeginTriggerGroup();
}

void SoftwareEngine::EndLookIdentification() {
    EndTriggerGroup();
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
        location = it->second->descriptor.location;
        screen = it->second->descriptor.screenId;
    }
    const std::string id = ViewSource(location, screen);
    if (id.empty()) {
        return {};
    }
    return FramePixels(id, width, height);
}

bool SoftwareEngine::DescribeRenderView(Handle view, RenderViewDescriptor* out) {
    std::lock_guard lock(views_->mutex);
    auto it = views_->views.find(view);
    if (it == views_->views.end() || out == nullptr) {
        return false;
    }
    *out = it->second->descriptor;
    out->closed = nullptr;  // the caller gets the record, not the owner's callback
    return true;
}

size_t SoftwareEngine::RenderViewCount() {
    std::lock_guard lock(views_->mutex);
    return views_->views.size();
}

void SoftwareEngine::CloseRenderView(Handle view) {
    std::shared_ptr<ViewTable::View> closed;
    {
        std::lock_guard lock(views_->mutex);
        auto it = views_->views.find(view);
        if (it == views_->views.end()) {
            return;
        }
        closed = std::move(it->second);
        views_->views.erase(it);
    }
    if (closed->descriptor.closed) {
        closed->descriptor.closed(view);
    }
}

}  // namespace reroz
