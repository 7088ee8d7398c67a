#pragma once

// The conversions from media documents into the engine's media records: small value maps, the
// audio routing of a media's channels, the end behaviour, and the crop and placement geometry
// that media layers and media objects share.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rendering/IElementServices.h"
#include "platform/reroz/Reroz.h"
#include "url.pb.h"

namespace kx::data {
class DigitalAudio_Device_Routing;
class Graphics_Fill;
class Media;
class MediaMetadataRequestResponse_Metadata;
class Media_AudioProperties;
class Media_DrawingProperties;
class Slide_Element;
}  // namespace kx::data

namespace rendering {

// Engine scale modes: 0 fit, 1 fill, 2 custom rectangle, 3 stretch, 4 fit over a blurred copy.
int32_t ToEngineScaleMode(int32_t scaleBehavior, bool blurred);
// The engine numbers a 3 × 3 grid row by row; any unknown alignment is the centre.
int32_t ToEngineAlignment(int32_t scaleAlignment);
// Bit 1 horizontal, bit 0 vertical.
int32_t ToEngineFlipBits(bool horizontal, bool vertical);
// An element's flip mode as engine flip bits: a mode the schema does not define mirrors nothing.
int32_t ClampFlipMode(int32_t flipMode);
// Anchor factors (x, y) of an engine alignment; the centre for unknown values.
std::array<float, 2> AlignmentAnchor(int32_t alignment);
// Decibels to a linear gain.
float DecibelsToGain(double decibels);
// Whether the path names a sound file by its (lower-case) extension.
bool IsAudioFileName(std::string_view path);

// The engine's path fields hold 1023 characters and a terminator: a longer path is refused (the
// result stays empty, the engine then shows its placeholder), never cut to another file's name.
inline constexpr size_t kMaxEnginePath = 1024;
bool CopyEnginePath(const std::string& path, std::string* out);

reroz::_endBehaviorProps MakeEndBehaviorProps(const kx::data::Media& media);

// A media's channels routed to the engine's output channels. `busCount` is the engine's bus
// count (0: nothing routed by position); `soloMask` bit i keeps channel i when any bit is set.
void FillAudioChannels(reroz::AudioChannels& channels, const kx::data::Media_AudioProperties& audio,
                       int32_t busCount, uint64_t soloMask);
// An input's routing; map entries naming a channel outside 0-63 are skipped, and at most 64
// outputs are kept per channel.
void FillInputAudioChannels(reroz::AudioChannels& channels,
                            const kx::data::DigitalAudio_Device_Routing& routing);

// x0, y0, x1, y1 in media pixels; all 0 without cropping.
std::array<float, 4> ComputeCropRect(const kx::data::Media_DrawingProperties& drawing);

// The crop's rectangle is laid out on the drawing's `natural_size` and the engine reads it back
// against the picture it decodes; a drawing without that size, or with one from before the file
// was replaced by another of another size, would cut elsewhere than the insets say (and than the
// image fill and the thumbnail, which cut the decoded picture itself). With the crop on, this puts
// the size of the file at `path` (as stored, asked of `engine`) in the drawing's `natural_size`;
// true when it changed it. Nothing changes when the crop is off or the engine cannot read the file.
bool SizeCropByFile(kx::data::Media_DrawingProperties& drawing, reroz::ssKXRender* engine,
                    const std::string& path);
// The drawing of a picture: the image's or the video's; null for other kinds.
const kx::data::Media_DrawingProperties* PictureDrawing(const kx::data::Media& media);

// Places media of `mediaSize` in a frame of `frameSize` by scale mode and alignment and turns
// the result into an explicit rectangle (scale mode 2 afterwards); see the engine notes in
// docs/render-engine.md.
void ComputeMediaRect(std::array<float, 4>& rect, float* rotation, int32_t* scaleMode,
                      int32_t alignment, int32_t flipBits, float nativeRotation,
                      const std::array<float, 4>& crop, const std::array<float, 2>& frameSize,
                      const std::array<float, 2>& mediaSize);

// The trigger record of a media: drawing, sound and end behaviour.
void FillTriggerProps(reroz::_triggerProps& props, const kx::data::Media& media, int32_t busCount);
void FillPrerollAudioProps(reroz::_prerollAudioProps& props, const kx::data::Media& media);
void FillPrerollVideoProps(reroz::_prerollVideoProps& props, const kx::data::Media& media);

// A layer record from its slide element: rotation, scale mode 3, alignment 4, no flip, opacity
// clamped to 0-1.
void FillLayerPropsFromElement(reroz::LayerProps& props, const kx::data::Slide_Element& element);
// The placement part of a media layer record: the element's layer values, the drawing's scale
// mode, alignment and flips, crop, and the media rectangle inside the element (custom bounds as
// given, mirrored by the element's flips; otherwise placed by ComputeMediaRect with the media
// size, or the drawing's natural size when the media size is not positive).
void ApplyMediaFillGeometry(reroz::EngineMediaLayerRecord& record,
                            const kx::data::Slide_Element& element,
                            const kx::data::Media_DrawingProperties& drawing,
                            const std::array<float, 2>& mediaSize);
// A media layer record for an image or video fill; other kinds report "Must be a media fill
// type!" and are placed as a default image.
void FillMediaPrerollRecord(reroz::EngineMediaLayerRecord& record,
                            const kx::data::Slide_Element& element, const kx::data::Media& media,
                            int32_t busCount);

// What a media layer record needs to be laid out again once its file is known (see
// SizeCropByFile): kept only while the media's picture crops.
struct CropRelayout {
    std::shared_ptr<const kx::data::Slide_Element> element;
    std::shared_ptr<const kx::data::Media_DrawingProperties> drawing;

