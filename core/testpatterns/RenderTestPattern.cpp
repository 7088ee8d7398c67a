/*
 * Shows a test pattern on a screen by wrapping a library composite in a proxy that the render
 * engine holds as an external object. Init has to run before Preroll, which reads the stored
 * settings and screen size, and Trigger needs the handle that Preroll leaves in object_. Later
 * settings changes go straight to the shared composite, so the engine object stays the same.
 */
#include "core/testpatterns/RenderTestPattern.h"

#include <algorithm>
#include <utility>

#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/IRenderer.h"
#include "kx2d/TextureWrapper.h"

namespace rendering {

TestPattern::TestPattern(reroz::ssKXRender* engine, LibraryLookup library)
    : engine_(engine), library_(std::move(library)) {}

TestPattern::~TestPattern() = default;

TestPatternMaker TestPattern::MakerFor(LibraryLookup library) {
    // The maker keeps its own copy of the lookup and copies it into each pattern, so it can be
    // called repeatedly; the lookup does not run until Preroll.
    return [library = std::move(library)](reroz::ssKXRender* engine, const ZelScreenInfo& screen,
                                          const kx::data::TestPatternRenderSettings& settings,
                                          int32_t audioChannels) {
        auto pattern = std::make_unique<TestPattern>(engine, library);
        pattern->Init(screen, settings, audioChannels);
        return std::unique_ptr<IScreenTestPattern>(std::move(pattern));
    };
}

void TestPattern::Init(const ZelScreenInfo& screen,
                       const kx::data::TestPatternRenderSettings& settings, int32_t audioChannels) {
    settings_ = settings;
    screen_ = screen;
    audioChannels_ = audioChannels;
}

void TestPattern::Preroll() {
    // Calling an empty std::function throws, so an unset lookup is treated as no library.
    const auto library = library_ ? library_() : nullptr;
    if (!library || engine_ == nullptr) {
        return;
    }
    composite_ = library->CreateTestPatternComposite(settings_);
    if (!composite_) {
        return;
    }
    // Large frames draw in row bands on the engine's band workers.
    kx2d::renderer::test_pattern::SetTestPatternBandRunner(composite_.get(),
                                                           engine_->GetBandRunner());
    // The proxy holds the composite, and the composite the library it draws with, only for as
    // long as the engine keeps the object.
    auto keepLibrary = std::shared_ptr<kx2d::IRenderer>(
        composite_.get(), [composite = composite_, library](kx2d::IRenderer*) {});
    auto proxy = std::make_unique<KX2DRendererProxy>(std::move(keepLibrary), 0);
    proxy->Init(screen_.width, screen_.height);
    object_ = engine_->CreateExternalObject(std::move(proxy), screen_.width, screen_.height);
}

std::vector<int32_t> TestPattern::AudioChannels() const {
    std::vector<int32_t> channels;
    // A count of 2 gives 0 and 1, a count of 100 stops at 63, and zero or less gives an empty
    // list.
    for (int32_t i = 0; i < std::min(audioChannels_, kMaxAudioChannels); ++i) {
        channels.push_back(i);
    }
    return channels;
}

bool TestPattern::Trigger(int32_t objectIndex, int32_t engineLayer, double time) {
    // Stored before the check, so GetObjectIndex reports the requested index even when the trigger
    // is refused.
    objectIndex_ = objectIndex;
    if (object_ == 0 || engine_ == nullptr) {
        return false;  // the preroll found no library or composite: nothing to show
    }
    reroz::_triggerProps props;
    props.objectIndex = objectIndex;
    props.gain = 1.0f;
    props.volume = 1.0f;
    props.renderTime = time;
    // The pattern's sound is one channel, heard on every listed digital-audio channel.
    const std::vector<int32_t> channels = AudioChannels();
    reroz::_audioChannelInfo& routing = props.audioChannels[0];
    routing.gain = 1.0f;
    routing.count = int32_t(channels.size());
    // std::copy checks no bounds; the cap in AudioChannels limits how many entries are written.
    std::copy(channels.begin(), channels.end(), routing.outputs.begin());
    return engine_->TriggerObject(object_, engineLayer, objectIndex, props, nullptr, {}) == 0;
}

void TestPattern::UpdateSettings(const kx::data::TestPatternRenderSettings& settings) {
    // Kept even without a composite, so a later Preroll builds with the newest settings.
    settings_ = settings;
    if (composite_) {
        composite_->ApplySettings(settings);
    }
}

}  // namespace rendering
