/*
 * Exercises Recorder with real files in a temporary folder and either a stubbed post function or
 * StubCollector, a small HTTP server on loopback. Constructing a recorder uploads the cached lines
 * in one request and, on success, removes the cache and replays the stored reset count through the
 * callback. Record uploads one event and caches it when the upload fails; a cache grown past its
 * limit is deleted and counted. Many tests therefore prepare the two files, make a recorder and
 * read the files back. The last tests cover the collector settings and the repair of invalid
 * UTF-8.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/analytics/AnalyticsRecorder.h"

namespace zel::analytics {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::atomic<int> g_resets{0};
void CountReset() { ++g_resets; }

// A missing file reads as an empty string, so tests that care about the difference ask fs::exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

template <typename Predicate>
bool Eventually(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A collector on loopback that answers every POST with one fixed behaviour.
class StubCollector {
public:
    enum class Mode { Status, Close, Hang };

    StubCollector(Mode mode, int status) : mode_(mode), status_(status) {
        // The port stays 0, so the system picks a free one and getsockname reads it back.
        // Listening starts before the thread does, so a client can connect as soon as the
        // constructor returns.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StubCollector() {
        // The flag ends a Hang loop and the shutdown wakes a blocked accept4. The join has to come
        // before the members go away, since the thread uses them.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/services/collector/raw";
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            std::string request;
            char buffer[4096];
            size_t bodyStart = std::string::npos;
            size_t contentLength = 0;
            // TCP may deliver the request in pieces, so reading goes on until the blank line and
            // then Content-Length bytes have arrived. With 150 bytes of headers including the
            // blank line and a body of 11, it stops at 161.
            while (true) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
                if (bodyStart == std::string::npos) {
                    const size_t end = request.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        continue;
                    }
                    bodyStart = end + 4;
                    const size_t at = request.find("Content-Length: ");
                    // A match after the headers belongs to the body and is ignored. The 16 skipped
                    // characters are the length of the searched text.
                    if (at != std::string::npos && at < end) {
                        contentLength = std::stoul(request.substr(at + 16));
                    }
                }
                if (request.size() >= bodyStart + contentLength) {
                    break;
                }
            }
            {
                // Stored before the answer goes out, so once a client has its answer, Requests()
                // holds the request.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (mode_ == Mode::Status) {
                const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                           " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            } else if (mode_ == Mode::Hang) {
                while (!stop_) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            ::close(client);
        }
    }

    Mode mode_;
    int status_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

class AnalyticsRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart. Loops inside a test call SetUp
        // again to start a case with no folder and a zero count.
        folder_ = fs::temp_directory_path() /
                  ("zel-analytics-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        g_resets = 0;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A recorder whose collector answers `delivered` and keeps what it was sent.
    std::unique_ptr<Recorder> Make(bool delivered, std::vector<std::string>* sent = nullptr,
                                   uint64_t limit = 5000000, std::string auth = "Token t") {
        RecorderOptions options;
        // sent is a plain pointer and must outlive the recorder. It can fill during Make already,
        // since construction uploads the cache.
        options.post = [delivered, sent](const std::string&, const std::string& body) {
            if (sent != nullptr) {
                sent->push_back(body);
            }
            return delivered;
        };
        return std::make_unique<Recorder>(folder_.string(), limit, std::move(auth), &CountReset,
                                          std::move(options));
    }

    fs::path Cache() const { return folder_ / "cached_events.txt"; }
    fs::path Resets() const { return folder_ / "cache_resets.txt"; }
    fs::path folder_;
};

TEST_F(AnalyticsRecorderTest, OnlyAnAcceptedUploadKeepsAnEventOutOfTheCache) {
    struct Case {
        const char* name;
        StubCollector::Mode mode;
        int status;
        bool cached;
    };
    const Case cases[] = {
        {"accepted", StubCollector::Mode::Status, 200, false},
        {"accepted without content", StubCollector::Mode::Status, 204, false},
        {"unauthorised", StubCollector::Mode::Status, 401, true},
        {"server error", StubCollector::Mode::Status, 500, true},
        {"unavailable", StubCollector::Mode::Status, 503, true},
        {"closed without an answer", StubCollector::Mode::Close, 0, true},
        {"no answer within the time-out", StubCollector::Mode::Hang, 0, true},
    };
    for (const auto& c : cases) {
        SetUp();
        StubCollector collector(c.mode, c.status);
        RecorderOptions options;
        options.collectorUrl = collector.Url();
        options.timeout = 300ms;
        Recorder recorder(folder_.string(), 5000000, "Splunk abc", &CountReset, options);
        recorder.Record(R"({"event":1})");
        EXPECT_EQ(fs::exists(Cache()), c.cached) << c.name;
        if (c.cached) {
            EXPECT_EQ(ReadFile(Cache()), "{\"event\":1}\n") << c.name;
        }
        const auto requests = collector.Requests();
        // The folder was empty, so construction sent nothing; a single request also shows that a
        // failed upload is not retried within Record.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_NE(requests[0].find("POST /services/collector/raw HTTP/1.1"), std::string::npos);
        EXPECT_NE(requests[0].find("Authorization: Splunk abc\r\n"), std::string::npos);
        EXPECT_NE(requests[0].find("Content-Type: application/json\r\n"), std::string::npos);
        EXPECT_NE(requests[0].find("\r\n\r\n{\"event\":1}"), std::string::npos);
    }
}

TEST_F(AnalyticsRecorderTest, RefusedConnectionCachesTheEvent) {
    RecorderOptions options;
    options.collectorUrl = "http://127.0.0.1:1/services/collector/raw";
    options.timeout = 300ms;
    Recorder recorder(folder_.string(), 5000000, "Splunk abc", &CountReset, options);
    recorder.Record("e");
    EXPECT_EQ(ReadFile(Cache()), "e\n");
}

TEST_F(AnalyticsRecorderTest, ControlByteInTheAuthorizationSendsNothing) {
    StubCollector collector(StubCollector::Mode::Status, 200);
    RecorderOptions options;
    options.collectorUrl = collector.Url();
    // The line feed would end the header and turn the rest of the value into a header of its own.
    // No request may go out, and the event is cached as after a failed upload.
    Recorder recorder(folder_.string(), 5000000, "Splunk a\nInjected: 1", &CountReset, options);
    recorder.Record("e");
    EXPECT_TRUE(collector.Requests().empty());
    EXPECT_EQ(ReadFile(Cache()), "e\n");
}

TEST_F(AnalyticsRecorderTest, CreationFlushesTheCacheOneRecordPerLineAndReplaysResets) {
    fs::create_directories(folder_);
    WriteFile(Cache(), "A\nB\r\nC\n");
    WriteFile(Resets(), "  3\n");
    std::vector<std::string> sent;
    // The recorder is discarded at once; the flush and the three callbacks happen in its
    // constructor. B loses its carriage return, and the joined body has no final line feed.
    Make(true, &sent);
    EXPECT_EQ(sent, std::vector<std::string>{"A\nB\nC"});
    EXPECT_FALSE(fs::exists(Cache()));
    EXPECT_FALSE(fs::exists(Resets()));
    EXPECT_EQ(g_resets.load(), 3);
}

TEST_F(AnalyticsRecorderTest, FailedFlushKeepsCacheAndCount) {
    fs::create_directories(folder_);
    WriteFile(Cache(), "A\n");
    WriteFile(Resets(), "2");
    Make(false);
    EXPECT_EQ(ReadFile(Cache()), "A\n");
    EXPECT_EQ(ReadFile(Resets()), "2");
    EXPECT_EQ(g_resets.load(), 0);
}

TEST_F(AnalyticsRecorderTest, NoCacheMeansNoRequestAndAnUntouchedCount) {
    fs::create_directories(folder_);
    WriteFile(Resets(), "4");
    std::vector<std::string> sent;
    // The upload would succeed here, but with no cached events there is nothing to send, and the
    // count waits for a flush that does happen.
    Make(true, &sent);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(ReadFile(Resets()), "4");
}

TEST_F(AnalyticsRecorderTest, ResetCountTexts) {
    // A leading plus, leading zeros and surrounding white space are accepted, including U+00A0 and
    // U+3000 as in the last text, which gives 5. A fraction, a minus sign or a number too large
    // for a 32-bit int counts as 0. The last literal is split so that the digit 5 does not join
    // the hex escape.
    const std::pair<const char*, int> cases[] = {
        {"3", 3}, {" 3\n", 3}, {"+2", 2}, {"007", 7}, {"-1", 0}, {"0", 0}, {"", 0},
        {"+", 0}, {"1.5", 0}, {"abc", 0}, {"99999999999", 0}, {"\xc2\xa0" "5\xe3\x80\x80", 5},
    };
    for (const auto& [text, expected] : cases) {
        SetUp();
        fs::create_directories(folder_);
        // Without a cached record no flush would take place and the count file would stay
        // untouched.
        WriteFile(Cache(), "x\n");
        WriteFile(Resets(), text);
        Make(true);
        EXPECT_EQ(g_resets.load(), expected) << '"' << text << '"';
        EXPECT_FALSE(fs::exists(Resets())) << '"' << text << '"';
    }
}

TEST_F(AnalyticsRecorderTest, CacheLargerThanTheLimitIsDroppedAndCounted) {
    auto recorder = Make(false, nullptr, /*limit=*/10);
    recorder->Record("123456789");  // 10 bytes with its line feed: stays
    EXPECT_EQ(ReadFile(Cache()), "123456789\n");
    EXPECT_FALSE(fs::exists(Resets()));
    recorder->Record("x");  // 12 bytes: dropped, counted
    EXPECT_FALSE(fs::exists(Cache()));
    EXPECT_EQ(ReadFile(Resets()), "1");
    // 11 characters and a line feed make 12 bytes, over the limit of 10 even in an empty cache, so
    // the count goes from 1 to 2.
    recorder->Record("12345678901");
    EXPECT_EQ(ReadFile(Resets()), "2");
    // A count file that does not hold a number is left as it is when the cache is dropped.
    WriteFile(Resets(), "letters");
    recorder->Record("12345678901");
    EXPECT_EQ(ReadFile(Resets()), "letters");
}

