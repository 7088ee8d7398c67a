/*
 * Turns the document's protobuf messages into the plain records and code numbers the engine takes,
 * and measures the disk a recording goes to. The functions share no changing state and need no set
 * call order; results go into records the caller owns or come back by value. Edge blending is the
 * longest path: a screen is matched by UUID against the blends of its arrangement, and each match
 * fills one block, with its mode translated on the way. Numbers outside a known set become a fixed
 * fallback, and some of these are also reported to the host.
 */
#include "core/rendering/OutputRecords.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/Uuid.h"
#include "base/logging/SendErrorToHost.h"
#include "graphicsData.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"

namespace rendering {
namespace {

// A screen and an edge-blend entry name the same screen only when both carry a real UUID: an
// entry left out of the document must not match a screen without one.
bool SameScreen(const kx::data::UUID& a, const kx::data::UUID& b) {
    // The equality test runs only after both parses succeed, and because the two are then equal,
    // checking one of them against the null UUID covers both.
    ZelUUID first{};
    ZelUUID second{};
    return zel::ParseUUID(a, &first) && zel::ParseUUID(b, &second) && first == second &&
           !(first == zel::NullUUID());
}

// The block stays enabled even when its mode is unknown: the host then gets an error and the mode
// becomes 0.
void FillBlock(EdgeBlendBlock* block, const kx::data::EdgeBlend_Screen& entry) {
    block->enabled = 1;
    block->mode = ToEngineBlendMode(entry.mode());
    block->radius = static_cast<float>(entry.radius());
    block->intensity = static_cast<float>(entry.intensity());
    block->gamma = static_cast<float>(entry.gamma());
}

}  // namespace

// The order is red, green, blue, alpha, and values pass through without scaling or clamping.
std::array<float, 4> ColorToFloats(const kx::data::Color& color) {
    return {color.red(), color.green(), color.blue(), color.alpha()};
}

// Turns per-corner offsets into absolute positions, where a positive offset moves a corner
// outwards. With a 1920 by 1080 screen and an offset of 10, 20, the top left becomes -10, -20 and
// the bottom right 1930, 1100. The order is top left, top right, bottom left, bottom right, x
// before y.
void FillCornerPin(CornerPinRecord* record, int32_t mode, const kx::data::CornerValues& corners,
                   float width, float height) {
    // Absent points read as the default 0, 0 of the generated accessors.
    const auto x = [](const kx::data::Graphics_Point& p) { return static_cast<float>(p.x()); };
    const auto y = [](const kx::data::Graphics_Point& p) { return static_cast<float>(p.y()); };
    record->mode = mode;
    record->corners = {-x(corners.top_left()),
                       -y(corners.top_left()),
                       width + x(corners.top_right()),
                       -y(corners.top_right()),
                       -x(corners.bottom_left()),
                       height + y(corners.bottom_left()),
                       width + x(corners.bottom_right()),
                       height + y(corners.bottom_right())};
}

// Any one of the three flags enables the record, and `a` does nothing else. `b` also overrides the
// document's black level with 1, and `c` is passed on as `flagC`. The levels are copied even when
// the record ends up disabled.
void FillColorAdjustment(ColorAdjustmentRecord* record, bool a,
                         const kx::data::Screen_ColorAdjustment& adjustment, bool b, bool c) {
    record->enabled = (a || b || c) ? 1 : 0;
    record->redLevel = static_cast<float>(adjustment.red_level());
    record->greenLevel = static_cast<float>(adjustment.green_level());
    record->blueLevel = static_cast<float>(adjustment.blue_level());
    record->flagC = c ? 1.0f : 0.0f;
    record->blackLevel = b ? 1.0f : static_cast<float>(adjustment.black_level());
    record->gamma = static_cast<float>(adjustment.gamma());
    record->brightness = static_cast<float>(adjustment.brightness());
    record->contrast = static_cast<float>(adjustment.contrast());
}

// The record is reset first, so blocks without a matching blend keep their defaults and nothing
// survives from an earlier fill. The version and black level are set even when there is no
// arrangement.
void FillEdgeBlends(EdgeBlendRecord* record, const kx::data::Screen& screen,
                    const kx::data::QuorvaneScreen* arrangement) {
    *record = EdgeBlendRecord{};
    record->version = 1;
    record->blackLevel = static_cast<float>(screen.blend_compensation().black_level());
    if (arrangement == nullptr || !arrangement->has_arrangement_edge_blend()) {
        return;
    }
    // Blocks add up over the blends: a screen that is left in one and right in another gets blocks
    // 2 and 3. If it has the same role twice, the later blend overwrites the earlier.
    for (const kx::data::EdgeBlend& blend : arrangement->arrangement_edge_blend().edge_blends()) {
        // The deprecated first and second screens are not read. Roles in the order they are
        // tried, with the block each fills (the left and right screens keep blocks 2 and 3).
        const std::pair<const kx::data::EdgeBlend_Screen*, std::size_t> roles[] = {
            {&blend.left_screen(), 2},
            {&blend.right_screen(), 3},
            {&blend.top_screen(), 0},
            {&blend.bottom_screen(), 1}};
        // The first matching role wins, so one blend fills at most one block for this screen.
        for (const auto& [entry, block] : roles) {
            if (SameScreen(entry->uuid(), screen.uuid())) {
                FillBlock(&record->blocks[block], *entry);
                break;
            }
        }
    }
}

// The three known modes have the same numbers on both sides; another value is reported and becomes
// 0.
int32_t ToEngineBlendMode(int32_t mode) {
    switch (mode) {
        case kx::data::EdgeBlend::MODE_LINEAR:
        case kx::data::EdgeBlend::MODE_CUBIC:
        case kx::data::EdgeBlend::MODE_QUADRATIC:
            return mode;
        default:
            zel::SendErrorToHost("unexpected value for mode");
            return 0;
    }
}

// `disabled` wins over the mode, and an unknown mode gives 0 without an error to the host.
int32_t ToEngineAlphaMode(int32_t mode, bool disabled) {
    if (disabled) {
        return 0;
    }
    switch (mode) {
        case kx::data::Screen_AlphaSettings::MODE_PREMULTIPLIED:
            return 1;
        case kx::data::Screen_AlphaSettings::MODE_STRAIGHT:
            return 2;
        default:
            return 0;
    }
}

// Types 1 to 5 pass unchanged; others, such as 6 or -1, silently become 0.
int32_t ToEngineOutputType(int32_t type) {
    return type >= 1 && type <= 5 ? type : 0;
}

int32_t ToEngineRecordingCodec(int32_t codec) {
    // Indexed by the document's codec number, 0 to 15, so the order of the entries matters. Codec
    // 3 gives engine codec 0, while 0 and 1 both give 4, which is also the fallback below.
    static constexpr int32_t kEngine[] = {4, 4, 5, 0, 1, 2, 3, 9, 10, 6, 7, 8, 11, 14, 12, 13};
    if (codec >= 0 && codec < static_cast<int32_t>(std::size(kEngine))) {
        return kEngine[codec];
    }
    zel::SendErrorToHost("Unknown recording codec");
    return 4;
}

// Not the inverse of `ToEngineRecordingCodec`, as the host has its own numbering: document codec 3
// becomes engine codec 0, which is 4 for the host. Numbers outside 0 to 14 give -1 without an
// error.
int32_t ToHostCodecNumber(int32_t engineCodec) {
    static constexpr int32_t kHost[] = {4, 5, 6, 7, 0, 2, 10, 11, 12, 8, 9, 13, 1, 3, 14};
    if (engineCodec >= 0 && engineCodec < static_cast<int32_t>(std::size(kHost))) {
        return kHost[engineCodec];
    }
    return -1;
}

// An unknown rate is reported and gives 0, so a caller must check for that before dividing by the
// result.
double ToRecordingFrameRate(int32_t frameRate) {
    using Stream = kx::data::Recording_Stream;
    switch (frameRate) {
        case Stream::FRAME_RATE_24:
            return 24.0;
        case Stream::FRAME_RATE_25:
            return 25.0;
        case Stream::FRAME_RATE_29_97:
            return 29.97;
        case Stream::FRAME_RATE_30:
            return 30.0;
        case Stream::FRAME_RATE_50:
            return 50.0;
        case Stream::FRAME_RATE_59_94:
            return 59.94;
        case Stream::FRAME_RATE_60:
            return 60.0;
        default:
            zel::SendErrorToHost("Unknown recording frame rate");
            return 0.0;
    }
}

// Each output pointer may be null when its answer is not wanted. A null path gives 0 for both
// sizes and false for the system drive.
void QueryRecordingDestination(const char* path, uint64_t* freeBytes, uint64_t* totalBytes,
                               bool* onSystemDrive) {
    const std::filesystem::path destination =
        path == nullptr ? std::filesystem::path() : std::filesystem::path(path);
    if (onSystemDrive != nullptr) {
        // The system drive here is the file system of "/". A destination folder that does not
        // exist yet lies where its nearest existing parent lies.
        struct stat root {};
        struct stat target {};
        std::filesystem::path probe = destination;
        bool found = false;
        // Walks up until something exists: for /media/disk/new/clips with only /media/disk
        // present, the third probe succeeds. A relative path with no existing part runs out to an
        // empty path and leaves `found` false.
        while (!probe.empty()) {
            if (::stat(probe.c_str(), &target) == 0) {
                found = true;
                break;
            }
            // The parent of "/" is "/" itself, so without this test the loop would not end if the
            // root could not be read.
            if (probe == probe.parent_path()) {
                break;
            }
            probe = probe.parent_path();
        }
        *onSystemDrive = found && ::stat("/", &root) == 0 && target.st_dev == root.st_dev;
    }
    // With an error code passed in, a failed query sets it instead of throwing a filesystem error.
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(destination, error);
    // A failed query fills the sizes with the largest possible value, which would look like a huge
    // empty disk, so they are used only when this holds.
    const bool ok = !error && path != nullptr;
    if (freeBytes != nullptr) {
        *freeBytes = ok ? static_cast<uint64_t>(space.free) : 0;
    }
    if (totalBytes != nullptr) {
        *totalBytes = ok ? static_cast<uint64_t>(space.capacity) : 0;
    }
}

}  // namespace rendering
