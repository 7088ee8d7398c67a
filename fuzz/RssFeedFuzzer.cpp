// RSS and Atom feeds as a data link fetches them: parsed, then composed into slide text.
#include <string_view>

#include "FuzzTarget.h"
#include "core/datalinks/RSSFeedParse.h"

ZEL_FUZZ_TARGET(RssFeed) {
    zel::RSSFeed feed;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (zel::ParseRSSFeed(body, feed) == zel::RSSParseStatus::Ok) {
        zel::ComposeRSSText(feed, true, " | ");
        zel::ComposeRSSText(feed, false, "\n");
    }
    return 0;
}
