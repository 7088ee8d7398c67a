/*
 * Turns a workspace's screens into tables of screens, devices and outputs, and those tables into
 * the records the engine takes. BuildRenderState lays the screens side by side with a running
 * offset and sends each output through AddOutput, a second time for its key where it has one.
 * Outputs point to devices by index, and outputs with the same render id share a device.
 * EngineOutputs then reads the finished tables, so it has to run after them. The remaining
 * functions measure a screen, compare device lists and look up a background effect by name.
 */
#include "core/rendering/RenderState.h"

#include <algorithm>
#include <cmath>

#include "base/logging/SendErrorToHost.h"
#include "common/Utf8.h"
#include "core/rendering/OutputRecords.h"
#include "graphicsData.pb.h"
#include "screens.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

constexpr size_t kIdField = 256;
// The engine's name field holds 63 bytes and a terminating zero.
constexpr size_t kNameField = 63;

// Fixed-width fields keep their first bytes; a full field has no terminating zero.
std::string Field(const std::string& text, size_t width) {
    // The cut counts bytes, so it may fall inside a multi-byte character; names go through
    // NameField instead.
    return text.size() <= width ? text : text.substr(0, width);
}

// A name is cut on a character boundary, so that the label stays valid UTF-8.
std::string NameField(const std::string& text) {
    return text.substr(0, common::Utf8CutLength(text, kNameField));
}

// Types outside 1 to 5 become 0, which AddOutput takes as a display it does not render.
int32_t DeviceKind(const kx::data::OutputDisplay& display) {
    const int32_t type = static_cast<int32_t>(display.type());
    return (type >= 1 && type <= 5) ? type : 0;
}

std::array<float, 4> ToColour(const kx::data::Color& c) {
    return {c.red(), c.green(), c.blue(), c.alpha()};
}

// Decides how an output's canvas is placed in its screen, how the screen is measured and how far
// the next screen moves along.
enum class Variant { Single, Combined, EdgeBlend };

