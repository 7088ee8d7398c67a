#pragma once

namespace kx::data {
class TestPatternRenderSettings;
}

namespace rendering {

// A test pattern drawn by the render side on a screen's layer 14.
class ITestPattern {
public:
    virtual ~ITestPattern() = default;

    virtual void Preroll() = 0;
    virtual void UpdateSettings(const kx::data::TestPatternRenderSettings& settings) = 0;
};

}  // namespace rendering
