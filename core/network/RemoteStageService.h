#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/engine/IRemoteStage.h"
#include "common/Uuid.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Stage_Layout;
}

namespace zel {

class IRemoteInterface;

// Kinds of live content a stage frame shows: the frame's "typ", and by its name the "acn" of the
// messages that carry it.
enum class RemoteStageFieldType : int32_t {
    kCurrentSlide = 1,
    kNextSlide = 2,
    kCurrentNotes = 3,
    kNextNotes = 4,
    kMessage = 5,
    kSystemClock = 6,
    kTimer = 7,
    kVideoCountdown = 8,
    kChordChart = 9,
    kPlanningCenter = 10,
    kCurrentRtfNotes = 11,
    kNextRtfNotes = 12,
};

struct RemoteStageColorTrigger {
    double time = 0.0;
    std::array<float, 3> color{};
};

struct RemoteStageClockFormat {
    int32_t dateStyle = 0;
    int32_t timeStyle = 0;
    bool twentyFourHour = false;
};

struct RemoteStageTimerFormat {
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    bool twentyFourHour = false;
    bool wallClock = false;
    bool millisecondsUnderMinuteOnly = false;
    std::vector<RemoteStageColorTrigger> colorTriggers;
};

struct RemoteStageFrame {
    ZelUUID uuid{};
    std::string name;
    std::array<double, 4> bounds{};  // x, y, w, h as fractions, origin bottom left
    int32_t mode = 0;
    int32_t type = 0;
    bool flash = false;
    bool preserveNotesFormat = false;
    std::array<float, 3> flashColor{};
    int32_t fontSize = 0;
    std::array<float, 3> textColor{};
    int32_t alignment = 0;
    bool scaleUp = false;
    std::optional<RemoteStageClockFormat> clockFormat;
    std::optional<RemoteStageTimerFormat> timerFormat;
};

struct RemoteStageLayout {
    ZelUUID uuid{};
    std::string name;
    std::vector<RemoteStageFrame> frames;
};

// Serves stage display clients that reach the engine through the network helper: signs them in,
// answers their layout, assignment and field requests, pushes every change of what stage frames
// show, and relays slide and chord chart images from the host. One reader/writer lock guards all
// state; the handler and the host are never called with it held exclusively.
class RemoteStageService final : public IRemoteStage,
                                 public std::enable_shared_from_this<RemoteStageService> {
public:
    static constexpr int32_t kProtocolVersion = 610;
    static constexpr int32_t kMajorVersion = 7;
    // Failed sign-ins one connection may make before it is refused without a check, and how
    // many the whole service takes in one window before it refuses every sign-in until the
    // window ends.
    static constexpr int kMaxClientFailures = 5;
    static constexpr int kMaxFailuresPerWindow = 20;
    static constexpr std::chrono::seconds kFailureWindow{60};

    using ImageSource = std::function<void(ZelImageRequest*)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    RemoteStageService();
    ~RemoteStageService() override;

    // The stage handler; registers the client callables with it (weakly held).
    void Attach(const std::shared_ptr<IRemoteInterface>& handler);
    // Where images come from; the host's ImageRequest callback when unset.
    void SetImageSource(ImageSource source);
    void SetClock(Clock clock);

    // IRemoteStage
    void SetPassword(const std::string& password) override;
    void SetServiceConfig(const std::array<int32_t, 4>& config) override;
    void Start() override;
    void Stop() override;
    bool HasClients() const override;
    std::string HandleImageRequest(const std::string& request) override;
    void SetMessage(const std::string& text) override;
    void SetSystemTime(uint64_t seconds) override;
    void SetTimer(const std::array<uint8_t, 16>& timer, double seconds, int32_t mode) override;
    void SetVideoCountdown(double seconds) override;
    void ClearVideoCountdown() override;
    void UpdateSlides(std::array<std::string, 3> current, const std::array<uint8_t, 16>& nextSlide,
                      std::array<std::string, 3> next) override;
    void UpdateSlides(const std::array<uint8_t, 16>& currentSlide,
                      std::array<std::string, 3> current, const std::array<uint8_t, 16>& nextSlide,
                      std::array<std::string, 3> next) override;
    void ClearSlides() override;
    void ClearCurrentSlide() override;
    void UpdateChordChart() override;
    void UpdateStageLayouts(const kx::data::Stage_Document& document) override;
    void UpdateScreenAssignments(const std::vector<ScreenAssignment>& assignments) override;

    // The protocol side, also reached through the handler's callables.
    void OnClientConnected(uint64_t client);
    void OnClientDisconnected(uint64_t client);
    std::string ProcessRequest(uint64_t client, const char* data, size_t length);

    bool HasPassword() const;
    int32_t MinorVersion() const;

    static const char* ActionName(int32_t type);
    static std::string FormatCountdown(double seconds);

private:
    struct Client {
        bool authenticated = false;
        int failures = 0;
    };
    struct FieldText {
        ZelUUID uuid{};
        std::string text;
    };
    struct SlideImage {
        int32_t type = 0;
        ZelUUID uuid{};
        int32_t kind = 0;
        std::string bytes;
        uint64_t generation = 0;  // bumped whenever the record's slide changes
    };

    int CheckAuthRequest(uint64_t client, const void* request);
    std::string BuildAuthReply(uint64_t client, const void* request);
    // Builders read under the shared lock that their caller holds.
    std::string BuildFrameFieldsLocked() const;
    std::string BuildScreenAssignmentsLocked() const;
    std::string BuildFieldValuesLocked(const ZelUUID& layout) const;
    std::string PushFields(RemoteStageFieldType type) const;
    std::string PushSlideFields(std::initializer_list<RemoteStageFieldType> types) const;
    void Broadcast(const std::string& push) const;
    // Replaces a field's text under the lock; false when it already held that text (no push).
    bool UpdateFieldText(RemoteStageFieldType type, std::string text);
    FieldText& Field(RemoteStageFieldType type) { return fields_[static_cast<size_t>(type)]; }
    const FieldText& Field(RemoteStageFieldType type) const {
        return fields_[static_cast<size_t>(type)];
    }
    static RemoteStageLayout BuildLayout(const kx::data::Stage_Layout& layout);

    mutable std::shared_mutex lock_;
    std::string password_;
    std::array<int32_t, 4> config_{};
    bool enabled_ = false;
    std::unordered_map<uint64_t, Client> clients_;
    std::weak_ptr<IRemoteInterface> handler_;
    std::vector<RemoteStageLayout> layouts_;
    std::vector<ScreenAssignment> assignments_;
    std::array<FieldText, 13> fields_{};
    std::unordered_map<ZelUUID, std::string, UUIDHash> timerTexts_;
    std::array<SlideImage, 3> images_{};
    std::chrono::steady_clock::time_point windowStart_{};
    int windowFailures_ = 0;
    ImageSource imageSource_;
    Clock clock_;
};

}  // namespace zel
