/*
 * Hands out one shared source of search paths. Its snapshot leaves the store's read callback by
 * value, because the lambda's deduced return type drops the reference, so callers hold a copy that
 * later preference changes cannot alter.
 */
#include "core/contenturl/WorkspaceSearchPaths.h"

#include <mutex>
#include <shared_mutex>

#include "base/runtime/WorkspaceStore.h"

namespace zel::url {
namespace {

class StoreSearchPaths final : public ISearchPathSource {
public:
    kx::data::Preferences_Advanced_SearchPaths Snapshot() const override {
        return zel_data::GetWorkspaceStore().Preferences().Read(
            [](const kx::data::Preferences& preferences) {
                return preferences.advanced().search_paths();
            });
    }
};

}  // namespace

std::shared_ptr<const ISearchPathSource> WorkspaceSearchPaths() {
    static const std::shared_ptr<const ISearchPathSource> source =
        std::make_shared<StoreSearchPaths>();
    return source;
}

}  // namespace zel::url
