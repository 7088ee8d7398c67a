#pragma once
// The render-side object that shows one test pattern on one screen through the render engine:
// a test-pattern composite handed to the engine as an external renderer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rendering/IRenderFactory.h"
#include "core/rendering/ITestPattern.h"
#include "core/rendering/KX2DRendererProxy.h"
#include "core/rendering/ScreenTestPattern.h"
#include "platform/reroz/Reroz.h"
#include "testPattern.pb.h"

namespace kx2d {
class IKX2DInternal;
class IRenderer;
}  // namespace kx2d

namespace rendering {

class TestPattern final : public IScreenTestPattern {
public:
    static constexpr int32_t kLayerKind = 14;
    static constexpr int32_t kMaxAudioChannels = 64;

    // The slide renderer library the pattern is drawn with, looked up at preroll; may be null.
    using LibraryLookup = std::function<std::shared_ptr<kx2d::IKX2DInternal>()>;

    // `engine` is not owned and must outlive the object.
    TestPattern(reroz::ssKXRender* engine, LibraryLookup library);
    // What the render engine controller makes its patterns with: a pattern initialised for the
    // screen, drawn with the library `library` finds at preroll.
    static TestPatternMaker MakerFor(LibraryLookup library);
    ~TestPattern() override;

    // Settings copy, the bridge's digital-audio channel count and the screen description.
    void Init(const ZelScreenInfo& screen, const kx::data::TestPatternRenderSettings& settings,
              int32_t audioChannels);

    int32_t GetLayerKind() const { return kLayerKind; }
    // Makes the composite and hands it to the engine; without a library nothing is shown.
    void Preroll() override;
    // Shows the prerolled object at that index of the engine layer; skipped (false) when the
    // preroll made no engine object.
    bool Trigger(int32_t objectIndex, int32_t engineLayer, double time) override;
    int32_t GetObjectIndex() const override { return objectIndex_; }
    const std::string& GetScreenName() const { return screen_.name; }
    const ZelScreenInfo& GetScreenInfo() const override { return screen_; }
    void UpdateSettings(const kx::data::TestPatternRenderSettings& settings) override;

    reroz::Handle EngineObject() const { return object_; }
    bool IsPrerolled() const override { return object_ != 0; }
    // The digital-audio channels a trigger routes the pattern's sound to: 0 .. min(count, 64)-1.
    std::vector<int32_t> AudioChannels() const;

private:
    reroz::ssKXRender* const engine_;
    LibraryLookup library_;
    kx::data::TestPatternRenderSettings settings_;
    std::shared_ptr<kx2d::IRenderer> composite_;
    reroz::Handle object_ = 0;
    ZelScreenInfo screen_;
    int32_t objectIndex_ = -1;
    int32_t audioChannels_ = 0;
};

}  // namespace rendering
