/*
 * Turns document media, slide elements and input routing into the records the engine takes to
 * preroll, trigger and lay out media. Geometry runs in one path: ApplyMediaFillGeometry translates
 * the scale, alignment and flips, takes the crop from ComputeCropRect, and lets ComputeMediaRect
 * turn everything but a custom placement into an explicit rectangle. Sound runs through
 * FillAudioChannels, timing through FillTransport, and both serve several record kinds.
 * CropRelayout keeps what is needed to lay a cropped picture out again once its file can be
 * measured. The functions share no state, and many write just the fields that apply, so what a
 * caller's record held before can remain.
 */
#include "core/rendering/MediaRecords.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/logging/SendErrorToHost.h"
#include "common/TextUtils.h"
#include "core/rendering/EffectRecords.h"
#include "digitalAudio.pb.h"
#include "graphicsData.pb.h"
#include "mediaMetadata.pb.h"
#include "shared/core/ZelProto/DeviceValues.h"
#include "shared/core/ZelProto/GraphicsValues.h"
#include "slide.pb.h"

namespace rendering {
namespace {

using Drawing = kx::data::Media_DrawingProperties;
using Transport = kx::data::Media_TransportProperties;

// Serves both preroll kinds, since the video props can be passed as audio props. The loop count
// and loop time are written just for the behaviour that uses them; otherwise the fields keep what
// they held.
void FillTransport(reroz::_prerollAudioProps& props, const Transport& transport) {
    props.playbackBehavior = transport.playback_behavior();
    if (props.playbackBehavior == Transport::PLAYBACK_BEHAVIOR_LOOP_FOR_COUNT) {
        // The document's count is unsigned, the engine's signed: 3000000000 would turn negative in
        // the cast, so it is capped at 2147483647 first.
        props.loopCount =
            static_cast<int32_t>(std::min<uint32_t>(transport.times_to_loop(), INT32_MAX));
    }
    if (props.playbackBehavior == Transport::PLAYBACK_BEHAVIOR_LOOP_FOR_TIME) {
        props.loopTime = static_cast<float>(transport.loop_time());
    }
    // Cleared for every kind of media; FillPrerollVideoProps raises it again after this call, so
    // that order must stay.
    props.softLoop = 0;
    props.playRate = static_cast<float>(transport.play_rate());
    props.inPoint = transport.in_point();
    props.outPoint = transport.out_point();
    // A duration counts only while its switch is on: a stored 2.0 with the fade turned off gives
    // 0.0.
    props.fadeIn = transport.should_fade_in() ? transport.fade_in_duration() : 0.0;
    props.fadeOut = transport.should_fade_out() ? transport.fade_out_duration() : 0.0;
}

// Neutral values for media without a transport, such as an image, and for a kind that is refused.
// The playback behaviour and loop fields are not reset here.
void ResetPreroll(reroz::_prerollAudioProps& props) {
    props.playRate = 1.0f;
    props.inPoint = 0.0;
    props.outPoint = 0.0;
    props.fadeIn = 0.0;
    props.fadeOut = 0.0;
    props.tailFlag = 0;
}

void FillDrawing(reroz::_triggerProps& props, const Drawing& drawing) {
    props.cropRect = ComputeCropRect(drawing);
    props.scaleMode = ToEngineScaleMode(drawing.scale_behavior(), drawing.is_blurred());
    props.alignment = ToEngineAlignment(drawing.scale_alignment());
    props.flipBits = ToEngineFlipBits(drawing.flipped_horizontally(), drawing.flipped_vertically());
}

// The overall volume goes over as it stands, whereas each channel's volume is converted from
// decibels. The last argument, a solo mask of 0, means that no channel is soloed.
void FillSound(reroz::_triggerProps& props, const kx::data::Media_AudioProperties& audio,
               int32_t busCount) {
    props.volume = static_cast<float>(audio.volume());
    props.gain = 1.0f;
    FillAudioChannels(props.audioChannels, audio, busCount, 0);
}

}  // namespace

// Blur matters only to a fit, where it selects mode 4 instead of 0; the other behaviours ignore
// it. ComputeMediaRect switches on these same numbers.
int32_t ToEngineScaleMode(int32_t scaleBehavior, bool blurred) {
    switch (scaleBehavior) {
        case kx::data::Media::SCALE_BEHAVIOR_FIT:
            return blurred ? 4 : 0;
        case kx::data::Media::SCALE_BEHAVIOR_FILL:
            return 1;
        case kx::data::Media::SCALE_BEHAVIOR_CUSTOM:
            return 2;
        default:
            return 3;  // stretch, and whatever a newer document may hold
    }
}

int32_t ToEngineAlignment(int32_t scaleAlignment) {
    // The document numbers from the centre round the edges; the engine row by row.
    static constexpr int32_t kGrid[9] = {4, 0, 1, 2, 5, 8, 7, 6, 3};
    // Document value 5 becomes engine 8, the bottom right cell, and 8 becomes 3, the middle of the
    // left column. Anything outside the table falls back to 4, the centre.
    return scaleAlignment >= 0 && scaleAlignment < 9 ? kGrid[scaleAlignment] : 4;
}

// Bit 2 is the horizontal flip and bit 1 the vertical one. Keeping one bit for each axis lets two
// flips be combined with XOR, as ApplyMediaFillGeometry does.
int32_t ToEngineFlipBits(bool horizontal, bool vertical) {
    return (horizontal ? 2 : 0) + (vertical ? 1 : 0);
}

// Going through the two axes keeps the result within 0 to 3, whatever number comes in, and puts it
// in the same bits as ToEngineFlipBits.
int32_t ClampFlipMode(int32_t flipMode) {
    const zel::FlipAxes axes = zel::FlipAxesOf(flipMode);
    return ToEngineFlipBits(axes.horizontal, axes.vertical);
}

// Splits the row-by-row cell number into column and row, each 0, 0.5 or 1. Cell 5 is column 2, row
// 1, so {1, 0.5}: the right edge, halfway down. The anchor is the share of the spare room that
// goes before the picture.
std::array<float, 2> AlignmentAnchor(int32_t alignment) {
    if (alignment < 0 || alignment > 8) {
        return {0.5f, 0.5f};
    }
    return {0.5f * static_cast<float>(alignment % 3), 0.5f * static_cast<float>(alignment / 3)};
}

// Computes 10^(v/20) through the natural exponent: -20 gives 0.1, 0 gives 1 and 20 gives 10. Both
// branches are the same function; the positive one is written as a reciprocal.
float DecibelsToGain(double v) {
    constexpr double kLn10Over20 = 0.11512925464970228;
    return static_cast<float>(v < 0 ? std::exp(v * kLn10Over20) : 1.0 / std::exp(-v * kLn10Over20));
}

// Goes by the end of the name alone; the file is not opened, so a wrongly named file is judged by
// its name.
bool IsAudioFileName(std::string_view path) {
    static constexpr const char* kExtensions[] = {".caf",  ".aac", ".aifc", ".aiff",
                                                  ".midi", ".mp3", ".m4a",  ".wav",
                                                  ".mpa",  ".wma", ".mid",  ".aif"};
    for (const char* extension : kExtensions) {
        if (common::EndsWith(path, extension)) {
            return true;
        }
    }
    return false;
}

// The output is emptied first, so a path that is too long leaves an empty string rather than a
// shortened path to some other file. For the same reason `out` must not be the string passed as
// `path`.
bool CopyEnginePath(const std::string& path, std::string* out) {
    out->clear();
    if (path.size() >= kMaxEnginePath) {
        return false;
    }
    *out = path;
    return true;
}

// Black and clear differ in the fourth colour number, 1 against 0; stopping and fading differ in
// the time, 0.1 against 0.5. A plain stop keeps the default props. Media that is not a video reads
// as an empty video message, so the call itself is harmless there.
reroz::_endBehaviorProps MakeEndBehaviorProps(const kx::data::Media& media) {
    reroz::_endBehaviorProps props;
    const int32_t end = media.video().video().end_behavior();
    switch (end) {
        case kx::data::Media_VideoProperties::END_BEHAVIOR_STOP:
            break;
        case kx::data::Media_VideoProperties::END_BEHAVIOR_STOP_ON_BLACK:
            props = {1, 0.1f, {0, 0, 0, 1}};
            break;
        case kx::data::Media_VideoProperties::END_BEHAVIOR_STOP_ON_CLEAR:
            props = {1, 0.1f, {0, 0, 0, 0}};
            break;
        case kx::data::Media_VideoProperties::END_BEHAVIOR_FADE_TO_BLACK:
            props = {1, 0.5f, {0, 0, 0, 1}};
            break;
        case kx::data::Media_VideoProperties::END_BEHAVIOR_FADE_TO_CLEAR:
            props = {1, 0.5f, {0, 0, 0, 0}};
            break;
        default:
            // These two are the sentinel values protobuf adds to its generated enums, and they are
            // reported. Another unknown number quietly ends like a plain stop.
            if (end == INT32_MAX || end == INT32_MIN) {
                zel::SendErrorToHost("invalid case");
            }
            break;
    }
    return props;
}

// Writes one record for each source channel, up to the 64 the engine array is used for; records
// past the source's channel count are left alone. A solo mask of 0 means no solo, otherwise bit i
// keeps channel i: mask 4 lets just channel 2 sound. Solo does not lift a mute.
void FillAudioChannels(reroz::AudioChannels& channels, const kx::data::Media_AudioProperties& audio,
                       int32_t busCount, uint64_t soloMask) {
    const int32_t n = audio.audio_channels_size();
    for (int32_t i = 0; i < std::min(n, 64); ++i) {
        const auto& channel = audio.audio_channels(i);
        reroz::_audioChannelInfo& info = channels[static_cast<size_t>(i)];
        // The shifted 1 must be 64 bits wide, because i reaches 63.
        if (channel.muted() || (soloMask != 0 && (soloMask & (uint64_t(1) << i)) == 0)) {
            info.gain = 0.0f;
            // A count of 0 is what silences the routing; output numbers from an earlier fill may
            // remain in the array behind it.
            info.count = 0;
            continue;
        }
        info.gain = DecibelsToGain(channel.volume());
        if (audio.is_custom_mapping()) {
            info.count = std::min(channel.outputs_size(), 64);
            for (int32_t j = 0; j < info.count; ++j) {
                info.outputs[static_cast<size_t>(j)] = channel.outputs(j).channel_index();
            }
        } else if (n == 1) {
            // With one bus the count is 1, and with none, or a negative number, it is 0, so no
            // output is named that does not exist.
            info.count = std::clamp(busCount, 0, 2);  // a mono source plays on the first pair
            for (int32_t j = 0; j < info.count; ++j) {
                info.outputs[static_cast<size_t>(j)] = j;
            }
        } else if (busCount > 0) {
            info.count = 1;
            // Channels wrap round the buses: six channels on four buses go to 0, 1, 2, 3, 0, 1.
            // The check for a positive bus count above also prevents a division by zero.
            info.outputs[0] = i % busCount;
        } else {
            info.count = 0;  // no buses: nothing to route to
        }
    }
}

// Works in two passes over differently keyed lists: gain and delay go by position in the channel
// list, outputs by the index each map entry carries. Because every record is cleared first, a
// channel without a map entry has a count of 0 and is routed nowhere. If two entries name one
// channel, the later one decides.
void FillInputAudioChannels(reroz::AudioChannels& channels,
                            const kx::data::DigitalAudio_Device_Routing& routing) {
    channels.fill(reroz::_audioChannelInfo{0.0f, 0.0f, 0, {}});
    for (int32_t i = 0; i < std::min(routing.channels_size(), 64); ++i) {
        const auto& channel = routing.channels(i);
        auto& info = channels[static_cast<size_t>(i)];
        info.gain = static_cast<float>(zel::InputChannelGain(channel));
        info.delay = static_cast<float>(channel.audio_delay());
    }
    for (const auto& map : routing.map()) {
        // The index comes from the document: it must name one of the 64 records.
        if (map.channel_index() >= 64) {
            continue;
        }
        auto& info = channels[map.channel_index()];
        info.count = std::min(map.mapped_indices_size(), 64);
        for (int32_t j = 0; j < info.count; ++j) {
            info.outputs[static_cast<size_t>(j)] = static_cast<int32_t>(map.mapped_indices(j));
        }
    }
}

// Answers the edges left, top, right, bottom, not a width and height; four zeros mean no crop.
// With 1920x1080 and insets of left 100 and right 200 the result is {100, 0, 1720, 1080}. The
// insets are subtracted from the natural size, so that size must be the file's own for the edges
// to be right.
std::array<float, 4> ComputeCropRect(const Drawing& drawing) {
    if (!drawing.crop_enable()) {
        return {0, 0, 0, 0};
    }
    const float W = static_cast<float>(drawing.natural_size().width());
    const float H = static_cast<float>(drawing.natural_size().height());
    float L = static_cast<float>(drawing.crop_insets().left());
    float R = static_cast<float>(drawing.crop_insets().right());
    float T = static_cast<float>(drawing.crop_insets().top());
    float B = static_cast<float>(drawing.crop_insets().bottom());
    // A mirrored picture has its insets exchanged: the example above becomes {200, 0, 1820, 1080}.
    if (drawing.flipped_horizontally()) {
        std::swap(L, R);
    }
    if (drawing.flipped_vertically()) {
        std::swap(T, B);
    }
    // Natural width and height are those before rotation, so at 90 and 270 the horizontal edges
    // are measured against H and the vertical ones against W. Other angles count as unrotated.
    switch (drawing.native_rotation()) {
        case 90:
            return {R, T, H - L, W - B};
        case 180:
            return {R, B, W - L, H - T};
        case 270:
            return {L, B, H - R, W - T};
        default:
            return {L, T, W - R, H - B};
    }
}

// True means the size was changed and the geometry has to be laid out again. False covers
// everything that needs no new layout: no crop, no engine or path, a file that cannot be measured,
// or a size that already matches. The cheap checks come first, before the engine is asked about
// the file.
bool SizeCropByFile(Drawing& drawing, reroz::ssKXRender* engine, const std::string& path) {
    if (!drawing.crop_enable() || engine == nullptr || path.empty()) {
        return false;
    }
    reroz::MediaInfo info;
    if (!engine->GetMediaInfo(path, &info) || info.width <= 0 || info.height <= 0) {
        return false;
    }
    if (drawing.natural_size().width() == double(info.width) &&
        drawing.natural_size().height() == double(info.height)) {
        return false;
    }
    drawing.mutable_natural_size()->set_width(info.width);
    drawing.mutable_natural_size()->set_height(info.height);
    return true;
}

// The pointer leads into `media` and lives no longer than it does. Other kinds answer null, live
// video included, although it has a drawing of its own.
const Drawing* PictureDrawing(const kx::data::Media& media) {
    if (media.has_image()) {
        return &media.image().drawing();
    }
    if (media.has_video()) {
        return &media.video().drawing();
    }
    return nullptr;
}

// Places the media in the frame and answers {x, y, width, height}, unlike the crop, which holds
// edges. On success the scale mode becomes 2, custom, because the rectangle now says everything; a
// second call with the same mode variable would therefore end in the error below.
void ComputeMediaRect(std::array<float, 4>& rect, float* rotation, int32_t* scaleMode,
                      int32_t alignment, int32_t flipBits, float nativeRotation,
                      const std::array<float, 4>& crop, const std::array<float, 2>& frame,
                      const std::array<float, 2>& media) {
    const float W = frame[0];
    const float H = frame[1];
    switch (*scaleMode) {
        case 2:
            zel::SendErrorToHost("customRect should already be initialized in this case");
            return;
        case 3:
            rect = {0, 0, W, H};
            *rotation = 0;
            break;
        case 0:
        case 1:
        case 4: {
            // Without a size there is nothing to scale by. The rectangle, the rotation and the
            // original scale mode all stay as they were.
            if (media[0] <= 0 || media[1] <= 0) {
                return;
            }
            float cw = media[0];
            float ch = media[1];
            // The crop edges are already in the rotated orientation, so width and height are
            // exchanged only when the whole picture is used. Exchanging them after a crop would
            // undo the rotation.
            if (crop[0] != 0 || crop[1] != 0 || crop[2] != 0 || crop[3] != 0) {
                cw = crop[2] - crop[0];
                ch = crop[3] - crop[1];
            } else if (nativeRotation == 90.0f || nativeRotation == 270.0f) {
                std::swap(cw, ch);
            }
            const float sx = W / cw;
            const float sy = H / ch;
            // Fill takes the larger scale and overflows the frame; fit takes the smaller and
            // leaves room. A 1000x1000 picture in 1920x1080 fits at 1.08 as {420, 0, 1080, 1080}
            // when centred, and fills at 1.92 as {0, -420, 1920, 1920}.
            const float s = *scaleMode == 1 ? std::max(sx, sy) : std::min(sx, sy);
            const auto [ax, ay] = AlignmentAnchor(alignment);
            rect = {ax * (W - s * cw), ay * (H - s * ch), s * cw, s * ch};
            *rotation = 0;
            break;
        }
        default:
            break;
    }
    *scaleMode = 2;
    // Mirrors the placement within the frame, not the picture's content: a rectangle at x 0, 1080
    // wide, in a frame of 1920 moves to x 840. Each mirror reverses the sense of the rotation, so
    // flips on both axes cancel out for the angle.
    if ((flipBits & 2) != 0) {
        rect[0] = W - rect[0] - rect[2];
        *rotation = -*rotation;
    }
    if ((flipBits & 1) != 0) {
        rect[1] = H - rect[1] - rect[3];
        *rotation = -*rotation;
    }
}

// The end behaviour is set for video alone. Kinds not listed, web content among them, leave the
// props as they came in.
void FillTriggerProps(reroz::_triggerProps& props, const kx::data::Media& media, int32_t busCount) {
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kAudio:
            FillSound(props, media.audio().audio(), busCount);
            break;
        case kx::data::Media::kImage:
            FillDrawing(props, media.image().drawing());
            break;
        case kx::data::Media::kVideo:
            FillDrawing(props, media.video().drawing());
            FillSound(props, media.video().audio(), busCount);
            props.endBehavior = MakeEndBehaviorProps(media);
            break;
        case kx::data::Media::kLiveVideo:
            FillDrawing(props, media.live_video().drawing());
            FillSound(props, media.live_video().audio(), busCount);
            break;
        default:
            break;
    }
}

