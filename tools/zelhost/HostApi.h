// What zelhost answers of the network API requests the engine leaves to its host: a headless
// host with one loaded show and no operator. It answers from the show (its screens, its library,
// the groups of its presentations), keeps the little state a remote may set (screens on or off,
// the transport of each layer), has the engine clear a layer, and answers everything it cannot
// serve with an error so that no client waits for the helper's timeout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/zelcore.h"

namespace zelhost {

class HostApi {
public:
    using ClearLayerFn = ZelResult (*)(ZelCoreInstance, int32_t, int32_t, void*);

    // Reads the converted show (its *.senddata files and cues/): the workspace's screens and
    // library name, and the presentations of its cues.
    void LoadShow(const std::filesystem::path& show);
    // The engine a clear goes to; without one a clear answers an error.
    void SetEngine(ZelCoreInstance instance, ClearLayerFn clearLayer);

    // The serialized ZelApiOut answering a serialized ZelApiIn; empty when the message is not a
    // version-1 request (the helper's own messages need no answer).
    std::string Answer(std::string_view in);

    struct Screen {
        std::string uuid;
        std::string name;
        bool stage = false;
        int32_t width = 0;
        int32_t height = 0;
    };
    struct Presentation {
        std::string uuid;
        std::string name;
    };
    struct Group {
        std::string uuid;
        std::string name;
        bool coloured = false;  // a group without a colour is listed without one
        float red = 0, green = 0, blue = 0, alpha = 1;
    };
    struct Transport {
        bool playing = false;
        double seconds = 0;
        bool autoAdvance = false;
    };

private:
    std::mutex mutex_;
    std::vector<Screen> screens_;
    std::string library_;
    std::vector<Presentation> presentations_;
    std::vector<Group> groups_;
    bool audienceScreens_ = true;
    bool stageScreens_ = true;
    std::map<int, Transport> transport_;  // by API layer
    ZelCoreInstance instance_ = nullptr;
    ClearLayerFn clearLayer_ = nullptr;
};

}  // namespace zelhost
