#pragma once

#include <memory>

#include "core/triggering/ActionHandler.h"

namespace zel {

// The handler table of the engine: every action type a document can hold, and the engine's own
// test-pattern step. Capture actions reach the instance's host request table and settings.
std::shared_ptr<ActionHandlerTable> MakeActionHandlerTable();
void RegisterActionHandlers(ActionHandlerTable& table);

}  // namespace zel