// Finds or adds the display's device, refreshes it, then appends one output that points to it. For
// a key output, `display` and `unitRect` are those of the alpha device, while `screen` is still
// the screen whose picture is keyed.
void AddOutput(Variant variant, const kx::data::Screen& screen,
               const kx::data::QuorvaneScreen& owner, const kx::data::OutputDisplay& display,
               const kx::data::Graphics_Rect& unitRect, bool alphaDevice, bool keyOutput,
               ScreenBuilder& builder, RenderState& state) {
    const int32_t kind = DeviceKind(display);
    if (kind == 0) {
        return;  // not a rendered display
    }
    // Devices are matched by their whole render id, not by the shortened text kept in
    // renderIdText.
    int32_t deviceIndex = -1;
    for (size_t i = 0; i < state.devices.size(); ++i) {
        if (state.devices[i].renderId == display.render_id()) {
            deviceIndex = static_cast<int32_t>(i);
            break;
        }
    }
    if (deviceIndex < 0) {
        // With a full table a new display gets neither device nor output, while displays whose
        // device is already listed go on below.
        if (state.devices.size() >= RenderState::kMaxDevices) {
            return;
        }
        state.devices.emplace_back();
        deviceIndex = static_cast<int32_t>(state.devices.size() - 1);
    }
    const kx::data::Screen_AlphaSettings_Mode alphaMode = screen.alpha_settings().mode();
    const bool keyed = alphaMode == kx::data::Screen_AlphaSettings_Mode_MODE_PREMULTIPLIED ||
                       alphaMode == kx::data::Screen_AlphaSettings_Mode_MODE_STRAIGHT;
    // Taken after the table may have grown, since growth would leave an earlier reference
    // dangling. A device that is already listed gets its fields written again, so the last display
    // with that render id decides them.
    RenderDevice& device = state.devices[size_t(deviceIndex)];
    device.name = display.name();
    device.renderId = display.render_id();
    device.kind = kind;
    device.width = static_cast<int32_t>(display.mode().width());
    device.height = static_cast<int32_t>(display.mode().height());
    device.refreshRate = display.mode().refresh_rate();
    device.interlaced = display.mode().interlaced();
    device.modeIndex = display.modeindex();
    device.frame = {0, 0, float(device.width), float(device.height)};
    device.renderIdText = Field(display.render_id(), kIdField);
    // A keyed screen keys on transparent black; others on opaque black.
    device.keyColour = {0, 0, 0, keyed ? 0.0f : 1.0f};

    if (state.outputs.size() >= RenderState::kMaxOutputs) {
        return;  // the device stays
    }
    // Read before the output is appended, so it is the new output's own index.
    const size_t m = state.outputs.size();
    RenderOutputEntry out;
    out.renderId = Field(display.render_id(), kIdField);
    out.device = deviceIndex;
    out.keyOutput = keyOutput;
    out.stage = builder.stage;
    // With a key output both areas go out without alpha: the key carries it.
    out.alphaMode = ToEngineAlphaMode(alphaMode, alphaDevice);
    const float W = float(device.width);
    const float H = float(device.height);
    const float ux = float(unitRect.origin().x());
    const float uy = float(unitRect.origin().y());
    const float uw = float(unitRect.size().width());
    const float uh = float(unitRect.size().height());
    // The vertical position is counted from the opposite edge to unitRect's. A unit rectangle {0,
    // 0, 0.5, 0.5} on a 1920 by 1080 device gives {0, 540, 960, 540}: 1080 - 540 - 0 = 540.
    out.sourceRect = {ux * W, H - uh * H - uy * H, uw * W, uh * H};
    out.sourceSize = {uw * W, uh * H};
    out.unitRect = {ux, uy, uw, uh};
    // Zero alpha stands for no background; EngineOutputs later decides which of these outputs get
    // opaque black.
    out.background = owner.background_color_enabled() ? ToColour(owner.background_color())
                                                      : std::array<float, 4>{0, 0, 0, 0};
    out.cornerPinEnabled = screen.corner_pinning_enabled();
    out.colourAdjustmentEnabled = screen.color_enabled();
    // True just for the fill half of a fill and key pair in straight mode.
    out.straightAlpha =
        alphaDevice && !keyOutput && alphaMode == kx::data::Screen_AlphaSettings_Mode_MODE_STRAIGHT;
    // The number is the output's place in the whole table, not within its screen.
    out.name =
        NameField(m == 0 ? builder.screenName : builder.screenName + " - " + std::to_string(m));
    const float X = builder.offsetX;
    const auto& bounds = screen.bounds();
    switch (variant) {
        case Variant::Single:
            // The output shows the whole screen, so the horizontal origin of its bounds is not
            // added to the offset.
            out.canvas = {X, float(bounds.origin().y()), builder.canvasWidth, builder.canvasHeight};
            break;
        case Variant::Combined: {
            // Rows are counted from the other end, with canvasHeight being the height of one cell.
            // With two rows of 1080, the output at y 0 gets 2160 - 1080 - 0 = 1080 and the one at
            // y 1080 gets 0.
            const float rows = float(owner.arrangement_combined().rows());
            out.canvas = {X + float(bounds.origin().x()),
                          builder.canvasHeight * rows - float(bounds.size().height()) -
                              float(bounds.origin().y()),
                          builder.canvasWidth, builder.canvasHeight};
            break;
        }
        case Variant::EdgeBlend:
            // Blended outputs keep their own origins, so neighbours that overlap in their bounds
            // also overlap on the canvas and repeat the shared strip.
            out.canvas = {X + float(bounds.origin().x()), float(bounds.origin().y()),
                          builder.canvasWidth, builder.canvasHeight};
            break;
    }
    out.screenUuid = Field(owner.uuid().string(), kIdField);
    // A key output carries the same picture's alpha: it is pinned and blended like the fill; its
    // colour stage makes the key (black level 1). A straight fill's stage sends straight colours.
    // The pin moves the corners of the screen's area on its output, not the output's.
    FillCornerPin(&out.cornerPin, out.cornerPinEnabled ? 1 : 0, screen.corner_values(), uw * W,
                  uh * H);
    // Called with default values even when the adjustment is off, because a key or a straight fill
    // still needs its colour stage.
    FillColorAdjustment(&out.colorAdjustment, out.colourAdjustmentEnabled,
                        out.colourAdjustmentEnabled
                            ? screen.color_adjustment()
                            : kx::data::Screen_ColorAdjustment::default_instance(),
                        keyOutput, out.straightAlpha);
    FillEdgeBlends(&out.edgeBlend, screen, variant == Variant::EdgeBlend ? &owner : nullptr);
    out.videoDelay = display.video_delay();
    state.outputs.push_back(out);

    // One entry is added per output, so a device that shows two outputs of the screen is listed
    // twice.
    if (builder.screen != nullptr) {
        builder.screen->devices.push_back(deviceIndex);
    }
    // Each mask has one bit per device index: device 3 sets the value 8. A device shared by a
    // stage screen and an audience screen is in both masks.
    if (builder.stage && variant == Variant::Single) {
        state.stageDevices |= 1u << deviceIndex;
    } else {
        state.audienceDevices |= 1u << deviceIndex;
    }
}

