// Pictures, movies, live feeds and sound of old documents become current media, with the
// effects attached to them.
#include <cmath>
#include <string>

#include "action.pb.h"
#include "common/TextUtils.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/DocumentMigration.h"
#include "core/migration/ValueFormats.h"
#include "core/migration/XmlAttribute.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"

namespace zel {
namespace {

using kx::data::Media;

// A missing source is logged and not reported to the caller, so picture, movie and sound elements
// still convert without one.
void ConvertMediaSource(const xmlNode* node, Media* media) {
    const XmlAttribute source(node, "source");
    if (!source.HasValue()) {
        LogError("No attribute for source found for a mediaElementNode node");
        // Creates the url message with nothing in it, so the field counts as present even though
        // there is no address.
        media->mutable_url();
        return;
    }
    media->mutable_url()->set_absolute_string(common::PercentDecode(source.Value()));
}

void ConvertMediaMetadata(const xmlNode* node, Media* media) {
    // Fields are written only for attributes present: a media without them has no metadata.
    if (const XmlAttribute name(node, "manufactureName"); name.HasValue()) {
        media->mutable_metadata()->set_manufacture_name(name.Value());
    }
    // An empty address is treated like a missing one, while an empty name or format is still
    // written as it stands.
    if (const XmlAttribute url(node, "manufactureURL"); url.HasValue() && !url.Value().empty()) {
        SetURLAbsoluteString(media->mutable_metadata()->mutable_manufacture_url(),
                             url.Value().c_str());
    }
    if (const XmlAttribute format(node, "format"); format.HasValue()) {
        media->mutable_metadata()->set_format(format.Value());
    }
}

// Shared by movies, live feeds and sound. `audioVolume` wins over `volume` when a node has both,
// and a node with neither plays at 1.0.
void ConvertAudioVolume(const xmlNode* node, Media::AudioProperties* audio) {
    const XmlAttribute audioVolume(node, "audioVolume");
    const XmlAttribute volume(node, "volume");
    audio->set_volume(audioVolume.HasValue() ? audioVolume.AsDouble()
                      : volume.HasValue()    ? volume.AsDouble()
                                             : 1.0);
    audio->set_is_custom_mapping(false);
}

// Reads the speed, the in, out and end points and the loop choice. Most missing attributes are
// only logged; a missing endPoint is the one failure, and only for nodes other than
// KXAudioElement.
ZelMigrationResult ConvertTransportProperties(const xmlNode* node,
                                              Media::TransportProperties* transport) {
    const XmlAttribute rate(node, "playRate");
    if (!rate.HasValue()) {
        LogError("No attribute playRate found for a mediaElementNode node");
    }
    transport->set_play_rate(rate.HasValue() ? rate.AsDouble() : 1.0);
    const XmlAttribute scale(node, "timeScale");
    if (!scale.HasValue()) {
        LogError("No attribute timeScale found for a mediaElementNode node");
    }
    // The old points count units of which `timeScale` make one second: with 600, an inPoint of
    // 1500 becomes 2.5. A scale of zero would divide by zero, so the points are then taken over
    // unchanged.
    const int32_t timeScale = scale.AsInt();
    const auto seconds = [timeScale](double units) {
        return timeScale != 0 ? units / timeScale : units;
    };
    const XmlAttribute in(node, "inPoint");
    if (!in.HasValue()) {
        LogError("No attribute inPoint found for a mediaElementNode node");
    }
    transport->set_in_point(seconds(in.AsDouble()));
    const XmlAttribute out(node, "outPoint");
    if (!out.HasValue()) {
        LogError("No attribute set_out_point found for a mediaElementNode node");
    }
    transport->set_out_point(seconds(out.AsDouble()));
    const XmlAttribute end(node, "endPoint");
    if (!end.HasValue()) {
        LogError("No attribute endPoint found for a mediaElementNode node");
        if (!NodeNameIs(node, "KXAudioElement")) {
            return kMigrationContentMalformed;
        }
    }
    // Sound without an endPoint ends at its outPoint. This value is still in old units, unlike
    // `out_point()`, which already holds the converted one.
    const double endValue = end.HasValue() ? end.AsDouble() : out.AsDouble();
    // Zero means that no separate end was stored, so the out point is used. With a timeScale of
    // 600 and an outPoint of 3000, an endPoint of 0 gives 5.0 and an endPoint of 3600 gives 6.0.
    transport->set_end_point(endValue == 0.0 ? transport->out_point() : seconds(endValue));
    const XmlAttribute playback(node, "playbackBehavior");
    const XmlAttribute loop(node, "loopBehavior");
    // `loopBehavior` counts only when `playbackBehavior` is absent. For sound the outcome is
    // provisional: ConvertAudioElement sets the playback behavior again from `loopBehavior` alone.
    const int32_t behavior = playback.HasValue() ? playback.AsInt()
                             : loop.HasValue()   ? loop.AsInt()
                                                 : 0;
    // Both 1 and 4 repeat the media; for movies, ConvertVideoProperties adds the soft loop for 4.
    // The values 2 and 3 are logged and stop here, but for a movie they also choose what the cue
    // does on completion.
    if (behavior == 1 || behavior == 4) {
        transport->set_playback_behavior(Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP);
    } else {
        if (behavior != 0) {
            LogInfo(
                "playbackBehavior %i of invalid type found for a mediaElementNode. Will set "
                "media to stop.",
                behavior);
        }
        transport->set_playback_behavior(Media::TransportProperties::PLAYBACK_BEHAVIOR_STOP);
    }
    return 0;
}

// Runs last for a movie and reads `playbackBehavior` a second time, now for the cue and the soft
// loop. `cue` may be null, in which case the completion target is dropped. A failure can come
// after the cue and the media were partly filled, so callers must look at the result before using
// either.
ZelMigrationResult ConvertVideoProperties(const xmlNode* node, kx::data::Cue* cue,
                                          Media::VideoTypeProperties* properties) {
    auto* video = properties->mutable_video();
    const XmlAttribute playback(node, "playbackBehavior");
    if (playback.HasValue()) {
        const int32_t value = playback.AsInt();
        if (value >= 0 && value <= 3) {
            if (cue != nullptr) {
                // Old values 0 and 1 give no follow-up, 2 goes to the next cue and 3 to a
                // particular cue. Values outside 0 to 3 leave the cue's target as it was.
                cue->set_completion_target_type(
                    value == 2   ? kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT
                    : value == 3 ? kx::data::Cue::COMPLETION_TARGET_TYPE_CUE
                                 : kx::data::Cue::COMPLETION_TARGET_TYPE_NONE);
            }
        } else if (value == 4) {
            video->set_soft_loop(true);
            video->set_soft_loop_duration(1.0);
        } else {
            video->set_soft_loop(false);
        }
    } else {
        LogError("No attribute playbackBehavior found for a mediaElementNode node");
        if (cue != nullptr) {
            cue->set_completion_target_type(kx::data::Cue::COMPLETION_TARGET_TYPE_NONE);
        }
    }
    const XmlAttribute rate(node, "frameRate");
    // A movie without a frame rate is rejected, unlike one without a play rate, which gets 1.0.
    if (!rate.HasValue()) {
        LogError("No attribute frameRate found for a videoElementNode node");
        return kMigrationContentMalformed;
    }
    video->set_frame_rate(rate.AsDouble());
    if (const XmlAttribute field(node, "fieldType"); field.HasValue()) {
        const int32_t value = field.AsInt();
        // The number is cast straight to the enum below, so the range check must match the values
        // that FieldType defines. A missing attribute is allowed and becomes unknown, but a number
        // such as 4 rejects the movie.
        if (value < 0 || value > 3) {
            LogError("fieldType %s found isn't accepted for a videoElementNode node",
                     field.Value().c_str());
            return kMigrationContentMalformed;
        }
        video->set_field_type(static_cast<Media::VideoProperties::FieldType>(value));
    } else {
        video->set_field_type(Media::VideoProperties::FIELD_TYPE_UNKNOWN);
    }
    video->set_end_behavior(Media::VideoProperties::END_BEHAVIOR_STOP);
    video->set_thumbnail_position(-1.0);
    return 0;
}

// Only the model name is required. It is checked before `mutable_video_device()`, so a node
// without it leaves no empty device message behind. The identifiers and the format index are
// logged when missing, and conversion goes on.
ZelMigrationResult ConvertVideoDevice(const xmlNode* node, Media::LiveVideoProperties* live) {
    const XmlAttribute name(node, "videoSourceModelName");
    if (!name.HasValue()) {
        LogError("No attribute videoSourceModelName found for a liveVideoElementNode node");
        return kMigrationContentMalformed;
    }
    auto* device = live->mutable_video_device();
    device->set_name(name.Value());
    const XmlAttribute id(node, "videoSourceID");
    if (!id.HasValue()) {
        LogError("No attribute videoSourceID found for a liveVideoElementNode node");
    }
    device->set_unique_id(id.Value());
    const XmlAttribute model(node, "videoSourceModelID");
    if (!model.HasValue()) {
        LogError("No attribute videoSourceModelID found for a liveVideoElementNode node");
    }
    device->set_model_id(model.Value());
    const XmlAttribute format(node, "videoFormatIndex");
    if (!format.HasValue()) {
        LogError("No attribute videoFormatIndex found for a liveVideoElementNode node");
    }
    device->set_format_index(format.AsUInt());
    return 0;
}

// Follows the same rule as ConvertVideoDevice: the name is required, the identifiers are not.
// Sound devices have no format index to carry over.
ZelMigrationResult ConvertAudioDevice(const xmlNode* node, Media::LiveVideoProperties* live) {
    const XmlAttribute name(node, "audioSourceModelName");
    if (!name.HasValue()) {
        LogError("No attribute audioSourceModelName found for a liveVideoElementNode node");
        return kMigrationContentMalformed;
    }
    auto* device = live->mutable_audio_device();
    device->set_name(name.Value());
    const XmlAttribute id(node, "audioSourceID");
    if (!id.HasValue()) {
        LogError("No attribute audioSourceID found for a liveVideoElementNode node");
    }
    device->set_unique_id(id.Value());
    const XmlAttribute model(node, "audioSourceModelID");
    if (!model.HasValue()) {
        LogError("No attribute audioSourceModelID found for a liveVideoElementNode node");
    }
    device->set_model_id(model.Value());
    return 0;
}

}  // namespace

// Reads a pair written like "{1920,1080}": the braces are removed and the rest is split at the
// first comma, giving 1920 and 1080. Text without a comma leaves both read flags false and fails.
// `size` is written only after both numbers pass, so on failure it keeps its old values. `text` is
// taken by value because it is edited here.
ZelMigrationResult ParseSizeText(kx::data::Graphics_Size* size, std::string text) {
    ReplaceAll(text, "{", "");
    ReplaceAll(text, "}", "");
    const std::size_t comma = text.find(',');
    bool widthRead = false;
    bool heightRead = false;
    double width = 0;
    double height = 0;
    if (comma != std::string::npos) {
        width = ReadDouble(text.substr(0, comma).c_str(), &widthRead);
        height = ReadDouble(text.c_str() + comma + 1, &heightRead);
    }
    // A field without a number, or one beyond a double, is no size: callers expect both values
    // or none.
    if (!widthRead || !heightRead || !std::isfinite(width) || !std::isfinite(height)) {
        LogError("Failed to parse width from string %s", text.c_str());
        return kMigrationContentMalformed;
    }
    size->set_width(width);
    size->set_height(height);
    return 0;
}

// Turns the old scale factors and relative offset into a rectangle in the frame's own units. The
// frame is the slide element's bounds or, when there is no element, the picture's natural size. A
// nonzero result makes ConvertDrawingProperties fall back to fitting, so such an error does not
// reject the media.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertCustomScale(
    const xmlNode* node, kx::data::Slide_Element* element, Media::DrawingProperties* drawing) {
    const XmlAttribute scaleSize(node, "scaleSize");
    if (!scaleSize.HasValue()) {
        LogError("No attribute scaleSize found for a mediaElementNode node");
        return kMigrationContentMalformed;
    }
    const XmlAttribute offset(node, "imageOffset");
    if (!offset.HasValue()) {
        LogError("No attribute imageOffset found for a mediaElementNode node");
        return kMigrationContentMalformed;
    }
    kx::data::Graphics_Size frame;
    if (element != nullptr) {
        const auto& bounds = element->mutable_element()->bounds();
        frame.set_width(bounds.size().width());
        frame.set_height(bounds.size().height());
    } else {
        const XmlAttribute natural(node, "naturalSize");
        // With neither an element nor a natural size there is nothing to scale against. This
        // counts as success: the custom behavior stays and no bounds are written.
        if (!natural.HasValue()) {
            return 0;
        }
        ParseSizeText(&frame, natural.Value());
    }
    // Holds factors, not lengths: a scale of {1.5,1.5} on a 1920 by 1080 frame gives an image of
    // 2880 by 1620.
    kx::data::Graphics_Size scale;
    if (const ZelMigrationResult result = ParseSizeText(&scale, scaleSize.Value()); result != 0) {
        return result;
    }
    auto* bounds = drawing->mutable_custom_image_bounds();
    const double width = scale.width() * frame.width();
    const double height = scale.height() * frame.height();
    bounds->mutable_size()->set_width(width);
    bounds->mutable_size()->set_height(height);
    kx::data::Graphics_Size shift;
    if (const ZelMigrationResult result = ParseSizeText(&shift, offset.Value()); result != 0) {
        return result;
    }
    // Centers the image, then shifts it by a share of the difference between frame and image. With
    // a frame side of 1920 and a factor of 1.5, `d` is -960. An offset of 0 gives -480, which is
    // centered; 0.25 gives `k` = 0.5 and an origin of 0; -0.25 gives -960.
    const auto origin = [](double factor, double moved, double frameSide, double side) {
        // At a factor of exactly 1 the division would be by zero, and multiplying its result by a
        // `d` of zero would give NaN. The image then fills the frame side, so the origin is 0
        // whatever the offset says.
        const double k = factor == 1.0 ? 0.0 : moved / (factor - 1.0);
        const double d = frameSide - side;
        return d * 0.5 - k * d;
    };
    bounds->mutable_origin()->set_x(origin(scale.width(), shift.width(), frame.width(), width));
    bounds->mutable_origin()->set_y(origin(scale.height(), shift.height(), frame.height(), height));
    return 0;
}

