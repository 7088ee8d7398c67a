/*
 * Declares elements that draw through engine layers, each layer addressed by an ElementLayerKind
 * and an index. CompositeElement pairs one layer with one property record. LayeredElement keeps a
 * fixed set of layers, a keyed list of build layers and the scrolling interface, and four final
 * classes extend it with a content layer. They do so by overriding the count, lookup and preroll
 * calls, which must agree on the kind and index pairs that exist.
 */
#pragma once

// The engine-drawn element classes: one layer for the whole element, or separate layers for
// background, foreground, flash, scrolling text and builds, plus one content layer for a
// background effect, a media, a live input or another screen.

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/rendering/IElementServices.h"
#include "core/rendering/MediaRecords.h"
#include "core/rendering/RenderElement.h"
#include "url.pb.h"

namespace kx::data {
// Only references to these messages are used here, so forward declarations are enough;
// MediaElement holds a URL by value, which needs the full url.pb.h.
class Graphics_BackgroundEffect;
class Graphics_Fill;
class Media;
class Slide_Element_DataLink_OutputScreen;
}  // namespace kx::data

namespace rendering {

// Appends the engine's invert or blur effect (with the blur's two variables) to the record;
// nothing for another case or an effect the engine does not list.
void ApplyBackgroundEffect(IElementServices& services,
                           const kx::data::Graphics_BackgroundEffect& effect,
                           reroz::LayerProps& props);

namespace elements {

class CompositeElement final : public ElementBase {
public:
    explicit CompositeElement(const kx::data::Slide_Element& element);
    // The comparison converts to a count: 1 for kCompositeLayer, 0 for every other kind.
    int GetLayerCount(ElementLayerKind kind) const override { return kind == kCompositeLayer; }
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                      const ZelIntSize& size, const std::vector<int32_t>& segments) override;

private:
    layers::Layer layer_;
    reroz::LayerProps props_;
};

class LayeredElement : public ElementBase, public IScrollingElement {
public:
    // The derived constructors take no forceBackground, so each has to settle the value it passes
    // here itself.
    LayeredElement(bool flash, const kx::data::Slide_Element& element, IElementServices& services,
                   const SlideTextElementInfo& textInfo, bool forceBackground);

    bool IsLayered() const override { return true; }
    int GetLayerCount(ElementLayerKind kind) const override;
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                      const ZelIntSize& size, const std::vector<int32_t>& segments) override;
    bool ResolveMedia(IURLResolver& resolver) override;
    int GetBuildLayerFlag(int index) const override;

    // The pointers stay owned by the build entries and must not be deleted or kept beyond them;
    // one key can yield several layers.
    std::vector<layers::Layer*> GetBuildLayersForKey(int32_t key);
    void SetBuildLayerFlag(int32_t key, int32_t value);

    void UpdateScroll(const ZelPoint& offset, const ZelIntSize& size,
                      const std::vector<int32_t>& segments) override;
    void StartScroll() override;
    bool LinkScroll(const std::shared_ptr<IScrollingElement>& other) override;
    bool HasSameBounds(const std::array<float, 4>& rect) const override;
    ZelIntSize GetSegmentSize(int index) override;

protected:
    // These wrappers have the same content but are distinct types, so the variant below records
    // which kind of layer an entry is. For example, index() is 2 for CutOutProps and 3 for
    // BackgroundEffectProps, though both hold a LayerProps.
    struct PlainProps {
        reroz::LayerProps props;
    };
    struct CutOutProps {
        reroz::LayerProps props;
    };
    struct BackgroundEffectProps {
        reroz::LayerProps props;
    };
    struct MediaProps : MediaFillRecord {};
    struct BuildLayerEntry {
        // Held on the heap so that a layer keeps its address when buildLayers_ grows and moves its
        // entries. The records in props lie inside the entry and do move, so an address taken of
        // one is valid only until the vector reallocates.
        std::unique_ptr<layers::Layer> layer;
        int32_t hiddenUntilBuild = 0;
        // A default-constructed entry holds PlainProps, the first alternative; reordering the list
        // changes both that default and the index values.
        std::variant<PlainProps, MediaProps, CutOutProps, BackgroundEffectProps> props;
    };

    // Creates an invisible plain layer in place of content that cannot be shown.
    bool PrerollStandIn(layers::Layer& layer, reroz::LayerProps& standIn, const ZelPoint& offset,
                        const ZelIntSize& size, int32_t hiddenUntilBuild);

