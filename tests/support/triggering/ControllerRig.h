// The trigger controller on a manual clock with the recording host and the fake render layer:
// what the controller-level tests share before each registers the handler scripts it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "base/runtime/Clock.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/TriggerController.h"
#include "support/triggering/TriggerHarness.h"

namespace zel::testing {

struct ControllerRig {
    std::shared_ptr<RecordingTriggerHost> host = std::make_shared<RecordingTriggerHost>();
    std::shared_ptr<FakeRenderLayer> render = std::make_shared<FakeRenderLayer>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000'000);
    std::shared_ptr<ActionHandlerTable> handlers = std::make_shared<ActionHandlerTable>();
    std::shared_ptr<FakeRemoteStage> stage = std::make_shared<FakeRemoteStage>();
    std::unique_ptr<TriggerController> controller = std::make_unique<TriggerController>();
    bool started = false;

    ControllerRig() = default;
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;
    ~ControllerRig() { Stop(); }

    // Hands the fakes and the clock to the controller, over the services `config` already holds;
    // call once the handlers are registered.
    void Configure(TriggerControllerConfig config, uint64_t tickNs) {
        TriggerEngineServices services = config.services.value_or(TriggerEngineServices{});
        services.host = host;
        services.clock = clock;
        services.renderFactory = render;
        services.renderAccess = render;
        services.renderer = render;
        services.handlers = handlers;
        services.remoteStage = stage;
        services.updateIntervalNs = tickNs;
        config.services = services;
        config.loopClock = clock;
        controller->Configure(std::move(config));
    }
    void Start() {
        ASSERT_EQ(controller->Startup(nullptr, nullptr), 0);
        started = true;
    }
    void Stop() {
        if (started) {
            started = false;
            controller->Shutdown();
        }
    }
    // Everything the loop has queued, and what that queued in turn.
    void Flush() {
        for (int i = 0; i < 3; ++i) {
            controller->Loop()->WaitEvent([] {});
        }
    }
};

}  // namespace zel::testing
