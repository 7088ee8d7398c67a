// Facade contexts, textures, the shader cache and the render thread pool.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "Kx2dTestUtil.h"
#include "kx2d/RenderThread.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/FontMgr.h"
#include "support/ThreadNames.h"

namespace kx2d {
namespace {

using test::ClearLogs;
using test::MakeLibrary;
using test::Reports;

// Compares whole lines, not parts of them, so an expected message has to match to the last
// character, double spaces included.
int Count(const std::vector<std::string>& lines, const std::string& text) {
    return int(std::count(lines.begin(), lines.end(), text));
}

// ---- facade ----

struct Counter {
    int value = 0;
};

TEST(FacadeTest, ContextIsMadeOnceAndTypeChecked) {
    auto library = MakeLibrary();
    int made = 0;
    auto factory = [&made] {
        ++made;
        // The holder is given a shared_ptr, yet Get<Counter>() and Context<Counter>() lead to the
        // Counter it points to; the address comparison below relies on that.
        return MoveAny::Make(std::make_shared<Counter>());
    };
    MoveAny& first = library->GetContext(typeid(Counter), factory);
    MoveAny& second = library->GetContext(typeid(Counter), factory);
    EXPECT_EQ(made, 1);
    // Equal addresses show that the second call returned the stored entry itself and not another
    // holder.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&library->Context<Counter>(), first.Get<Counter>());

    // A stored value of another type is refused, and an absent type needs a factory.
    struct Other {};
    // Files a Counter under the key of Other. GetContext accepts the mismatch without checking;
    // the typed Context<Other>() is where it surfaces, as bad_cast.
    library->GetContext(typeid(Other), [] { return MoveAny::Make(std::make_shared<Counter>()); });
    EXPECT_THROW(library->Context<Other>(), std::bad_cast);
    struct Absent {};
    // The null pointer becomes an empty std::function, and calling that throws bad_function_call.
    // An entry that already exists does not call its factory, as made == 1 shows above.
    EXPECT_THROW(library->GetContext(typeid(Absent), nullptr), std::bad_function_call);
}

TEST(FacadeTest, LogsInitialisationAndDropsReportsWithoutReporter) {
    // Has to come before MakeLibrary(), since the line counted below is written while the library
    // is being made.
    ClearLogs();
    auto library = MakeLibrary();
    const auto lines = test::InfoLines();
    EXPECT_EQ(Count(lines, "[KX2D] Library initialized"), 1);

    LibraryConfig config;  // no log functions at all
    // Not a known kind, yet the library is still created and still has a font manager.
    config.renderEngineType = 99;
    LibraryOptions options;
    options.useSystemFontFolders = false;
    auto silent = CreateLibraryInternal(config, options);
    silent->GetLogFunctions()->ReportFault("dropped");
    // The text contains "% d", which printf would take for a conversion with no argument behind it
    // if the message were ever used as a format.
    silent->GetLogFunctions()->Info("100% dropped");
    EXPECT_NE(silent->GetFontManager(), nullptr);
}

// The fonts are listed while the library is made: a font file that leaves its folder afterwards,
// before any text is drawn, is still among the families.
TEST(FacadeTest, FontsAreListedWhileTheLibraryIsMade) {
    test::TempDir folder;
    // Needs the DejaVu font installed at this path; otherwise copy_file throws and the test fails
    // before a library exists.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               folder.path() / "Listed.ttf");
    LibraryConfig config;
    config.fontsFolder = folder.path().string();
    auto library = MakeLibrary(0, config);
    // The file must go after MakeLibrary() and before the first request for the font manager.
    // Listing put off until that request would then miss it.
    std::filesystem::remove(folder.path() / "Listed.ttf");
    const auto fonts = library->GetFontManager();
    ASSERT_NE(fonts, nullptr);
    // The lookup uses the family name stored in the font, which is why the copy can be called
    // Listed.ttf.
    EXPECT_NE(fonts->matchFamilyStyle("DejaVu Sans", kxgfx::FontStyle()), nullptr);
}

TEST(FacadeTest, EveryKnownKindRunsOnTheRasterTextures) {
    for (int32_t type : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(EffectiveRenderEngineType(type), 0) << type;
    }
    // Unknown values come back unchanged instead of falling back to 0, so that a later
    // TextureWrapper::Create can still refuse and report them.
    EXPECT_EQ(EffectiveRenderEngineType(7), 7);
    EXPECT_EQ(EffectiveRenderEngineType(-1), -1);
}

// ---- textures ----

TEST(TextureWrapperTest, SizeLimit) {
    struct Case {
        int32_t w, h, expectW, expectH;
        bool reported;
    };
    // A side above 16384 shrinks both sides by the same factor, rounding down: 30000x20000 becomes
    // 16384 by 20000 * 16384 / 30000 = 10922.67, so 10922. A side that ends below 1 is raised to
    // 1, as for 100000x1, where the height would be 0.16. Either change sets the flag; exactly
    // 16384 is still within the limit.
    const Case cases[] = {
        {16384, 16384, 16384, 16384, false},
        {16385, 100, 16384, 99, true},
        {0, 0, 1, 1, true},
        {30000, 20000, 16384, 10922, true},
        {20000, 30000, 10922, 16384, true},
        {0, 100, 1, 100, true},
        {100000, 1, 16384, 1, true},
        {-5, 7, 1, 7, true},
    };
    for (const Case& c : cases) {
        int32_t w = c.w;
        int32_t h = c.h;
        bool corrected = false;
        TextureWrapper::LimitSize(&w, &h, &corrected);
        EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
        EXPECT_EQ(corrected, c.reported) << c.w << "x" << c.h;
    }
}

TEST(TextureWrapperTest, CreateByKind) {
    auto library = MakeLibrary();
    // Clears what making the library logged, so the counts below cover the Create calls alone.
    ClearLogs();
    EXPECT_EQ(TextureWrapper::Create(5, nullptr, nullptr, 8, 8, library.get()), nullptr);
    EXPECT_EQ(TextureWrapper::Create(-1, nullptr, nullptr, 8, 8, library.get()), nullptr);
    EXPECT_EQ(Count(Reports(), "Unknown render engine type"), 2);
    ClearLogs();
    // Kinds 1 to 4 are known but have no texture here, so Create returns null without a report,
    // unlike 5 and -1. EffectiveRenderEngineType has to map them to 0 first if a texture is
    // wanted.
    for (int32_t gpuKind : {1, 2, 3, 4}) {
        EXPECT_EQ(TextureWrapper::Create(gpuKind, nullptr, nullptr, 8, 8, library.get()), nullptr);
    }
    EXPECT_TRUE(Reports().empty());

    // A size of 0x0 is corrected to 1x1 instead of being refused, and it is reported with the same
    // message as a size that is too large.
    auto small = TextureWrapper::Create(0, nullptr, nullptr, 0, 0, library.get());
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width(), 1);
    EXPECT_EQ(Count(Reports(), "Requested texture size exceeds max"), 1);
    small->Release();
}

TEST(TextureWrapperTest, DestroyWithoutReleaseIsReported) {
    auto library = MakeLibrary();
    ClearLogs();
    {
        // The inner scope runs the destructor before the reports are read. After Release() it must
        // stay silent.
        auto texture = TextureWrapper::Create(0, nullptr, nullptr, 4, 4, library.get());
        texture->Release();
    }
    EXPECT_TRUE(Reports().empty());
    { auto texture = TextureWrapper::Create(0, nullptr, nullptr, 4, 4, library.get()); }
    // The single report comes from the wrapper destroyed one line above without a Release().
    EXPECT_EQ(Count(Reports(), "Must call Release() before destroying texture wrapper"), 1);
}

TEST(TextureWrapperTest, SoftwareFramesArePublishedAtFlush) {
    auto library = MakeLibrary();
    auto texture = TextureWrapper::Create(0, nullptr, nullptr, 3, 2, library.get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetNativeTexture(), nullptr);  // nothing flushed yet

    // Half-transparent red: the frame is the surface's own premultiplied BGRA rows, with the
    // generation the drawer gave it.
    texture->surface()->canvas()->drawColor(kxgfx::Color4f{1, 0, 0, 0.5f}, kxgfx::BlendMode::Src);
    // Taken before any flush, while GetNativeTexture() still gives null: a snapshot reads the
    // surface directly and does not wait for a published frame.
    auto snapshot = texture->MakeSnapshotImage();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->width(), 3);
    // The first argument returns as frame->generation after the flush.
    texture->SetContent(7, 3);
    texture->Flush();
    const Texture* frame = texture->GetNativeTexture();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 3);
    EXPECT_EQ(frame->height, 2);
    // Three pixels of four bytes need 12 bytes a row; the surface may pad its rows, so readers
    // have to step by stride and not by width * 4.
    EXPECT_GE(frame->stride, 12);
    EXPECT_TRUE(frame->premultiplied);
    EXPECT_EQ(frame->generation, 7u);
    // The byte order is blue, green, red, alpha. Full red at alpha 0.5 is stored as 0.5 * 255 =
    // 127.5 in both bytes 2 and 3, hence the tolerance of 1 around 128.
    EXPECT_EQ(frame->pixels[0], 0);
    EXPECT_EQ(frame->pixels[2], frame->pixels[3]);  // full red at half alpha
    EXPECT_NEAR(frame->pixels[3], 128, 1);
    kxgfx::Pixmap stored;
    ASSERT_TRUE(texture->surface()->peekPixels(&stored));
    // The frame points into the surface's own memory, so it is usable only while that surface
    // exists and shows later drawing as well.
    EXPECT_EQ(frame->pixels, stored.addr());  // no copy

    // The next flush publishes the next draw with its own generation.
    texture->surface()->canvas()->drawColor(kxgfx::Color4f{0, 0, 1, 1}, kxgfx::BlendMode::Src);
    texture->SetContent(8, 0);
    texture->Flush();
    frame = texture->GetNativeTexture();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->generation, 8u);
    EXPECT_EQ(frame->pixels[0], 255);
    EXPECT_EQ(frame->pixels[2], 0);

    // The clone takes the size asked for, not the size of its source, and is a wrapper of its own
    // that needs its own Release().
    auto clone = texture->Clone(5, 4);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->surface()->width(), 5);
    clone->Release();
    texture->Release();
    EXPECT_EQ(texture->MakeSnapshotImage(), nullptr);
    EXPECT_EQ(texture->GetNativeTexture(), nullptr);  // its rows went with the surface
}

