#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ProtoUUID.h"
#include "core/triggering/ActionHandler.h"

namespace kx::data {
class TestPatternRenderSettings;
class TestPatternState;
}  // namespace kx::data

namespace zel {

// The step of the engine's "Test Pattern" operation: test patterns on layer 14, one slot per
// screen: new ones where none shows, new settings for those already showing, and the screens the
// state does not select cleared. A state that shows no pattern clears layer 14.
class TestPatternActionHandler final : public ActionHandler {
public:
    TestPatternActionHandler();
    ~TestPatternActionHandler() override;

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    bool AddTestPattern(ActionCreateContext* context, const ZelUUID& screen,
                        const std::string& name);
    kx::data::TestPatternRenderSettings SettingsFor(const ZelUUID& screen, bool audio) const;

    std::vector<TestPatternHandle> newPatterns_;
    std::shared_ptr<kx::data::TestPatternState> state_;
    std::vector<std::pair<ZelUUID, TestPatternHandle>> updatedPatterns_;
    std::vector<ZelUUID> clearedScreens_;
    // What a screen's patterns are drawn for: its name and its outputs.
    struct ScreenOutput {
        std::string name;
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
        double frameRate = 0.0;
    };
    struct ScreenEntry {
        std::string name;
        std::vector<ScreenOutput> outputs;
    };
    std::unordered_map<ZelUUID, ScreenEntry, UUIDValueHash> screens_;
    std::unique_ptr<kx::data::TestPatternRenderSettings> renderSettings_;
};

}  // namespace zel
