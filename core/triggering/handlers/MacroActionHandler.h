#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/triggering/ActionHandler.h"

namespace kx::data {
class Action;
class CollectionElementType;
}  // namespace kx::data

namespace zel {

// Runs the actions of the macros its step names (macros nested in macros included, each macro
// once) as further steps of its own operation, leaving out actions that would repeat one of the
// cue or of another macro. Everything happens at resolve.
class MacroActionHandler final : public ActionHandler {
public:
    MacroActionHandler();
    ~MacroActionHandler() override;
    int32_t GetExecutionOrder() const override { return 5; }

    // Whether `action` repeats one of `list` (the equivalence of the macro merge).
    static bool ContainsEquivalentAction(TriggerEngine* engine, const kx::data::Action& action,
                                         const std::vector<kx::data::Action>& list);

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnResolve(ActionResolveContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;

private:
    struct Entry {
        std::shared_ptr<kx::data::CollectionElementType> id;
        std::vector<kx::data::Action> actions;
        bool complete = false;
    };
    void RequestMacro(const kx::data::CollectionElementType& id, ActionResolveContext* context);
    void OnMacro(size_t index, ActionResolveContext* context);

    std::vector<std::shared_ptr<kx::data::CollectionElementType>> macros_;
    std::vector<kx::data::Action> cueActions_;
    std::vector<kx::data::Action> macroActions_;
    std::deque<Entry> entries_;
};

}  // namespace zel
