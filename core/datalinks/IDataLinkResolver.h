#pragma once

#include <cstddef>

namespace zel {

// Resolves the live text links of slides (clocks, timers, messages, feeds, ...).
class IDataLinkResolver {
public:
    virtual ~IDataLinkResolver() = default;

    // How many link kinds can be resolved right now; 0 before the start and after the stop.
    virtual size_t ResolverCount() const = 0;
};

}  // namespace zel