TEST(ShaderCacheTest, FirstStoreWinsAndMissesAreNull) {
    // One cache serves the whole process, so this key must not be used by other tests: whatever
    // was stored first under it would win here. Repeating the test in one process still passes,
    // because the first value stays.
    ShaderCache& cache = ShaderCache::Instance();
    const std::string key = "kx2d-test-key";
    auto keyData = kxgfx::Data::MakeWithCopy(key.data(), key.size());
    EXPECT_EQ(cache.load(*kxgfx::Data::MakeWithCopy("never", 5)), nullptr);
    cache.store(*keyData, *kxgfx::Data::MakeWithCopy("first", 5), "");
    // The second value differs in length as well as content, so an overwrite would show in either.
    cache.store(*keyData, *kxgfx::Data::MakeWithCopy("second!", 7), "");
    auto loaded = cache.load(*keyData);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded->bytes()), loaded->size()), "first");
    // Literal results pin the hash function: changing how it is computed fails here even if
    // storing and loading still agree with each other.
    EXPECT_EQ(ShaderCache::Hash("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(ShaderCache::Hash("a", 1), 0xaf63dc4c8601ec8cull);
}

// ---- render threads ----

TEST(RenderThreadTest, TasksRunInPostingOrderIncludingNestedPosts) {
    auto library = MakeLibrary();
    auto thread = RenderThread::Allocate(library.get());
    ASSERT_NE(thread, nullptr);
    std::vector<int> order;
    // Declared outside the task, which assigns it on the render thread while this thread reads it
    // afterwards.
    std::future<void> nested;
    auto outer = thread->Execute([&] {
        order.push_back(1);
        // Posted from the worker itself, so it has to queue behind the task that is still running.
        // Running it on the spot would record 1, 3, 2, and waiting for it here would block the
        // worker for ever.
        nested = thread->Execute([&] { order.push_back(3); });
        order.push_back(2);
    });
    // Must come before nested.get(): nested is assigned inside the outer task, and this wait makes
    // the assignment visible here. The vector needs no lock for the same reason, as one worker
    // does all the writing.
    outer.get();
    nested.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The exception travels through the future and is thrown again by get(), and the worker is not
    // brought down by it. The return type is spelled out because a body that only throws would be
    // deduced as void.
    auto thrown = thread->Execute([]() -> int { throw std::runtime_error("draw failed"); });
    EXPECT_THROW(thrown.get(), std::runtime_error);
}

TEST(RenderThreadTest, AllocationGoesRoundTheFourThreads) {
    auto library = MakeLibrary();
    std::vector<RenderThread*> got;
    for (int i = 0; i < 5; ++i) {
        // Raw pointers are enough for comparing: the pool keeps its threads alive after the
        // temporary shared_ptr is gone.
        got.push_back(RenderThread::Allocate(library.get()).get());
    }
    EXPECT_NE(got[0], got[1]);
    EXPECT_NE(got[1], got[2]);
    EXPECT_NE(got[2], got[3]);
    EXPECT_NE(got[0], got[3]);
    EXPECT_EQ(got[4], got[0]);
}

TEST(RenderThreadTest, StopFinishesTheRunningTaskAndBreaksQueuedOnes) {
    auto library = MakeLibrary();
    auto thread = RenderThread::Allocate(library.get());
    // A gate that holds the first task inside the worker until this thread opens it, which fixes
    // what is running and what is queued when the stop arrives.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    auto first = thread->Execute([&] {
        running = true;
        released.wait();
    });
    auto queued = thread->Execute([] { return 7; });
    // Without this wait the stop could arrive before the first task began; that task would then
    // break like the queued one, and first.get() would throw.
    while (!running) {
        std::this_thread::yield();
    }
    // Runs on a thread of its own so that this one stays free to open the gate if StopThreads
    // waits for a worker.
    std::thread stopper([&] { RenderThread::StopThreads(library.get()); });
    // The pool is emptied at once; this thread still holds one worker.
    while (RenderThread::Allocate(library.get()) != nullptr) {
        std::this_thread::yield();
    }
    // Opened only after the pool is seen empty, so the stop has already taken hold when the worker
    // finishes its first task and it does not go on to the queued one.
    release.set_value();
    stopper.join();
    first.get();     // the running task finished
    thread.reset();  // last reference: joins the worker
    // The task was dropped without running, so its promise broke. The waiter gets an error instead
    // of 7, and does not hang.
    EXPECT_THROW(queued.get(), std::future_error);
    EXPECT_EQ(RenderThread::Allocate(library.get()), nullptr);
}