// Shared by pictures, movies and live feeds. `element` may be null; it only supplies the frame for
// a custom scale. Missing flips, a bad scale or a bad natural size do not fail the drawing; an
// array child without a name does.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertDrawingProperties(
    const xmlNode* node, kx::data::Slide_Element* element, Media::DrawingProperties* drawing,
    MessageLog* log) {
    const XmlAttribute horizontal(node, "flippedHorizontally");
    if (!horizontal.HasValue()) {
        LogError("No attribute flippedHorizontally found for a mediaElementNode node");
    }
    drawing->set_flipped_horizontally(horizontal.AsBool());
    const XmlAttribute vertical(node, "flippedVertically");
    if (!vertical.HasValue()) {
        LogError("No attribute flippedVertically found for a mediaElementNode node");
    }
    drawing->set_flipped_vertically(vertical.AsBool());
    const XmlAttribute scale(node, "scaleBehavior");
    // A missing attribute becomes -1 and so takes the default branch together with unknown
    // numbers, ending as fit.
    const int32_t behavior = scale.HasValue() ? scale.AsInt() : -1;
    switch (behavior) {
        case 0:
            drawing->set_scale_behavior(Media::SCALE_BEHAVIOR_FIT);
            break;
        case 1:
            drawing->set_scale_behavior(Media::SCALE_BEHAVIOR_FILL);
            break;
        case 3:
            drawing->set_scale_behavior(Media::SCALE_BEHAVIOR_STRETCH);
            break;
        // The order of the old numbers is not that of the cases: 2 is custom and 3 is stretch. The
        // behavior is set first and replaced by fit if the rectangle cannot be computed.
        case 2:
            drawing->set_scale_behavior(Media::SCALE_BEHAVIOR_CUSTOM);
            if (ConvertCustomScale(node, element, drawing) != 0) {
                drawing->set_scale_behavior(Media::SCALE_BEHAVIOR_FIT);
            }
            break;
        default:
            LogError("No attribute scaleBehavior found for a mediaElementNode node");
            drawing->set_scale_behavior(Media::SCALE_BEHAVIOR_FIT);
    }
    drawing->set_scale_alignment(Media::SCALE_ALIGNMENT_MIDDLE_CENTER);
    if (const XmlAttribute natural(node, "naturalSize"); natural.HasValue()) {
        if (ParseSizeText(drawing->mutable_natural_size(), natural.Value()) != 0) {
            // `mutable_natural_size()` has already created the field, so a failed parse must clear
            // it, or the document would record a natural size of zero by zero.
            drawing->clear_natural_size();
        }
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "array")) {
            continue;
        }
        const XmlAttribute name(child, "kxXMLIvarName");
        // The name is required on every array child, even one that holds no effects. Arrays with
        // another name are skipped.
        if (!name.HasValue()) {
            LogError("Found an dictionary without a proper IvarName");
            return kMigrationContentMalformed;
        }
        if (name.Equals("effects")) {
            // The result is not used, so an effect that cannot be converted does not reject the
            // media it is attached to.
            ConvertEffects(child, drawing, log);
        }
    }
    return 0;
}

