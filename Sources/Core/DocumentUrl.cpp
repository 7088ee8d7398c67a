/*
 * Turns a document URL into a string, or returns false when built without ZEL_HAVE_CONTENT_URL.
 */
#include "Sources/Core/DocumentUrl.h"

#include "url.pb.h"

#if defined(ZEL_HAVE_CONTENT_URL)
#include "Sources/ContentUrl/CoreUrlResolver.h"
#endif

namespace zel {

bool ResolveDocumentUrl(const kx::data::URL& url, std::string* out) {
    if (out == nullptr) {
        return false;
    }
#if defined(ZEL_HAVE_CONTENT_URL)
    // Built on first use, then shared by later calls.
    static url::CoreUrlResolver resolver(0, nullptr, nullptr);
    return resolver.Resolve(url, out);
#else
    return false;
#endif
}

}  // namespace zel
