#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx::data {
class Stage_Document;
}

namespace zel {

// The remote stage display service.
class IRemoteStage {
public:
    virtual ~IRemoteStage() = default;

    // The password stage clients must give. A secret: kept, never logged.
    virtual void SetPassword(const std::string& password) = 0;
    // The host's 16-byte service configuration record as four numbers: the first is the minor
    // version that authentication replies report.
    virtual void SetServiceConfig(const std::array<int32_t, 4>& hostVersion) = 0;

    // The stage clients' connection to the hub came (Start) or went (Stop: every client is
    // forgotten).
    virtual void Start() {}
    virtual void Stop() {}
    // Whether any stage client is connected, signed in or not.
    virtual bool HasClients() const { return false; }
    // The bytes answering a stage client's image request; empty when there is no image.
    virtual std::string HandleImageRequest(const std::string& request) { return {}; }

    // What the trigger engine keeps current on stage displays. Pushed from the trigger loop; a
    // service that shows none of it keeps the defaults, which ignore the call.
    virtual void SetMessage(const std::string& /*text*/) {}
    // Whole seconds since 1970.
    virtual void SetSystemTime(uint64_t /*seconds*/) {}
    // A running timer by its slot UUID (16 bytes): value in seconds and its kind.
    virtual void SetTimer(const std::array<uint8_t, 16>& /*slot*/, double /*seconds*/,
                          int32_t /*kind*/) {}
    virtual void SetVideoCountdown(double /*remainingSeconds*/) {}
    virtual void ClearVideoCountdown() {}
    // The texts of the presentation slide on air and of the next one (three texts each) with the
    // next slide's UUID; the service keeps the strings it is given.
    // The three texts are the slide text, its notes and its notes as RTF.
    virtual void UpdateSlides(std::array<std::string, 3> /*current*/,
                              const std::array<uint8_t, 16>& /*nextSlide*/,
                              std::array<std::string, 3> /*next*/) {}
    // As above with the UUID of the slide on air too, which its image requests name.
    virtual void UpdateSlides(const std::array<uint8_t, 16>& /*currentSlide*/,
                              std::array<std::string, 3> current,
                              const std::array<uint8_t, 16>& nextSlide,
                              std::array<std::string, 3> next) {
        UpdateSlides(std::move(current), nextSlide, std::move(next));
    }
    // Every layer was cleared: no current and no next slide.
    virtual void ClearSlides() {}
    // The slide layer was cleared: no current slide.
    virtual void ClearCurrentSlide() {}
    virtual void UpdateChordChart() {}
    // The stage layouts a stage layout action brings, and which layout each stage screen shows.
    virtual void UpdateStageLayouts(const kx::data::Stage_Document& /*layouts*/) {}
    struct ScreenAssignment {
        std::string screenName;
        std::array<uint8_t, 16> screen{};
        std::string layoutName;
        std::array<uint8_t, 16> layout{};
    };
    virtual void UpdateScreenAssignments(const std::vector<ScreenAssignment>& /*assignments*/) {}
};

}  // namespace zel
