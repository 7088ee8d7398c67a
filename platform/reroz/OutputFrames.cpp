#include "platform/reroz/OutputFrames.h"

#include <algorithm>
#include <cctype>

namespace reroz {
namespace {

bool SameText(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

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
        next[record.renderId] = std::move(frame);
    }
    frames_ = std::move(next);
}

void OutputFrames::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

void OutputFrames::Publish(const std::string& id, uint64_t seq, double T, pixels::Surface* frame) {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return;
    }
    Frame& output = it->second;
    if (frame != nullptr && seq > output.pictureSeq) {
        output.picture.swap(*frame);
        output.pictureSeq = seq;
    }
    if (seq > output.timeSeq) {
        output.timeSeq = seq;
        output.time = T;
    }
    ++output.counter;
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

uint64_t OutputFrames::Hash(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    return it == frames_.end() ? 0 : pixels::Hash(it->second.picture);
}

std::array<uint8_t, 4> OutputFrames::Sample(const std::string& id, int32_t x, int32_t y) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return {0, 0, 0, 0};
    }
    const pixels::Surface& frame = it->second.picture;
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
        return {0, 0, 0, 0};
    }
    return pixels::Unpremultiply(frame.Row(y) + size_t(x) * 4);
}

std::vector<uint8_t> OutputFrames::StraightPixels(const std::string& id, int32_t* width,
                                                  int32_t* height) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out;
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return out;
    }
    const pixels::Surface& frame = it->second.picture;
    out.resize(frame.data.size());
    for (size_t i = 0; i + 3 < frame.data.size(); i += 4) {
        const auto s = pixels::Unpremultiply(frame.data.data() + i);
        std::copy(s.begin(), s.end(), out.begin() + ptrdiff_t(i));
    }
    if (width != nullptr) {
        *width = frame.width;
    }
    if (height != nullptr) {
        *height = frame.height;
    }
    return out;
}

bool OutputFrames::CopyPicture(const std::string& id, pixels::Surface* out) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(id);
    if (it == frames_.end()) {
        return false;
    }
    *out = it->second.picture;
    return true;
}

bool OutputFrames::CopyScreenPicture(const std::string& uuid, const std::string& name,
                                     uint64_t* seq, pixels::Surface* out) const {
    std::lock_guard lock(mutex_);
    const Frame* found = nullptr;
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
    if (found == nullptr || found->picture.width <= 0 || found->pictureSeq == *seq) {
        return false;
    }
    *seq = found->pictureSeq;
    *out = found->picture;
    return true;
}

}  // namespace reroz
