// A library whose web page layer could not start its thread (the process is out of threads when
// the library is made): every page asked of it is reported as asked of a layer never started, and
// nothing of a page is drawn. The thread is refused by this program's own pthread_create, which
// the C++ runtime's thread start reaches before the C library's; it passes every other creation
// on.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../Kx2dTestUtil.h"
#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "kx2d/RenderThread.h"
#include "kx2d/SlideElementRenderer.h"
#include "kx2d/TextureWrapper.h"
#include "platform/webview/WebPageHost.h"
#include "slide.pb.h"
#include "support/ThreadNames.h"
#include "url.pb.h"

namespace {

// Creations to refuse on this thread, and how many were refused.
thread_local int refuseNextThreads = 0;
std::atomic<int> refusedThreads{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (refuseNextThreads > 0) {
        --refuseNextThreads;
        refusedThreads.fetch_add(1);
        return EAGAIN;  // what the C library answers when the process may have no more threads
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attr, start, arg);
}

namespace kx2d::renderer {
namespace {

constexpr const char* kNotStarted = "WebRenderer::Initialize was not called at startup";
constexpr const char* kNoWindow = "[KX2D] Failed to create window for CoreWebView2 control";

int NotStartedReports() {
    const auto reports = test::Reports();
    return static_cast<int>(std::count(reports.begin(), reports.end(), kNotStarted));
}

// The host's error log of the libraries made here (the shared fixture keeps no error lines).
std::mutex errorMutex;
std::vector<std::string> errorLines;

void CollectError(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard lock(errorMutex);
    errorLines.emplace_back(buffer);
}

int NoWindowErrors() {
    std::lock_guard lock(errorMutex);
    return static_cast<int>(std::count(errorLines.begin(), errorLines.end(), kNoWindow));
}

std::unique_ptr<IKX2DInternal> MakeLibraryLoggingErrors() {
    {
        std::lock_guard lock(errorMutex);
        errorLines.clear();
    }
    LibraryConfig config;
    config.logError = &CollectError;
    return test::MakeLibrary(0, config);
}

kx::data::SlideElement WebElement() {
    kx::data::SlideElement settings;
    auto& g = *settings.mutable_element()->mutable_element();
    g.mutable_bounds()->mutable_size()->set_width(64);
    g.mutable_bounds()->mutable_size()->set_height(48);
    g.mutable_path()->set_closed(true);
    g.mutable_path()->mutable_shape()->set_type(kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    auto* fill = g.mutable_fill();
    fill->set_enable(true);
    fill->mutable_media()->mutable_web_content()->mutable_url()->set_absolute_string(
        "http://example.invalid/");
    return settings;
}

// The layer's thread is the first the library starts: refusing it leaves the render threads
// running and the library without a layer.
TEST(WebLayerStart, PagesOfALayerWhoseThreadWasRefusedAreReportedAsNeverStarted) {
    ASSERT_TRUE(zel::testing::ThreadsNamedBecome(zel::webview::WebPageHost::kThreadName, 0));
    test::ClearLogs();
    refuseNextThreads = 1;
    auto library = MakeLibraryLoggingErrors();
    refuseNextThreads = 0;
    ASSERT_EQ(refusedThreads.load(), 1);
    EXPECT_EQ(NoWindowErrors(), 1) << "the host's log names the layer that did not start";
    EXPECT_TRUE(zel::testing::ThreadsNamedBecome(kx2d::RenderThread::kThreadName,
                                                 kx2d::RenderThread::kPoolSize));
    EXPECT_EQ(zel::testing::ThreadsNamed(zel::webview::WebPageHost::kThreadName), 0);
    EXPECT_EQ(NotStartedReports(), 0) << "made without a report: nothing was asked of it yet";

    auto renderer = std::make_unique<SlideElementRenderer>(library.get());
    renderer->ApplySettings(WebElement());  // loads the page's content
    EXPECT_EQ(NotStartedReports(), 1);
    ASSERT_FALSE(renderer->GetRenderLayers().empty());
    ASSERT_TRUE(renderer->GetInstructions()[0].parts & kPartFill);
    ASSERT_TRUE(renderer->ExternalInit(64, 48, 0));  // creates the page
    EXPECT_EQ(NotStartedReports(), 2);
    // No page: the fill draws nothing, and no browser was started for it.
    if (const Texture* frame = renderer->ExternalRender(0, 0, 0)) {
        const uint8_t* p = frame->pixels + frame->stride * 24 + 32 * 4;
        EXPECT_EQ(p[3], 0) << "the element's middle is empty";
    }
    EXPECT_EQ(zel::testing::ThreadsNamed(zel::webview::WebPageHost::kThreadName), 0);
    renderer->ExternalReleaseResources(0);  // closes the page
    EXPECT_EQ(NotStartedReports(), 3);
    renderer.reset();  // the page's own end asks nothing of the layer
    library.reset();
    EXPECT_EQ(NotStartedReports(), 3);
}

// The same content loaded on a library whose layer started reports nothing.
TEST(WebLayerStart, PagesOfAStartedLayerAreNotReported) {
    test::ClearLogs();
    auto library = MakeLibraryLoggingErrors();
    EXPECT_TRUE(zel::testing::ThreadsNamedBecome(zel::webview::WebPageHost::kThreadName, 1));
    EXPECT_EQ(NoWindowErrors(), 0);
    auto renderer = std::make_unique<SlideElementRenderer>(library.get());
    renderer->ApplySettings(WebElement());
    renderer.reset();
    library.reset();
    EXPECT_EQ(NotStartedReports(), 0);
    EXPECT_TRUE(zel::testing::ThreadsNamedBecome(zel::webview::WebPageHost::kThreadName, 0));
}

}  // namespace
}  // namespace kx2d::renderer