TEST_F(AnalyticsRecorderTest, LimitHoldsAcrossARestart) {
    Make(false, nullptr, /*limit=*/1000)->Record(std::string(50, 'a'));
    // The cache holds 51 bytes, 50 letters and a line feed. That passed under 1000 but exceeds 20,
    // and construction alone has to drop and count it.
    Make(false, nullptr, /*limit=*/20);
    EXPECT_FALSE(fs::exists(Cache()));
    EXPECT_EQ(ReadFile(Resets()), "1");
}

TEST_F(AnalyticsRecorderTest, CachedEventsSurviveARestart) {
    {
        auto offline = Make(false);
        offline->Record("one");
        offline->Record("two");
    }
    std::vector<std::string> sent;
    Make(true, &sent);
    EXPECT_EQ(sent, std::vector<std::string>{"one\ntwo"});
    EXPECT_FALSE(fs::exists(Cache()));
}

// A full disk cuts an append short. The file size limit gives the same short write without a
// small file system of the test's own.
// The creation flush can wait the whole upload time-out for a collector that took the request
// and never answers; an owner being destroyed cancels it instead, and the events stay cached.
TEST_F(AnalyticsRecorderTest, CancellingEndsAHangingFlushAndKeepsTheCache) {
    StubCollector collector(StubCollector::Mode::Hang, 0);
    fs::create_directories(folder_);
    WriteFile(Cache(), "kept\n");
    std::atomic<bool> cancel{false};
    RecorderOptions options;
    options.collectorUrl = collector.Url();
    options.timeout = std::chrono::minutes(10);  // only the cancel can end the wait
    options.cancel = &cancel;
    std::promise<void> made;
    auto done = made.get_future();
    std::thread creator([&] {
        Recorder recorder(folder_.string(), 5000000, "Token t", &CountReset, options);
        made.set_value();
    });
    // Once the request has arrived, the constructor is waiting for an answer; cancelling sooner
    // could miss that state. The check below confirms that it has not returned.
    ASSERT_TRUE(Eventually([&] { return !collector.Requests().empty(); }));
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    cancel = true;
    const bool ended = done.wait_for(30s) == std::future_status::ready;
    if (!ended) {
        // Never leave the thread waiting out a ten-minute time-out behind a failed test.
        std::abort();
    }
    creator.join();
    EXPECT_EQ(ReadFile(Cache()), "kept\n");
}

