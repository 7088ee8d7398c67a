/*
 * Turns a file feed link into the element's text. The live path resolves the link's URL to a local
 * path, reads the file through FileFeedText and writes the result into the document; the
 * placeholder path stops at the file's name and never opens the file. Both leave the document
 * alone for a link of another kind or a null document.
 */
#include "core/datalinks/FileFeedDataLinkResolver.h"

#include "core/contenturl/CoreUrlResolver.h"
#include "core/datalinks/FileFeedRead.h"
#include "core/datalinks/ResolverText.h"
#include "base/localization/LocalizedStringsImpl.h"
#include "kxtext/TextDocument.h"
#include "slide.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;

bool ResolvePath(const kx::data::URL& url, std::string& path) {
    return FileFeedPath(url, &path);
}

}  // namespace

bool FileFeedPath(const kx::data::URL& url, std::string* path) {
    url::CoreUrlResolver resolver(0, nullptr, nullptr);
    return resolver.Resolve(url, path);
}

bool FileFeedDataLinkResolver::ResolveText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (link.PropertyType_case() != Link::kFileFeed || !doc) {
        return false;
    }
    std::string path;
    std::optional<std::string> text;
    if (ResolvePath(link.file_feed().url(), path)) {
        text = FileFeedText(path);
    }
    // A URL without a local path and a file that cannot be read both end as an empty text. The
    // result is still true, so the element's later links are not asked.
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text.value_or(std::string()));
    text.reset();  // gone before the document is built, which is the larger part of the work
    SetDocumentText(*doc, unicode, std::nullopt, false);
    return true;
}

void FileFeedDataLinkResolver::PlaceholderText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (link.PropertyType_case() != Link::kFileFeed || !doc) {
        return;
    }
    std::string text = GetLocalizedStrings().GetString("TEXT_LINK_TEXT_TICKER_FILE_SOURCE_title");
    std::string path;
    // For a path ending in "/news.txt" the localized title gets " news.txt" after it; without a
    // path the title stands alone.
    if (ResolvePath(link.file_feed().url(), path)) {
        text += ' ';
        text += FeedFileName(path);
    }
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
}

}  // namespace zel
