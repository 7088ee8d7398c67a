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

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

#include "KindTestSupport.h"
#include "core/datalinks/RSSFeedDataLinkResolver.h"
#include "url.pb.h"

namespace {

using namespace std::chrono_literals;
using zel::kindtest::NewDoc;
using zel::kindtest::Text;

// Answers from a table and counts the fetches; a URL may be held until released or cancelled.
class FakeFetch : public zel::IWebFetch {
public:
    zel::WebResponse Get(const zel::WebRequest& request) override {
        std::unique_lock lock(mutex_);
        ++calls_[request.url];
        changed_.notify_all();
        while (held_.count(request.url) != 0) {
            if (request.cancel != nullptr && request.cancel->load()) {
                return {};
            }
            changed_.wait_for(lock, 1ms);
        }
        return replies_[request.url];
    }
    void Reply(const std::string& url, long status, const std::string& body) {
        std::lock_guard lock(mutex_);
        replies_[url] = {status, body};
    }
    void Hold(const std::string& url) {
        std::lock_guard lock(mutex_);
        held_.insert(url);
    }
    int Calls(const std::string& url) {
        std::lock_guard lock(mutex_);
        return calls_[url];
    }
    void WaitForCall(const std::string& url) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] { return calls_[url] > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, zel::WebResponse> replies_;
    std::map<std::string, int> calls_;
    std::set<std::string> held_;
};

kx::data::Slide_Element_DataLink RssLink(const std::string& url, bool descriptions = false,
                                         const std::string& delimiter = " | ") {
    kx::data::Slide_Element_DataLink link;
    auto* member = link.mutable_rss_feed();
    member->mutable_url()->set_absolute_string(url);
    member->set_text_delimiter(delimiter);
    if (descriptions) {
        member->set_content(kx::data::Slide_Element_DataLink_RSSFeed::CONTENT_TYPE_TITLE_AND_DESCRIPTION);
    }
    return link;
}

constexpr const char* kFeed = "<rss><channel><item><title>A</title><description>a\nb</description></item>"
                              "<item><title>B</title></item></channel></rss>";

TEST(RSSFeedResolver, FetchesOffTheCallersThreadAndRefreshesInPasses) {
    auto fetch = std::make_shared<FakeFetch>();
    fetch->Reply("http://feeds/a", 200, kFeed);
    zel::RSSFeedOptions options;
    options.refreshInterval = std::chrono::hours(1);
    zel::RSSFeedDataLinkResolver resolver(fetch, options);

    // The first resolve writes nothing yet and never waits for the network; the landing fetch
    // moves the count that draws the feed's elements again.
    const std::uint64_t version = zel::FeedContentVersion();
    auto doc = NewDoc();
    ASSERT_TRUE(resolver.ResolveText(RssLink("http://feeds/a"), doc));
    EXPECT_EQ(Text(*doc), "");
    ASSERT_TRUE(resolver.WaitForRounds(1, 2s));
    EXPECT_EQ(zel::FeedContentVersion(), version + 1);
    ASSERT_TRUE(resolver.ResolveText(RssLink("http://feeds/a"), doc));
    EXPECT_EQ(Text(*doc), "A | B");
    ASSERT_TRUE(resolver.ResolveText(RssLink("http://feeds/a", true, ""), doc));
    EXPECT_EQ(Text(*doc), "A: a\nbB: ");
    EXPECT_EQ(fetch->Calls("http://feeds/a"), 1);

    // A failed refresh keeps the last good text; a good one replaces it.
    fetch->Reply("http://feeds/a", 404, "<html>not found</html>");
    resolver.RequestRefresh();
    ASSERT_TRUE(resolver.WaitForRounds(2, 2s));
    ASSERT_TRUE(resolver.ResolveText(RssLink("http://feeds/a"), doc));
    EXPECT_EQ(Text(*doc), "A | B");
    EXPECT_EQ(zel::FeedContentVersion(), version + 1) << "nothing new to draw";
    fetch->Reply("http://feeds/a", 200, "<rss><channel><item><title>C</title></item></channel></rss>");
    resolver.RequestRefresh();
    ASSERT_TRUE(resolver.WaitForRounds(3, 2s));
    EXPECT_EQ(zel::FeedContentVersion(), version + 2);
    ASSERT_TRUE(resolver.ResolveText(RssLink("http://feeds/a"), doc));
    EXPECT_EQ(Text(*doc), "C");
    EXPECT_EQ(fetch->Calls("http://feeds/a"), 3);

    // A URL held in another form counts as none: nothing is fetched.
    kx::data::Slide_Element_DataLink relative = RssLink("");
    relative.mutable_rss_feed()->mutable_url()->set_relative_path("feed.xml");
    ASSERT_TRUE(resolver.ResolveText(relative, doc));
    EXPECT_EQ(Text(*doc), "");
    EXPECT_EQ(resolver.CachedUrlCount(), 1u);
}

TEST(RSSFeedResolver, ForgetsUrlsNoLongerUsed) {
    auto fetch = std::make_shared<FakeFetch>();
    fetch->Reply("http://feeds/a", 200, kFeed);
    fetch->Reply("http://feeds/b", 200, kFeed);
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    zel::RSSFeedOptions options;
    options.refreshInterval = std::chrono::hours(1);
    options.forgetAfter = std::chrono::minutes(5);
    options.now = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
    zel::RSSFeedDataLinkResolver resolver(fetch, options);
    auto doc = NewDoc();
    resolver.ResolveText(RssLink("http://feeds/a"), doc);
    resolver.ResolveText(RssLink("http://feeds/b"), doc);
    ASSERT_TRUE(resolver.WaitForRounds(1, 2s));
    resolver.WaitForRounds(2, 50ms);
    *now = 200;
    resolver.ResolveText(RssLink("http://feeds/b"), doc);
    *now = 400;  // a unused for 400 s, b for 200 s
    const auto rounds = resolver.RoundsCompleted();
    resolver.RequestRefresh();
    ASSERT_TRUE(resolver.WaitForRounds(rounds + 1, 2s));
    EXPECT_EQ(resolver.CachedUrlCount(), 1u);
    EXPECT_EQ(fetch->Calls("http://feeds/b"), 2);
    EXPECT_EQ(fetch->Calls("http://feeds/a"), 1);
}

TEST(RSSFeedResolver, TeardownCancelsAFetchUnderWay) {
    auto fetch = std::make_shared<FakeFetch>();
    fetch->Hold("http://feeds/slow");
    const auto started = std::chrono::steady_clock::now();
    {
        zel::RSSFeedDataLinkResolver resolver(fetch);
        auto doc = NewDoc();
        resolver.ResolveText(RssLink("http://feeds/slow"), doc);
        fetch->WaitForCall("http://feeds/slow");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(RSSFeedResolver, FetchesFromALocalServer) {
    zel_test::LocalHttpServer server;
    server.Set("/feed.xml", {200, kFeed, ""});
    zel::RSSFeedDataLinkResolver resolver;
    auto doc = NewDoc();
    resolver.ResolveText(RssLink(server.Url("/feed.xml")), doc);
    ASSERT_TRUE(resolver.WaitForRounds(1, 3s));
    resolver.ResolveText(RssLink(server.Url("/feed.xml")), doc);
    EXPECT_EQ(Text(*doc), "A | B");

    resolver.PlaceholderText(RssLink(server.Url("/feed.xml")), doc);
    EXPECT_EQ(Text(*doc), "TEXT_LINK_TEXT_TICKER_RSS_SOURCE_title /feed.xml");
    resolver.PlaceholderText(RssLink("http://example.org"), doc);
    EXPECT_EQ(Text(*doc), "TEXT_LINK_TEXT_TICKER_RSS_SOURCE_title /");
}

}  // namespace
