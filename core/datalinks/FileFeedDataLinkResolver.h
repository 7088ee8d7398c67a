#pragma once

#include <string>

#include "core/datalinks/IDataLinkResolver.h"

namespace kx::data {
class URL;
}  // namespace kx::data

namespace zel {

// The local path a file feed's URL names: the file the feed's text is read from and the file a
// slide on air watches for changes. False when the URL names no local file.
bool FileFeedPath(const kx::data::URL& url, std::string* path);

// The current contents of a text or RTF file as plain text (kind 28). Reads the file again on
// every resolve; keeps nothing.
class FileFeedDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
};

}  // namespace zel
