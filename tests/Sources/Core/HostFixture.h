/*
 * Gives request and callback tests a host connection with no controllers behind it. A test calls
 * Connect itself, since it chooses which callbacks to leave out, and TearDown undoes that
 * connection only if it was made.
 */
#pragma once

#include <gtest/gtest.h>

#include "core/engine/CreateInfoRegistration.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/PendingHostRequests.h"
#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "support/FakeHost.h"

namespace zel::testing {

// Connects a fake host the way instance creation does (registration, log sink, log hooks)
// without creating an instance.
class HostFixture : public ::testing::Test {
protected:
    void Connect(std::vector<FakeHost::Callback> leftOut = {}) {
        info_ = host_.CreateInfo(std::move(leftOut));
        // A failed ASSERT leaves Connect at once, so connected_ stays false and TearDown does not
        // release a registration this fixture never obtained.
        ASSERT_TRUE(CreateInfoRegistration::Register(info_));
        SetLogSink(info_.logCallback, info_.logUserData);
        PublishEngineLogHooks();
        connected_ = true;
    }

    void SetUp() override { ResetPendingHostRequestsForTesting(); }

    void TearDown() override {
        if (connected_) {
            PublishLogHooks(LogHooks{});
            SetLogSink(nullptr, nullptr);
            CreateInfoRegistration::Release();
        }
        ResetPendingHostRequestsForTesting();
    }

    FakeHost host_;
    ZelCoreInstanceCreateInfo info_{};
    bool connected_ = false;
};

}  // namespace zel::testing