TEST(RenderThreadTest, WorkPostedToAStoppedThreadFailsAtOnce) {
    auto library = MakeLibrary();
    auto thread = RenderThread::Allocate(library.get());
    RenderThread::StopThreads(library.get());
    // Waiting for the end pins down the case of posting to a finished thread; the race with a stop
    // in progress is tested separately below.
    while (!thread->Ended()) {
        std::this_thread::yield();
    }
    auto late = thread->Execute([] { return 1; });
    EXPECT_THROW(late.get(), std::future_error);
}

TEST(RenderThreadTest, ThreadsWithoutTexturesLeaveThePool) {
    ClearLogs();
    auto library = MakeLibrary(/*renderEngineType=*/9);  // no texture kind
    // Each thread finds out as it starts, before any work: it reports once and takes no layer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Count(Reports(),
                 "Failed to create TextureWrapper for RenderThread.  RenderThread Stopping...") <
               4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Checked again because the loop also ends at the deadline, or with more than four reports.
    EXPECT_EQ(Count(Reports(),
                    "Failed to create TextureWrapper for RenderThread.  RenderThread Stopping..."),
              4);
    EXPECT_EQ(RenderThread::Allocate(library.get()), nullptr);
}

// The pool's four threads run from the library's start, with nothing posted, and a library
// destroyed right after it started joins them all.
TEST(RenderThreadTest, TheFourThreadsRunFromTheStartAndEndWithTheLibrary) {
    // Threads left from earlier tests would spoil the count of four, so the test begins by waiting
    // until there are none.
    ASSERT_TRUE(zel::testing::ThreadsNamedBecome(RenderThread::kThreadName, 0));
    for (int round = 0; round < 10; ++round) {
        auto library = MakeLibrary();
        // Only the first round waits for the threads to come up. The others destroy the library
        // straight away, perhaps before a thread has done anything, which is the harder case for
        // the join.
        if (round == 0) {
            EXPECT_TRUE(zel::testing::ThreadsNamedBecome(RenderThread::kThreadName, 4));
        }
        library.reset();
        EXPECT_TRUE(zel::testing::ThreadsNamedBecome(RenderThread::kThreadName, 0)) << round;
    }
}