// Returns null when no arrangement is set and leaves `variant` unwritten, so callers must test the
// pointer before they read the variant.
const google::protobuf::RepeatedPtrField<kx::data::Screen>* ArrangementScreens(
    const kx::data::QuorvaneScreen& screen, Variant* variant) {
    switch (screen.Arrangement_case()) {
        case kx::data::QuorvaneScreen::kArrangementSingle:
            *variant = Variant::Single;
            return &screen.arrangement_single().screens();
        case kx::data::QuorvaneScreen::kArrangementCombined:
            *variant = Variant::Combined;
            return &screen.arrangement_combined().screens();
        case kx::data::QuorvaneScreen::kArrangementEdgeBlend:
            *variant = Variant::EdgeBlend;
            return &screen.arrangement_edge_blend().screens();
        default:
            return nullptr;
    }
}

}  // namespace

// The caller fills `builder` beforehand: the canvas size and offset go straight into the output's
// canvas, and the screen pointer may be null.
void AddSingleScreenOutput(const kx::data::Screen& screen, const kx::data::QuorvaneScreen& owner,
                           const kx::data::OutputDisplay& display,
                           const kx::data::Graphics_Rect& unitRect, bool alphaDevice,
                           bool keyOutput, ScreenBuilder& builder, RenderState& state) {
    AddOutput(Variant::Single, screen, owner, display, unitRect, alphaDevice, keyOutput, builder,
              state);
}

// Here the builder's canvas size must be that of one cell, since it is multiplied by the owner's
// row count to place the output.
void AddCombinedScreenOutput(const kx::data::Screen& screen, const kx::data::QuorvaneScreen& owner,
                             const kx::data::OutputDisplay& display,
                             const kx::data::Graphics_Rect& unitRect, bool alphaDevice,
                             bool keyOutput, ScreenBuilder& builder, RenderState& state) {
    AddOutput(Variant::Combined, screen, owner, display, unitRect, alphaDevice, keyOutput, builder,
              state);
}

// The owner also supplies the blend data here; the other two variants pass none.
void AddEdgeBlendScreenOutput(const kx::data::Screen& screen, const kx::data::QuorvaneScreen& owner,
                              const kx::data::OutputDisplay& display,
                              const kx::data::Graphics_Rect& unitRect, bool alphaDevice,
                              bool keyOutput, ScreenBuilder& builder, RenderState& state) {
    AddOutput(Variant::EdgeBlend, screen, owner, display, unitRect, alphaDevice, keyOutput, builder,
              state);
}

// Writes `out` only after the UUID, type and arrangement have been accepted, so it is unchanged on
// false. A screen with an arrangement but no outputs succeeds with a size of 0 by 0.
bool ScreenInfoFromScreen(const kx::data::QuorvaneScreen& screen, ZelScreenInfo* out) {
    if (out == nullptr) {
        return false;
    }
    ZelUUID uuid{};
    if (!zel::ParseUUID(screen.uuid(), &uuid)) {
        return false;
    }
    const int32_t type = static_cast<int32_t>(screen.screen_type());
    if (type != 1 && type != 2) {
        return false;
    }
    Variant variant;
    const auto* screens = ArrangementScreens(screen, &variant);
    if (screens == nullptr) {
        return false;
    }
    double width = 0;
    double height = 0;
    if (!screens->empty()) {
        const auto& first = screens->Get(0).bounds().size();
        switch (variant) {
            case Variant::Single:
                width = first.width();
                height = first.height();
                break;
            case Variant::Combined:
                // The first cell stands for all of them: 1920 by 1080 in three columns and one row
                // measures 5760 by 1080.
                width = first.width() * screen.arrangement_combined().columns();
                height = first.height() * screen.arrangement_combined().rows();
                break;
            case Variant::EdgeBlend: {
                // The width is the right edge of the last output, so overlaps count once. With two
                // outputs 1920 wide and the second at x 1720, it is 1720 + 1920 = 3640. This
                // relies on the last output being the rightmost.
                const auto& last = screens->Get(screens->size() - 1).bounds();
                width = last.origin().x() + last.size().width();
                height = first.height();
                break;
            }
        }
    }
    out->uuid = uuid;
    out->name = screen.name();
    // Clamped before rounding so that the result fits 32 bits; negative sizes become 0.
    out->width = static_cast<int32_t>(std::lround(std::clamp(width, 0.0, 1e9)));
    out->height = static_cast<int32_t>(std::lround(std::clamp(height, 0.0, 1e9)));
    out->kind = type;
    return true;
}