// Audio is the one kind accepted. The reset runs before the kind is looked at, so a refused kind
// is reported to the host and still leaves a neutral rate, range and fades.
void FillPrerollAudioProps(reroz::_prerollAudioProps& props, const kx::data::Media& media) {
    ResetPreroll(props);
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kAudio:
            FillTransport(props, media.audio().transport());
            break;
        case kx::data::Media::kImage:
            zel::SendErrorToHost("shouldn't request preroll audio props for image type");
            break;
        case kx::data::Media::kVideo:
            zel::SendErrorToHost("shouldn't request preroll audio props for video type");
            break;
        case kx::data::Media::kLiveVideo:
            zel::SendErrorToHost("shouldn't request preroll audio props for live video type");
            break;
        case kx::data::Media::kWebContent:
            zel::SendErrorToHost("shouldn't request preroll audio props for webcontent type");
            break;
        default:
            zel::SendErrorToHost("shouldn't request preroll audio props for unknown type");
            break;
    }
}

void FillPrerollVideoProps(reroz::_prerollVideoProps& props, const kx::data::Media& media) {
    ResetPreroll(props);
    // Images alone carry their crop in the preroll; a default drawing stands for no crop. A
    // video's crop goes into the trigger props through FillDrawing.
    props.cropRect = ComputeCropRect(media.TypeProperties_case() == kx::data::Media::kImage
                                         ? media.image().drawing()
                                         : Drawing::default_instance());
    switch (media.TypeProperties_case()) {
        case kx::data::Media::kImage:
            props.nativeRotation = media.image().drawing().native_rotation();
            props.premultipliedAlpha =
                media.image().drawing().alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED ? 1 : 0;
            break;
        case kx::data::Media::kVideo: {
            const auto& video = media.video();
            props.nativeRotation = video.drawing().native_rotation();
            props.premultipliedAlpha =
                video.drawing().alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED ? 1 : 0;
            FillTransport(props, video.transport());
            // Has to follow FillTransport, which sets the soft loop to 0. The duration is written
            // only when the soft loop is on.
            if (video.video().soft_loop()) {
                props.softLoop = 1;
                props.softLoopDuration = static_cast<float>(video.video().soft_loop_duration());
            }
            break;
        }
        case kx::data::Media::kAudio:
            zel::SendErrorToHost("shouldn't request preroll video props for audio type");
            break;
        case kx::data::Media::kLiveVideo:
            zel::SendErrorToHost("shouldn't request preroll video props for live video type");
            break;
        case kx::data::Media::kWebContent:
            zel::SendErrorToHost("shouldn't request preroll video props for webcontent type");
            break;
        default:
            zel::SendErrorToHost("shouldn't request preroll video props for unknown type");
            break;
    }
}

