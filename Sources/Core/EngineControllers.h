#pragma once

#include "Sources/Core/CoreRecord.h"

namespace kx2d {
struct LibraryConfig;
}

namespace zel {

// Constructs the eight engine controllers into the record, registers their twelve interfaces,
// connects the IPC hub to the render engine and fills the start order.
void BuildEngineControllers(CoreRecord& record);

// The renderer library's configuration for the given create info.
kx2d::LibraryConfig MakeLibraryConfig(const ZelCoreInstanceCreateInfo& info);

}  // namespace zel
