// The host's general data channel, the workspace trigger and document migration.
#include <optional>
#include <string_view>

#include "Sources/Core/SendDataDispatch.h"
#include "Sources/ZelCore/CoreSendDataControllers.h"
#include "Sources/ZelCore/ExportForwarding.h"
#include "base/logging/Log.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/SoftwareEffectCatalog.h"
#include "core/rendering/EngineCatalogue.h"
#include "core/rendering/RenderEngineController.h"
#include "platform/reroz/Catalogue.h"
#include "zelcore/zelcore.h"

using zel::CoreRecord;
using zel::exports::kResultRefusals;
using zel::exports::WithRecord;

namespace {

// The instance's render engine, asked through its controller, names the effects of migrated
// documents: the effect that draws an old transition, and the effect of a render identifier.
class EngineEffectCatalog final : public zel::IEffectCatalog {
public:
    explicit EngineEffectCatalog(rendering::EngineCatalogue& catalogue) : catalogue_(catalogue) {}

    std::optional<zel::EffectDescription> EffectForLegacyTransition(
        const zel::LegacyTransition& transition) const override {
        reroz::catalogue::LegacyTransitionRecord record;
        record.type = transition.transitionType;
        record.motionEnabled = transition.motionEnabled;
        record.duration = transition.duration;
        record.motionDuration = transition.motionDuration;
        record.motionSpeed = transition.motionSpeed;
        return Described(catalogue_.GetEngineFX(reroz::catalogue::FromLegacyTransition(record)));
    }

    std::optional<zel::EffectDescription> FindEffectByRenderId(
        std::string_view renderId) const override {
        if (renderId.empty()) {
            return std::nullopt;  // an empty identifier would be looked up by (empty) name
        }
        reroz::ssTransition wanted;
        wanted.effect.renderId = renderId;
        return Described(catalogue_.GetEngineFX(wanted));
    }

private:
    static std::optional<zel::EffectDescription> Described(
        const std::optional<reroz::ssTransition>& found) {
        return found ? std::optional(zel::DescribeEngineEffect(found->effect)) : std::nullopt;
    }

    rendering::EngineCatalogue& catalogue_;
};

}  // namespace

ZEL_API ZelResult zelSendData(ZelCoreInstance instance, const uint8_t* data, int32_t length) {
    return WithRecord(instance, kResultRefusals, [&](CoreRecord& record) -> ZelResult {
        zel::CoreSendDataControllers controllers(record);
        return zel::SendDataDispatch(controllers).Dispatch(data, length);
    });
}

ZEL_API ZelResult zelTriggerWorkspace(ZelCoreInstance instance, int64_t handle, const uint8_t* data,
                                      int32_t length, uint64_t clientData) {
    return WithRecord(instance, kResultRefusals, [&](CoreRecord& record) -> ZelResult {
        zel::CoreSendDataControllers controllers(record);
        return zel::SendDataDispatch(controllers)
            .TriggerWorkspace(handle, data, length, clientData);
    });
}

ZEL_API ZelResult zelMigrateDocument(ZelCoreInstance instance, const char* sourcePath,
                                     const char* destinationPath, int32_t type) {
    return WithRecord(instance, kResultRefusals, [&](CoreRecord& record) -> ZelResult {
        if (sourcePath == nullptr || destinationPath == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        // Transitions and effects of old documents become the instance's render engine's; an
        // instance without an engine uses the software engine's catalogue (docs/migration.md).
        zel::MessageLog log;
        if (record.renderEngine && record.renderEngine->Engine() != nullptr) {
            const EngineEffectCatalog engine(record.renderEngine->Catalogue());
            return zel::MigrateDocument(sourcePath, destinationPath, type, &engine, &log);
        }
        return zel::MigrateDocument(sourcePath, destinationPath, type,
                                    &zel::SoftwareEffectCatalog::Shared(), &log);
    });
}
