/* The second export family: the application that hosts the media-management service, the
 * service's requests and notifications, and the log bridge. Payloads are protobuf bytes. */
#ifndef ZELCORE_ZEL_MEDIA_H
#define ZELCORE_ZEL_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#include "zel_export.h"

ZEL_BEGIN_DECLS

/* Called with bytes valid only during the call; may be called on another thread after the
 * export has returned. */
typedef struct ZelMediaCallback {
    void* context;
    void (*function)(void* context, const uint8_t* data, size_t length);
} ZelMediaCallback;

typedef struct ZelApplication ZelApplication;
typedef struct ZelMediaService ZelMediaService;
typedef struct ZelMediaSubscription ZelMediaSubscription;

/* Answers once: data = the application handle with length 0, or an ErrorRecord. A null callback
 * is refused: nothing is started, one line goes to standard error. */
ZEL_API void ApplicationStart(const uint8_t* params, size_t length, const ZelMediaCallback* callback);
ZEL_API ZelMediaService* ApplicationGetMediaService(ZelApplication* application);
/* Answers once with ShutdownResult ok (0A 00). A null callback is refused: the application keeps
 * running, one line goes to standard error. */
ZEL_API void ApplicationShutdown(ZelApplication* application, const ZelMediaCallback* callback);

/* Answers once with a ReplyEnvelope; a null callback is refused: nothing is done, no answer. */
ZEL_API void MediaServiceInvoke(ZelMediaService* service, const uint8_t* data, size_t length,
                                const ZelMediaCallback* callback);
/* Every MediaNotification until UnsubscribeComplete (12 00), the last callback. Null (and an
 * ERROR log event) for a null service or callback. */
ZEL_API ZelMediaSubscription* MediaServiceSubscribe(ZelMediaService* service,
                                                    const ZelMediaCallback* callback);
ZEL_API int MediaServiceUnsubscribe(ZelMediaService* service, ZelMediaSubscription* subscription);

/* LogEntry {1 message, 2 level, 3 target} per line, from one logging thread. Registration is
   once per process: a later RegisterLogging, also after UnregisterLogging, writes a failure line
   to standard error and its callback is never called. */
ZEL_API void RegisterLogging(const ZelMediaCallback* callback);
ZEL_API void UnregisterLogging(void);

ZEL_END_DECLS

#endif /* ZELCORE_ZEL_MEDIA_H */
