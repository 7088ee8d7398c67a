#pragma once

#include <string>

namespace kx::data {
class URL;
}

namespace zel {

// Resolves a document URL to an existing local path with the engine's content URL resolver;
// false (and *out unchanged) when it cannot.
bool ResolveDocumentUrl(const kx::data::URL& url, std::string* out);

}  // namespace zel