TEST_F(AnalyticsRecorderTest, AnAppendCutShortLeavesNoPartOfItsRecord) {
    auto offline = Make(false);
    offline->Record("first");
    const auto before = fs::file_size(Cache());

    struct sigaction ignore {}, saved{};
    // Going past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails or falls short instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit limit{}, previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    limit = previous;
    // The cache holds 6 bytes, so the limit is 10: c, a, f and the first byte of the accented
    // letter fit. Just the soft limit is lowered, since that may be raised again without
    // privileges.
    limit.rlim_cur = before + 4;  // room for part of the next record only
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    offline->Record("caf\xc3\xa9 au lait");  // the cut falls inside the two-byte sequence
    // The limit applies to the whole process, so it is lifted before the test goes on to write
    // more.
    setrlimit(RLIMIT_FSIZE, &previous);
    sigaction(SIGXFSZ, &saved, nullptr);

    EXPECT_EQ(ReadFile(Cache()), "first\n");
    offline->Record("third");
    std::vector<std::string> sent;
    offline.reset();
    Make(true, &sent);
    EXPECT_EQ(sent, std::vector<std::string>{"first\nthird"});
}

// Caches damaged by earlier runs (a crash mid-append, bytes that are not UTF-8) lose only the
// damaged records.
TEST_F(AnalyticsRecorderTest, DamagedRecordsAreSkippedAndTheRestIsSent) {
    struct Case {
        const char* name;
        std::string cache;
        const char* sent;
    } cases[] = {
        {"a line that is not UTF-8", "A\n\xe2\x82\nB\n", "A\nB"},
        {"an unterminated last record", "A\nB\n{\"event\":{\"ses", "A\nB"},
    };
    // In the first text E2 82 starts a three-byte character that is never completed. In the second
    // the last line lacks its line feed, which marks an append that was cut off.
    for (const Case& c : cases) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        WriteFile(Cache(), c.cache);
        std::vector<std::string> sent;
        Make(true, &sent);
        EXPECT_EQ(sent, std::vector<std::string>{c.sent}) << c.name;
    }
    // A record appended after an unterminated one starts on a line of its own.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    WriteFile(Cache(), "A\n{\"cut");
    // The failed flush leaves the cache in place, and Record adds the missing line feed before its
    // own text. The broken line stays in the file.
    Make(false)->Record("B");
    EXPECT_EQ(ReadFile(Cache()), "A\n{\"cut\nB\n");
}

