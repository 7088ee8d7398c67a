/*
 * Turns the options text into an EngineOptions by splitting it into a map and looking up each
 * known key. Numbers and displays that fail their checks are logged and leave the defaults or the
 * other displays in place, so parsing as a whole does not fail. Unknown keys are passed over
 * silently.
 */
#include "platform/reroz/EngineOptions.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "platform/reroz/EngineLimits.h"
#include "platform/reroz/Reroz.h"

namespace reroz {
namespace {

// Splits each item at its first '=', so a value may contain more of them. Items without a key or
// without '=' are dropped, spaces are kept, and the last duplicate wins: "fps=30;fps=50" gives 50.
std::map<std::string, std::string> ParsePairs(const std::string& text) {
    std::map<std::string, std::string> out;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ';')) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0) {
            out[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return out;
}

// "NAME:WxH@RATE"; false for anything else.
bool ParseDisplay(const std::string& text, VirtualDisplay* out) {
    // The last colon separates name and mode, so "A:B:1280x720" names the display "A:B".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    int w = 0;
    int h = 0;
    double rate = 60.0;
    const std::string mode = text.substr(colon + 1);
    // Two fields are enough: "1280x720" leaves the rate at 60. The negated range test also rejects
    // a rate that is not a number.
    if (std::sscanf(mode.c_str(), "%dx%d@%lf", &w, &h, &rate) < 2 || w <= 0 || h <= 0 ||
        w > kMaxDimension || h > kMaxDimension || !(rate > 0 && rate <= 1000)) {
        return false;
    }
    *out = {text.substr(0, colon), w, h, rate};
    return true;
}

}  // namespace

int32_t EngineOptions::DefaultWorkers() {
    // The processors this process may run on (a host pinned to some, or confined to them by its
    // container, gets no more workers than it has processors), else those the machine has.
    unsigned processors = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    // Also reached when the affinity call fails, as it can on a machine with more processors than
    // cpu_set_t holds.
    if (processors == 0) {
        processors = std::thread::hardware_concurrency();
    }
    if (processors == 0) {
        return 3;
    }
    // One processor is left to the rendering thread: 1 gives 0 workers, 8 gives 7 and 64 gives 16.
    // Zero was handled above, so the unsigned subtraction cannot wrap.
    return static_cast<int32_t>(std::min(processors - 1, 16u));
}

EngineOptions EngineOptions::Parse(const std::string& text) {
    EngineOptions options;
    const auto values = ParsePairs(text);
    auto it = values.find("clock");
    options.manual = it != values.end() && it->second == "manual";
    it = values.find("fps");
    if (it != values.end()) {
        const double fps = std::atof(it->second.c_str());
        // Text that is not a number reads as 0 and fails this range.
        if (fps >= 1.0 && fps <= 240.0) {
            options.fps = fps;
        } else {
            EmitLog(3, "Ignoring frame rate '" + it->second + "'");
        }
    }
    it = values.find("workers");
    if (it != values.end()) {
        char* end = nullptr;
        const long workers = std::strtol(it->second.c_str(), &end, 10);
        // An empty value also leaves `end` at a terminator, hence the separate test. "4x" stops at
        // the x and is refused.
        if (!it->second.empty() && *end == '\0' && workers >= 0 && workers <= 16) {
            options.workers = static_cast<int32_t>(workers);
        } else {
            EmitLog(3, "Ignoring worker count '" + it->second + "'");
        }
    }
    it = values.find("displays");
    if (it != values.end()) {
        std::stringstream stream(it->second);
        std::string item;
        while (std::getline(stream, item, ',')) {
            VirtualDisplay display;
            if (ParseDisplay(item, &display)) {
                options.displays.push_back(display);
            } else {
                EmitLog(3, "Ignoring display '" + item + "'");
            }
        }
    } else {
        // Only a missing key brings the default display; "displays=" or a list of nothing but bad
        // entries leaves the engine with none.
        options.displays.push_back({"VIRTUAL-1", 1920, 1080, 60.0});
    }
    it = values.find("clockskew");
    if (it != values.end()) {
        char* end = nullptr;
        const double skew = std::strtod(it->second.c_str(), &end);
        // The comparison is false for a value that is not a number, so "nan" is refused too.
        if (!it->second.empty() && *end == '\0' && std::fabs(skew) <= 86400.0) {
            options.clockSkew = skew;
        } else {
            EmitLog(3, "Ignoring clock skew '" + it->second + "'");
        }
    }
    it = values.find("inputs");
    if (it != values.end()) {
        options.inputs = it->second;
    }
    return options;
}

}  // namespace reroz
