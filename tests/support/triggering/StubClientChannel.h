#pragma once

// A client channel whose host has nothing to say: resources resolve to nothing, monitoring and
// kind-3 transfers are accepted, every question goes unanswered. Test doubles derive from it and
// override only the calls their test is about; `Clone` copies the derived double.

#include <cstdint>
#include <memory>
#include <string>

#include "core/triggering/IClientChannel.h"

namespace zel::testing {

template <typename Derived>
class StubClientChannel : public triggering::IClientChannel {
public:
    bool Resolve(const kx::data::URL&, std::string*) override { return false; }
    bool TransferKind3(int32_t, int32_t, int32_t, uint64_t) override { return true; }
    bool TransferKind13(uint64_t, const char*, bool*) override { return false; }
    bool StartMonitoringResource(uint64_t, uint64_t, uint64_t) override { return true; }
    bool StopMonitoringResource(uint64_t, uint64_t, uint64_t) override { return true; }
    bool RequestClientContext(uint64_t, const kx::data::Action&, const kx::data::TriggerSource&,
                              double, uint64_t*) override {
        return false;
    }
    bool RequestTriggerData(uint64_t, const kx::data::NetworkIdentifier&, int32_t,
                            TriggerDataCompletion) override {
        return false;
    }
    bool RenderElementLayer(const ZelUUID&, const ZelUUID&, int32_t, int32_t,
                            const ElementLayerCallable&) override {
        return false;
    }
    bool RequestTextRenderInfo(uint64_t, const ZelUUID&, uint64_t, TextRenderInfoMap&) override {
        return false;
    }
    std::unique_ptr<triggering::IClientChannel> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

}  // namespace zel::testing
