/*
 * Turns a slide's build order into timed steps and later fires them on the engine slide. Make runs
 * a reveal pass and an order pass, and both hand their steps to AddStep, where a click opens a new
 * build and other start kinds extend the last one. GoTo then moves currentBuild_ forward through
 * RunUpTo and RunStep, so Make has to come first, and DelayFirst must shift the front build before
 * it runs. Steps hold element indexes, not pointers, so the calls must be given the same element
 * table.
 */
#include "core/rendering/SlideBuilds.h"

#include <algorithm>
#include <optional>

#include "common/Uuid.h"
#include "core/rendering/ElementKinds.h"
#include "core/rendering/RenderElement.h"
#include "core/rendering/TwoDElement.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"

namespace rendering {
namespace {

using elements::ElementBase;

// The document's start values are cast to int32_t and compared with these, so the numbers must
// stay in step with the message. An unlisted value behaves in AddStep like a start with the slide.
constexpr int32_t kStartOnClick = 0;
constexpr int32_t kStartWithPrevious = 1;
constexpr int32_t kStartAfterPrevious = 2;
constexpr int32_t kStartWithSlide = 3;

// Null stands for both an index past the end and an empty slot, so callers need one check.
ElementBase* ElementAt(const SlideBuilds::Elements& elements, size_t index) {
    return index < elements.size() ? elements[index].get() : nullptr;
}

// Element index and direction share one word, so the index must not be negative; Make checks that
// before calling. Part -1 means the element itself. startTime holds just the delay until AddStep
// adds the running time.
BuildStep MakeStep(int32_t element, int32_t part, bool out, double delay, int32_t startKind) {
    BuildStep step;
    step.element = uint32_t(element) | (out ? BuildStep::kOutBit : 0u);
    step.part = part;
    step.span = delay;  // the transition's duration is added when the step is placed
    step.startTime = delay;
    step.startKind = startKind;
    return step;
}

}  // namespace

void SlideBuilds::Make(const kx::data::Slide& data, const Elements& elements,
                       const std::vector<int32_t>& renderIndex, bool unmatchedEndsChain) {
    // Without a build order the reveal pass is skipped as well, and usesBuilds_ keeps its value.
    if (data.element_build_order().empty()) {
        return;
    }
    // Steps are added to what is already there. With 3 steps in the front build the marker is 3,
    // the index the next step placed there gets; DelayFirst uses it to tell the newer steps from
    // the older.
    chainMarker_ = builds_.empty() ? 0 : int32_t(builds_.front().size());
    if (builds_.empty()) {
        builds_.emplace_back();
    }
    usesBuilds_ = true;
    double running = 0.0;
    const auto renderOf = [&](int j) -> int32_t {
        return j >= 0 && size_t(j) < renderIndex.size() ? renderIndex[size_t(j)] : -1;
    };

    // Reveal pass: text revealed part by part shows its first parts with the slide.
    for (int i = 0; i < data.elements_size(); ++i) {
        const auto& element = data.elements(i);
        const int32_t target = renderOf(i);
        if (target < 0 || element.childbuilds().empty() || element.reveal_from_index() == 0) {
            continue;
        }
        const double delay = element.has_build_in() ? element.build_in().delaytime() : 0.0;
        // Starting with the slide leaves running at 0, so the order pass still begins from zero.
        // Passing false for setsBuildIn clears the build-in flags, which lets DelayFirst pass over
        // revealed parts.
        AddStep(MakeStep(target, -1, false, delay, kStartWithSlide), running, false, false,
                elements);
        // The element itself counts as the first revealed part: a reveal index of 3 adds the
        // element and two children, and an index of 1 adds the element alone.
        for (int k = 0; k < element.childbuilds_size() &&
                        int64_t(k) < int64_t(element.reveal_from_index()) - 1;
             ++k) {
            AddStep(MakeStep(target, int32_t(element.childbuilds(k).index()), false, 0.0,
                             kStartWithSlide),
                    running, false, false, elements);
        }
    }

    // Order pass.
    bool first = true;
    for (const kx::data::UUID& entry : data.element_build_order()) {
        ZelUUID wanted{};
        if (!zel::ParseUUID(entry, &wanted)) {
            continue;
        }
        bool matched = false;
        // An entry is tried as an element's build in, then its build out, then one of its
        // children, and the first hit ends the search. Elements without a render element are
        // passed over, so an entry naming one stays unmatched.
        for (int j = 0; j < data.elements_size() && !matched; ++j) {
            const int32_t target = renderOf(j);
            ElementBase* element = target >= 0 ? ElementAt(elements, size_t(target)) : nullptr;
            if (element == nullptr) {
                continue;
            }
            const auto& doc = data.elements(j);
            if (element->BuildUuidEquals(0, wanted)) {
                AddStep(MakeStep(target, -1, false, doc.build_in().delaytime(),
                                 int32_t(doc.build_in().start())),
                        running, true, first, elements);
                matched = true;
            } else if (element->BuildUuidEquals(1, wanted)) {
                const double delay = doc.build_out().delaytime();
                AddStep(MakeStep(target, -1, true, delay, int32_t(doc.build_out().start())),
                        running, true, first, elements);
                for (const auto& child : doc.childbuilds()) {
                    AddStep(
                        MakeStep(target, int32_t(child.index()), true, delay, kStartWithPrevious),
                        running, true, first, elements);
                }
                matched = true;
            } else {
                for (const auto& child : doc.childbuilds()) {
                    ZelUUID childUuid{};
                    if (zel::ParseUUID(child.uuid(), &childUuid) && childUuid == wanted) {
                        AddStep(MakeStep(target, int32_t(child.index()), false, child.delaytime(),
                                         int32_t(child.start())),
                                running, true, first, elements);
                        matched = true;
                        break;
                    }
                }
            }
        }
        // While first is true, steps do not chain onto steps placed earlier. An entry that matched
        // ends this even if AddStep dropped its step; an unmatched one does so only when the
        // caller asks.
        if (matched || unmatchedEndsChain) {
            first = false;
        }
    }
}

// Sets the running time from the start kind, then places the step at running plus its delay. A
// step whose element is missing or has no transition in that direction is dropped, but a build
// opened by its click remains.
void SlideBuilds::AddStep(BuildStep step, double& running, bool setsBuildIn, bool restartChain,
                          const Elements& elements) {
    Build* target = &builds_.back();
    switch (step.startKind) {
        case kStartAfterPrevious:
            if (!target->empty() && !restartChain) {
                const BuildStep& last = target->back();
                const ElementBase* element = ElementAt(elements, last.Index());
                // The transition's duration is asked for again because last.span also contains the
                // delay, which startTime already counts. A step starting at 1.0 with a 0.5
                // transition gives 1.5, and a following delay of 0.25 then starts at 1.75.
                running =
                    last.startTime +
                    (element != nullptr ? element->GetBuildTransitionDuration(last.Out()) : 0.0);
            }
            break;
        case kStartWithPrevious:
            if (!target->empty() && !restartChain) {
                running = target->back().startTime;
            }
            break;
        case kStartOnClick:
            running = 0.0;
            builds_.emplace_back();
            target = &builds_.back();
            chainMarker_ = -1;
            break;
        default:
            break;
    }
    ElementBase* element = ElementAt(elements, step.Index());
    const int direction = step.Out() ? 1 : 0;
    if (element == nullptr || !element->HasBuildTransition(direction)) {
        return;
    }
    if (!step.Out()) {
        element->SetHasBuild(0, setsBuildIn);
        if (auto* layered = dynamic_cast<elements::LayeredElement*>(element)) {
            layered->SetBuildLayerFlag(step.part, setsBuildIn ? 1 : 0);
        }
    }
    // Saved first because startTime is overwritten below, while span needs the bare delay.
    const double delay = step.startTime;
    step.span = element->GetBuildTransitionDuration(direction) + delay;
    step.startTime = delay + running;
    target->push_back(step);
}

// Builds that were jumped over are run too, all against the same base time: going from 0 to 2
// fires builds 1 and 2 together. It stops at the last build when asked for more.
int32_t SlideBuilds::RunUpTo(int32_t last, double baseTime, const Elements& elements,
                             reroz::Handle engineSlide) {
    while (currentBuild_ < last && size_t(currentBuild_ + 1) < builds_.size()) {
        ++currentBuild_;
        for (const BuildStep& step : builds_[size_t(currentBuild_)]) {
            RunStep(step, baseTime, elements, engineSlide);
        }
    }
    return currentBuild_;
}

void SlideBuilds::RunStep(const BuildStep& step, double baseTime, const Elements& elements,
                          reroz::Handle engineSlide) {
    ElementBase* element = ElementAt(elements, step.Index());
    if (element == nullptr) {
        return;
    }
    const double time = step.startTime + baseTime;
    const bool out = step.Out();
    if (const auto* drawn = dynamic_cast<const elements::TwoDElement*>(element)) {
        // The 2D library numbers its render layers by build: 0 the element, k + 1 child part k;
        // a layer that builds out with a part runs that part's step reversed.
        for (const uint32_t key : drawn->Keys()) {
            layers::TwoDLayerBase* layer = drawn->LayerAt(key);
            if (layer == nullptr) {
                continue;
            }
            const kx::data::RenderLayer& render = layer->GetRenderLayer();
            // Part -1, the element, matches build index 0, and part 2 matches 3. The sum is made
            // in 64 bits so that adding one cannot overflow.
            if (int64_t(render.build_index()) == int64_t(step.part) + 1) {
                layer->TriggerBuild(engineSlide, out, time);
            } else if (render.build_out() &&
                       int64_t(render.build_out_index()) == int64_t(step.part) + 1) {
                layer->TriggerBuild(engineSlide, !out, time);
            }
        }
        return;
    }
    std::vector<layers::Layer*> targets;
    auto* layered = dynamic_cast<elements::LayeredElement*>(element);
    if (layered != nullptr && element->IsLayered()) {
        // A step for the whole element takes the first layer of each kind present, plus the layers
        // filed under key -1. A child part takes just the layers filed under its own key.
        if (step.part < 0) {
            for (const ElementLayerKind kind : {1, 2, 3, 4, 5}) {
                if (element->GetLayerCount(kind) > 0) {
                    if (layers::Layer* layer = element->GetLayer(kind, 0)) {
                        targets.push_back(layer);
                    }
                }
            }
        }
        for (layers::Layer* layer : layered->GetBuildLayersForKey(step.part)) {
            targets.push_back(layer);
        }
    } else if (step.part < 0) {
        if (layers::Layer* layer = element->GetLayer(kCompositeLayer, 0)) {
            targets.push_back(layer);
        }
    }
    for (layers::Layer* layer : targets) {
        if (layer != nullptr) {
            layer->TriggerBuild(engineSlide, out, time);
        }
    }
}

// Builds go forward only: asking for an earlier one changes nothing and answers the current one.
// Too high a number is cut to the last build, so 9 with three builds becomes 2. The size is made
// signed before subtracting, because with no builds an unsigned size would wrap instead of giving
// -1.
int32_t SlideBuilds::GoTo(int32_t build, double time, bool triggered, const Elements& elements,
                          reroz::Handle engineSlide) {
    if (!triggered) {
        return 0;
    }
    if (build < currentBuild_) {
        return currentBuild_;
    }
    return RunUpTo(std::min<int64_t>(build, int64_t(builds_.size()) - 1), time, elements,
                   engineSlide);
}

// Delays the front build's first real build and what is chained to it. If step 0 is a revealed
// part at 0 and an after-previous step at 1 is followed by one at 1.5, a delay of 2 gives 0, 3 and
// 3.5.
void SlideBuilds::DelayFirst(double seconds, const Elements& elements) {
    if (builds_.empty() || builds_.front().empty()) {
        return;
    }
    Build& build = builds_.front();
    std::optional<size_t> first;
    for (size_t i = 0; i < build.size() && !first; ++i) {
        const ElementBase* element = ElementAt(elements, build[i].Index());
        if (element == nullptr) {
            continue;
        }
        if ((build[i].part >= 0 && element->GetBuildLayerFlag(build[i].part) != 0) ||
            (build[i].part < 0 && element->HasBuild(0))) {
            first = i;
        }
    }
    // Build outs of whole elements are considered only when no build in was found.
    for (size_t i = 0; i < build.size() && !first; ++i) {
        const ElementBase* element = ElementAt(elements, build[i].Index());
        if (element != nullptr && build[i].part < 0 && element->HasBuild(1)) {
            first = i;
        }
    }
    if (!first) {
        return;
    }
    bool chained = build[*first].startKind == kStartAfterPrevious;
    if (chained) {
        build[*first].startTime += seconds;
    }
    for (size_t i = *first + 1; i < build.size(); ++i) {
        // The steps from the marker on began a chain of their own, so whether they shift is
        // decided anew by the first of them. A marker of -1 matches no index.
        if (int64_t(i) == chainMarker_) {
            chained = build[i].startKind == kStartAfterPrevious;
        }
        if (chained) {
            build[i].startTime += seconds;
        }
    }
}

// Adds up the groups of steps that run together, counting only the longest span of each. Spans of
// 2 on click, 3 with previous and 1 after previous give 2, then 3, then 4. An index out of range
// gives 0.
double SlideBuilds::Duration(int32_t index) const {
    if (index < 0 || size_t(index) >= builds_.size()) {
        return 0.0;
    }
    double total = 0.0;
    double group = 0.0;
    for (const BuildStep& step : builds_[size_t(index)]) {
        const double d = step.span;
        if (step.startKind == kStartWithPrevious || step.startKind == kStartWithSlide) {
            if (d > group) {
                // The group's former longest span is taken out before the longer one goes in, so
                // overlapping steps are not summed.
                total = total - group + d;
                group = d;
            }
        } else {
            total += d;
            group = d;
        }
    }
    return total;
}

}  // namespace rendering