// The collector's address is a setting: a host for HTTPS on 443, or a whole origin, which may be
// plain HTTP only on this machine, so the token never crosses a network in clear.
TEST(AnalyticsSettings, CollectorAddressTakesHttpsOrLoopbackHttpOnly) {
    // A null entry means the variable is unset, and an empty expected url means the address was
    // refused. Missing ports become 443 for https and 80 for http; 0 and 70000 lie outside 1 to
    // 65535.
    const struct {
        const char* host;
        const char* url;
        const char* expected;
    } cases[] = {
        {"collector.example.org", nullptr,
         "https://collector.example.org:443/services/collector/raw"},
        {"collector.example.org/x", nullptr, ""},
        {nullptr, "https://collector.example.org",
         "https://collector.example.org:443/services/collector/raw"},
        {nullptr, "https://collector.example.org:8088",
         "https://collector.example.org:8088/services/collector/raw"},
        {nullptr, "http://127.0.0.1:5000", "http://127.0.0.1:5000/services/collector/raw"},
        {nullptr, "http://localhost", "http://localhost:80/services/collector/raw"},
        {nullptr, "http://collector.example.org:5000", ""},
        {nullptr, "https://user@collector.example.org", ""},
        {nullptr, "https://collector.example.org/other/path", ""},
        {nullptr, "https://collector.example.org:0", ""},
        {nullptr, "https://collector.example.org:70000", ""},
        {nullptr, "ftp://collector.example.org", ""},
        // A refused origin sends nothing rather than falling back to the host setting.
        {"collector.example.org", "http://collector.example.org", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host ? c.host : "-") + " " + (c.url ? c.url : "-"));
        // Both variables are set or cleared on each pass, so a case never sees a value left by the
        // one before it or by the environment the test was started in.
        c.host ? ::setenv("ZEL_ANALYTICS_COLLECTOR_HOST", c.host, 1)
               : ::unsetenv("ZEL_ANALYTICS_COLLECTOR_HOST");
        c.url ? ::setenv("ZEL_ANALYTICS_COLLECTOR_URL", c.url, 1)
              : ::unsetenv("ZEL_ANALYTICS_COLLECTOR_URL");
        EXPECT_EQ(LoadCollectorSettings().url, c.expected);
    }
    ::unsetenv("ZEL_ANALYTICS_COLLECTOR_HOST");
    ::unsetenv("ZEL_ANALYTICS_COLLECTOR_URL");
}

TEST(AnalyticsText, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(ToValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
    EXPECT_EQ(ToValidUtf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    // ED A0 80 would encode U+D800. The three bytes become one replacement character, not three.
    EXPECT_EQ(ToValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd");  // a lone surrogate
    EXPECT_EQ(ToValidUtf8("\xe2\x82"), "\xef\xbf\xbd");      // cut short
}

}  // namespace
}  // namespace zel::analytics