void FillLayerPropsFromElement(reroz::LayerProps& props, const kx::data::Slide_Element& element) {
    const auto& graphics = element.element();
    props.rotation = static_cast<float>(graphics.rotation());
    props.scaleMode = 3;
    props.alignment = 4;
    props.flipMode = 0;
    props.opacity = std::clamp(static_cast<float>(graphics.opacity()), 0.0f, 1.0f);
}

// Combines two separate flips, the element's own and the drawing's. A `mediaSize` that is not
// positive in both directions means unknown, and the drawing's natural size is used instead.
// Sound, transport and end behaviour are not touched, which lets CropRelayout call it again on a
// filled record.
void ApplyMediaFillGeometry(reroz::EngineMediaLayerRecord& record,
                            const kx::data::Slide_Element& element, const Drawing& drawing,
                            const std::array<float, 2>& mediaSize) {
    const auto& bounds = element.element().bounds();
    const float W = static_cast<float>(bounds.size().width());
    const float H = static_cast<float>(bounds.size().height());
    FillLayerPropsFromElement(record.layer, element);
    record.layer.scaleMode = ToEngineScaleMode(drawing.scale_behavior(), drawing.is_blurred());
    record.layer.alignment = ToEngineAlignment(drawing.scale_alignment());
    const int32_t e = ClampFlipMode(element.element().flipmode());
    record.elementFlip = e;
    record.layer.flipMode =
        ToEngineFlipBits(drawing.flipped_horizontally(), drawing.flipped_vertically());
    record.cropRect = ComputeCropRect(drawing);
    record.nativeRotation = static_cast<float>(drawing.native_rotation());
    // A custom rectangle comes from the document as it is, so it is mirrored for the element's
    // flip only; the drawing's flip travels in the layer's flip mode. The early return leaves
    // `blurredFit` and `frame` unwritten.
    if (record.layer.scaleMode == 2) {
        const auto& custom = drawing.custom_image_bounds();
        record.mediaRect = {
            static_cast<float>(custom.origin().x()), static_cast<float>(custom.origin().y()),
            static_cast<float>(custom.size().width()), static_cast<float>(custom.size().height())};
        record.mediaRotation = static_cast<float>(drawing.custom_image_rotation());
        if ((e & 2) != 0) {
            record.mediaRect[0] = W - record.mediaRect[0] - record.mediaRect[2];
            record.mediaRotation = -record.mediaRotation;
        }
        if ((e & 1) != 0) {
            record.mediaRect[1] = H - record.mediaRect[1] - record.mediaRect[3];
            record.mediaRotation = -record.mediaRotation;
        }
        return;
    }
    // Must be read before ComputeMediaRect, which replaces mode 4 with 2 and would lose the blur.
    record.blurredFit = record.layer.scaleMode == 4 ? 1 : 0;
    record.frame = {0, 0, W, H};
    const std::array<float, 2> size =
        mediaSize[0] > 0 && mediaSize[1] > 0
            ? mediaSize
            : std::array<float, 2>{static_cast<float>(drawing.natural_size().width()),
                                   static_cast<float>(drawing.natural_size().height())};
    // XOR lets two flips on the same axis cancel: an element flip of 2 and a drawing flip of 3
    // leave 1, a vertical mirror.
    ComputeMediaRect(record.mediaRect, &record.mediaRotation, &record.layer.scaleMode,
                     record.layer.alignment, record.layer.flipMode ^ e, record.nativeRotation,
                     record.cropRect, {W, H}, size);
}

