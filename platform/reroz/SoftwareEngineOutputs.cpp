// The software engine's outputs: their configuration, the virtual displays, and the reads of
// their published frames (test hooks and the output-screen element layers).

#include <png.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/SoftwareEngineImpl.h"

namespace reroz {

// Replaces the whole set of outputs. Outputs missing from the list go, those that stay keep their
// state, such as being identified. Records with the same render id become one output with several
// areas: for A on X, B on X and C on Y, X gets A as its record, B as a shared area and order 0,
// and Y gets order 1.
void SoftwareEngine::ConfigureOutputs(const std::vector<OutputRecord>& records) {
    std::lock_guard lock(impl_->scene.mutex);
    std::map<std::string, OutputConfig> next;
    std::vector<OutputRecord> kept;
    for (const OutputRecord& record : records) {
        if (record.renderId.empty() || !ValidSize(record.mode.width, record.mode.height)) {
            EmitLog(3, "Output '" + record.name + "' has no render id or a bad size: skipped");
            continue;
        }
        auto shared = next.find(record.renderId);
        if (shared != next.end()) {
            // Another screen on an output already listed: one more area of that output.
            OutputRecord area = record;
            // An area carries no areas of its own, so the list stays one level deep.
            area.sharedAreas.clear();
            shared->second.record.sharedAreas.push_back(std::move(area));
            continue;
        }
        OutputConfig config;
        auto old = impl_->scene.outputs.find(record.renderId);
        if (old != impl_->scene.outputs.end()) {
            // Moving out of the old map is fine: a render id gets here once, since repeats were
            // handled above, and the old map is replaced at the end.
            config = std::move(old->second);
        }
        // The record is replaced whole, so areas gathered by an earlier configuration do not
        // linger.
        config.record = record;
        // Counted before the record is added, so the orders run 0, 1, 2 without gaps for skipped
        // or shared records.
        config.order = kept.size();
        next[record.renderId] = std::move(config);
        kept.push_back(record);
    }
    impl_->scene.outputs = std::move(next);
    // Makes every layout that SetScreenLayout still has waiting out of date.
    impl_->outputsGeneration.fetch_add(1);
    impl_->frames.Configure(kept);
    impl_->scene.dirty = true;
}

void SoftwareEngine::SetOutputVideoDelay(const std::string& renderId, int32_t frames) {
    // Only the warning is made here; the number goes on to SetDelay as given.
    if (frames < 0 || frames > OutputFrames::kMaxDelay) {
        EmitLog(2, "Video delay of output '" + renderId + "' limited to 0-" +
                       std::to_string(OutputFrames::kMaxDelay) + " frames");
    }
    impl_->frames.SetDelay(renderId, frames);
}

void SoftwareEngine::SetScreenLayout(const std::string& screenUuid,
                                     const std::array<float, 4>& layout, double time) {
    // One infinite or NaN value drops the whole layout, before it can reach the composition.
    for (float v : layout) {
        if (!std::isfinite(v)) {
            return;
        }
    }
    // An empty id would match every output that has no screen id. The last two numbers must be
    // above zero, as the rectangle would otherwise be empty.
    if (screenUuid.empty() || !(layout[2] > 0.0f && layout[3] > 0.0f)) {
        return;
    }
    // Applied by the frame that reaches `time`, under the scene lock, unless the outputs were
    // configured again in between: a layout still waiting for its time when a screen changes
    // size would otherwise put the old rectangle back on the resized output.
    const uint64_t generation = impl_->outputsGeneration.load();
    impl_->commands.Enqueue(
        "SetScreenLayout " + screenUuid, time, [this, screenUuid, layout, generation](double) {
            // With generation 4 at the call and 5 when the command runs, the outputs were
            // configured in between and the layout is dropped.
            if (impl_->outputsGeneration.load() != generation) {
                return;
            }
            // The screen's first area, on whichever output it lies.
            for (auto& [id, output] : impl_->scene.outputs) {
                // The output's own record wins over its shared areas, and among those the first
                // match wins.
                OutputRecord* found = nullptr;
                if (strcasecmp(output.record.screenUuid.c_str(), screenUuid.c_str()) == 0) {
                    found = &output.record;
                }
                for (OutputRecord& area : output.record.sharedAreas) {
                    if (found == nullptr &&
                        strcasecmp(area.screenUuid.c_str(), screenUuid.c_str()) == 0) {
                        found = &area;
                    }
                }
                if (found != nullptr) {
                    found->sourceRect = layout;
                    impl_->scene.dirty = true;
                    // Ends the walk over the outputs, so a screen present on several changes only
                    // on the first, in the order of their render ids.
                    break;
                }
            }
        });
}

// Returns 0, or -1 when a failure was asked for; in that case the running flag keeps its value and
// `startFailed` records the outcome.
int32_t SoftwareEngine::StartOutputs() {
    if (impl_->ConsumeFailure(Operation::StartOutputs)) {
        impl_->startFailed = true;
        return -1;
    }
    impl_->startFailed = false;
    // The exchange gives the old value in the same step, so only the call that really turns the
    // outputs on posts the notice. Starting twice tells the host once.
    const bool restarted = !outputsRunning_.exchange(true);
    if (restarted) {
        PostClockSourcesChanged();  // the outputs' clocks are offered again
    }
    return 0;
}

void SoftwareEngine::PostClockSourcesChanged() {
    // Posted instead of called, so the devices' listeners run with the callbacks and not inside
    // StartOutputs.
    impl_->callbacks.Post([this] { Devices().NotifyClockSourcesChanged(); });
}

void SoftwareEngine::StopOutputs(bool full) {
    // The host hears of the clocks once the outputs run again (StartOutputs).
    outputsRunning_ = false;
    // A stop that is not full only lowers the flag: outputs and their frames stay for the next
    // start. A full one forgets both, and the outputs must then be configured again.
    if (!full) {
        return;
    }
    std::lock_guard lock(impl_->scene.mutex);
    impl_->scene.outputs.clear();
    impl_->frames.Clear();
}

void SoftwareEngine::StopListener() {}

// Lists the virtual displays, also those no output uses. A display's name serves as its render id,
// which is how its output, if configured, is found.
std::vector<DeviceDescription> SoftwareEngine::GetDeviceDescriptions() {
    std::lock_guard lock(impl_->scene.mutex);
    std::vector<DeviceDescription> out;
    for (const VirtualDisplay& d : impl_->scene.displays) {
        DeviceDescription description;
        description.name = d.name;
        description.renderId = d.name;
        auto it = impl_->scene.outputs.find(d.name);
        description.identified = it != impl_->scene.outputs.end() && it->second.identified;
        out.push_back(description);
    }
    return out;
}

std::vector<DeviceDescription> SoftwareEngine::GetOutputDescriptions() {
    // Called before the lock is taken, because it locks the same mutex itself.
    std::vector<DeviceDescription> out = GetDeviceDescriptions();
    std::lock_guard lock(impl_->scene.mutex);
    std::vector<std::pair<size_t, DeviceDescription>> configured;
    for (const auto& [id, output] : impl_->scene.outputs) {
        // An output that lies on a display is in the list already and must not appear twice.
        const bool display = std::any_of(out.begin(), out.end(),
                                         [&id = id](const auto& d) { return d.renderId == id; });
        if (!display) {
            DeviceDescription description;
            description.name = output.record.name.empty() ? id : output.record.name;
            description.renderId = id;
            description.identified = output.identified;
            // The map runs by render id, so the configured order is carried along for the sort.
            // With display D and outputs B (order 0) and A (order 1), the result is D, B, A.
            configured.emplace_back(output.order, std::move(description));
        }
    }
    // In the order the workspace configured them, as the engine composes them.
    std::sort(configured.begin(), configured.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, description] : configured) {
        out.push_back(std::move(description));
    }
    return out;
}