// The media gets a fresh identifier on each conversion, so converting the same document twice
// gives different ones. Only the drawing part can fail.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertImageElement(const xmlNode* node,
                                                                  kx::data::Slide_Element* element,
                                                                  Media* media, MessageLog* log) {
    media->mutable_uuid()->set_string(NewUUIDString());
    ConvertMediaMetadata(node, media);
    ConvertMediaSource(node, media);
    return ConvertDrawingProperties(node, element, media->mutable_image()->mutable_drawing(), log);
}

// Fills the media step by step and stops at the first failure, leaving the parts already written
// in place. The cue is handed only to the last step, so a failure in the drawing or transport
// leaves it untouched.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertVideoElement(const xmlNode* node,
                                                                  kx::data::Cue* cue,
                                                                  kx::data::Slide_Element* element,
                                                                  Media* media, MessageLog* log) {
    media->mutable_uuid()->set_string(NewUUIDString());
    ConvertMediaMetadata(node, media);
    ConvertMediaSource(node, media);
    auto* video = media->mutable_video();
    if (const ZelMigrationResult result =
            ConvertDrawingProperties(node, element, video->mutable_drawing(), log);
        result != 0) {
        return result;
    }
    ConvertAudioVolume(node, video->mutable_audio());
    if (const ZelMigrationResult result =
            ConvertTransportProperties(node, video->mutable_transport());
        result != 0) {
        return result;
    }
    return ConvertVideoProperties(node, cue, video);
}