// Builds the whole state in workspace order. The order matters: it sets the screens' offsets, the
// device indexes and the numbers in the output names.
RenderState BuildRenderState(const kx::data::QuorvaneWorkspace& workspace) {
    RenderState state;
    float offset = 0.0f;
    const int count = std::min<int>(workspace.zel_screens_size(), int(RenderState::kMaxScreens));
    // Counts the screens looked at, up to the limit, including those skipped below.
    state.screensSeen = count;
    for (int i = 0; i < count; ++i) {
        const kx::data::QuorvaneScreen& q = workspace.zel_screens(i);
        const int32_t type = static_cast<int32_t>(q.screen_type());
        if (type != 1 && type != 2) {
            continue;
        }
        // Counted before the arrangement is examined, so stage screens that are skipped or treated
        // as audience screens are included.
        if (type == 2) {
            ++state.stageScreensSeen;
        }
        Variant variant;
        const auto* outputs = ArrangementScreens(q, &variant);
        if (outputs == nullptr || outputs->empty()) {
            // A skipped screen takes no room: the offset stays as it was for the next one.
            continue;
        }
        // Stage layouts are drawn for one picture per output: a stage screen that tiles or blends
        // its picture over several outputs shows what an audience screen shows.
        const bool stage = type == 2 && variant == Variant::Single;
        RenderScreen screen;
        zel::ParseUUID(q.uuid(), &screen.uuid);
        screen.name = q.name();
        screen.stage = stage;
        screen.offset = offset;
        ZelScreenInfo info;
        // Type and arrangement were checked above, so this fails only for a UUID that does not
        // parse. The info then keeps its default size, and the lines below still fill in its UUID,
        // name and kind.
        if (ScreenInfoFromScreen(q, &info)) {
            screen.info = info;
        }
        screen.info.uuid = screen.uuid;
        screen.info.name = screen.name;
        // Replaces the document's type, so that a tiled or blended stage screen is listed as an
        // audience screen.
        screen.info.kind = stage ? 2 : 1;
        screen.width = screen.info.width;
        screen.height = screen.info.height;
        screen.info.width = screen.width;
        screen.info.height = screen.height;
        if (q.background_color_enabled()) {
            screen.background = ToColour(q.background_color());
        }
        screen.composition.rect = {offset, 0, float(screen.width), float(screen.height)};
        // The screen's background is its outputs' background; layers add no colour of their own.
        screen.composition.colour = {0, 0, 0, 0};
        state.screens.push_back(screen);
        // The builder must point to the stored copy, or the device indexes AddOutput adds would be
        // lost with the local one. The reference holds because no screen is appended while this
        // one's outputs are added.
        RenderScreen& stored = state.screens.back();

        ScreenBuilder builder;
        builder.screenName = q.name();
        builder.stage = stage;
        builder.offsetX = offset;
        builder.canvasWidth = float(screen.width);
        builder.canvasHeight = float(screen.height);
        builder.screen = &stored;
        for (const kx::data::Screen& output : *outputs) {
            if (variant == Variant::Combined) {
                // Each output of a combined screen shows its own cell of the canvas.
                builder.canvasWidth = float(output.bounds().size().width());
                builder.canvasHeight = float(output.bounds().size().height());
            } else if (variant == Variant::EdgeBlend) {
                builder.canvasWidth = float(output.bounds().size().width());
                builder.canvasHeight = float(output.bounds().size().height());
            }
            const auto& alpha = output.alpha_settings();
            // The mode alone is not enough: without an alpha device that has a display there is
            // nowhere to send a key, and the output is added once with its own alpha mode.
            const bool keyed =
                (alpha.mode() == kx::data::Screen_AlphaSettings_Mode_MODE_PREMULTIPLIED ||
                 alpha.mode() == kx::data::Screen_AlphaSettings_Mode_MODE_STRAIGHT) &&
                alpha.has_alpha_device() && alpha.alpha_device().has_display();
            // The fill goes in before its key. Both calls pass the same alpha device flag, so both
            // halves of the pair get the same engine alpha mode.
            AddOutput(variant, output, q, output.output_display(), output.subscreen_unit_rect(),
                      keyed, false, builder, state);
            if (keyed) {
                AddOutput(variant, output, q, alpha.alpha_device().display(),
                          alpha.alpha_device().subscreen_unit_rect(), true, true, builder, state);
            }
        }
        // Screens lie side by side with gaps (1.1 as a 32-bit float).
        const float gap = 1.1f;
        const auto& firstSize = outputs->Get(0).bounds().size();
        switch (variant) {
            case Variant::Single:
                // A screen 1920 wide moves the next one along by 2112; rounding down keeps offsets
                // whole.
                offset += std::floor(float(screen.width) * gap);
                break;
            case Variant::Combined:
                offset += std::floor(float(q.arrangement_combined().columns()) *
                                     float(firstSize.width()) * gap);
                break;
            case Variant::EdgeBlend:
                // Overlaps are not taken off here: two outputs 1920 wide move the next screen by
                // 4224, even if the blended picture is only 3640 wide.
                offset += std::floor(float(outputs->size()) * float(firstSize.width()) * gap);
                break;
        }
    }
    return state;
}

