#pragma once

#include <string>
#include <vector>

namespace rendering {

// A transition as the render side applies it: the engine effect that draws it and how long it
// runs. An empty effect id with a duration is the plain cross-fade (the "duration transition").
// Handlers copy it around by value; only the render side turns it into the engine's own record.
struct RenderTransition {
    std::string effectRenderId;
    std::string name;
    double duration = 0.0;
    // Effect variables (four floats each), in the order of the effect's variable list.
    struct Variable {
        std::string name;
        float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    };
    std::vector<Variable> variables;
};

}  // namespace rendering
