#pragma once

#include <string>
#include <vector>

#include "base/logging/LogHooks.h"

namespace rendering::test {

// Collects what the code under test sends through zel::SendErrorToHost while it lives, and puts
// the previously published hooks back afterwards.
class HostErrorCapture {
public:
    HostErrorCapture() : saved_(zel::CurrentLogHooks()) {
        zel::LogHooks hooks = saved_;
        hooks.errorToHost = &Record;
        zel::PublishLogHooks(hooks);
        Texts().clear();
    }
    ~HostErrorCapture() { zel::PublishLogHooks(saved_); }
    HostErrorCapture(const HostErrorCapture&) = delete;
    HostErrorCapture& operator=(const HostErrorCapture&) = delete;

    static std::vector<std::string>& Texts() {
        static std::vector<std::string> texts;
        return texts;
    }

private:
    static bool Record(const char* text) {
        Texts().emplace_back(text);
        return true;
    }

    zel::LogHooks saved_;
};

}  // namespace rendering::test