// A live feed has no source, transport or cue, so none is converted. Both a video and an audio
// device name are needed: a node lacking either is rejected.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertLiveVideoElement(
    const xmlNode* node, kx::data::Slide_Element* element, Media* media, MessageLog* log) {
    media->mutable_uuid()->set_string(NewUUIDString());
    ConvertMediaMetadata(node, media);
    auto* live = media->mutable_live_video();
    if (const ZelMigrationResult result =
            ConvertDrawingProperties(node, element, live->mutable_drawing(), log);
        result != 0) {
        return result;
    }
    ConvertAudioVolume(node, live->mutable_audio());
    if (const ZelMigrationResult result = ConvertVideoDevice(node, live->mutable_live_video());
        result != 0) {
        return result;
    }
    return ConvertAudioDevice(node, live->mutable_live_video());
}

// Writes into the media inside `mediaAction`, since the sound type belongs to the action and not
// to the media. Every problem here is only logged, so the result is always 0.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertAudioElement(
    const xmlNode* node, kx::data::Action_MediaType* mediaAction, kx::data::Cue* cue, MessageLog*) {
    Media* media = mediaAction->mutable_element();
    auto* audio = media->mutable_audio();
    ConvertAudioVolume(node, audio->mutable_audio());
    ConvertTransportProperties(node, audio->mutable_transport());  // never fails for sound
    ConvertMediaSource(node, media);
    ConvertMediaMetadata(node, media);
    media->mutable_uuid()->set_string(NewUUIDString());
    const XmlAttribute type(node, "audioType");
    if (!type.HasValue()) {
        LogError("No attribute for audio type");
    }
    // Only an audioType of 1 makes a sound; a missing attribute or another number makes a tune.
    mediaAction->mutable_audio()->set_audio_type(
        type.HasValue() && type.AsInt() == 1
            ? kx::data::Action_MediaType_Audio::MEDIA_ACTION_AUDIO_TYPE_SOUND
            : kx::data::Action_MediaType_Audio::MEDIA_ACTION_AUDIO_TYPE_TUNE);
    const XmlAttribute loop(node, "loopBehavior");
    const int32_t value = loop.HasValue() ? loop.AsInt() : -1;
    // This is the transport filled above, so its points and rate stay and only the playback
    // behavior is replaced. A node with `playbackBehavior` 4 and `loopBehavior` 0 was set to loop
    // there and ends as stop.
    auto* transport = audio->mutable_transport();
    transport->set_playback_behavior(value == 1
                                         ? Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP
                                         : Media::TransportProperties::PLAYBACK_BEHAVIOR_STOP);
    if (value < 0 || value > 2) {
        LogError("No attribute for loop behavior");
    }
    // Looping sound leaves the cue's completion target alone. A value of 2 goes on to the next
    // cue, and the others, a missing attribute included, set none.
    if (cue != nullptr && value != 1) {
        cue->set_completion_target_type(value == 2 ? kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT
                                                   : kx::data::Cue::COMPLETION_TARGET_TYPE_NONE);
    }
    return 0;
}

