/*
 * Puts one marker on the engine and moves it on and off a layer. `Create` finds the kind in a
 * small table, expands the localized name, has the library make a renderer and gives it to the
 * engine inside a proxy, keeping only the engine's handle. `Show` triggers that handle and records
 * where, and `Hide` clears the recorded place, so the calls go `Create`, `Show`, `Hide`. The
 * destructor releases the handle.
 */
#include "core/rendering/LookLayerLabel.h"

#include <utility>

#include "base/localization/LocalizedStringsImpl.h"
#include "base/logging/SendErrorToHost.h"
#include "common/TextUtils.h"
#include "core/rendering/KX2DRendererProxy.h"
#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "shared/core/ZelProto/DeviceValues.h"

namespace rendering {
namespace {

// The engine layers that carry a look label, and the overlay layer each is labelled as.
struct LabelEntry {
    int32_t kind;
    kx::data::LayerIdentificationOverlay_Layer layer;
};

constexpr LabelEntry kLabels[] = {
    {0, kx::data::LayerIdentificationOverlay_Layer_LAYER_VIDEO_INPUT},
    {1, kx::data::LayerIdentificationOverlay_Layer_LAYER_MEDIA},
    {2, kx::data::LayerIdentificationOverlay_Layer_LAYER_PRESENTATION},
    {4, kx::data::LayerIdentificationOverlay_Layer_LAYER_ANNOUNCEMENTS},
    {5, kx::data::LayerIdentificationOverlay_Layer_LAYER_PROPS},
    {6, kx::data::LayerIdentificationOverlay_Layer_LAYER_MESSAGES},
};

const LabelEntry* FindLabel(int32_t kind) {
    for (const LabelEntry& entry : kLabels) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

LookLayerLabel::LookLayerLabel(reroz::ssKXRender* engine, OverlayLibraryLookup library)
    : engine_(engine), library_(std::move(library)) {}

LookLayerLabel::~LookLayerLabel() {
    // The handle is 0 until `Create` succeeds, so a label that was never made has nothing to
    // release.
    if (engine_ != nullptr && object_ != 0) {
        engine_->ReleaseObject(object_);
    }
}

std::optional<std::string> LookLayerLabel::LabelKey(int32_t kind) {
    const LabelEntry* entry = FindLabel(kind);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return std::string(zel::LayerIdentificationKey(entry->layer));
}

std::string LookLayerLabel::ExpandLabelText(const std::string& text,
                                            std::vector<std::string>* reports) {
    const auto report = [reports](const char* message) {
        if (reports != nullptr) {
            reports->emplace_back(message);
        } else {
            zel::SendErrorToHost(message);
        }
    };
    std::string out;
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    // The label has no arguments: a conversion it asks for is reported once and left out, and
    // the text goes on after it.
    bool reported = false;
    while (true) {
        const common::FormatSpec format = common::FormatWalkUtf8(cursor, end, out);
        if (format.kind == common::FormatKind::End) {
            break;
        }
        // A malformed format ends the walk, but the text gathered before it is still returned. An
        // ordinary conversion only loses its own place, so a text with two of them gives one
        // report and keeps the words around both.
        if (format.kind == common::FormatKind::Invalid) {
            report("Invalid format string");
            report("Insufficient parameters given for format string");
            break;
        }
        if (!reported) {
            report("Insufficient parameters given for format string");
            reported = true;
        }
    }
    return out;
}

reroz::ssTransition LookLayerLabel::LabelTransition(double duration) {
    reroz::ssTransition transition;
    transition.effect.renderId = reroz::kDissolveRenderId;
    // The duration is rounded to single precision on the way: 0.1 becomes about 0.1000000015.
    transition.duration = double(float(duration));
    return transition;
}

bool LookLayerLabel::Create(int32_t kind, const ZelUUID& screen, uint32_t width, uint32_t height,
                            std::vector<std::string>* reports) {
    const LabelEntry* entry = FindLabel(kind);
    // Unknown kinds and empty sizes are refused before the library is looked up, so they cause no
    // reports either.
    if (entry == nullptr || engine_ == nullptr || width == 0 || height == 0) {
        return false;
    }
    std::shared_ptr<kx2d::IKX2DInternal> library = library_ ? library_() : nullptr;
    if (!library) {
        return false;
    }
    kx::data::LayerIdentificationOverlay message;
    message.set_layer(entry->layer);
    message.set_layer_name(ExpandLabelText(
        zel::GetLocalizedStrings().GetString(zel::LayerIdentificationKey(entry->layer)), reports));
    std::shared_ptr<kx2d::IRenderer> label = library->CreateLayerIdentificationOverlay(message);
    if (!label) {
        return false;  // nothing to draw: nothing goes on the engine
    }
    // The deleter ignores its raw pointer because the captured `label` share is what owns the
    // renderer. It drops that share first and the library second, so the library is still held
    // while the renderer goes. Whoever holds `kept` therefore keeps both alive.
    std::shared_ptr<kx2d::IRenderer> kept(label.get(), [label, library](kx2d::IRenderer*) mutable {
        label.reset();
        library.reset();
    });
    auto proxy = std::make_unique<KX2DRendererProxy>(std::move(kept), 0);
    proxy->Init(int32_t(width), int32_t(height));
    // The proxy, and with it the shares of renderer and library, moves to the engine; the label
    // can reach the drawing only through the handle from here on.
    object_ = engine_->CreateExternalObject(std::move(proxy), int32_t(width), int32_t(height));
    if (object_ == 0) {
        return false;
    }
    // Set only after the engine accepted the object, so a failed `Create` leaves the kind and
    // screen untouched.
    kind_ = kind;
    screen_ = screen;
    return true;
}

void LookLayerLabel::Show(uint32_t objectIndex, uint32_t engineIndex, double duration) {
    if (engine_ == nullptr || object_ == 0) {
        return;
    }
    // Stored before the engine calls because `Hide` has no index arguments and clears by these two
    // values.
    objectIndex_ = static_cast<int32_t>(objectIndex);
    engineIndex_ = static_cast<int32_t>(engineIndex);
    engine_->Select(engineIndex_, objectIndex_);
    reroz::_triggerProps props;
    props.objectIndex = objectIndex_;
    const reroz::ssTransition transition = LabelTransition(duration);
    engine_->TriggerObject(object_, engineIndex_, objectIndex_, props, &transition, {});
}

void LookLayerLabel::Hide(double duration) {
    if (engine_ == nullptr) {
        return;
    }
    // A duration of zero or less passes no transition, so the marker goes without a dissolve.
    if (duration > 0.0) {
        const reroz::ssTransition transition = LabelTransition(duration);
        engine_->Clear(engineIndex_, objectIndex_, 0.0, &transition);
    } else {
        engine_->Clear(engineIndex_, objectIndex_, 0.0, nullptr);
    }
}

}  // namespace rendering
