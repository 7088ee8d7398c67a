/*
 * Shares a cache of parsed feeds between callers that draw text and one worker thread that sees to
 * the fetching. ResolveText reads the cache under the mutex; a URL it has not seen gets an empty
 * entry, joins `pending` and wakes Run. Run collects URLs under the mutex, fetches them through
 * FetchAll with the mutex released, then merges the results and counts the round. The destructor
 * sets `stop` and `cancel` and joins the worker before the shared data goes away.
 */
#include "core/datalinks/RSSFeedDataLinkResolver.h"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <libxml/uri.h>

#include "common/ThreadPool.h"
#include "core/datalinks/ResolverText.h"
#include "base/localization/LocalizedStringsImpl.h"
#include "base/logging/Log.h"
#include "kxtext/TextDocument.h"
#include "slide.pb.h"
#include "url.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using Clock = std::chrono::steady_clock;

// A URL stored in another form than an absolute string counts as no URL. The static empty string
// lets this return a reference in both cases; otherwise the reference points into `link`.
const std::string& LinkUrl(const Link& link) {
    const auto& url = link.rss_feed().url();
    static const std::string kEmpty;
    return url.Storage_case() == kx::data::URL::kAbsoluteString ? url.absolute_string() : kEmpty;
}

}  // namespace

// `mutex` guards the cache, `pending`, `refreshRequested`, `stop` and `rounds`. `cancel` is atomic
// because running fetches read it without the lock.
struct RSSFeedDataLinkResolver::Data {
    struct Entry {
        RSSFeed feed;
        // Moved by ResolveText alone; a refresh does not count as a use.
        Clock::time_point lastUsed;
    };

    std::shared_ptr<IWebFetch> fetch;
    RSSFeedOptions options;
    // The feeds of one round are fetched side by side on this pool. It is the resolver's own,
    // not the shared one: its workers end with the resolver, and with them the per-thread state
    // the TLS library keeps for every thread that made a connection.
    common::ThreadPool fetchPool{4};
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable roundEnded;
    std::map<std::string, Entry> cache;
    std::vector<std::string> pending;  // URLs not fetched yet
    bool refreshRequested = false;
    bool stop = false;
    std::uint64_t rounds = 0;
    std::atomic<bool> cancel{false};
    std::thread thread;

    // Dates and expires cache entries. Run times its passes with the steady clock itself, so a
    // substituted clock changes what is forgotten but not when passes happen.
    Clock::time_point Now() const { return options.now ? options.now() : Clock::now(); }

    void Run();
    std::map<std::string, std::optional<RSSFeed>> FetchAll(const std::vector<std::string>& urls);
};

std::map<std::string, std::optional<RSSFeed>> RSSFeedDataLinkResolver::Data::FetchAll(
    const std::vector<std::string>& urls) {
    std::map<std::string, std::future<std::optional<RSSFeed>>> tasks;
    std::map<std::string, std::optional<RSSFeed>> results;
    // This thread only waits, so it never takes a worker the fetches need.
    for (const std::string& url : urls) {
        // The task copies the URL but reaches `fetch`, `options` and `cancel` through `this`, so
        // Data must outlive it.
        tasks.emplace(url, fetchPool.Submit([this, url] {
            return FetchAndParse(*fetch, url, options.fetchTimeout, &cancel);
        }));
    }
    for (auto& [url, task] : tasks) {
        try {
            results[url] = task.get();
        } catch (const std::future_error&) {
            // The pool refused the fetch (it is shutting down): no feed this round.
            results[url] = std::nullopt;
        }
    }
    return results;
}

void RSSFeedDataLinkResolver::Data::Run() {
    Clock::time_point nextPass = Clock::now() + options.refreshInterval;
    std::unique_lock lock(mutex);
    while (true) {
        // The predicate also sees flags set while a round was running, when nobody was waiting, so
        // a notification sent then is not lost. Without any of them the wait ends at `nextPass`.
        wake.wait_until(lock, nextPass, [this] { return stop || refreshRequested || !pending.empty(); });
        if (stop) {
            return;
        }
        std::vector<std::string> urls;
        // A new URL alone causes a round for the pending URLs. A full pass needs no look at
        // `pending`, because ResolveText puts each new URL in the cache as well.
        const bool fullPass = refreshRequested || Clock::now() >= nextPass;
        if (fullPass) {
            const Clock::time_point now = Now();
            // Entries expire on full passes only. With the default five minutes, an entry last
            // used exactly five minutes ago is kept, and a later pass drops it if it stays unused.
            std::erase_if(cache, [&](const auto& item) { return now - item.second.lastUsed > options.forgetAfter; });
            for (const auto& item : cache) {
                urls.push_back(item.first);
            }
        } else {
            urls = pending;
        }
        // Cleared before the lock is released: URLs and requests that arrive during the fetch are
        // then still there afterwards and start another round.
        pending.clear();
        refreshRequested = false;

        lock.unlock();
        // Fetched without the mutex, since ResolveText would otherwise block its callers for as
        // long as the slowest feed takes.
        auto results = FetchAll(urls);
        lock.lock();

        bool changed = false;
        for (auto& [url, feed] : results) {
            auto it = cache.find(url);
            // A URL forgotten meanwhile stays forgotten; a failed fetch keeps the last good feed.
            if (it != cache.end() && feed && !(it->second.feed == *feed)) {
                it->second.feed = std::move(*feed);
                changed = true;
            }
        }
        // Counted before the round ends, so whoever waits for the round finds the count moved.
        if (changed) {
            NoteFeedContentChanged();
        }
        // Counts rounds that changed nothing or whose fetches failed too, so a waiter is released
        // either way.
        ++rounds;
        roundEnded.notify_all();
        // Rounds for new URLs leave the timetable alone, so a run of new URLs cannot put off the
        // next full pass.
        if (fullPass) {
            nextPass = Clock::now() + options.refreshInterval;
        }
    }
}

