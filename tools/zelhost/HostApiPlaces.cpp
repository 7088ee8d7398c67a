// Where the show stands for zelhost's answers, its stage texts and its completion targets: what
// the engine reports on air (the resources of each layer, the slide and its builds), the cue this
// host fired last, and the lookups of a cue's place that all of them count from.
#include <zelApiV1.pb.h>

#include <algorithm>
#include <cstring>

#include "HostAnswers.h"
#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

namespace {

// The engine's slide layer, whose slide status/slide names.
constexpr int32_t kSlideLayer = 2;

}  // namespace

void HostApi::ResourceState(int32_t layer, const std::string& key, const std::string& cue,
                            int32_t state) {
    std::lock_guard lock(mutex_);
    auto& layerOnAir = onAir_[layer];
    if (state == ZEL_RESOURCE_ACTIVATED || state == ZEL_RESOURCE_UPDATED) {
        layerOnAir[key] = UpperAscii(cue);
        if (layer == kSlideLayer && state == ZEL_RESOURCE_ACTIVATED) {
            slideKey_ = key;
            slideCue_ = UpperAscii(cue);
            lastSlideCue_ = slideCue_;
        }
    } else if (state == ZEL_RESOURCE_DEACTIVATED || state == ZEL_RESOURCE_RELEASED) {
        layerOnAir.erase(key);
        if (layer == kSlideLayer && key == slideKey_) {
            // Another slide of the layer (a slot of its own) may still be on air.
            slideKey_.clear();
            slideCue_.clear();
            if (!layerOnAir.empty()) {
                slideKey_ = layerOnAir.rbegin()->first;
                slideCue_ = layerOnAir.rbegin()->second;
            }
        }
    }
}