// Works from the state alone and keeps the order of its outputs.
std::vector<reroz::OutputRecord> EngineOutputs(const RenderState& state) {
    std::vector<reroz::OutputRecord> out;
    for (const RenderOutputEntry& entry : state.outputs) {
        // Skipped outputs leave no gap, so a record's position can differ from its output's index
        // in the state.
        if (entry.device < 0 || size_t(entry.device) >= state.devices.size()) {
            continue;
        }
        const RenderDevice& device = state.devices[size_t(entry.device)];
        if (device.width <= 0 || device.height <= 0) {
            continue;
        }
        reroz::OutputRecord record;
        record.renderId = entry.renderId;
        record.name = entry.name;
        record.screenUuid = entry.screenUuid;
        record.mode.width = device.width;
        record.mode.height = device.height;
        record.mode.rate = device.refreshRate;
        // The unit rectangle is where on its output the screen lies; the area shows the whole
        // of the screen's canvas (its cell of a combined or blended screen). Screens sharing an
        // output each keep their own area (the engine gathers them by render id).
        record.sourceRect = entry.canvas;
        const float W = float(device.width);
        const float H = float(device.height);
        // Unlike sourceRect this is not flipped vertically. The right half of a 3840 by 1080
        // device, {0.5, 0, 0.5, 1}, gives {1920, 0, 1920, 1080}.
        record.area = std::array<float, 4>{entry.unitRect[0] * W, entry.unitRect[1] * H,
                                           entry.unitRect[2] * W, entry.unitRect[3] * H};
        record.backgroundColour = entry.background;
        // An opaque output shows black; the fill and key of a keyed screen lay their picture over
        // black only after their colour stage took its coverage.
        if (record.backgroundColour[3] <= 0.0f && entry.alphaMode == 0 && !entry.keyOutput &&
            !entry.straightAlpha) {
            record.backgroundColour = {0, 0, 0, 1};
        }
        record.alphaMode = entry.alphaMode;
        record.screenKind = entry.stage ? 2 : 1;
        record.cornerPin = entry.cornerPin;
        record.colorAdjustment = entry.colorAdjustment;
        record.edgeBlend = entry.edgeBlend;
        record.videoDelay = entry.videoDelay;
        record.keyOutput = entry.keyOutput;
        out.push_back(record);
    }
    return out;
}

bool SameDeviceList(const std::vector<reroz::DeviceDescription>& a,
                    const std::vector<reroz::DeviceDescription>& b) {
    // Order counts: the same devices listed in another order compare as different.
    return a == b;
}

// Finds the first effect with exactly this name. `out` may be null when the caller just wants to
// know whether the effect exists.
bool FindBackgroundEffect(reroz::ssKXRender* engine, const std::string& name,
                          reroz::ssTransition* out) {
    // Reset before anything can fail, so a caller that gets false never sees an effect from an
    // earlier lookup.
    if (out != nullptr) {
        *out = reroz::ssTransition{};
    }
    if (engine == nullptr) {
        zel::SendErrorToHost("Renderer cannot be null when getting background effects.");
        return false;
    }
    for (const reroz::ssTransition& effect : engine->GetBackgroundEffects()) {
        if (effect.effect.name == name) {
            if (out != nullptr) {
                *out = effect;
            }
            return true;
        }
    }
    return false;
}

}  // namespace rendering
