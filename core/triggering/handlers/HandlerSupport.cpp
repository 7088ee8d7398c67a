/*
 * Shared helpers for the action handlers. One group turns document data into render transitions
 * and UUIDs, another builds analytics events from slides and media and sends them through the
 * engine's host, and the rest look at active resources or at the steps of an operation. The
 * helpers keep no state of their own, but some read the workspace store, and the answers about an
 * operation depend on what its handlers hold at the time of the call.
 */
#include "core/triggering/handlers/HandlerSupport.h"

#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/runtime/DataWrapper.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/handlers/ClearActionHandler.h"
#include "core/triggering/handlers/ClearGroupActionHandler.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "input.pb.h"
#include "slide.pb.h"

namespace zel::handlers {

rendering::RenderTransition ToRenderTransition(const kx::data::Transition& transition) {
    rendering::RenderTransition out;
    out.duration = transition.duration();
    out.effectRenderId = transition.effect().render_id();
    out.name = transition.effect().name();
    // The value slots have a fixed order: current, default, minimum, maximum. A variable that is
    // not a float still gets an entry, with its name but without values filled in here, so the
    // list keeps the length and order of the document's.
    for (const auto& variable : transition.effect().variables()) {
        rendering::RenderTransition::Variable entry;
        entry.name = variable.name();
        if (variable.has_float_()) {
            entry.value[0] = variable.float_().value();
            entry.value[1] = variable.float_().default_value();
            entry.value[2] = variable.float_().min();
            entry.value[3] = variable.float_().max();
        }
        out.variables.push_back(std::move(entry));
    }
    return out;
}

// The conversion runs inside the read, so the caller gets a separate copy and no reference into
// the stored transition leaves the callback.
rendering::RenderTransition ReadTransition(zel_data::DataWrapper<kx::data::Transition>& property) {
    return property.Read(
        [](const kx::data::Transition& transition) { return ToRenderTransition(transition); });
}

rendering::RenderTransition DurationTransition(double seconds) {
    rendering::RenderTransition out;
    out.effectRenderId = kDurationEffect;
    out.duration = seconds;
    return out;
}

// The parse result is dropped, so a caller cannot tell unreadable text from a null UUID.
ZelUUID ParsedOrNull(const kx::data::UUID& message) {
    ZelUUID uuid{};
    ParseUUID(message, &uuid);
    return uuid;
}

// Without an engine the event is dropped silently, so callers need no check of their own.
void RecordEvent(TriggerEngine* engine, const kx::analytics::Event& event) {
    if (engine) {
        engine->Host().RecordAnalytics(event);
    }
}

std::unique_ptr<kx::analytics::Event> MakeMediaFillAnalyticsEvent(const kx::data::Media& media) {
    if (!media.has_live_video()) {
        return nullptr;
    }
    using Device = kx::data::Media::VideoDevice;
    auto video = [](const Device& device) {
        auto event = std::make_unique<kx::analytics::Event>();
        event->mutable_trigger_media_aircast_video()->set_password_enabled(
            device.aircast().password_enabled());
        return event;
    };
    auto audio = [](const Device& device) {
        auto event = std::make_unique<kx::analytics::Event>();
        event->mutable_trigger_media_aircast_audio()->set_password_enabled(
            device.aircast().password_enabled());
        return event;
    };
    const auto& live = media.live_video().live_video();
    // The order of the look-ups decides the event: the media's own video device comes first, then
    // its audio device, and the workspace's video inputs are asked last.
    if (live.video_device().type() == Device::TYPE_AIRCAST) {
        return video(live.video_device());
    }
    auto& store = zel_data::GetWorkspaceStore();
    // Once the media names an audio device, the answer is final here: when no audio input matches
    // by unique id, the result is null and the video inputs are not tried.
    if (media.live_video().has_live_video() && live.has_audio_device()) {
        // The audio comes from an AirCast device: the workspace's audio input that carries it.
        return store.AudioInputs().Read([&](const std::vector<kx::data::AudioInput>& inputs)
                                            -> std::unique_ptr<kx::analytics::Event> {
            for (const auto& input : inputs) {
                if (input.has_video_device() &&
                    input.video_device().type() == Device::TYPE_AIRCAST &&
                    input.video_device().unique_id() == live.audio_device().unique_id()) {
                    return audio(input.video_device());
                }
            }
            return nullptr;
        });
    }
    return store.VideoInputs().Read([&](const std::vector<kx::data::VideoInput>& inputs)
                                        -> std::unique_ptr<kx::analytics::Event> {
        // The index is a position in the workspace's list and may not fit it: with three inputs, 0
        // to 2 are accepted, while -1 and 3 give null.
        const int32_t index = live.live_video_index();
        if (index < 0 || static_cast<size_t>(index) >= inputs.size()) {
            return nullptr;
        }
        const auto& input = inputs[static_cast<size_t>(index)];
        if (input.video_input_device().type() == Device::TYPE_AIRCAST) {
            return video(input.video_input_device());
        }
        // Reached when the input's own device is not AirCast. An AirCast device found here is
        // reported as audio, not as video.
        if (input.has_video_device() && input.video_device().type() == Device::TYPE_AIRCAST) {
            return audio(input.video_device());
        }
        return nullptr;
    });
}

void RecordSlideAnalytics(TriggerEngine* engine, bool ignoreAnalytics, const kx::data::Slide& slide,
                          int32_t layer) {
    if (ignoreAnalytics || !engine) {
        return;
    }
    namespace cue = kx::analytics::trigger::cue;
    // The number must already be in the analytics numbering, not in the Layer enum. Presentation
    // is 2 in both, but an announcement slide is 1 here and 4 in the enum, so passing an enum
    // value would record the wrong destination.
    const auto destination = static_cast<cue::DestinationLayer>(layer);
    for (const auto& element : slide.elements()) {
        const auto& scroller = element.text_scroller();
        if (scroller.should_scroll()) {
            kx::analytics::Event event;
            auto* record = event.mutable_trigger_cue_slide_scrolling_text_element();
            const int32_t direction = scroller.scrolling_direction();
            // The analytics directions start one higher, so 0 to 3 become 1 to 4. A direction
            // outside that range leaves the field unset, but the event is still recorded.
            if (direction >= 0 && direction <= 3) {
                record->set_direction(
                    static_cast<cue::SlideScrollingTextElement::Direction>(direction + 1));
            }
            record->set_start_position(scroller.starts_off_screen()
                                           ? cue::SlideScrollingTextElement::OFF_SCREEN
                                           : cue::SlideScrollingTextElement::AUTOMATIC);
            record->set_is_repeat_enabled(scroller.should_repeat());
            const double rate = scroller.scroll_rate();
            // Each limit belongs to the faster step: 0.2 is already SLOW, 0.5 is MEDIUM, and 0.8
            // or more is VERY_FAST.
            record->set_speed(rate < 0.2   ? cue::SlideScrollingTextElement::VERY_SLOW
                              : rate < 0.4 ? cue::SlideScrollingTextElement::SLOW
                              : rate < 0.6 ? cue::SlideScrollingTextElement::MEDIUM
                              : rate < 0.8 ? cue::SlideScrollingTextElement::FAST
                                           : cue::SlideScrollingTextElement::VERY_FAST);
            record->set_destination_layer(destination);
            RecordEvent(engine, event);
        }
        const auto& graphics = element.element();
        // The fill of the element and the fill of its text are checked separately, so one element
        // can record two media events. These events carry no destination layer.
        if (graphics.fill().has_media()) {
            if (auto fill = MakeMediaFillAnalyticsEvent(graphics.fill().media())) {
                RecordEvent(engine, *fill);
            }
        }
        if (graphics.text().attributes().has_media_fill()) {
            if (auto fill = MakeMediaFillAnalyticsEvent(
                    graphics.text().attributes().media_fill().media())) {
                RecordEvent(engine, *fill);
            }
        }
        // One event for each feed link, so an element with two file feeds records two. Other kinds
        // of link are skipped before the event is sent.
        for (const auto& link : element.data_links()) {
            kx::analytics::Event event;
            if (link.has_file_feed()) {
                event.mutable_trigger_cue_slide_file_feed_element()->set_destination_layer(
                    destination);
            } else if (link.has_rss_feed()) {
                auto* record = event.mutable_trigger_cue_slide_rss_feed_element();
                switch (link.rss_feed().content()) {
                    case kx::data::Slide_Element_DataLink_RSSFeed::CONTENT_TYPE_TITLE_ONLY:
                        record->set_content(cue::SlideRssFeedElement::TITLE);
                        break;
                    case kx::data::Slide_Element_DataLink_RSSFeed::
                        CONTENT_TYPE_TITLE_AND_DESCRIPTION:
                        record->set_content(cue::SlideRssFeedElement::TITLE_AND_DESCRIPTION);
                        break;
                    // Other content types leave the content unset; the event still goes out with
                    // the delimiter and the destination.
                    default:
                        break;
                }
                record->set_is_delimiter_enabled(!link.rss_feed().text_delimiter().empty());
                record->set_destination_layer(destination);
            } else {
                continue;
            }
            RecordEvent(engine, event);
        }
    }
}

// Packs the key into one number: the handle in the low 32 bits, the step from bit 32 and the index
// from bit 48. Handle 5, step 2, index 1 gives 0x0001000200000005. The parts stay apart only while
// the handle fits 32 bits and the step 16.
uint64_t KeyBits(const triggering::resources::ActionResource& resource) {
    const auto key = resource.Key();
    return static_cast<uint64_t>(key.handle) | (static_cast<uint64_t>(key.step) << 32) |
           (static_cast<uint64_t>(key.index) << 48);
}

std::shared_ptr<triggering::resources::TriggerableResource> ActiveOfType(TriggerEngine* engine,
                                                                         int32_t layer,
                                                                         const ZelUUID& slot,
                                                                         int32_t type) {
    if (!engine) {
        return nullptr;
    }
    auto found = engine->FindResource(layer, slot, nullptr);
    // A resource of another type counts as no resource, so the caller can rely on the type of
    // whatever it gets.
    return found && found->Type() == type ? found : nullptr;
}

bool OperationHasSlideStep(const std::shared_ptr<TriggerStep>& step) {
    // The step refers to its operation weakly. Locking it keeps the operation alive during the
    // loop, and a step whose operation is gone gets false.
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return false;
    }
    for (const auto& other : operation->steps) {
        if (other && other->action_type == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            return true;
        }
    }
    return false;
}

// Returns at the first clear or clear-group handler, so later ones are not asked. The answer
// reflects that handler's present state: after a clear group's RemoveLayer(2), it no longer counts
// as clearing the slide layer, so the time of the call matters.
bool OperationClearsSlideLayer(const std::shared_ptr<TriggerStep>& step) {
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        return false;
    }
    for (const auto& other : operation->steps) {
        if (!other || !other->handler) {
            continue;
        }
        if (auto* clear = dynamic_cast<ClearActionHandler*>(other->handler.get())) {
            return clear->ClearsSlideLayer();
        }
        if (auto* group = dynamic_cast<ClearGroupActionHandler*>(other->handler.get())) {
            return group->ClearsSlideLayer();
        }
    }
    return false;
}

// Stores an empty message through the property's setter, not the text form of a null UUID.
void ResetCue(zel_data::DataWrapper<kx::data::UUID>& property) {
    property.Set(kx::data::UUID());
}

}  // namespace zel::handlers
