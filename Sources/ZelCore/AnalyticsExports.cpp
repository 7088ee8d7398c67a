// zelAnalyticRecord and the analytics recorder's three functions. Nothing thrown inside may
// reach the caller.
#include <memory>
#include <new>
#include <string>

#include "core/analytics/AnalyticManager.h"
#include "core/analytics/AnalyticsRecord.h"
#include "core/analytics/AnalyticsRecorder.h"
#include "zelcore/zel_analytics.h"

// The handle C callers hold without seeing inside it. It owns the C++ recorder, so freeing the
// handle also destroys the recorder.
struct AnalyticsRecorder {
    std::unique_ptr<zel::analytics::Recorder> recorder;
};

ZEL_API void zelAnalyticRecord(const uint8_t* data, int32_t length) {
    try {
        zel::analytics::RecordSerializedEvent(data, length);
    } catch (...) {
    }
}

ZEL_API AnalyticsRecorder* create_analytics_recorder(const char* folder, uint64_t max_cache_bytes,
                                                     const char* authorization,
                                                     AnalyticsResetCallback on_reset) {
    // Both strings are converted below, so null is refused before anything is allocated.
    if (folder == nullptr || authorization == nullptr) {
        return nullptr;
    }
    try {
        const auto settings = zel::analytics::LoadCollectorSettings();
        zel::analytics::RecorderOptions options;
        options.collectorUrl = settings.url;
        auto handle = std::make_unique<AnalyticsRecorder>();
        // If this constructor throws, the unique_ptr frees the half-built handle during unwinding
        // and the caller gets null.
        handle->recorder = std::make_unique<zel::analytics::Recorder>(
            zel::analytics::ToValidUtf8(folder), max_cache_bytes,
            zel::analytics::ToValidUtf8(authorization), on_reset, std::move(options));
        // Ownership passes to the caller here, to be given back through
        // destroy_analytics_recorder.
        return handle.release();
    } catch (...) {
        return nullptr;
    }
}

ZEL_API void analytics_record_event(AnalyticsRecorder* recorder, const char* event) {
    // The handle is tested before its member is read, so the order of the last two tests matters.
    if (event == nullptr || recorder == nullptr || !recorder->recorder) {
        return;
    }
    try {
        recorder->recorder->Record(zel::analytics::ToValidUtf8(event));
    } catch (...) {
    }
}

ZEL_API void destroy_analytics_recorder(AnalyticsRecorder* recorder) {
    // Deleting null does nothing, so the null of a failed create may be passed here.
    delete recorder;
}
