// Transport commands of the media part: one command of the host's or the trigger side's control
// record to every media on the engine layer of a layer kind.

#include <algorithm>

#include "base/logging/SendErrorToHost.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaPlayback.h"
#include "core/rendering/MediaRecords.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

using Control = kx::data::ControlTransport;
using reroz::TransportOp;

// Play, pause, rewind, fast forward and toggle use the defaults, so value and second stay 0. Enum
// values and flags travel as plain doubles too, and the effects list starts empty for the two
// effect cases to fill.
reroz::TransportCommand Command(TransportOp op, double value = 0.0, double second = 0.0) {
    reroz::TransportCommand command;
    command.op = op;
    command.value = value;
    command.second = second;
    return command;
}

}  // namespace

// The serialized form of ApplyControlAction. Null data or a negative length is refused before the
// parser sees it. A zero length with valid data parses to an empty message, which has no control
// type set and so ends in the switch's default case.
ZelResult MediaPlayback::ControlTransport(int32_t layer, const uint8_t* data, int32_t length) {
    kx::data::ControlTransport control;
    if (data == nullptr || length < 0 || !control.ParseFromArray(data, length)) {
        return ZEL_RESULT_INVALID_ARGUMENT;
    }
    // A missing engine is answered here as not found. A caller that goes straight to
    // ApplyControlAction gets not ready for the same condition.
    if (context_.Engine() == nullptr) {
        return ZEL_RESULT_NOT_FOUND;
    }
    return ApplyControlAction(layer, control);
}

