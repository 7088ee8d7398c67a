// libzelcore.so opened with dlopen, the way a host loads it: which names its exports go by.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "zelcore/zelcore.h"

namespace {

class LibrarySymbolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(ZEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    // Never closed, as a host keeps it: what the library's own globals hold stays reachable.
    void* handle_ = nullptr;
};

// Every export goes by its plain C name but the link callback's registration, which goes by its
// C++ name only.
TEST_F(LibrarySymbolsTest, TheLinkCallbackRegistrationGoesByItsMangledNameOnly) {
    EXPECT_NE(dlsym(handle_, "zelLinkAction"), nullptr);
    EXPECT_NE(dlsym(handle_, "zelNetSetWSCallbacks"), nullptr);
    EXPECT_EQ(dlsym(handle_, "zelLinkRegisterCallback"), nullptr);
    using RegisterFn = ZelResult (*)(ZelCoreInstance, void*, ZelLinkCallback);
    const auto registration = reinterpret_cast<RegisterFn>(dlsym(
        handle_, "_Z23zelLinkRegisterCallbackP17ZelCoreInstance_TPvPFvS1_iP10ZelDataOutS1_E"));
    ASSERT_NE(registration, nullptr);
    // It is the export itself: a null instance is refused as every export refuses it.
    EXPECT_EQ(registration(nullptr, nullptr, [](void*, int32_t, ZelDataOut*, void*) {}),
              ZEL_RESULT_INVALID_ARGUMENT);
}

}  // namespace
