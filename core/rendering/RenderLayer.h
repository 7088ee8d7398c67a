#pragma once

// The layers of a slide element: each wraps one engine layer under the slide's engine object.
// A layer creates that object when its element is prerolled, moves it, fades it, starts its
// builds and takes pixels by lock-and-draw. Destroying a layer makes no engine call: the engine
// layer belongs to the slide's engine object.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/reroz/Reroz.h"

namespace kx::data {
class Effect;
class Slide_Element;
}  // namespace kx::data

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace rendering {

struct ZelIntSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ZelIntSize&) const = default;
};
struct ZelPoint {
    float x = 0.0f;
    float y = 0.0f;
};
struct ZelRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// Whether slides are drawn by the 2D renderer instead of the engine's element layers; read from
// the workspace store's resolved feature flags under their shared lock.
bool CoreSlideRenderingEnabled();

namespace layers {

class Layer {
public:
    using DrawFunction = std::function<void(int width, int height, void* pixels)>;

    Layer() = default;
    virtual ~Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Stores the size and the base opacity, then asks the engine for a layer; true when one came.
    virtual bool CreateEngineLayer(reroz::Handle parent, const reroz::LayerProps& properties,
                                   const ZelIntSize& size);
    // Locks the engine layer at rect + origin with the asked size and draws into it on this
    // thread; the size the engine drew at becomes the layer's size. The id and flag are for kinds.
    virtual void LockLayer(const ZelRect& rect, const ZelPoint& origin, const ZelIntSize& size,
                           unsigned id, bool flag, const DrawFunction& draw);

    void SetEngine(reroz::ssKXRender* engine);
    bool HasEngineLayer();
    void ClearEngineLayer();
    reroz::Handle EngineLayer();

    ZelIntSize GetSize() const;
    // Bytes per row of the layer's BGRA pixels.
    unsigned GetStride() const;
    bool SizeDiffers(const ZelIntSize& size) const;

    // False when there is no engine layer to move.
    bool SetPosition(const ZelPoint& p);
    // With an engine layer: x clamped to 0-1 times the base opacity; without one x becomes the
    // base opacity until the layer is created.
    void SetOpacity(float x);
    float BaseOpacity();
    void TriggerBuild(reroz::Handle slide, bool out, double time);

protected:
    // Reports a missing engine; true when one is set. Called under the mutex.
    bool CheckEngine();
    void SetSize(const ZelIntSize& size);

    mutable std::recursive_mutex mutex_;
    ZelIntSize size_;
    float baseOpacity_ = 1.0f;
    reroz::ssKXRender* engine_ = nullptr;
    reroz::Handle engineLayer_ = 0;
};

class MediaLayer final : public Layer {
public:
    void SetEffects(std::vector<reroz::ssEffect> effects);
    // Without a path no engine call is made and the current handle stays.
    bool CreateMediaEngineLayer(reroz::Handle parent, const reroz::EngineMediaLayerRecord& record,
                                const ZelIntSize& size);

private:
    std::vector<reroz::ssEffect> effects_;
};

class LiveVideoLayer final : public Layer {
public:
    void SetEffects(const google::protobuf::RepeatedPtrField<kx::data::Effect>& effects);
    void SetHasInput(bool has);
    // Of several layers showing one input, only the first to register is marked.
    void MarkFirstInputUser();
    bool IsFirstInputUser();
    // Without input no engine call is made and the current handle stays.
    bool CreateLiveVideoEngineLayer(reroz::Handle parent,
                                    const reroz::EngineLiveVideoLayerRecord& record,
                                    const ZelIntSize& size);

private:
    std::vector<reroz::ssEffect> effects_;
    bool hasInput_ = false;
    bool firstInputUser_ = false;
};

class OutputScreenLayer final : public Layer {
public:
    void SetScreen(const reroz::EngineScreenInfo& screen, int found);
    // A screen that was not found gives an invisible plain layer.
    bool CreateEngineLayer(reroz::Handle parent, const reroz::LayerProps& properties,
                           const ZelIntSize& size) override;

private:
    reroz::EngineScreenInfo screen_;
    int found_ = 0;
};

// Scrolling text the engine draws from segments the element supplies.
class MultiSegmentLayer final : public Layer {
public:
    void InitScroller(const kx::data::Slide_Element& element);
    bool CreateSegmentedEngineLayer(reroz::Handle parent, reroz::LayerProps& properties,
                                    const ZelIntSize& size, const ZelPoint& origin,
                                    const std::vector<int>& segments, const ZelRect& rect);
    // True without an engine call when nothing changed since an accepted update; a refused
    // update makes the next one go through.
    bool UpdateSegments(reroz::Handle parent, reroz::LayerProps& properties, ZelPoint origin,
                        const ZelIntSize& size, const std::vector<int>& segments, ZelRect rect);
    void StartScrolling();
    void LinkScroll(MultiSegmentLayer* other);
    ZelIntSize GetSegmentSize(int index);
    void LockLayer(const ZelRect& rect, const ZelPoint& origin, const ZelIntSize& size, unsigned id,
                   bool flag, const DrawFunction& draw) override;

    // The fraction of the scroll extent the content starts at.
    double ComputeStartPosition(const ZelRect& rect, const std::vector<int>& segments);
    reroz::EngineScrollRecord ScrollRecord();
    void SetScrollRecord(const reroz::EngineScrollRecord& record, bool startsOffScreen);

private:
    void LayoutSegments(reroz::LayerProps& properties, ZelRect rect, ZelPoint origin);

    reroz::EngineScrollRecord scroll_;
    bool forceUpdate_ = false;
    bool updateAccepted_ = false;
    bool startsOffScreen_ = false;
};

}  // namespace layers
}  // namespace rendering
