#pragma once

// One label of look identification: the kx2d library draws a marker with the localized name of
// the content a layer carries (video input, media, slide, announcements, props, messages); the
// drawing goes on the engine as an externally drawn object and is shown on, or taken off, that
// layer with a dissolve of the look's transition time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/rendering/IdentificationOverlay.h"
#include "platform/reroz/Reroz.h"
#include "zelcore/zel_uuid.h"

namespace rendering {

class LookLayerLabel {
public:
    // `engine` is not owned and must outlive the label.
    LookLayerLabel(reroz::ssKXRender* engine, OverlayLibraryLookup library);
    // Gives the engine object back; the engine drops it once its layer lets go of it.
    ~LookLayerLabel();
    LookLayerLabel(const LookLayerLabel&) = delete;
    LookLayerLabel& operator=(const LookLayerLabel&) = delete;

    // The strings key of the label of a layer kind; none for kinds without a label (3, above 6).
    static std::optional<std::string> LabelKey(int32_t kind);
    // The label text of a strings text: the text with its format escapes resolved and no
    // arguments. Bad formats and conversions that want an argument are reported to the host
    // (appended to `reports` when given, for the caller to send once its locks are released);
    // the text is used either way.
    static std::string ExpandLabelText(const std::string& text,
                                       std::vector<std::string>* reports = nullptr);
    // The transition labels come and go with.
    static reroz::ssTransition LabelTransition(double duration);

    bool Create(int32_t kind, const ZelUUID& screen, uint32_t width, uint32_t height,
                std::vector<std::string>* reports = nullptr);
    void Show(uint32_t objectIndex, uint32_t engineIndex, double duration);
    void Hide(double duration);

    int32_t Kind() const { return kind_; }
    const ZelUUID& Screen() const { return screen_; }
    reroz::Handle EngineObject() const { return object_; }
    int32_t EngineIndex() const { return engineIndex_; }
    int32_t ObjectIndex() const { return objectIndex_; }

private:
    reroz::ssKXRender* const engine_;
    OverlayLibraryLookup library_;
    reroz::Handle object_ = 0;
    int32_t objectIndex_ = -1;
    int32_t engineIndex_ = -1;
    int32_t kind_ = 0;
    ZelUUID screen_{};
};

}  // namespace rendering
