#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zelcore/zelcore.h"

namespace kx::data {
class SendDataResponse;
}

namespace zel::testing {

// A host as the engine sees it: every one of the fourteen callbacks and the log function, safe to
// call from any thread. It records what it receives and answers TriggerTransfer requests from a
// table of documents per transfer kind (buffers from malloc, as zelDataTransferAlloc gives).
class FakeHost {
public:
    // One callback of the create info, for leaving it out.
    enum class Callback {
        TriggerTransfer,
        AsyncTriggerTransfer,
        OperationStateChanged,
        ResourceStateChanged,
        TransportStatusChanged,
        AudioInputStatus,
        ScreenCaptureStatusChanged,
        Resi,
        CloseDisplayButton,
        Communication,
        VideoInputStatus,
        AudioInputAction,
        ImageRequest,
        SendDataResponse,
    };

    struct LogLine {
        int32_t level;
        std::string text;
    };

    struct Transfer {
        int32_t kind;
        ZelClientContext context;
        bool async;
    };

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // A create info whose callbacks all lead to this host, except those left out.
    ZelCoreInstanceCreateInfo CreateInfo(std::vector<Callback> leftOut = {}) const;

    // Answer buffers for a transfer kind, filled into its answer fields in order (kind 6 takes
    // two, kind 8 the cue and then the options). An empty string answers with no buffer.
    void SetAnswers(int32_t kind, std::vector<std::string> documents);
    // The value answer of a kind: kind 5's value, kind 8's and 14's client data, kind 13's
    // answer, kind 19's client data (left alone when not set).
    void SetAnswerValue(int32_t kind, uint64_t value);

    // During each kind 2 request, call the engine's element-layer function once with these.
    void CallElementLayer(float x, float y, int32_t width, int32_t height,
                          std::vector<int32_t> values);
    // The render-state bytes of the last kind 2 request.
    std::string LastRenderState();

    // Runs inside SendDataResponse, after the response was recorded, on the engine's thread.
    void OnResponse(std::function<void(const kx::data::SendDataResponse&)> handler);

    // Completes the oldest kind 20 request the host holds. False when none is held.
    bool CompleteTriggerData(int32_t status, const std::string& bytes, uint64_t value);
    size_t PendingTriggerDataCount();

    std::vector<kx::data::SendDataResponse> Responses();
    // The descriptions of the handled exceptions the engine sent, in order.
    std::vector<std::string> Errors();
    std::vector<LogLine> Log();
    std::vector<std::string> LogTexts(int32_t level);
    std::vector<Transfer> Transfers();
    // Whether the engine reported `event` (ZEL_OPERATION_*) for the operation of `handle`.
    bool SawOperation(uint64_t handle, int32_t event);
    // How often a callback was called.
    size_t Calls(Callback callback);
    // Waits up to `timeout` until `predicate` holds over the recorded state.
    bool WaitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    void Clear();

private:
    struct PendingTriggerData {
        ZelTriggerDataCompletion completion;
        void* context;
    };

    static void OnLog(int32_t level, const char* text, void* user);
    static void OnTriggerTransfer(const ZelClientContext* context,
                                  ZelTriggerTransferRequest* request, void* user);
    static void OnAsyncTriggerTransfer(const ZelClientContext* context,
                                       ZelTriggerTransferRequest* request, void* user);
    static void OnOperationStateChanged(const ZelClientContext*, int32_t, void* user);
    static void OnResourceStateChanged(const ZelResourceInfo*, int32_t,
                                       const ZelResourceStateDetail*, void* user);
    static void OnTransportStatusChanged(const ZelResourceInfo*, const ZelTransportStatus*,
                                         void* user);
    static void OnAudioInputStatus(const ZelAudioInputStatus*, void* user);
    static void OnScreenCaptureStatusChanged(const ZelScreenCaptureStatus*, void* user);
    static void OnResi(const ZelResiEventStatus*, void* user);
    static void OnCloseDisplayButton(int32_t, void* user);
    static void OnCommunication(const uint8_t*, int32_t, void* user);
    static void OnVideoInputStatus(const ZelVideoInputStatus*, void* user);
    static void OnAudioInputAction(const uint8_t*, int32_t, void* user);
    static void OnImageRequest(ZelImageRequest*, void* user);
    static void OnSendDataResponse(void* user, const uint8_t* data, int32_t length);

    void Count(Callback callback);
    void Answer(ZelTriggerTransferRequest* request);
    uint8_t* TakeBuffer(int32_t kind, size_t index, int32_t* length);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, std::vector<std::string>> answers_;
    std::map<int32_t, uint64_t> answerValues_;
    std::function<void(const kx::data::SendDataResponse&)> onResponse_;
    std::vector<PendingTriggerData> pendingTriggerData_;
    std::vector<std::string> responses_;  // serialized
    std::vector<LogLine> log_;
    std::vector<Transfer> transfers_;
    std::map<Callback, size_t> calls_;
    std::set<std::pair<uint64_t, int32_t>> operationEvents_;  // (handle, event)
    bool callElementLayer_ = false;
    float layerX_ = 0, layerY_ = 0;
    int32_t layerWidth_ = 0, layerHeight_ = 0;
    std::vector<int32_t> layerValues_;
    std::string lastRenderState_;
};

}  // namespace zel::testing