void SoftwareEngine::ShowOutput(const std::string& renderId, bool visible) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.outputs.find(renderId);
    if (it != impl_->scene.outputs.end()) {
        it->second.record.visible = visible;  // hidden outputs still compose
    }
}

void SoftwareEngine::SetIdentification(const std::string& renderId, bool on) {
    std::lock_guard lock(impl_->scene.mutex);
    auto it = impl_->scene.outputs.find(renderId);
    if (it != impl_->scene.outputs.end()) {
        it->second.identified = on;
        // Identification changes what the output shows, so a new frame is needed, unlike in
        // ShowOutput.
        impl_->scene.dirty = true;
    }
}

// Adds a display and announces it. A bad size or a name already present is ignored without a
// notice, so names stay unique and can serve as render ids.
void SoftwareEngine::AddVirtualDisplay(const std::string& name, int32_t width, int32_t height,
                                       double rate) {
    DeviceDescription description;
    {
        std::lock_guard lock(impl_->scene.mutex);
        if (!ValidSize(width, height)) {
            return;
        }
        for (const VirtualDisplay& d : impl_->scene.displays) {
            if (d.name == name) {
                return;
            }
        }
        impl_->scene.displays.push_back({name, width, height, rate});
        description.name = name;
        description.renderId = name;
    }
    // Posted after the inner block has released the scene lock, with a description copied while it
    // was held.
    impl_->callbacks.PostDeviceChange(description, 0x10);
}

void SoftwareEngine::RemoveVirtualDisplay(const std::string& name) {
    DeviceDescription description;
    {
        std::lock_guard lock(impl_->scene.mutex);
        const size_t before = impl_->scene.displays.size();
        std::erase_if(impl_->scene.displays,
                      [&](const VirtualDisplay& d) { return d.name == name; });
        // An unchanged count means no display had this name, and nothing is announced.
        if (impl_->scene.displays.size() == before) {
            return;
        }
        description.name = name;
        description.renderId = name;
        // The description outlives the display, and this tells the host that it is gone.
        description.available = false;
    }
    impl_->callbacks.PostDeviceChange(description, 0x20);
}

