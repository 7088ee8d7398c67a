// The second export family: application, media service and log bridge. It shares no state with
// the engine instance.
#include <cstdio>
#include <string_view>

#include "core/mediamanagement/LogBridge.h"
#include "core/mediamanagement/MediaService.h"
#include "zelcore/zel_media.h"

namespace {

media::HostCallback ToHost(const ZelMediaCallback* cb) {
    return media::HostCallback{cb->context, cb->function};
}

void ReplyNow(const ZelMediaCallback* cb, const std::string& callerText) {
    media::ReplyEnvelope env;
    env.result = media::ServiceError::Call(callerText).ToRequestError();
    media::DeliverToHost(ToHost(cb), media::EncodeReply(env));
}

// A call that cannot be answered, since it came without a callback record, is refused before
// anything starts and named on standard error, as a null application handle is.
void RefuseWithoutCallback() {
    std::fputs("Some weird stuff just happened: KX Call error: Null pointer param\n", stderr);
}

}  // namespace

void ApplicationStart(const uint8_t* params, size_t length, const ZelMediaCallback* callback) {
    // No runtime is built: an application whose handle could reach nobody would run unreachable.
    if (callback == nullptr) return RefuseWithoutCallback();
    media::ApplicationStart(params, length, ToHost(callback));
}

ZelMediaService* ApplicationGetMediaService(ZelApplication* application) {
    return reinterpret_cast<ZelMediaService*>(
        media::ApplicationGetMediaService(reinterpret_cast<media::Application*>(application)));
}

void ApplicationShutdown(ZelApplication* application, const ZelMediaCallback* callback) {
    // Without a record the application is left running: the host still holds a live handle and
    // may shut it down with one (a null handle is named as ever, and nothing else is done).
    if (application != nullptr && callback == nullptr) return RefuseWithoutCallback();
    media::ApplicationShutdown(reinterpret_cast<media::Application*>(application),
                               callback != nullptr ? ToHost(callback) : media::HostCallback{});
}

void MediaServiceInvoke(ZelMediaService* service, const uint8_t* data, size_t length,
                        const ZelMediaCallback* callback) {
    // Without a callback record there is nowhere to answer: refused before anything starts, as
    // RegisterLogging refuses it.
    if (callback == nullptr) return;
    if (service == nullptr) return ReplyNow(callback, "Null pointer object");
    if (data == nullptr) return ReplyNow(callback, "Null pointer param");
    media::RequestEnvelope envelope;
    try {
        envelope = media::DecodeRequestEnvelope(
            std::string_view(reinterpret_cast<const char*>(data), length));
    } catch (const media::wire::DecodeFailure& f) {
        return ReplyNow(callback, "Protobuf decode error: " + f.Text());
    } catch (...) {
        return ReplyNow(callback, "Panic occured outside of the boundaries: " +
                                      media::DescribePanic(std::current_exception()));
    }
    try {
        reinterpret_cast<media::MediaService*>(service)->Invoke(std::move(envelope.request),
                                                                ToHost(callback));
    } catch (...) {
        ReplyNow(callback, "Panic occured outside of the boundaries: " +
                               media::DescribePanic(std::current_exception()));
    }
}

ZelMediaSubscription* MediaServiceSubscribe(ZelMediaService* service, const ZelMediaCallback* callback) {
    if (service == nullptr) {
        MEDIA_LOG(Error, "media::capi::capi", "Can't subscribe!", {{"err", "Call(NullPointerObject)"}});
        return nullptr;
    }
    if (callback == nullptr) {
        // No receiver for the notifications: refused like a null service, nothing subscribed.
        MEDIA_LOG(Error, "media::capi::capi", "Can't subscribe!", {{"err", "Call(NullPointerParam)"}});
        return nullptr;
    }
    try {
        auto* subscription = reinterpret_cast<media::MediaService*>(service)->Subscribe(ToHost(callback));
        if (subscription == nullptr) {
            // The service is shutting down (a callback subscribing during the shutdown).
            MEDIA_LOG(Error, "media::capi::capi", "Can't subscribe!",
                      {{"err", media::ServiceError::DeadActor().display}});
            return nullptr;
        }
        return reinterpret_cast<ZelMediaSubscription*>(subscription);
    } catch (...) {
        MEDIA_LOG(Error, "media::capi::capi", "Can't subscribe!",
                  {{"err", "Call(Panic(" +
                               media::Q(media::DescribePanic(std::current_exception())) + "))"}});
        return nullptr;
    }
}

int MediaServiceUnsubscribe(ZelMediaService*, ZelMediaSubscription* subscription) {
    if (subscription == nullptr) return 0;
    media::MediaService::Unsubscribe(reinterpret_cast<media::Subscription*>(subscription));
    return 1;
}

void RegisterLogging(const ZelMediaCallback* callback) {
    if (callback == nullptr) return;  // nothing to deliver to: rejected without installing anything
    media::logbridge::Register(ToHost(callback));
}

void UnregisterLogging(void) { media::logbridge::Unregister(); }