TEST(RenderThreadTest, AStopRightAfterTheStartRefusesWorkAndJoinsEveryThread) {
    for (int round = 0; round < 10; ++round) {
        auto library = MakeLibrary();
        std::vector<std::shared_ptr<RenderThread>> threads;
        for (int i = 0; i < RenderThread::kPoolSize; ++i) {
            // Allocation goes round the pool, so kPoolSize calls in a row collect a reference to
            // each thread. These references keep the objects usable after the stop has emptied the
            // pool.
            threads.push_back(RenderThread::Allocate(library.get()));
            ASSERT_NE(threads.back(), nullptr) << i;
        }
        RenderThread::StopThreads(library.get());
        EXPECT_EQ(RenderThread::Allocate(library.get()), nullptr);
        for (const auto& thread : threads) {
            // There is no wait for Ended() here: work has to be refused from the moment
            // StopThreads returns, even if the thread has not finished yet.
            EXPECT_THROW(thread->Execute([] { return 1; }).get(), std::future_error);
        }
        threads.clear();  // the last references: each joins its thread
    }
    EXPECT_TRUE(zel::testing::ThreadsNamedBecome(RenderThread::kThreadName, 0));
}

TEST(RenderThreadTest, TasksRacingWithStopEitherRunOrFail) {
    for (int round = 0; round < 20; ++round) {
        auto library = MakeLibrary();
        std::vector<std::shared_ptr<RenderThread>> threads;
        for (int i = 0; i < RenderThread::kPoolSize; ++i) {
            threads.push_back(RenderThread::Allocate(library.get()));
        }
        std::atomic<bool> go{false};
        // Given its full size before any poster starts, so each poster writes to its own element
        // without a lock and nothing is moved in memory.
        std::vector<std::future<int>> results(threads.size());
        std::vector<std::thread> posters;
        for (size_t i = 0; i < threads.size(); ++i) {
            // The index is captured by value because the loop goes on changing it; everything else
            // is shared by reference and outlives the join below.
            posters.emplace_back([&, i] {
                while (!go) {
                    std::this_thread::yield();
                }
                results[i] = threads[i]->Execute([i] { return static_cast<int>(i); });
            });
        }
        // The posters spin on this flag, so their Execute calls fall as close as possible to the
        // stop on the next line.
        go = true;
        RenderThread::StopThreads(library.get());
        for (std::thread& poster : posters) {
            // All posters must be done before the results are read, since until its poster assigns
            // it an element is an empty future.
            poster.join();
        }
        for (size_t i = 0; i < results.size(); ++i) {
            try {
                // Either outcome is right, but a task that did run must deliver its own index.
                EXPECT_EQ(results[i].get(), static_cast<int>(i));
            } catch (const std::future_error&) {
                // stopped before the task could run: its promise broke, nobody waits forever
            }
        }
        // Drops the last references while the library, declared first in the round, still exists.
        threads.clear();
    }
}

}  // namespace
}  // namespace kx2d
