/*
 * Sends document URLs through one shared resolver with host rules and default views.
 */
#include "core/contenturl/DocumentUrl.h"

#include "core/contenturl/CoreUrlResolver.h"
#include "url.pb.h"

namespace zel {

bool ResolveDocumentUrl(const kx::data::URL& url, std::string* out) {
    if (out == nullptr) {
        return false;
    }
    // Built on the first call; C++ makes this initialization thread-safe.
    static url::CoreUrlResolver resolver(0, nullptr, nullptr);
    return resolver.Resolve(url, out);
}

}  // namespace zel
