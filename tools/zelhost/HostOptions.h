// zelhost's command line: the options read and checked, and the show script read and parsed
// before anything is loaded, so that a mistake is reported before the engine starts.
#pragma once

#include <string>

#include "ApiNetwork.h"
#include "ShowScript.h"

namespace zelhost {

struct HostOptions {
    std::string library;  // the engine library: the build's unless --library names another
    std::string show;     // the show folder; empty: none
    std::string frames;   // the frames folder; empty: no render engine
    double at = 0.1;      // seconds after the show was fed, of the frames written without a script
    std::string scriptPath;
    std::string clock = "manual";
    ApiOptions api;
    // The planning service's sign-in token (--planning-token-file), which answers the engine's
    // request for it; empty: none. Never printed.
    std::string planningToken;
    bool stay = false;  // stays up until SIGINT or SIGTERM (always with the network API)
    bool helpShown = false;  // --help was printed: nothing more to do
    ParsedScript script;
};

// Reads the command line into `options`; 0, or the exit code of a command line that cannot run
// (with the reason or the usage printed).
int ReadOptions(int argc, char** argv, HostOptions* options);

// Parses the script and checks the show and frames folders (making the frames folder); 0, or the
// exit code with the reason printed.
int PrepareInputs(HostOptions* options);

}  // namespace zelhost
