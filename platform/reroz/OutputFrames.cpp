/*
 * Keeps one entry per output under a single mutex and moves finished pictures from the composer to
 * readers without copying pixels on the publishing side. Publish swaps the drawn surface into a
 * shared holder, pushes it through the output's delay line and hands an unshared old surface back
 * for the next drawing. Readers copy the shared pointer under the lock and then hash, convert or
 * copy the pixels with the lock released. Configure must have listed an id before Publish,
 * SetDelay or a read finds it.
 */
#include "platform/reroz/OutputFrames.h"

#include <algorithm>
#include <cctype>

#include "common/TestHook.h"

namespace reroz {
namespace {

// One hook for the whole process, shared by every OutputFrames object.
zel::TestHook<> g_convertHook;

// Empty text matches nothing, so an output without a UUID is not found by an empty UUID. The casts
// matter because tolower is undefined for negative char values.
bool SameText(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A picture nobody else holds goes back to the composer to be drawn over, and its holder is
// kept for the next picture published.
void Recycle(std::shared_ptr<const pixels::Surface>& gone, pixels::Surface* frame,
             std::shared_ptr<pixels::Surface>& spare) {
    // The caller holds mutex_, and readers get their shares under it, so a count of 1 cannot grow
    // during the swap. Casting const away is allowed because Publish creates each holder as a
    // non-const Surface.
    if (frame == nullptr || !gone || gone.use_count() != 1) {
        return;
    }
    // Unshared: nobody else reads it.
    auto owned = std::const_pointer_cast<pixels::Surface>(std::move(gone));
    frame->swap(*owned);
    spare = std::move(owned);
}

}  // namespace

void OutputFrames::SetConvertHookForTesting(std::function<void()> hook) {
    g_convertHook.Set(std::move(hook));
}

// Builds a new map and moves surviving entries into it, so the delay line and sequence numbers
// carry over with the picture. Outputs missing from `records` disappear with the old map.
void OutputFrames::Configure(const std::vector<OutputRecord>& records) {
    std::lock_guard lock(mutex_);
    std::map<std::string, Frame> next;
    for (const OutputRecord& record : records) {
        Frame frame;
        auto old = frames_.find(record.renderId);
        if (old != frames_.end()) {
            frame = std::move(old->second);
        }
        frame.name = record.name;
        frame.screenUuid = record.screenUuid;
        frame.delay = std::clamp(record.videoDelay, 0, kMaxDelay);
        next[record.renderId] = std::move(frame);
    }
    frames_ = std::move(next);
}

// Takes effect at the next Publish. Lowering 5 to 2 with five pictures held makes that Publish add
// a sixth and release four.
void OutputFrames::SetDelay(const std::string& id, int32_t frames) {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it != frames_.end()) {
        it->second.delay = std::clamp(frames, 0, kMaxDelay);
    }
}

void OutputFrames::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

void OutputFrames::Publish(const std::string& id, uint64_t seq, double T, pixels::Surface* frame) {
    Picture gone;  // a picture leaving the delay line
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return;
    }
    Frame& output = it->second;
    // Every frame enters the delay line, a repeated picture too, so the delay counts frames.
    std::pair<Picture, uint64_t> newest = output.delayed.empty()
                                              ? std::make_pair(output.picture, output.pictureSeq)
                                              : output.delayed.back();
    // A late picture, or one without width, is not taken and the newest one is repeated instead.
    // Sequence numbers start above 0, since an output without pictures compares against 0.
    if (frame != nullptr && seq > newest.second && frame->width > 0) {
        std::shared_ptr<pixels::Surface> holder = std::move(output.spare);
        if (!holder) {
            holder = std::make_shared<pixels::Surface>();
        }
        holder->swap(*frame);
        *frame = pixels::Surface();
        newest = {std::move(holder), seq};
    }
    output.delayed.push_back(std::move(newest));
    // With delay 0 the entry just pushed leaves at once. With delay 2 the first picture comes out
    // on the third Publish. A repeated picture is still shared with `output.picture`, so Recycle
    // leaves it alone.
    while (output.delayed.size() > size_t(output.delay)) {
        gone = std::exchange(output.picture, std::move(output.delayed.front().first));
        output.pictureSeq = output.delayed.front().second;
        output.delayed.erase(output.delayed.begin());
        Recycle(gone, frame, output.spare);
        gone.reset();
    }
    if (seq > output.timeSeq) {
        output.timeSeq = seq;
        output.time = T;
    }
    // Counts late and repeated frames too, unlike the time above.
    ++output.counter;
}

