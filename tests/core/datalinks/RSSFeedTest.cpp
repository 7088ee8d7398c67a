#include <gtest/gtest.h>

#include "LocalHttpServer.h"
#include "core/datalinks/RSSFeedParse.h"
#include "core/datalinks/WebFetch.h"

namespace {

constexpr const char* kTwoChannels = R"(<?xml version="1.0"?>
<rss version="2.0">
  <channel><title>ignored</title>
    <item><title>One</title><description>first</description></item>
    <item><title></title><description>no title</description></item>
  </channel>
  <channel>
    <item><title>Three</title></item>
    <item><description><![CDATA[<b>bold</b>]]></description></item>
  </channel>
  <channel/>
</rss>)";

TEST(RSSFeedParse, ReadsChannelsAndItemsInOrderAndComposesTheirTexts) {
    zel::RSSFeed feed;
    ASSERT_EQ(zel::ParseRSSFeed(kTwoChannels, feed), zel::RSSParseStatus::Ok);
    ASSERT_EQ(feed.channels.size(), 3u);
    EXPECT_EQ(feed.channels[0].size(), 2u);
    EXPECT_TRUE(feed.channels[2].empty());
    EXPECT_EQ(zel::ComposeRSSText(feed, false, " | "), "One | Three");
    EXPECT_EQ(zel::ComposeRSSText(feed, true, " | "),
              "One: first | no title | Three:  | <b>bold</b>");
    EXPECT_EQ(zel::ComposeRSSText(feed, false, ""), "OneThree");
}

TEST(RSSFeedParse, RejectsWhatIsNotAnRssDocument) {
    const struct {
        const char* body;
        zel::RSSParseStatus status;
    } cases[] = {
        {"<RSS><channel><item><title>x</title></item></channel></RSS>", zel::RSSParseStatus::Ok},
        {"<feed><entry/></feed>", zel::RSSParseStatus::Invalid},
        {"<rss><channel><item><link>x</link></item></channel></rss>", zel::RSSParseStatus::Invalid},
        {"<rss><channel><item/></channel></rss>", zel::RSSParseStatus::Invalid},
        {"<rss><channel><item><title><!-- c -->x</title></item></channel></rss>",
         zel::RSSParseStatus::Invalid},
        {"<rss><channel>", zel::RSSParseStatus::NotXml},
        {"", zel::RSSParseStatus::NotXml},
    };
    for (const auto& c : cases) {
        zel::RSSFeed feed;
        EXPECT_EQ(zel::ParseRSSFeed(c.body, feed), c.status) << c.body;
    }
}

TEST(RSSFeedParse, NeitherExpandsEntitiesNorLoadsAnything) {
    // An external entity must never pull in a local file, and nested entities must not expand.
    const char* body = R"(<?xml version="1.0"?>
<!DOCTYPE rss [
  <!ENTITY secret SYSTEM "file:///etc/passwd">
  <!ENTITY a "aaaaaaaaaa">
  <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
]>
<rss><channel><item><title>t&secret;&b;</title></item></channel></rss>)";
    zel::RSSFeed feed;
    if (zel::ParseRSSFeed(body, feed) == zel::RSSParseStatus::Ok) {
        const std::string text = zel::ComposeRSSText(feed, false, "");
        EXPECT_EQ(text.find("root:"), std::string::npos);
        EXPECT_LT(text.size(), 20u);
    }
}

TEST(WebFetch, FetchesOverHttpWithinItsLimits) {
    zel_test::LocalHttpServer server;
    server.Set("/feed.xml", {200, "<rss/>", ""});
    server.Set("/moved", {302, "", "/feed.xml"});
    server.Set("/loop", {302, "", "/loop"});
    server.Set("/to-file", {302, "", "file:///etc/passwd"});
    server.Set("/huge", {200, std::string(zel::WebFetch::kMaxBodyBytes + 1, 'x'), ""});
    zel::WebFetch fetch;
    auto get = [&](const std::string& url) { return fetch.Get({url, std::chrono::milliseconds(2000)}); };

    EXPECT_EQ(get(server.Url("/feed.xml")).status, 200);
    EXPECT_EQ(get(server.Url("/feed.xml")).body, "<rss/>");
    EXPECT_EQ(get(server.Url("/moved")).body, "<rss/>");
    EXPECT_EQ(get(server.Url("/missing")).status, 404);
    EXPECT_EQ(get(server.Url("/loop")).status, 0);
    EXPECT_LE(server.Requests("/loop"), zel::WebFetch::kMaxRedirects + 1);
    EXPECT_EQ(get(server.Url("/to-file")).status, 0);
    EXPECT_EQ(get(server.Url("/huge")).status, 0);
    EXPECT_EQ(get("file:///etc/passwd").status, 0);
    EXPECT_EQ(get("").status, 0);

    std::atomic<bool> cancel{true};
    EXPECT_EQ(fetch.Get({server.Url("/feed.xml"), std::chrono::milliseconds(2000), &cancel}).status, 0);
}

TEST(WebFetch, LogsNeitherCredentialsNorWholeBodies) {
    EXPECT_EQ(zel::UrlForLog("https://user:pa55@example.org/feed?a=b@c"),
              "https://example.org/feed?a=b@c");
    EXPECT_EQ(zel::UrlForLog("http://example.org/a@b"), "http://example.org/a@b");
    EXPECT_EQ(zel::BodyForLog(std::string(500, 'x')).size(), 203u);
    EXPECT_EQ(zel::BodyForLog("a\nb\x01"), "a b ");
}

}  // namespace