// Effects are added in document order, and a failing one does not end the loop. `enabled` is set
// after ConvertEffect so that it holds whatever the conversion wrote.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertEffects(const xmlNode* array,
                                                             Media::DrawingProperties* drawing,
                                                             MessageLog* log) {
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXEffect")) {
            continue;
        }
        auto* effect = drawing->add_effects();
        ConvertEffect(child, effect, log);
        effect->set_enabled(true);
    }
    return 0;
}

// The old node's UUID serves as the render identifier that is looked up in the catalogue. The node
// is checked first, so a malformed one is reported as such even when no catalogue was given.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertEffect(const xmlNode* node,
                                                            kx::data::Effect* effect,
                                                            MessageLog* log) {
    const XmlAttribute uuid(node, "UUID");
    if (!uuid.IsUUIDString()) {
        LogError("Missing attribute UUID for KXEffect");
        return kMigrationContentMalformed;
    }
    if (effects_ == nullptr) {
        LogError("Render controller not configured");
        return kMigrationNoRenderEngine;
    }
    // The catalogue returns its description by value, so this local owns it for as long as
    // ConvertEngineEffect reads it.
    const std::optional<EffectDescription> description =
        effects_->FindEffectByRenderId(uuid.Value());
    if (!description) {
        return kMigrationContentMalformed;
    }
    return ConvertEngineEffect(effect, *description, node, log);
}

}  // namespace zel