    // Empty unless the media's picture (an image or a video) crops.
    static CropRelayout For(const kx::data::Slide_Element& element, const kx::data::Media& media);
    // Lays `record`'s geometry out again with the crop counted on the file at `path`; nothing
    // changes when the drawing does not crop, the engine cannot read the file or the natural size
    // was the file's.
    void Apply(reroz::EngineMediaLayerRecord& record, reroz::ssKXRender* engine,
               const std::string& path) const;
};

// A media fill of text: its layer record, the invisible stand-in used when the media cannot be
// shown, the media's URL and, for pictures, its natural size and effects. `localPath` stays
// empty until the URL is resolved.
struct MediaFillRecord {
    reroz::EngineMediaLayerRecord record;
    reroz::LayerProps standInProps;
    kx::data::URL url;
    std::array<float, 2> naturalSize{};
    std::vector<reroz::ssEffect> effects;
    std::string localPath;
    CropRelayout crop;
};
void FillMediaFillPrerollRecord(MediaFillRecord& entry, const kx::data::Media& media,
                                const kx::data::Slide_Element& element, int32_t busCount);

// A live-video layer record for a fill that shows a video input: false (the record stays as it
// was) when the fill is off or the input list has no input of that index. A fill of another
// kind reports "Must be a media fill type!" and is read as a default live video.
bool FillLiveVideoPrerollRecord(reroz::EngineLiveVideoLayerRecord& record,
                                const kx::data::Slide_Element& element,
                                const kx::data::Graphics_Fill& fill, IElementServices& services);
// The same with the element's own fill.
bool FillLiveVideoPrerollRecordFromElement(reroz::EngineLiveVideoLayerRecord& record,
                                           const kx::data::Slide_Element& element,
                                           IElementServices& services);

// The preroll record of live media: the input found in the list (null: not found) opens by
// index and lends the trigger record its audio routing. `layer` is the media's layer index.
void FillLivePrerollProps(reroz::_prerollLiveVideoProps& props, reroz::_triggerProps& trigger,
                          const kx::data::Media& media, int32_t layer,
                          const VideoInputEntry* input);

// The scrolling figures of an element's text scroller and its text shadow.
void FillScrollRecord(reroz::EngineScrollRecord& record, const kx::data::Slide_Element& element);

// What the engine read of a media file, as the host's metadata record.
void FillMediaMetadata(const reroz::MediaInfo& info,
                       kx::data::MediaMetadataRequestResponse_Metadata* out);

}  // namespace rendering
