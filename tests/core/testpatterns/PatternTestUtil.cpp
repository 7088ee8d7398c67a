/*
 * Builds a slide renderer library with the test patterns, fills in render settings and reads drawn
 * layers back as RGBA pixels for comparison. RenderFrame joins the steps: it makes a composite
 * from the settings, gives it textures, draws layer 0 at a given time and has ReadLayer copy the
 * pixels out before the layer is released. A step that fails gives a Frame without pixels, so
 * callers check the frame before they use At. Near then compares one pixel with a tolerance.
 */
#include <gtest/gtest.h>

#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/KX2D.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "PatternTestUtil.h"

#include <filesystem>

namespace zel::testpatterns_test {

// Looks for the font file and not just the folder, because the last path is the parent of the
// other two and can exist without holding the font itself. The first match wins, and with none the
// result is empty.
std::string FontsFolder() {
    for (const char* folder : {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF",
                               "/usr/share/fonts/truetype/roboto/hinted",
                               "/usr/share/fonts/truetype/roboto"}) {
        if (std::filesystem::exists(std::filesystem::path(folder) / "Roboto-Regular.ttf")) {
            return folder;
        }
    }
    return {};
}

std::unique_ptr<kx2d::IKX2DInternal> MakeLibrary(const std::string& fontsFolder) {
    kx2d::LibraryConfig config;
    config.fontsFolder = fontsFolder;
    // Without these functions the library has an empty catalogue and makes no pattern composites.
    config.testPatterns = kx2d::renderer::test_pattern::LibraryFunctions();
    kx2d::LibraryOptions options;
    options.useSystemFontFolders = false;
    return kx2d::CreateLibraryInternal(config, options);
}

// Sets the pattern and the size and leaves the rest, such as the logo, at its defaults for the
// caller to change.
kx::data::TestPatternRenderSettings SettingsFor(const kx::data::TestPatternDefinition& definition,
                                                int32_t renderWidth, int32_t renderHeight) {
    kx::data::TestPatternRenderSettings settings;
    *settings.mutable_pattern() = definition;
    settings.set_render_width(renderWidth);
    settings.set_render_height(renderHeight);
    return settings;
}

// Rows are packed without padding, four bytes to a pixel: in a frame 640 wide, 10, 10 starts at
// (10 * 640 + 10) * 4 = 25640. The point has to lie inside the frame, as nothing here checks it.
std::array<int, 4> Frame::At(int x, int y) const {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

Frame ReadLayer(kx2d::IRenderer& renderer, int32_t width, int32_t height) {
    Frame frame;
    const auto image = renderer.GetSnapshotImage(0);
    if (!image) {
        return frame;
    }
    frame.width = width;
    frame.height = height;
    frame.rgba.resize(size_t(width) * size_t(height) * 4);
    const auto info = kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::RGBA8888,
                                             kxgfx::AlphaType::Unpremul);
    // On failure the pixels are dropped but the width and height stay, so the size alone does not
    // show that a frame was read.
    if (!image->readPixels(info, frame.rgba.data(), size_t(width) * 4, 0, 0)) {
        frame.rgba.clear();
    }
    return frame;
}

Frame RenderFrame(kx2d::IKX2DInternal* library, const kx::data::TestPatternRenderSettings& settings,
                  int32_t width, int32_t height, double time) {
    auto composite = library->CreateTestPatternComposite(settings);
    if (!composite || !composite->CreateLayerTextures(0, nullptr, nullptr, width, height, 0)) {
        return {};
    }
    composite->RenderLayer(time, 0, true, 0);
    Frame frame = ReadLayer(*composite, width, height);
    composite->ReleaseLayer(0);
    return frame;
}

::testing::AssertionResult Near(const std::array<int, 4>& got, std::array<int, 3> want,
                                int tolerance, int alpha) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) {
        ok = ok && std::abs(got[c] - want[c]) <= tolerance;
    }
    // A negative alpha means it is not compared. Otherwise the tolerance covers it too: with 2 and
    // 255, an alpha of 253 still passes.
    if (alpha >= 0) {
        ok = ok && std::abs(got[3] - alpha) <= tolerance;
    }
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
           << ") want (" << want[0] << ", " << want[1] << ", " << want[2] << ", " << alpha << ")";
}

}  // namespace zel::testpatterns_test
