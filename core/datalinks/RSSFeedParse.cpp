/*
 * Turns the body of an RSS response into channels and items with libxml2, and builds display text
 * from them. ParseRSSFeed walks the children of the root and of each channel and copies the titles
 * and descriptions out of the tree; ComposeRSSText flattens the result into one string.
 */
#include "core/datalinks/RSSFeedParse.h"

#include <climits>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace zel {

namespace {

// Ignores case. The type check turns away the text and comment nodes between elements, so the
// walks below can step through all siblings.
bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The first child's content when it is text or CDATA; false when there is none of either.
bool FirstText(const xmlNode* element, std::string& out) {
    const xmlNode* first = element->children;
    if (first == nullptr || (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE)) {
        return false;
    }
    out = first->content != nullptr ? reinterpret_cast<const char*>(first->content) : "";
    return true;
}

// Frees the tree on every return path of ParseRSSFeed; node pointers must not be used after that.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

RSSParseStatus ParseRSSFeed(std::string_view body, RSSFeed& feed) {
    // Emptied first, so that a result other than Ok leaves no channels from an earlier parse.
    feed.channels.clear();
    // xmlReadMemory takes the length as an int, so a larger body could not be passed on whole.
    if (body.size() > static_cast<std::size_t>(INT_MAX)) {
        return RSSParseStatus::NotXml;
    }
    // No XML_PARSE_NOENT or DTDLOAD: entities stay references, no DTD is fetched.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, options));
    if (!doc) {
        return RSSParseStatus::NotXml;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !Named(root, "rss")) {
        return RSSParseStatus::Invalid;
    }
    for (const xmlNode* channel = root->children; channel != nullptr; channel = channel->next) {
        if (!Named(channel, "channel")) {
            continue;
        }
        std::vector<RSSItem>& items = feed.channels.emplace_back();
        for (const xmlNode* item = channel->children; item != nullptr; item = item->next) {
            if (!Named(item, "item")) {
                continue;
            }
            RSSItem parsed;
            bool any = false;
            for (const xmlNode* field = item->children; field != nullptr; field = field->next) {
                if (Named(field, "title")) {
                    any |= FirstText(field, parsed.title);
                } else if (Named(field, "description")) {
                    any |= FirstText(field, parsed.description);
                }
            }
            // One item without either text rejects the whole document, including channels already
            // read. An empty title element has no child node and does not count as a text.
            if (!any) {
                feed.channels.clear();
                return RSSParseStatus::Invalid;
            }
            items.push_back(std::move(parsed));
        }
    }
    return RSSParseStatus::Ok;
}

std::string ComposeRSSText(const RSSFeed& feed, bool withDescription, const std::string& delimiter) {
    std::string text;
    for (const auto& channel : feed.channels) {
        for (const auto& item : channel) {
            // Title "Rain" with description "Until noon" gives "Rain: Until noon"; with an empty
            // title it is just "Until noon".
            std::string itemText = item.title;
            if (withDescription) {
                if (!itemText.empty()) {
                    itemText += ": ";
                }
                itemText += item.description;
            }
            if (itemText.empty()) {
                continue;
            }
            // Added only between texts that are not empty, so skipped items leave no doubled,
            // leading or trailing delimiter.
            if (!text.empty()) {
                text += delimiter;
            }
            text += itemText;
        }
    }
    return text;
}

}  // namespace zel
