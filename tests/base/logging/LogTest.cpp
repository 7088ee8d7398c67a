/*
 * Exercises the logging functions through sinks that record what reaches them, from level mapping
 * and cutting of long lines to threads, nested logging, host error hooks and libxml2 messages. The
 * LogTest fixture points the process-wide sink at its own CapturedLog, so a line logged by a test
 * lands there unless the test sets another sink. Sink and hooks are global state that TearDown
 * resets, and g_hostErrors is cleared by the test that compares it.
 */
#include <libxml/parser.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging/LibxmlErrorHook.h"
#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "base/logging/SendErrorToHost.h"

namespace zel {
namespace {

struct Line {
    int32_t level;
    std::string text;
};

// A host log function that keeps every line.
class CapturedLog {
public:
    static void Sink(int32_t level, const char* text, void* userData) {
        auto* self = static_cast<CapturedLog*>(userData);
        // Lines may come from several threads at once, as in ThreadsDoNotShareTheirBuffer, so the
        // append needs the lock.
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Building a Line copies the text into a std::string, so the record does not depend on the
        // logger's buffer after the call returns.
        self->lines_.push_back(Line{level, text});
    }

    // Returns a copy made under the lock, so callers can iterate it without holding the mutex.
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<Line> lines_;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogSink(&CapturedLog::Sink, &log_); }
    // The sink holds a pointer to log_, which dies with the fixture after TearDown, so it has to
    // be detached here. Empty hooks keep one test's hooks from reaching the next.
    void TearDown() override {
        SetLogSink(nullptr, nullptr);
        PublishLogHooks(LogHooks{});
    }

    CapturedLog log_;
};

TEST_F(LogTest, LinesReachTheSinkWithTheirLevel) {
    struct Case {
        void (*log)(const char*, ...);
        int32_t level;
    };
    const Case cases[] = {{&LogInfo, 0}, {&LogWarning, 1}, {&LogError, 2}};
    for (const Case& c : cases) {
        c.log("%s=%d", "value", c.level);
    }
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].level, i);
        EXPECT_EQ(lines[i].text, "value=" + std::to_string(i));
    }
}

// One byte of kLogBufferSize goes to the terminator: a text of that size or longer arrives with
// kLogBufferSize - 1 characters, a shorter one arrives whole.
TEST_F(LogTest, LongLinesAreCutAtTheBuffer) {
    const std::size_t lengths[] = {65534, 65535, 65536, 70000};
    for (std::size_t length : lengths) {
        const std::string text(length, 'x');
        LogError("%s", text.c_str());
    }
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].text.size(), std::min<std::size_t>(lengths[i], kLogBufferSize - 1))
            << "length " << lengths[i];
    }
}

TEST_F(LogTest, NullSinkSilencesLogging) {
    // The user data stays valid on purpose: a null function alone must be enough to drop the line.
    SetLogSink(nullptr, &log_);
    LogError("dropped %d", 1);
    EXPECT_TRUE(log_.Lines().empty());
}

// Each thread formats into its own buffer: lines of different threads never mix.
TEST_F(LogTest, ThreadsDoNotShareTheirBuffer) {
    std::vector<std::thread> threads;
    for (char c = 'a'; c < 'a' + 6; ++c) {
        threads.emplace_back([c] {
            const std::string text(4000, c);
            for (int i = 0; i < 50; ++i) {
                LogInfo("%s", text.c_str());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto lines = log_.Lines();
    // Six threads, 'a' to 'f', log 50 lines each, which makes 300.
    ASSERT_EQ(lines.size(), 300u);
    for (const Line& line : lines) {
        ASSERT_EQ(line.text.size(), 4000u);
        // A line holds 4000 copies of one letter, so any character that differs from the first
        // would have come from another thread.
        EXPECT_EQ(line.text.find_first_not_of(line.text[0]), std::string::npos);
    }
}

// A sink that logs while it still reads the line it was given must find that line unchanged.
struct ReenteringSink {
    std::vector<std::string> seen;
    static void Sink(int32_t, const char* text, void* userData) {
        auto* self = static_cast<ReenteringSink*>(userData);
        if (self->seen.empty()) {
            // The placeholder goes in before the nested call. It makes seen non-empty, so the
            // inner line takes the else branch instead of logging again without end, and it
            // reserves index 0 for the outer line.
            self->seen.emplace_back();
            LogWarning("inner line");
            // The outer text is read only after the nested line was formatted, so a buffer shared
            // by both would show up here as "inner line".
            self->seen[0] = text;
        } else {
            self->seen.emplace_back(text);
        }
    }
};

TEST_F(LogTest, NestedLineKeepsTheOuterLineIntact) {
    ReenteringSink sink;
    SetLogSink(&ReenteringSink::Sink, &sink);
    LogError("outer line %d", 1);
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[0], "outer line 1");
    EXPECT_EQ(sink.seen[1], "inner line");
}

// Two hosts' sinks: each must always be called with its own user data, even while the sink is
// being swapped from another thread.
struct PairedSink {
    // Atomic because three logger threads can run the sinks at the same time.
    static std::atomic<int> mismatches;
    static void First(int32_t, const char*, void* userData) {
        // The tag's address identifies the pair; its value plays no part.
        if (userData != &firstTag) {
            ++mismatches;
        }
    }
    static void Second(int32_t, const char*, void* userData) {
        if (userData != &secondTag) {
            ++mismatches;
        }
    }
    static int firstTag;
    static int secondTag;
};
std::atomic<int> PairedSink::mismatches{0};
int PairedSink::firstTag = 1;
int PairedSink::secondTag = 2;

TEST_F(LogTest, SinkAndUserDataAreSwappedAsOnePair) {
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; i < 20000; ++i) {
            if (i % 2 == 0) {
                SetLogSink(&PairedSink::First, &PairedSink::firstTag);
            } else {
                SetLogSink(&PairedSink::Second, &PairedSink::secondTag);
            }
        }
        // Set after the last swap, so the loggers keep logging through all 20000 swaps and then
        // leave their loops.
        done = true;
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (!done) {
                LogInfo("x");
            }
        });
    }
    swapper.join();
    for (auto& t : loggers) {
        t.join();
    }
    EXPECT_EQ(PairedSink::mismatches.load(), 0);
}