std::vector<std::string> SoftwareEngine::OutputIds(bool audienceOnly) {
    std::lock_guard lock(impl_->scene.mutex);
    std::vector<std::string> out;
    for (const auto& [id, output] : impl_->scene.outputs) {
        // Audience outputs are those whose record has screen kind 1. The ids come in the map's
        // order, by render id, not in the configured one.
        if (!audienceOnly || output.record.screenKind == 1) {
            out.push_back(id);
        }
    }
    return out;
}

// Compares only each output's own record, not its shared areas. Several outputs may carry the same
// screen, so all matches are returned; an empty id gives none.
std::vector<std::string> SoftwareEngine::OutputIdsOfScreen(const std::string& screenUuid) {
    std::lock_guard lock(impl_->scene.mutex);
    std::vector<std::string> out;
    for (const auto& [id, output] : impl_->scene.outputs) {
        // UUID texts: the same whatever the case of their hex digits.
        if (!screenUuid.empty() &&
            strcasecmp(output.record.screenUuid.c_str(), screenUuid.c_str()) == 0) {
            out.push_back(id);
        }
    }
    return out;
}

SoftwareEngine::OutputDescription SoftwareEngine::DescribeOutput(const std::string& renderId) {
    std::lock_guard lock(impl_->scene.mutex);
    OutputDescription d;
    auto it = impl_->scene.outputs.find(renderId);
    if (it == impl_->scene.outputs.end()) {
        // For an unknown output the description goes back with its defaults, `exists` not set.
        return d;
    }
    d.exists = true;
    d.name = it->second.record.name;
    d.width = it->second.record.mode.width;
    d.height = it->second.record.mode.height;
    d.visible = it->second.record.visible;
    d.identified = it->second.identified;
    OutputFrames::Timing timing;
    // An output without timing keeps the default counter and time but is described all the same.
    if (impl_->frames.TimingOf(renderId, &timing)) {
        d.frameCounter = timing.counter;
        d.frameTime = timing.time;
    }
    return d;
}

uint64_t SoftwareEngine::FrameHash(const std::string& renderId) {
    return impl_->frames.Hash(renderId);
}

std::array<uint8_t, 4> SoftwareEngine::SamplePixel(const std::string& renderId, int32_t x,
                                                   int32_t y) {
    return impl_->frames.Sample(renderId, x, y);
}

std::vector<uint8_t> SoftwareEngine::FramePixels(const std::string& renderId, int32_t* width,
                                                 int32_t* height) {
    return impl_->frames.StraightPixels(renderId, width, height);
}

// Fills the caller's vector, which can be used again from frame to frame, where FramePixels
// returns a new one.
bool SoftwareEngine::ReadFramePixels(const std::string& renderId, std::vector<uint8_t>& into,
                                     int32_t* width, int32_t* height) {
    return impl_->frames.StraightPixelsInto(renderId, into, width, height);
}

bool SoftwareEngine::SnapshotPng(const std::string& renderId, const std::string& path) {
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> rgba = FramePixels(renderId, &width, &height);
    // Without pixels the file is not even created, since the writer is called only after the first
    // test.
    return !rgba.empty() && WriteRgbaPng(path, rgba.data(), width, height);
}

bool SoftwareEngine::CopyScreenPicture(const std::string& uuid, const std::string& name,
                                       uint64_t* seq, pixels::Surface* out) {
    return impl_->frames.CopyScreenPicture(uuid, name, seq, out);
}

// Writes 8-bit RGBA rows, packed without padding, as a PNG. True only if libpng finished and the
// file closed without error.
bool WriteRgbaPng(const std::string& path, const uint8_t* rgba, int32_t width, int32_t height) {
    if (rgba == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // Takes null pointers too, so one call serves whichever of the two could not be made.
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    // Built before setjmp on purpose: a longjmp out of libpng would skip the destructor of a
    // vector created after it.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        // libpng asks for non-const rows but only reads them when writing. At width 100, row 2
        // starts at byte 800.
        rows[size_t(y)] = const_cast<png_bytep>(rgba + size_t(y) * size_t(width) * 4);
    }
    volatile bool ok = false;  // read after a longjmp
    // An error inside libpng jumps back here with a value other than 0. The block is then skipped,
    // `ok` stays false, and the clean-up below runs either way.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Below zlib's usual level of 6: faster to write, at the price of a larger file.
        png_set_compression_level(png, 3);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // The close stands first so that it happens even when writing failed. It also flushes the last
    // bytes, so a full disk may show only here.
    return std::fclose(file) == 0 && ok;
}

}  // namespace reroz