bool HostApi::SlidePosition(size_t* presentation, size_t* index) const {
    if (slideCue_.empty()) {
        return false;
    }
    if (firedPresentation_ < presentations_.size() &&
        firedIndex_ < presentations_[firedPresentation_].cues.size() &&
        presentations_[firedPresentation_].cues[firedIndex_].uuid == slideCue_) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    for (size_t p = 0; p < presentations_.size(); ++p) {
        const auto& cues = presentations_[p].cues;
        for (size_t i = 0; i < cues.size(); ++i) {
            if (cues[i].uuid == slideCue_) {
                *presentation = p;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

bool HostApi::FiredAhead() const {
    return firedAhead_ && firedPresentation_ < presentations_.size() &&
           firedIndex_ < presentations_[firedPresentation_].cues.size();
}

void HostApi::Fired(size_t presentation, size_t index, uint64_t handle) {
    firedPresentation_ = presentation;
    firedIndex_ = index;
    firedHandle_ = handle;
    firedAhead_ = true;
}

const HostApi::Cue* HostApi::SingleCue(const std::string& uuid) const {
    for (const Cue& cue : singleCues_) {
        if (!uuid.empty() && cue.uuid == uuid) {
            return &cue;
        }
    }
    return nullptr;
}

bool HostApi::ActivePosition(size_t* presentation, size_t* index) const {
    // A step sent right after a trigger, before the engine put the fired cue on air, counts from
    // the fired cue: it is the newer of the two.
    if (FiredAhead()) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    if (SlidePosition(presentation, index)) {
        return true;
    }
    if (firedPresentation_ < presentations_.size()) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    // A slide a script put on air and cleared: "next" goes on from it.
    for (size_t p = 0; !lastSlideCue_.empty() && p < presentations_.size(); ++p) {
        const auto& cues = presentations_[p].cues;
        for (size_t i = 0; i < cues.size(); ++i) {
            if (cues[i].uuid == lastSlideCue_) {
                *presentation = p;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

void HostApi::SlideResource(const ZelResourceInfo& resource, int32_t state,
                            const ZelResourceStateDetail* detail) {
    if (resource.contentKind == ZEL_CONTENT_AUDIENCE_LOOK && state == ZEL_RESOURCE_ACTIVATED) {
        // The look on air, whoever fired it: an edit of it goes on air again.
        std::lock_guard lock(mutex_);
        liveLook_ = UUIDText(resource.resourceUUID);
        lookOperation_ = resource.context.triggerHandle;
        return;
    }
    if (resource.layer != kSlideLayer || resource.contentKind != ZEL_CONTENT_SLIDE) {
        return;
    }
    std::lock_guard lock(mutex_);
    const bool same = slideBuilds_.handle == resource.context.triggerHandle &&
                      std::memcmp(&slideBuilds_.uuid, &resource.resourceUUID, sizeof(ZelUUID)) == 0;
    if (state == ZEL_RESOURCE_ACTIVATED) {
        // Handles count up: a slide of the fired cue's operation, or of one started after it
        // (a script's step, a completion target), is at least as new as the fired cue.
        if (resource.context.triggerHandle >= firedHandle_) {
            firedAhead_ = false;
        }
        // A look change shows the slide on air again as its alternates for the screens, made by
        // the look's operation at the build the slide reached: it stays the same cue with the
        // same builds, and its next build goes to those alternates (the engine moves the slide
        // they came from with them).
        // A cue holding a slide of its own and a look puts its own slide on air: a new slide.
        if (resource.context.triggerHandle == lookOperation_ && slideBuilds_.handle != 0 &&
            !slideBuilds_.cue.empty() &&
            cueBuilds_.find(UUIDText(resource.context.cueUUID)) == cueBuilds_.end()) {
            slideBuilds_.handle = resource.context.triggerHandle;
            slideBuilds_.uuid = resource.resourceUUID;
            slideBuilds_.onAir = true;
            return;
        }
        slideBuilds_.handle = resource.context.triggerHandle;
        slideBuilds_.uuid = resource.resourceUUID;
        slideBuilds_.cue = UUIDText(resource.context.cueUUID);
        slideBuilds_.build = 0;
        slideBuilds_.onAir = true;
    } else if (state == ZEL_RESOURCE_UPDATED && same && detail != nullptr && detail->kind == 0) {
        slideBuilds_.build = std::max(slideBuilds_.build, detail->value);
    } else if ((state == ZEL_RESOURCE_DEACTIVATED || state == ZEL_RESOURCE_RELEASED) && same) {
        slideBuilds_.onAir = false;
    }
}

bool HostApi::NextBuild(uint64_t* handle, ZelUUID* slide, int32_t* index) const {
    std::lock_guard lock(mutex_);
    return NextBuildLocked(handle, slide, index);
}

bool HostApi::NextBuildLocked(uint64_t* handle, ZelUUID* slide, int32_t* index) const {
    if (!slideBuilds_.onAir || slideBuilds_.handle == 0) {
        return false;
    }
    const auto known = cueBuilds_.find(slideBuilds_.cue);
    const int32_t builds = known != cueBuilds_.end() ? known->second : 1;
    if (slideBuilds_.build + 1 >= builds) {
        return false;
    }
    *handle = slideBuilds_.handle;
    *slide = slideBuilds_.uuid;
    *index = slideBuilds_.build + 1;
    return true;
}

bool HostApi::PlayNextBuild() {
    uint64_t handle = 0;
    ZelUUID slide{};
    int32_t index = 0;
    BuildTriggerFn trigger;
    {
        std::lock_guard lock(mutex_);
        if (!NextBuildLocked(&handle, &slide, &index)) {
            return false;
        }
        trigger = buildTrigger_;
    }
    if (!trigger || !trigger(handle, slide, index)) {
        return false;
    }
    BuildPlayed(handle, index);
    return true;
}

void HostApi::BuildPlayed(uint64_t handle, int32_t index) {
    std::lock_guard lock(mutex_);
    if (slideBuilds_.handle == handle) {
        slideBuilds_.build = std::max(slideBuilds_.build, index);
    }
}

bool HostApi::StepCue(size_t presentation, size_t current,
                      const kd::API_v1_Presentation_Request::TriggerMessage& step,
                      size_t* firePresentation, size_t* fireIndex) const {
    using Trigger = kd::API_v1_Presentation_Request::TriggerMessage;
    const auto& cues = presentations_[presentation].cues;
    size_t index = SIZE_MAX;
    switch (step.Cue_case()) {
        case Trigger::kNext:
            // Nothing of this presentation on air: its first cue.
            index = current == SIZE_MAX ? 0 : current + 1;
            break;
        case Trigger::kPrevious:
            index = current == SIZE_MAX || current == 0 ? SIZE_MAX : current - 1;
            break;
        case Trigger::kIndex:
            index = step.index().value();
            break;
        case Trigger::kGroup: {
            const auto& groups = presentations_[presentation].groupCues;
            auto group = groups.find(UpperAscii(step.group().value()));
            if (group == groups.end()) {
                group = groups.find(step.group().value());
            }
            for (size_t i = 0; group != groups.end() && i < cues.size(); ++i) {
                if (std::find(group->second.begin(), group->second.end(), cues[i].uuid) !=
                    group->second.end()) {
                    index = i;
                    break;
                }
            }
            break;
        }
        default:  // first, or none named
            index = 0;
            break;
    }
    if (index >= cues.size()) {
        return false;
    }
    *firePresentation = presentation;
    *fireIndex = index;
    return true;
}

bool HostApi::FindGroupCue(const Group& group, size_t* presentation, size_t* index) const {
    std::vector<size_t> order;
    size_t onAir = 0;
    size_t ignored = 0;
    if (FiredAhead()) {
        order.push_back(firedPresentation_);
    } else if (SlidePosition(&onAir, &ignored)) {
        order.push_back(onAir);
    } else if (firedPresentation_ < presentations_.size()) {
        order.push_back(firedPresentation_);
    }
    for (size_t p = 0; p < presentations_.size(); ++p) {
        order.push_back(p);
    }
    for (size_t p : order) {
        const Presentation& candidate = presentations_[p];
        auto cues = candidate.groupCues.find(UpperAscii(group.uuid));
        if (group.uuid.empty() || cues == candidate.groupCues.end()) {
            cues = candidate.groupCues.find(group.name);
        }
        if (cues == candidate.groupCues.end()) {
            continue;
        }
        for (size_t i = 0; i < candidate.cues.size(); ++i) {
            if (std::find(cues->second.begin(), cues->second.end(), candidate.cues[i].uuid) !=
                cues->second.end()) {
                *presentation = p;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

bool HostApi::FiredOrFirstPlace(const std::string& cueUUID, size_t* presentation,
                                size_t* index) const {
    // A cue repeated in the arrangement has several places: the one this host fired it at wins.
    if (firedPresentation_ < presentations_.size() &&
        firedIndex_ < presentations_[firedPresentation_].cues.size() &&
        presentations_[firedPresentation_].cues[firedIndex_].uuid == cueUUID) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    for (size_t at = 0; !cueUUID.empty() && at < presentations_.size(); ++at) {
        const auto& cues = presentations_[at].cues;
        for (size_t c = 0; c < cues.size(); ++c) {
            if (cues[c].uuid == cueUUID) {
                *presentation = at;
                *index = c;
                return true;
            }
        }
    }
    return false;
}

}  // namespace zelhost