// Takes its own copies, so the relayout can outlive the document objects. Without a cropped image
// or video both pointers stay null, and Apply then does nothing.
CropRelayout CropRelayout::For(const kx::data::Slide_Element& element,
                               const kx::data::Media& media) {
    CropRelayout relayout;
    if (const Drawing* drawing = PictureDrawing(media);
        drawing != nullptr && drawing->crop_enable()) {
        relayout.element = std::make_shared<const kx::data::Slide_Element>(element);
        relayout.drawing = std::make_shared<const Drawing>(*drawing);
    }
    return relayout;
}

// Corrects a crop computed from a natural size that does not match the file. If the document says
// 1920 wide and the file is 3840, a right inset of 100 moves the right edge from 1820 to 3740. The
// stored drawing is copied before it is resized, so Apply can run again for another path.
void CropRelayout::Apply(reroz::EngineMediaLayerRecord& record, reroz::ssKXRender* engine,
                         const std::string& path) const {
    if (!element || !drawing) {
        return;
    }
    Drawing sized = *drawing;
    if (SizeCropByFile(sized, engine, path)) {
        // Only the geometry is laid out again: the sound, transport and path stay.
        ApplyMediaFillGeometry(record, *element, sized, {0, 0});
    }
}

// An image gets geometry and alpha and returns early; sound, transport, end behaviour and
// retrigger are for video. Another kind is reported and then handled as an image with an empty
// drawing.
void FillMediaPrerollRecord(reroz::EngineMediaLayerRecord& record,
                            const kx::data::Slide_Element& element, const kx::data::Media& media,
                            int32_t busCount) {
    if (media.TypeProperties_case() != kx::data::Media::kVideo) {
        if (media.TypeProperties_case() != kx::data::Media::kImage) {
            zel::SendErrorToHost("Must be a media fill type!");
        }
        const Drawing& drawing = media.image().drawing();
        ApplyMediaFillGeometry(record, element, drawing, {0, 0});
        record.premultipliedAlpha =
            drawing.alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED ? 1 : 0;
        return;
    }
    const auto& video = media.video();
    ApplyMediaFillGeometry(record, element, video.drawing(), {0, 0});
    record.premultipliedAlpha =
        video.drawing().alpha_type() == kx::data::ALPHA_TYPE_PREMULTIPLIED ? 1 : 0;
    FillAudioChannels(record.audioChannels, video.audio(), busCount, 0);
    // A scratch record, so that the loop cap and the fade switches of FillTransport apply here
    // too. The soft loop is read from the video itself, because FillTransport reports it as 0.
    reroz::_prerollAudioProps transport;
    FillTransport(transport, video.transport());
    record.playback.playbackBehavior = transport.playbackBehavior;
    record.playback.loopCount = transport.loopCount;
    record.playback.loopTime = transport.loopTime;
    record.playback.softLoop = video.video().soft_loop() ? 1 : 0;
    record.playback.softLoopDuration =
        video.video().soft_loop() ? static_cast<float>(video.video().soft_loop_duration()) : 0.0f;
    record.endBehavior = MakeEndBehaviorProps(media);
    record.playRate = transport.playRate;
    record.inPoint = transport.inPoint;
    record.outPoint = transport.outPoint;
    record.fadeIn = transport.fadeIn;
    record.fadeOut = transport.fadeOut;
    const int32_t retrigger = video.transport().retrigger();
    // Values 1 to 3 pass through; anything else becomes 0.
    record.retrigger = retrigger >= 1 && retrigger <= 3 ? retrigger : 0;
}