    // Held by reference, so the services object must outlive the element.
    IElementServices& services_;
    // The fixed layers are plain members and exist even when the element does not use them; the
    // has flags below, all false at first, tell which ones count.
    layers::Layer backgroundLayer_;
    layers::Layer flashLayer_;
    layers::Layer foregroundLayer_;
    layers::MultiSegmentLayer scrollLayer_;
    reroz::LayerProps backgroundProps_;
    reroz::LayerProps flashProps_;
    reroz::LayerProps foregroundProps_;
    reroz::LayerProps scrollProps_;
    bool hasFlashLayer_ = false;
    bool isScrolling_ = false;
    bool hasBackgroundLayer_ = false;
    bool hasForegroundLayer_ = false;
    bool scrollStartsOffScreen_ = false;
    bool scrollRepeats_ = false;
    std::vector<BuildLayerEntry> buildLayers_;
    // Maps a build key to positions in buildLayers_: if entries 0 and 2 share key 5, then 5 maps
    // to {0, 2}. Positions survive growth of the vector, but removing or reordering entries would
    // make them point at the wrong layers.
    std::unordered_map<int32_t, std::vector<size_t>> buildLayerIndex_;
};

// Kind 2 is the one content layer of each of these.
class BackgroundEffectElement final : public LayeredElement {
public:
    BackgroundEffectElement(const kx::data::Graphics_BackgroundEffect& effect,
                            const kx::data::Slide_Element& element, IElementServices& services,
                            const SlideTextElementInfo& textInfo);
    int GetLayerCount(ElementLayerKind kind) const override;
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                      const ZelIntSize& size, const std::vector<int32_t>& segments) override;
    // Returns a reference to the member, so it follows later changes and is valid only while the
    // element lives.
    const reroz::LayerProps& ContentProps() const { return contentProps_; }

private:
    reroz::LayerProps contentProps_;
    layers::Layer contentLayer_;
};

class OutputScreenElement final : public LayeredElement {
public:
    OutputScreenElement(const kx::data::Slide_Element_DataLink_OutputScreen& link,
                        const kx::data::Slide_Element& element, IElementServices& services,
                        const SlideTextElementInfo& textInfo);
    int GetLayerCount(ElementLayerKind kind) const override;
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                      const ZelIntSize& size, const std::vector<int32_t>& segments) override;

private:
    reroz::LayerProps contentProps_;
    layers::OutputScreenLayer contentLayer_;
};

class MediaElement final : public LayeredElement {
public:
    MediaElement(const kx::data::Media& media, bool flash, const kx::data::Slide_Element& element,
                 IElementServices& services, const SlideTextElementInfo& textInfo);
    int GetLayerCount(ElementLayerKind kind) const override;
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                      const ZelIntSize& size, const std::vector<int32_t>& segments) override;
    bool ResolveMedia(IURLResolver& resolver) override;

private:
    reroz::LayerProps standInProps_;
    reroz::EngineMediaLayerRecord mediaRecord_;
    CropRelayout crop_;
    // A copy of its own, so resolving later does not depend on the Media message given to the
    // constructor still existing.
    kx::data::URL url_;
    std::string localPath_;
    // Declared last and therefore destroyed first, while the records and strings above still
    // exist.
    layers::MediaLayer contentLayer_;
};

class LiveVideoElement final : public LayeredElement {
public:
    LiveVideoElement(const kx::data::Graphics_Fill& fill, bool flash,
                     const kx::data::Slide_Element& element, IElementServices& services,
                     const SlideTextElementInfo& textInfo);
    int GetLayerCount(ElementLayerKind kind) const override;
    layers::Layer* GetLayer(ElementLayerKind kind, int index) override;
    bool PrerollLayer(ElementLayerKind kind, int index, const ZelPoint& offset,
                      const ZelIntSize& size, const std::vector<int32_t>& segments) override;
    // Several elements may show the same input; the set keeps one entry per index, so two elements
    // on input 1 register it once.
    void RegisterVideoInput(std::set<int32_t>& inputs) override;
    int32_t InputIndex() const { return inputIndex_; }

private:
    reroz::LayerProps standInProps_;
    reroz::EngineLiveVideoLayerRecord liveRecord_;
    // False until the live record has been filled, so a default record is not mistaken for a
    // usable one.
    bool recordValid_ = false;
    // 0 is also an index that FindVideoInput accepts, so this default does not by itself mean that
    // there is no input.
    int32_t inputIndex_ = 0;
    layers::LiveVideoLayer contentLayer_;
};

}  // namespace elements
}  // namespace rendering
