#pragma once

#include <memory>

#include "core/contenturl/ISearchPathSource.h"

namespace zel::url {

// The search paths of the preferences the host fed into the workspace store, copied under the
// property's shared lock and read afresh for every resolution.
std::shared_ptr<const ISearchPathSource> WorkspaceSearchPaths();

}  // namespace zel::url