void FillMediaFillPrerollRecord(MediaFillRecord& entry, const kx::data::Media& media,
                                const kx::data::Slide_Element& element, int32_t busCount) {
    // Both records start from their defaults, since the fill functions below skip fields that do
    // not apply and an earlier media's values would show through.
    entry.record = reroz::EngineMediaLayerRecord{};
    entry.standInProps = reroz::LayerProps{};
    FillLayerPropsFromElement(entry.standInProps, element);
    FillMediaPrerollRecord(entry.record, element, media, busCount);
    entry.url = media.url();
    // Kept for later, when the file's path is known and the crop can be checked against its real
    // size.
    entry.crop = CropRelayout::For(element, media);
    const Drawing* drawing = nullptr;
    if (media.has_image()) {
        drawing = &media.image().drawing();
    } else if (media.has_video()) {
        drawing = &media.video().drawing();
    }
    if (drawing != nullptr) {
        entry.naturalSize = {static_cast<float>(drawing->natural_size().width()),
                             static_cast<float>(drawing->natural_size().height())};
        entry.effects = EffectsToSsEffects(drawing->effects());
    }
}

// False means there is nothing to show, because the fill is disabled or the input is not found;
// the record is untouched in both cases.
bool FillLiveVideoPrerollRecord(reroz::EngineLiveVideoLayerRecord& record,
                                const kx::data::Slide_Element& element,
                                const kx::data::Graphics_Fill& fill, IElementServices& services) {
    if (!fill.has_media() || !fill.media().has_live_video()) {
        zel::SendErrorToHost("Must be a media fill type!");
    }
    const auto& live = fill.media().live_video();
    if (!fill.enable()) {
        return false;
    }
    const int32_t index = live.live_video().live_video_index();
    VideoInputEntry input;
    if (!services.FindVideoInput(index, &input)) {
        return false;
    }
    // The input's reported size comes first. Zeros make ApplyMediaFillGeometry fall back to the
    // drawing's natural size.
    const std::array<float, 2> size = input.width >= 1 && input.height >= 1
                                          ? std::array<float, 2>{static_cast<float>(input.width),
                                                                 static_cast<float>(input.height)}
                                          : std::array<float, 2>{0.0f, 0.0f};
    // The placement is the media layer's; only the fields both records have are taken over.
    reroz::EngineMediaLayerRecord placement;
    ApplyMediaFillGeometry(placement, element, live.drawing(), size);
    record.inputIndex = index;
    record.layer = placement.layer;
    record.cropRect = placement.cropRect;
    record.nativeRotation = placement.nativeRotation;
    record.blurredFit = placement.blurredFit;
    record.frame = placement.frame;
    record.mediaRect = placement.mediaRect;
    record.mediaRotation = placement.mediaRotation;
    record.elementFlip = placement.elementFlip;
    // The name field holds 1024 characters and its terminator.
    record.inputName = input.name.substr(0, kMaxEnginePath);
    record.inputMode = input.mode;
    record.audioChannels = input.channels;
    return true;
}