// ---- hooks and the error path -------------------------------------------------------------------

std::vector<std::string> g_hostErrors;
bool RecordHostError(const char* text) {
    g_hostErrors.emplace_back(text);
    return true;
}
// Records the text before calling back, so the outer text is listed even though the nested call
// fails to reach this hook again.
bool ReenteringHostError(const char* text) {
    g_hostErrors.emplace_back(text);
    SendErrorToHost(std::string("again: ") + text);
    return true;
}

TEST_F(LogTest, PublishedHooksAreReadBackAndLog) {
    PublishLogHooks(LogHooks{&LogInfo, &LogWarning, &LogError, &RecordHostError});
    const LogHooks hooks = CurrentLogHooks();
    EXPECT_EQ(hooks.errorToHost, &RecordHostError);
    hooks.warning("hook %d", 7);
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogWarning);
    EXPECT_EQ(lines[0].text, "hook 7");
}

// The text carries printf conversions, so passing it on as a format anywhere along the path would
// change it or read arguments that do not exist.
TEST_F(LogTest, SendErrorToHostForwardsAndLogsOnlyWhatWouldBeLost) {
    struct Case {
        LogHooks::ErrorToHostFunction hook;
        std::vector<std::string> expectedHost;
        std::vector<std::string> expectedLog;
    };
    const Case cases[] = {
        // No host path yet: the log keeps the text.
        {nullptr, {}, {"50% %s %n"}},
        // The host shows it; a second copy in the log would only repeat it.
        {&RecordHostError, {"50% %s %n"}, {}},
        // A hook that leads back to SendErrorToHost is not entered again; the nested text is logged.
        {&ReenteringHostError, {"50% %s %n"}, {"again: 50% %s %n"}},
    };
    for (const Case& c : cases) {
        g_hostErrors.clear();
        // A new log for each case keeps lines of earlier cases out of the comparison.
        CapturedLog log;
        SetLogSink(&CapturedLog::Sink, &log);
        // The three log hooks are null, so the expected log lines have to arrive through the sink
        // without them.
        PublishLogHooks(LogHooks{nullptr, nullptr, nullptr, c.hook});
        SendErrorToHost("50% %s %n");
        EXPECT_EQ(g_hostErrors, c.expectedHost);
        std::vector<std::string> texts;
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.level, kLogError);
            texts.push_back(line.text);
        }
        EXPECT_EQ(texts, c.expectedLog);
    }
}

// ---- libxml2
// --------------------------------------------------------------------------------------

TEST_F(LogTest, LibxmlMessagesAreWarningsAndNeverFormats) {
    // The conversions sit in the argument, not in the format. Formatting the finished message a
    // second time would interpret them.
    ReportLibxmlError(nullptr, "%s", "entity %s at %d%n");
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogWarning);
    EXPECT_EQ(lines[0].text, "entity %s at %d%n");
}

TEST_F(LogTest, InstalledHookCoversThreadsLibxmlStartsLater) {
    xmlInitParser();
    // Installed before the thread starts: libxml2 keeps the generic error function per thread, and
    // a new thread takes the default in force.
    InstallLibxmlErrorHook();
    std::thread parser([] {
        const char broken[] = "<a><b></a>";
        xmlDocPtr doc =
            xmlReadMemory(broken, sizeof(broken) - 1, "broken.xml", nullptr, XML_PARSE_NONET);
        // The mismatched tags make the parse fail and return null, which xmlFreeDoc accepts.
        xmlFreeDoc(doc);
    });
    parser.join();
    const auto lines = log_.Lines();
    ASSERT_FALSE(lines.empty());
    // libxml2 may report one error in several calls, so the file name is searched for in the
    // joined text rather than in one line.
    std::string all;
    for (const Line& line : lines) {
        EXPECT_EQ(line.level, kLogWarning);
        all += line.text;
    }
    EXPECT_THAT(all, ::testing::HasSubstr("broken.xml"));
    // Null brings back libxml2's default handler, first for this thread and then for threads
    // started later.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xmlThrDefSetGenericErrorFunc(nullptr, nullptr);
}

}  // namespace
}  // namespace zel
