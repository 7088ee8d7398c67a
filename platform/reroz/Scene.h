#pragma once

// The software engine's scene: objects by handle, layers of slots showing them, the outputs'
// configuration and the displays. One mutex guards it all; the engine's calls and the frame's
// command application hold it briefly and never while calling out (renderers released under it
// wait in `deferred`, players in `deferredPlayers`, for the frame to drop them outside it).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/reroz/Catalogue.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/EngineOptions.h"
#include "platform/reroz/FrameDraw.h"
#include "platform/reroz/Reroz.h"

namespace reroz {

class MediaPlayer;
struct ExternalHolder;

enum class ObjectKind { Slide, Image, External, Media };
const char* KindName(ObjectKind kind);

struct ObjectData {
    ObjectKind kind = ObjectKind::Slide;
    int32_t width = 0;
    int32_t height = 0;
    Handle primary = 0;                       // a secondary slide draws its primary's picture
    std::array<float, 4> colour{0, 0, 0, 0};  // a slide's background at its last trigger
    std::shared_ptr<const pixels::Surface> surface;
    std::shared_ptr<ExternalHolder> external;
    std::shared_ptr<MediaPlayer> player;  // moving media and sound
    // A still's decoded straight BGRA, kept while it has transparency: the transport's alpha
    // type remakes `surface` from it.
    std::shared_ptr<const std::vector<uint8_t>> stillBgra;
    // A still's picture as decoded; `surface` is it cut by `stillCrop` (the trigger's rectangle,
    // laid out by the file's own turn and the trigger's flip, see `OwnInsets`),
    // turned by the file's own turn plus the transport's and flipped, as a player arranges its
    // pictures (`ArrangeStill`).
    std::shared_ptr<const pixels::Surface> stillSource;
    std::array<float, 4> stillCrop{};
    int32_t stillNativeRotation = 0;
    int32_t stillRotation = 0;
    int32_t stillFlip = 0;
    bool releaseRequested = false;
    // A triggered slide is ours to drop once nothing shows it: its owner releases only slides
    // that never reached a layer.
    bool dropWhenUnshown = false;
    // A slide's own locked picture, under its element layers; `surface` is the composite.
    std::shared_ptr<const pixels::Surface> own;
    std::vector<Handle> children;
    // An element layer: its slide, where it lies on the slide, its opacity and build state.
    Handle parent = 0;
    std::array<float, 4> layerRect{};
    float layerOpacity = 1.0f;
    bool hidden = false;
    // The layer's element centre (slide pixels): it turns about it, by minus `rotation`
    // degrees as the 2D renderer turns elements, and its anchor vector places it from there.
    std::array<float, 2> pivot{};
    float rotation = 0.0f;
    int32_t flipMode = 0;  // 2 horizontal + 1 vertical, about the layer's own centre
    // A background effect layer draws nothing: its picture masks a filter of what lies beneath.
    catalogue::ResolvedEffect effects;
    // Media, live video or another screen: an attached renderer's picture masks that content
    // (it is the element's shape, white where the content shows) instead of replacing it.
    bool holdsContent = false;
    std::shared_ptr<const pixels::Surface> mask;
    // `surface` under `mask`, made when composed, and the two it was made of (held, so that a
    // new picture is never mistaken for the old one).
    std::shared_ptr<const pixels::Surface> masked;
    std::shared_ptr<const pixels::Surface> maskedSurface;
    std::shared_ptr<const pixels::Surface> maskedMask;
    // Builds: the transitions in and out, and the one running since `buildStart`.
    catalogue::ResolvedTransition buildIn;
    catalogue::ResolvedTransition buildOut;
    catalogue::ResolvedTransition build;
    double buildStart = 0.0;
    bool building = false;
    bool buildingOut = false;
    // A slide whose own picture or element layers changed since `surface` was composed. The
    // composite is made when something reads it (a frame showing the slide), so a preroll that
    // locks thirty layers composes the slide once instead of thirty times.
    bool stale = false;
    // Where the composite is out of date when only that changed (an element layer's picture
    // moving in place): empty means all of it. The composites drawn into, reused once no frame
    // holds them, so a slide whose ticker moves every frame allocates nothing.
    pixels::Rect damage;
    std::array<std::shared_ptr<pixels::Surface>, 2> composites;
    // A slide whose layers hold background effects is shown cut at them (`SlidePiece`): the
    // pictures of the parts between the effects, each kept in a pair like the composites, and
    // where they are out of date (as `stale` and `damage`).
    struct PieceKeep {
        std::array<std::shared_ptr<pixels::Surface>, 2> kept;
        std::array<pixels::Rect, 2> inked;  // where each kept picture may be other than clear
        std::shared_ptr<const pixels::Surface> current;
        pixels::Rect bounds;
    };
    std::vector<PieceKeep> pieces;
    bool piecesStale = true;
    pixels::Rect pieceDamage;
    // Which pieces the damage is in (bit k: piece k; the last bit stands for every piece from
    // it on): a ticker moving above an effect redraws its own piece, not the layers under the
    // effect that its rows cross.
    uint64_t piecesDamaged = 0;
    // Its picture under the effects it is shown with, while shown with some (`ShownDraw`).
    std::shared_ptr<FilteredPicture> filtered;
};

// Makes a still's `surface` from its `stillSource` as its crop, turns and flip say.
void ArrangeStill(ObjectData& still);

// An object as shown in one slot of a layer. Its effects filter the object's own picture.
struct Shown {
    Handle object = 0;
    std::array<float, 4> colour{0, 0, 0, 0};
    int32_t scaleMode = 3;
    int32_t alignment = 4;
    catalogue::ResolvedEffect effects;
};

struct Slot {
    std::optional<Shown> current;
    std::optional<Shown> previous;
    catalogue::ResolvedTransition transition;
    double start = 0.0;
    std::string transitionId;
};

struct LayerState {
    std::map<int32_t, Slot> slots;
    std::vector<CompositionRecord> records;
    std::vector<CompositionRecord> previousRecords;
    double compositionStart = 0.0;
    double compositionDuration = 0.0;
};

struct OutputConfig {
    OutputRecord record;
    bool identified = false;
    size_t order = 0;  // its place in the configured list: the workspace's order of screens
};

// A media on a layer, moved with the clock by every frame.
struct PresentedMedia {
    Handle handle = 0;
    std::shared_ptr<MediaPlayer> player;
};

using Graveyard = std::vector<std::shared_ptr<ExternalHolder>>;

class Scene {
public:
    std::mutex mutex;
    std::map<int32_t, LayerState> layers;
    std::map<Handle, ObjectData> objects;
    std::map<std::string, OutputConfig> outputs;
    std::vector<VirtualDisplay> displays;
    int32_t layerCount = 106;
    // Something changed what the outputs show since the last composed frame. An unchanged scene
    // is not composed again: its frames only advance their counter and time.
    bool dirty = true;
    // The last snapshot found a transition or a composition fade running.
    bool animating = false;
    // The time of the frame being made: running builds are drawn at it.
    double now = 0.0;
    // Element layers whose build runs.
    std::set<Handle> builds;
    // Slide pictures made again (whole or in part, or cut at their effect layers) so far.
    uint64_t compositions = 0;
    // Slide-sized composites of released slides, or made ahead (PrepareFirstFrames), that a
    // slide's first composition takes instead of fresh memory (which costs a page fault a page on
    // the frame thread); at most kSpareComposites are kept.
    static constexpr size_t kSpareComposites = 2;
    std::vector<std::shared_ptr<pixels::Surface>> spareComposites;
    // Composites made from fresh memory so far.
    uint64_t compositesMade = 0;
    // Renderers and players let go of under the lock, destroyed by the next frame outside it.
    Graveyard deferred;
    std::vector<std::shared_ptr<MediaPlayer>> deferredPlayers;