OutputFrames::Picture OutputFrames::Shown(const std::string& id, uint64_t* seq) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return nullptr;
    }
    if (seq != nullptr) {
        *seq = it->second.pictureSeq;
    }
    return it->second.picture;
}

bool OutputFrames::TimingOf(const std::string& id, Timing* out) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return false;
    }
    out->counter = it->second.counter;
    out->time = it->second.time;
    return true;
}

// An unknown id and an output that has no picture yet give the same value, the hash of an empty
// surface.
uint64_t OutputFrames::Hash(const std::string& id) const {
    const Picture picture = Shown(id);
    return picture ? pixels::Hash(*picture) : pixels::Hash(pixels::Surface());
}

std::array<uint8_t, 4> OutputFrames::Sample(const std::string& id, int32_t x, int32_t y) const {
    const Picture picture = Shown(id);
    if (!picture || x < 0 || y < 0 || x >= picture->width || y >= picture->height) {
        return {0, 0, 0, 0};
    }
    return pixels::Unpremultiply(picture->Row(y) + size_t(x) * 4);
}

std::vector<uint8_t> OutputFrames::StraightPixels(const std::string& id, int32_t* width,
                                                  int32_t* height) const {
    std::vector<uint8_t> out;
    StraightPixelsInto(id, out, width, height);
    return out;
}

bool OutputFrames::StraightPixelsInto(const std::string& id, std::vector<uint8_t>& out,
                                      int32_t* width, int32_t* height) const {
    const Picture picture = Shown(id);
    // Shown returns null both for an unknown id and for an output without a picture. This second
    // lookup tells them apart: the latter returns true with empty pixels.
    if (!picture) {
        std::lock_guard lock(mutex_);
        if (frames_.find(id) == frames_.end()) {
            out.clear();
            return false;
        }
    }
    static const pixels::Surface kEmpty;
    const pixels::Surface& frame = picture ? *picture : kEmpty;
    // The conversion runs on the reader's own share of the picture, outside the lock.
    g_convertHook.Run();
    out.resize(frame.data.size());
    pixels::UnpremultiplyPixels(frame.data.data(), out.data(), frame.data.size() / 4);
    if (width != nullptr) {
        *width = frame.width;
    }
    if (height != nullptr) {
        *height = frame.height;
    }
    return true;
}

bool OutputFrames::CopyPicture(const std::string& id, pixels::Surface* out) const {
    Picture picture;
    {
        std::lock_guard lock(mutex_);
        auto it = frames_.find(id);
        if (it == frames_.end()) {
            return false;
        }
        picture = it->second.picture;
    }
    *out = picture ? *picture : pixels::Surface();
    return true;
}

bool OutputFrames::CopyScreenPicture(const std::string& uuid, const std::string& name,
                                     uint64_t* seq, pixels::Surface* out) const {
    Picture picture;
    {
        std::lock_guard lock(mutex_);
        const Frame* found = nullptr;
        // The UUID is tried on every output before a name is considered, so a name match cannot
        // win over a UUID match. Ties go to the lowest render id, the map's order.
        for (const auto& [id, output] : frames_) {
            if (SameText(output.screenUuid, uuid)) {
                found = &output;
                break;
            }
        }
        for (auto it = frames_.begin(); found == nullptr && it != frames_.end(); ++it) {
            if (SameText(it->second.name, name)) {
                found = &it->second;
            }
        }
        // A picture number different from `*seq` counts as new. On false, both `*seq` and `*out`
        // keep their values.
        if (found == nullptr || !found->picture || found->picture->width <= 0 ||
            found->pictureSeq == *seq) {
            return false;
        }
        *seq = found->pictureSeq;
        picture = found->picture;
    }
    *out = *picture;
    return true;
}

}  // namespace reroz