RSSFeedDataLinkResolver::RSSFeedDataLinkResolver(std::shared_ptr<IWebFetch> fetch, RSSFeedOptions options)
    : data_(std::make_unique<Data>()) {
    data_->fetch = fetch ? std::move(fetch) : std::make_shared<WebFetch>();
    data_->options = std::move(options);
    // Started last, because Run reads `options` and `fetch` without the lock.
    data_->thread = std::thread([data = data_.get()] { data->Run(); });
}

RSSFeedDataLinkResolver::~RSSFeedDataLinkResolver() {
    {
        std::lock_guard lock(data_->mutex);
        // Set under the mutex so that the worker cannot miss it between testing its predicate and
        // going to sleep.
        data_->stop = true;
    }
    // Transfers under way end early instead of running out their timeouts.
    data_->cancel = true;
    data_->wake.notify_all();
    // The worker holds a plain pointer to Data, so it must have ended before `data_` is destroyed.
    data_->thread.join();
}

std::optional<RSSFeed> RSSFeedDataLinkResolver::FetchAndParse(IWebFetch& fetch, const std::string& url,
                                                              std::chrono::milliseconds timeout,
                                                              const std::atomic<bool>* cancel) {
    const WebResponse response = fetch.Get({url, timeout, cancel});
    if (response.status < 200 || response.status > 299) {
        LogWarning("Unable to retrieve RSS feed at \"%s\": %s", UrlForLog(url).c_str(),
                   BodyForLog(response.body).c_str());
        return std::nullopt;
    }
    RSSFeed feed;
    switch (ParseRSSFeed(response.body, feed)) {
        case RSSParseStatus::Ok:
            return feed;
        case RSSParseStatus::Invalid:
            LogWarning("Invalid RSS feed at \"%s\": %s", UrlForLog(url).c_str(),
                       BodyForLog(response.body).c_str());
            return std::nullopt;
        // A body that is not XML ends here, without a log entry.
        default:
            return std::nullopt;
    }
}

bool RSSFeedDataLinkResolver::ResolveText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return false;
    }
    const std::string& url = LinkUrl(link);
    std::string text;
    if (!url.empty()) {
        std::lock_guard lock(data_->mutex);
        // Finds or creates the entry in one step, so elements that share a new URL queue it once.
        auto [it, inserted] = data_->cache.try_emplace(url);
        it->second.lastUsed = data_->Now();
        if (inserted) {
            data_->pending.push_back(url);
            data_->wake.notify_all();
        } else {
            const auto& member = link.rss_feed();
            // Composed into a local string while the lock is held, because Run may replace this
            // feed; the document is written after the lock is released.
            text = ComposeRSSText(it->second.feed,
                                  member.content() ==
                                      kx::data::Slide_Element_DataLink_RSSFeed::CONTENT_TYPE_TITLE_AND_DESCRIPTION,
                                  member.text_delimiter());
        }
    }
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
    return true;
}

void RSSFeedDataLinkResolver::PlaceholderText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return;
    }
    std::string text = GetLocalizedStrings().GetString("TEXT_LINK_TEXT_TICKER_RSS_SOURCE_title");
    const std::string& url = LinkUrl(link);
    xmlURIPtr parsed = xmlParseURI(url.c_str());
    // A URL that does not parse shows like one without a path.
    if (parsed != nullptr && parsed->path != nullptr && parsed->path[0] != '\0') {
        text += ' ';
        text += parsed->path;
    } else {
        text += " /";
    }
    // Accepts null, so a failed parse needs no case of its own.
    xmlFreeURI(parsed);
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
}

void RSSFeedDataLinkResolver::RequestRefresh() {
    std::lock_guard lock(data_->mutex);
    // A flag, not a count: requests made before the worker wakes merge into one pass.
    data_->refreshRequested = true;
    data_->wake.notify_all();
}

bool RSSFeedDataLinkResolver::WaitForRounds(std::uint64_t rounds, std::chrono::milliseconds timeout) {
    std::unique_lock lock(data_->mutex);
    // `rounds` is a total since construction. To wait for the next round to end, pass
    // RoundsCompleted() + 1.
    return data_->roundEnded.wait_for(lock, timeout, [&] { return data_->rounds >= rounds; });
}

std::uint64_t RSSFeedDataLinkResolver::RoundsCompleted() const {
    std::lock_guard lock(data_->mutex);
    return data_->rounds;
}

std::size_t RSSFeedDataLinkResolver::CachedUrlCount() const {
    std::lock_guard lock(data_->mutex);
    return data_->cache.size();
}

}  // namespace zel
