#include "kx2d/KX2D.h"

#include "testPattern.pb.h"

namespace kx2d {
namespace {

// The facade as far as this build has the library: it keeps the configuration and has no
// renderers yet, so the catalogue is empty and nothing renders.
class KX2D final : public IKX2D {
public:
    explicit KX2D(LibraryConfig config) : config_(std::move(config)) {}

    std::vector<kx::data::TestPatternDefinition> GetTestPatternCatalogue() override { return {}; }

    std::vector<uint8_t> RenderTestPatternToBuffer(const kx::data::TestPatternRenderSettings&,
                                                   unsigned, unsigned) override {
        return {};
    }

    std::string GetFontsFolder() const override { return config_.fontsFolder; }
    std::string GetWebCacheFolder() const override { return config_.webCacheFolder; }
    int32_t GetRenderEngineType() const override { return config_.renderEngineType; }
    const LibraryConfig& GetConfig() const override { return config_; }

private:
    const LibraryConfig config_;
};

}  // namespace

std::unique_ptr<IKX2D> CreateLibrary(const LibraryConfig& config) {
    return std::make_unique<KX2D>(config);
}

}  // namespace kx2d
