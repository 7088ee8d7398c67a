/*
 * Shows the current stage message in a text element, or a localized title as its placeholder.
 * Neither method looks at the link, and the message is read from the store again on each resolve.
 */
#include "core/datalinks/StageMessageDataLinkResolver.h"

#include <shared_mutex>
#include <string>

#include "core/datalinks/ResolverText.h"
#include "base/runtime/RenderStateStore.h"
#include "kxtext/TextDocument.h"

namespace zel {

bool StageMessageDataLinkResolver::ResolveText(const kx::data::Slide_Element_DataLink&,
                                               std::shared_ptr<kxtext::TextDocument>& doc) {
    const std::string message = zel_data::GetRenderStateStore().StageMessage().Snapshot();
    // Without a document nothing is written, yet the result is still true.
    if (doc != nullptr) {
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(message), std::nullopt, false);
    }
    return true;
}

void StageMessageDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink&,
                                                   std::shared_ptr<kxtext::TextDocument>& doc) {
    if (doc != nullptr) {
        SetLocalizedDocumentText(*doc, "TEXT_LINK_STAGE_MESSAGE_title");
    }
}

}  // namespace zel
