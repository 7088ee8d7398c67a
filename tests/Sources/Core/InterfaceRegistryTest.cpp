/*
 * Checks that the registry finds an object only while somebody else still owns it, and that the
 * KX2D facade can be had only while its controller runs. Each registry test keeps the owning
 * shared_ptr itself, so dropping that pointer is what makes an entry expire. The registry is one
 * instance shared by the tests, so the fixture empties it on both sides of each test. A failing
 * library is tried on a controller directly, without registering it.
 */
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "core/engine/InterfaceRegistry.h"
#include "kx2d/IKX2D.h"
#include "core/rendering/KX2DController.h"
#include "testPattern.pb.h"

namespace zel::testing {
namespace {

struct IProbe {
    virtual ~IProbe() = default;
    virtual int Id() const = 0;
};
struct Probe final : IProbe {
    explicit Probe(int id) : id(id) {}
    int Id() const override { return id; }
    int id;
};

class InterfaceRegistryTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        Connect();
        // Clearing comes after Connect, so an entry made while connecting would be dropped as
        // well.
        InterfaceRegistry::Instance().ClearForTesting();
    }
    void TearDown() override {
        InterfaceRegistry::Instance().ClearForTesting();
        HostFixture::TearDown();
    }
};

TEST_F(InterfaceRegistryTest, SetReportsOnlyLiveEntriesAndTheLastSetWins) {
    struct Case {
        const char* name;
        bool firstStaysAlive;  // false: the first object is gone before the second Set
        size_t expectedMessages;
    };
    const Case cases[] = {
        {"expired entry is replaced silently", false, 0},
        {"live entry is reported, then replaced", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceRegistry::Instance().ClearForTesting();
        // Errors gather in the host, so they are cleared to make the count below cover this row
        // alone.
        host_.Clear();
        auto first = std::make_shared<Probe>(1);
        InterfaceRegistry::Instance().Set<IProbe>(first);
        if (!c.firstStaysAlive) {
            // This was the last owner: the object dies and the second Set meets an entry with
            // nothing live behind it.
            first.reset();
        }
        auto second = std::make_shared<Probe>(2);
        InterfaceRegistry::Instance().Set<IProbe>(second);

        std::vector<std::string> errors = host_.Errors();
        EXPECT_EQ(errors.size(), c.expectedMessages);
        for (const auto& error : errors) {
            EXPECT_EQ(error, "Cannot set an interface more than once");
        }
        // In both rows Get must give id 2: reporting a live entry does not stop its replacement.
        auto found = InterfaceRegistry::Instance().Get<IProbe>();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Id(), 2);
    }
}

TEST_F(InterfaceRegistryTest, GetIsEmptyForMissingAndDestroyedObjects) {
    EXPECT_EQ(InterfaceRegistry::Instance().Get<IProbe>(), nullptr);
    auto probe = std::make_shared<Probe>(7);
    InterfaceRegistry::Instance().Set<IProbe>(probe);
    EXPECT_NE(InterfaceRegistry::Instance().Get<IProbe>(), nullptr);
    // No unregister call follows; losing the last owner alone must turn Get back to null.
    probe.reset();
    EXPECT_EQ(InterfaceRegistry::Instance().Get<IProbe>(), nullptr);
}

TEST_F(InterfaceRegistryTest, FacadeExistsOnlyBetweenStartAndStopAndOutlivesTheStopForHolders) {
    auto controller = std::make_shared<rendering::KX2DController>(kx2d::LibraryConfig{});
    InterfaceRegistry::Instance().Set<rendering::KX2DController>(controller);
    // Being registered is not enough, the controller has not been started yet.
    EXPECT_EQ(GetKX2DController(), nullptr);

    ASSERT_EQ(controller->Startup(nullptr, ""), 0);
    std::shared_ptr<kx2d::IKX2D> held = GetKX2DController();
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(controller->Shutdown(), 0);
    EXPECT_EQ(GetKX2DController(), nullptr);
    // A caller that still holds the facade keeps a working object.
    EXPECT_TRUE(held->GetTestPatternCatalogue().empty());
}

TEST_F(InterfaceRegistryTest, FailedLibraryMakesTheStartFail) {
    // The factory yields no library, which Startup has to turn into an error code, leaving the
    // controller stopped and without a facade.
    rendering::KX2DController controller(kx2d::LibraryConfig{},
                                         [](const kx2d::LibraryConfig&) { return nullptr; });
    EXPECT_EQ(controller.Startup(nullptr, ""), ZEL_RESULT_GENERIC_FAILURE);
    EXPECT_FALSE(controller.IsRunning());
    EXPECT_EQ(controller.Facade(), nullptr);
}

}  // namespace
}  // namespace zel::testing
