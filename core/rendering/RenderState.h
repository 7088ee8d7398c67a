#pragma once

// The render state: the fixed-capacity record of screens, outputs and output devices the engine
// renders from, rebuilt from the workspace's screens at every workspace application.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rendering/IRenderFactory.h"
#include "platform/reroz/Reroz.h"
#include "zelcore/zel_uuid.h"

namespace kx::data {
class Graphics_Rect;
class OutputDisplay;
class QuorvaneScreen;
class QuorvaneWorkspace;
class Screen;
}  // namespace kx::data

namespace rendering {

struct RenderDevice {
    std::string name;
    std::string renderId;
    int32_t kind = 0;  // 1 screen, 2 card, 3 NDI, 4 Syphon, 5 custom
    int32_t width = 0;
    int32_t height = 0;
    double refreshRate = 0.0;
    bool interlaced = false;
    uint32_t modeIndex = 0;
    std::array<float, 4> frame{};      // 0, 0, width, height
    std::string renderIdText;          // 256-byte field
    std::array<float, 4> keyColour{};  // straight RGBA
    // The engine has the output (refreshed at every workspace application).
    bool available = false;
};

struct RenderOutputEntry {
    std::string renderId;   // 256-byte field
    int32_t device = -1;    // index into the device table
    int32_t alphaMode = 0;  // 0 opaque, 1 premultiplied, 2 straight
    bool keyOutput = false;
    bool stage = false;  // the output serves a stage screen
    // Source rectangle in device pixels, y from the bottom: left, bottom, width, height.
    std::array<float, 4> sourceRect{};
    std::array<float, 2> sourceSize{};  // the size again
    std::array<float, 4> grey{0.667f, 0.667f, 0.667f, 1.0f};
    std::array<float, 4> background{};
    bool cornerPinEnabled = false;
    bool colourAdjustmentEnabled = false;
    bool straightAlpha = false;
    std::string name;  // 64-byte field
    // Where the output's screen lies on the virtual canvas: x, y, width, height.
    std::array<float, 4> canvas{};
    // The part of the screen the output shows, in screen units (x, y from the top, w, h).
    std::array<float, 4> unitRect{0, 0, 1, 1};
    std::string screenUuid;  // 256-byte field
    // What the engine does to the output's picture after composition, from its screen document.
    reroz::CornerPinRecord cornerPin;
    reroz::ColorAdjustmentRecord colorAdjustment;
    reroz::EdgeBlendRecord edgeBlend;
    int32_t videoDelay = 0;  // frames
};

struct RenderScreen {
    ZelUUID uuid{};
    std::string name;
    ZelScreenInfo info;
    bool stage = false;
    float offset = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
    std::array<float, 4> background{};
    std::vector<int32_t> devices;
    reroz::CompositionRecord composition;
    // What the current audience look shows on the screen's own layers; kept across workspaces.
    bool presentationForeground = true;
    bool announcements = true;
};

struct RenderState {
    static constexpr size_t kMaxDevices = 32;
    static constexpr size_t kMaxOutputs = 64;
    static constexpr size_t kMaxScreens = 64;
    std::vector<RenderDevice> devices;
    std::vector<RenderOutputEntry> outputs;
    std::vector<RenderScreen> screens;
    uint32_t audienceDevices = 0;  // bit n: device n serves an audience screen
    uint32_t stageDevices = 0;
    int32_t screensSeen = 0;
    int32_t stageScreensSeen = 0;
};

// What the workspace application knows of the screen whose outputs it enters.
struct ScreenBuilder {
    std::string screenName;
    bool stage = false;
    float offsetX = 0.0f;
    float canvasWidth = 0.0f;
    float canvasHeight = 0.0f;
    RenderScreen* screen = nullptr;  // receives the device indexes; may be null
};

// Enter one output display of a screen into the state: device (by render id), then output.
// `alphaDevice`: the screen's alpha device is in use; `keyOutput`: this is the key output.
void AddSingleScreenOutput(const kx::data::Screen& screen, const kx::data::QuorvaneScreen& owner,
                           const kx::data::OutputDisplay& display,
                           const kx::data::Graphics_Rect& unitRect, bool alphaDevice,
                           bool keyOutput, ScreenBuilder& builder, RenderState& state);
void AddCombinedScreenOutput(const kx::data::Screen& screen, const kx::data::QuorvaneScreen& owner,
                             const kx::data::OutputDisplay& display,
                             const kx::data::Graphics_Rect& unitRect, bool alphaDevice,
                             bool keyOutput, ScreenBuilder& builder, RenderState& state);
void AddEdgeBlendScreenOutput(const kx::data::Screen& screen, const kx::data::QuorvaneScreen& owner,
                              const kx::data::OutputDisplay& display,
                              const kx::data::Graphics_Rect& unitRect, bool alphaDevice,
                              bool keyOutput, ScreenBuilder& builder, RenderState& state);

// The screens of a workspace, side by side on the canvas with gaps (at most 64).
RenderState BuildRenderState(const kx::data::QuorvaneWorkspace& workspace);

// Size and kind of a screen from its document alone; false for a bad UUID, type or arrangement.
bool ScreenInfoFromScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out);

// The engine's output records for the state's outputs.
std::vector<reroz::OutputRecord> EngineOutputs(const RenderState& state);

// Two device lists are equal when equal pairwise, in order.
bool SameDeviceList(const std::vector<reroz::DeviceDescription>& a,
                    const std::vector<reroz::DeviceDescription>& b);

// The engine's background effect with that name; false (and an error to the host without an
// engine) when there is none.
bool FindBackgroundEffect(reroz::ssKXRender* engine, const std::string& name,
                          reroz::ssTransition* out);

}  // namespace rendering
