/*
 * Usage analytics: the event record entry and the analytics recorder.
 *
 * zelAnalyticRecord takes a serialized kx.analytics.Event; the engine turns it into one JSON record
 * and hands it to its analytics manager, which keeps it until the user's analytics preference is
 * known and drops it when analytics is off.
 *
 * The recorder delivers event texts to the collector and keeps undelivered ones in
 * "cached_events.txt" inside its folder. Calls on one recorder must not overlap; the functions never
 * let a failure cross into the caller.
 */
#ifndef ZELCORE_ZEL_ANALYTICS_H
#define ZELCORE_ZEL_ANALYTICS_H

#include <stdint.h>

#include "zelcore/zel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a serialized kx.analytics.Event, read during the call only. A negative length is
 * refused. */
ZEL_API void zelAnalyticRecord(const uint8_t* data, int32_t length);

typedef struct AnalyticsRecorder AnalyticsRecorder;

/* Called once per event cache the recorder had to throw away for size, on the creating thread.
 * Creation takes NULL too: the counted resets are then dropped. */
typedef void (*AnalyticsResetCallback)(void);

/* NULL when folder or authorization is NULL (nothing is touched on disk then). Blocks while the
 * events cached by an earlier run are offered to the collector once. */
ZEL_API AnalyticsRecorder* create_analytics_recorder(const char* folder, uint64_t max_cache_bytes,
                                                     const char* authorization,
                                                     AnalyticsResetCallback on_reset);

/* Delivers the text, or appends it to the cache when it could not be delivered. */
ZEL_API void analytics_record_event(AnalyticsRecorder* recorder, const char* event);

/* Frees the handle; the cache files stay for the next creation. */
ZEL_API void destroy_analytics_recorder(AnalyticsRecorder* recorder);

#ifdef __cplusplus
}
#endif

#endif /* ZELCORE_ZEL_ANALYTICS_H */
