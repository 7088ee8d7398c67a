#pragma once

#include <atomic>
#include <cstdint>

#include "Sources/Core/Controller.h"
#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// Owner of one resolver per data-link kind. This build has no link kinds yet, so it resolves
// nothing.
class DataLinkResolver final : public Controller, public IDataLinkResolver {
public:
    static constexpr int32_t kKind = 1;
    static constexpr const char* kName = "DataLinkResolver";

    DataLinkResolver();
    ~DataLinkResolver() override;

    size_t ResolverCount() const override { return 0; }

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;
};

}  // namespace zel
