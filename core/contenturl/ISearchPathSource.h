#pragma once

#include "preferences.pb.h"

namespace zel::url {

// Where the resolver learns which folder a URL root stands for: the user's search paths.
class ISearchPathSource {
public:
    virtual ~ISearchPathSource() = default;

    // A copy of the search paths as they stand now. Called at most once per resolution, so
    // a resolution sees one consistent set even while the host sends new preferences.
    virtual kx::data::Preferences_Advanced_SearchPaths Snapshot() const = 0;
};

}  // namespace zel::url
