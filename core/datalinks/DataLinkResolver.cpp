#include "core/datalinks/DataLinkResolver.h"

namespace zel {

DataLinkResolver::DataLinkResolver() : Controller(kKind, kName) {}

DataLinkResolver::~DataLinkResolver() = default;

ZelResult DataLinkResolver::OnStartup(const ZelCoreInstanceCreateInfo*, const char*) {
    return 0;
}

ZelResult DataLinkResolver::OnShutdown() {
    return 0;
}

}  // namespace zel