// Translates one control into one engine command and sends it after the switch. Two cases leave
// early: audio properties, which have an engine call of their own, and the default, which sends
// nothing.
ZelResult MediaPlayback::ApplyControlAction(int32_t layer, const Control& control) {
    reroz::ssKXRender* engine = context_.Engine();
    if (engine == nullptr) {
        return ZEL_RESULT_NOT_READY;
    }
    // The inspector is recognised by the mapped engine index, so the check has to follow the
    // mapping and cannot be made on the layer argument.
    const int32_t index = screens_.MapLayerIndex(layer);
    const bool inspector = index == reroz::kLayerIndexInspector;
    auto inspectorOnly = [&](const char* message) {
        if (!inspector) {
            zel::SendErrorToHost(message);  // still passed on: the layer may take it
        }
    };
    reroz::TransportCommand command;
    switch (control.ControlType_case()) {
        case Control::kPlay:
            command = Command(TransportOp::Play);
            break;
        case Control::kPause:
            command = Command(TransportOp::Pause);
            break;
        case Control::kRewind:
            command = Command(TransportOp::Rewind);
            break;
        case Control::kFastforward:
            command = Command(TransportOp::FastForward);
            break;
        case Control::kSkipBack:
            // Skipping has one engine op and the sign gives the direction: an offset of 10 is sent
            // as -10 here and as 10 for skip forward.
            command = Command(TransportOp::Skip, -control.skip_back().offset());
            break;
        case Control::kSkipForward:
            command = Command(TransportOp::Skip, control.skip_forward().offset());
            break;
        case Control::kStepBack:
            // Steps carry no size from the message. They are one back or one forward, again told
            // apart by sign.
            command = Command(TransportOp::Step, -1);
            break;
        case Control::kStepForward:
            command = Command(TransportOp::Step, 1);
            break;
        case Control::kGoToStart:
            command = Command(TransportOp::GoToStart, control.go_to_start().offset());
            break;
        case Control::kGoToEnd:
            // The offset keeps the sign it came with, as for go to start; neither is negated the
            // way skip back is.
            command = Command(TransportOp::GoToEnd, control.go_to_end().offset());
            break;
        case Control::kJumpToTime:
            command = Command(TransportOp::JumpToTime, control.jump_to_time().time());
            break;
        case Control::kJumpToPercent:
            command = Command(TransportOp::JumpToPercent, control.jump_to_percent().percent());
            break;
        case Control::kMarkIn:
            inspectorOnly("mark in point is only valid for the inspector");
            command = Command(TransportOp::MarkIn, control.mark_in().time());
            break;
        case Control::kMarkOut:
            inspectorOnly("mark out point is only valid for the inspector");
            command = Command(TransportOp::MarkOut, control.mark_out().time());
            break;
        case Control::kSetScaleMode:
            // Mode and blur are folded into value, and the alignment travels in second.
            command = Command(TransportOp::Scale,
                              ToEngineScaleMode(control.set_scale_mode().mode(),
                                                control.set_scale_mode().is_blurred()),
                              ToEngineAlignment(control.set_scale_mode().alignment()));
            break;
        case Control::kSetFlippedMode:
            // Both axes go into one number, so the command states the whole flip rather than a
            // change to one axis.
            command =
                Command(TransportOp::Flip, ToEngineFlipBits(control.set_flipped_mode().horizontal(),
                                                            control.set_flipped_mode().vertical()));
            break;
        case Control::kSetPlayRate:
            // The cast limits the rate to float precision even though value is a double: a rate of
            // 1.1 arrives as about 1.1000000238.
            command =
                Command(TransportOp::Rate, static_cast<float>(control.set_play_rate().play_rate()));
            break;
        case Control::kSetRotation:
            inspectorOnly("rotation is only valid for the inspector");
            command = Command(TransportOp::Rotation,
                              static_cast<int32_t>(control.set_rotation().rotation()));
            break;
        case Control::kTogglePlayback:
            command = Command(TransportOp::Toggle);
            break;
        case Control::kSetEffects:
            // An empty list is still sent, as a SetEffects command with no effects. UpdateEffect
            // below carries exactly one.
            command = Command(TransportOp::SetEffects);
            for (const reroz::ssEffect& effect :
                 EffectsToSsEffects(control.set_effects().effects())) {
                command.effects.push_back({effect, 0.0, 0, 0});
            }
            break;
        case Control::kUpdateEffect:
            command = Command(TransportOp::UpdateEffect);
            command.effects.push_back(
                {EffectToSsEffect(control.update_effect().effect()), 0.0, 0, 0});
            break;
        case Control::kBeginScrub:
            command = Command(TransportOp::BeginScrub, control.begin_scrub().time());
            break;
        case Control::kEndScrub:
            command = Command(TransportOp::EndScrub, control.end_scrub().time());
            break;
        case Control::kScrubToTime:
            // Scrubbing has no move op of its own: between begin and end, the position is set with
            // the same ops as a plain jump.
            command = Command(TransportOp::JumpToTime, control.scrub_to_time().time());
            break;
        case Control::kScrubToPercent:
            command = Command(TransportOp::JumpToPercent, control.scrub_to_percent().percent());
            break;
        case Control::kSetAudioFade: {
            const auto& fade = control.set_audio_fade();
            // Fade in travels in value and fade out in second. A side that is switched off sends 0
            // whatever duration the message holds: in 2 on, out 3 off gives 2 and 0.
            command = Command(TransportOp::AudioFade,
                              fade.should_fade_in() ? fade.fade_in_duration() : 0.0,
                              fade.should_fade_out() ? fade.fade_out_duration() : 0.0);
            break;
        }
        case Control::kSetAudioProperties: {
            const auto& properties = control.set_audio_properties();
            uint64_t solo = 0;
            // The solo flags are packed into a 64-bit mask, bit i for channel i, so false, true,
            // true gives 6. The cap at 64 matters because shifting a 64-bit value by 64 or more is
            // undefined.
            for (int32_t i = 0; i < std::min(properties.solo_size(), 64); ++i) {
                if (properties.solo(i)) {
                    solo |= uint64_t(1) << i;
                }
            }
            reroz::AudioChannels channels{};
            FillAudioChannels(channels, properties.audio_properties(), BusCount(), solo);
            // The count is that of the entries built: at most the record's 64.
            const int32_t count = std::min<int32_t>(
                properties.audio_properties().audio_channels_size(), int32_t(channels.size()));
            // Channel settings do not fit a transport command, so they go to the engine directly.
            // The return keeps the still empty command from being sent below.
            engine->SetAudioChannels(channels, count, index, 0);
            return ZEL_RESULT_SUCCESS;
        }
        case Control::kSetAlphaType:
            inspectorOnly("alpha type is only valid for the inspector");
            // Premultiplied is sent as 1, and every other alpha type as 0.
            command = Command(TransportOp::Alpha, control.set_alpha_type().alpha_type() ==
                                                          kx::data::ALPHA_TYPE_PREMULTIPLIED
                                                      ? 1
                                                      : 0);
            break;
        default:
            // Also reached when the message has no control type set. The engine is sent nothing.
            zel::SendErrorToHost("unhandled control action!");
            return -1000000000;
    }
    // The -1 addresses every media on the layer instead of one index. Success means the command
    // was handed over, not that a media acted on it.
    engine->Transport(index, -1, command);
    return ZEL_RESULT_SUCCESS;
}

}  // namespace rendering
