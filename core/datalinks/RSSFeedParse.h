#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct RSSItem {
    std::string title;
    std::string description;
    bool operator==(const RSSItem&) const = default;
};

// Channels in document order, each the list of its items in document order.
struct RSSFeed {
    std::vector<std::vector<RSSItem>> channels;
    bool operator==(const RSSFeed&) const = default;
};

enum class RSSParseStatus {
    Ok,
    NotXml,   // not well-formed
    Invalid,  // no rss root, or an item with neither title nor description
};

// Reads an RSS document without touching the network, loading a DTD or expanding entities.
RSSParseStatus ParseRSSFeed(std::string_view body, RSSFeed& feed);

// The item texts of every channel joined by `delimiter`; with `withDescription` an item's text
// is its title, ": " when the title is not empty, and its description. Empty texts are skipped.
std::string ComposeRSSText(const RSSFeed& feed, bool withDescription, const std::string& delimiter);

}  // namespace zel
