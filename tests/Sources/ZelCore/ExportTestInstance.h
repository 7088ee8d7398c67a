#pragma once

#include <memory>

#include "Sources/Core/CoreRecord.h"
#include "support/FakeHost.h"
#include "zelcore/zelcore.h"

namespace zel::testing {

// An instance handle over a core record with the engine's controllers, built without the
// creation sequence (the handle is admitted as the live one): the exports only read the record. The
// fake host is registered, so errors meant for the user reach it.
class ExportTestInstance {
public:
    ExportTestInstance();
    ~ExportTestInstance();
    ExportTestInstance(const ExportTestInstance&) = delete;
    ExportTestInstance& operator=(const ExportTestInstance&) = delete;

    ZelCoreInstance Handle() { return &handle_; }
    CoreRecord& Record() { return record_; }
    FakeHost& Host() { return host_; }
    void BeginShutdown() { record_.shuttingDown.store(true); }

private:
    FakeHost host_;
    CoreRecord record_;
    ZelCoreInstance_T handle_{};
};

}  // namespace zel::testing