bool FillLiveVideoPrerollRecordFromElement(reroz::EngineLiveVideoLayerRecord& record,
                                           const kx::data::Slide_Element& element,
                                           IElementServices& services) {
    return FillLiveVideoPrerollRecord(record, element, element.element().fill(), services);
}

// With a null input the name, mode and audio channels keep their previous values. FillTriggerProps
// writes the same trigger channels from the media's own audio, so whichever of the two runs last
// decides the routing.
void FillLivePrerollProps(reroz::_prerollLiveVideoProps& props, reroz::_triggerProps& trigger,
                          const kx::data::Media& media, int32_t layer,
                          const VideoInputEntry* input) {
    const auto& live = media.live_video();
    props.inputIndex = live.live_video().live_video_index();
    if (input != nullptr) {
        props.inputName = "useIndex";
        props.inputMode = input->mode;
        trigger.audioChannels = input->channels;
    }
    props.enabled = 1;
    props.liveFlag = 0;
    props.scaleMode =
        ToEngineScaleMode(live.drawing().scale_behavior(), live.drawing().is_blurred());
    // Set for layers 0 to 8; a negative layer or one from 9 up gives 0.
    props.layerFlag = layer >= 0 && layer < 9 ? 1 : 0;
}

// Expects a fresh record: a direction outside 0 to 3 keeps the one already there, and the shadow
// switch is turned on here but not off.
void FillScrollRecord(reroz::EngineScrollRecord& record, const kx::data::Slide_Element& element) {
    const auto& scroller = element.text_scroller();
    const int32_t direction = static_cast<int32_t>(scroller.scrolling_direction());
    if (direction >= 0 && direction <= 3) {
        record.direction = direction;
    }
    record.rate = scroller.scroll_rate();
    record.repeats = scroller.should_repeat();
    record.repeatDistance = scroller.repeat_distance();
    record.hasFade = scroller.fade_left() > 0 || scroller.fade_right() > 0;
    record.fadeLeft = static_cast<float>(scroller.fade_left());
    record.fadeRight = static_cast<float>(scroller.fade_right());
    const auto& shadow = element.element().text().shadow();
    if (shadow.enable()) {
        record.hasShadow = true;
        record.shadowOffset = static_cast<float>(shadow.offset());
        record.shadowRadius = static_cast<float>(shadow.radius());
        record.shadowAngle = static_cast<float>(shadow.angle());
        const auto& colour = shadow.color();
        // The shadow's opacity is folded into the colour's alpha, as the record takes one value
        // for both: alpha 0.5 at opacity 0.5 gives 0.25.
        record.shadowColor = {colour.red(), colour.green(), colour.blue(),
                              colour.alpha() * static_cast<float>(shadow.opacity())};
    }
}

// Negative numbers are raised to 0 before the cast, since -1 would become 4294967295 as an
// unsigned width. A content type outside 0 to 3 is not written, so the message keeps the one it
// had.
void FillMediaMetadata(const reroz::MediaInfo& info,
                       kx::data::MediaMetadataRequestResponse_Metadata* out) {
    using Metadata = kx::data::MediaMetadataRequestResponse_Metadata;
    out->set_width(static_cast<uint32_t>(std::max(info.width, 0)));
    out->set_height(static_cast<uint32_t>(std::max(info.height, 0)));
    out->set_fps(info.fps);
    out->set_duration(info.duration);
    out->set_number_audio_channels(static_cast<uint32_t>(std::max(info.audioChannels, 0)));
    out->set_codec(info.codec);
    out->set_artist(info.artist);
    out->set_title(info.title);
    out->set_rotation(static_cast<float>(info.rotation));
    if (info.contentType >= 0 && info.contentType <= 3) {
        out->set_content_type(static_cast<Metadata::ContentType>(info.contentType));
    }
    out->set_has_alpha_channel(info.hasAlpha);
}

}  // namespace rendering