    // Everything below: callers hold `mutex`.
    ObjectData& NewObject(Handle* handle, ObjectKind kind, int32_t width, int32_t height);
    bool OnAnyLayer(Handle object) const;
    // On a layer, or the picture of a secondary that still exists (shown or still to be).
    bool InUse(Handle object) const;
    // Forgets an object whose release waited for its layers to let go of it.
    void ReleaseIfUnused(Handle object, Graveyard& graveyard);
    // Keeps a picture only the caller holds as a spare composite while there is room.
    void KeepSpareComposite(std::shared_ptr<pixels::Surface> picture);
    void Defer(Graveyard graveyard);
    // Marks the slide's composite out of date; it is made again when next read.
    void Recompose(Handle slide);
    // The element layer's picture changed but not its place: only where the layer lies is
    // made again (all of the slide when something else changed too).
    void RecomposeLayer(Handle layer);
    // The slide's own picture with its visible element layers over it, made now if out of date.
    // Every reader of a slide's `surface` goes through here.
    void Compose(ObjectData& slide);
    // True when the slide's element layers hold a background effect: frames show it cut at them
    // (`ShowPieces`) so the effects reach what lies under the slide on the output.
    bool HasEffectLayers(const ObjectData& slide) const;
    // The slide's pieces, made again where out of date, into `out` (its capacity reused).
    void ShowPieces(ObjectData& slide, std::vector<SlidePiece>& out);
    // Shows `shown` in the slot, through `transition` when something is shown there.
    void PlaceObject(int32_t layer, int32_t index, const Shown& shown,
                     const catalogue::ResolvedTransition& transition, const std::string& id,
                     double start);
    void ClearSlot(Slot& slot, const catalogue::ResolvedTransition& transition,
                   const std::string& id, double start);
    // Ends finished transitions and fades at T; drops objects whose release waited for a clear.
    void Advance(double T, Graveyard& graveyard);
    // What a frame at T draws, and the external renderers it shows (each once).
    void Snapshot(double T, LayerDraws& draws, Graveyard& externals);
    // Every media on a layer (drawn or not: sound has no picture).
    void CollectMedia(std::vector<PresentedMedia>& out) const;

private:
    // What `shown` draws, into `out` (a draw kept from an earlier frame is refilled in place).
    void DrawOf(const std::optional<Shown>& shown, Graveyard& externals,
                std::optional<ShownDraw>& out);
    void ComposeNow(ObjectData& slide);
    // Draws the layer over `out` inside `clip`, its background effects applied to `out`; the
    // pixels it may have touched come back.
    pixels::Rect DrawElementLayer(pixels::Surface& out, ObjectData& layer, int32_t slideWidth,
                                  int32_t slideHeight, const pixels::Rect& clip);
    // The picture a layer draws (its content under an attached shape, or for an effect layer
    // without one its whole rectangle); null when it draws nothing.
    const std::shared_ptr<const pixels::Surface>* PictureOf(ObjectData& layer);
    // Where a layer lies now (a running build moves or fades it), and at what opacity (0-255).
    struct Pose {
        std::array<double, 4> box{};
        std::array<double, 2> pivot{};
        uint32_t alpha = 0;
    };
    Pose PoseOf(const ObjectData& layer, int32_t slideWidth, int32_t slideHeight) const;
    // An effect layer as the composer applies it; false when it shows nothing now.
    bool EffectOf(ObjectData& layer, int32_t slideWidth, int32_t slideHeight, EffectDraw& out);
    void ComposePieces(ObjectData& slide);
    // Where the layer's picture lands on its slide, and the pixels its effect reads.
    pixels::Rect LayerArea(const ObjectData& layer, int32_t slideWidth, int32_t slideHeight,
                           pixels::Rect* reads = nullptr) const;
    // A composite of the slide's size nothing else holds (its pixels are left as they were),
    // and whether it is the current one.
    std::shared_ptr<pixels::Surface> FreeComposite(ObjectData& slide, bool* current);
    pixels::Surface effectMask_;           // scratch of background effects, kept between frames
    std::vector<int32_t> snapshotLayers_;  // the layers the last snapshot filled
    Handle nextHandle_ = 1;
};

}  // namespace reroz
