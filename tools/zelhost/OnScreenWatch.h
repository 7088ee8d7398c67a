// How long a cue a network client fired takes to reach the screen: from the moment the host read
// the request to the first audience frame that differs from the one shown then. A thread of its
// own samples a sparse grid of each audience output's pixels while a cue is awaited, so the frame
// is found within a millisecond of being published, and reports each cue once: seen (ticks of the
// engine clock from the read to the time of the frame that showed it) or not within the time
// given. A cue fired while another is awaited replaces it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reroz {
class SoftwareEngine;
}

namespace zelhost {

class OnScreenWatch {
public:
    struct Report {
        uint64_t handle = 0;
        std::string what;
        bool seen = false;  // false: not on screen within the time given
        double ticks = 0.0;
        double milliseconds = 0.0;
        int64_t readNs = 0;  // the steady clock's count when the request was read
        int64_t seenNs = 0;  // and when the frame was found
    };
    // `report` runs on the watch's thread with no lock of the watch held.
    OnScreenWatch(reroz::SoftwareEngine& engine, std::function<void(const Report&)> report,
                  std::chrono::milliseconds giveUp = std::chrono::seconds(3));
    ~OnScreenWatch();
    OnScreenWatch(const OnScreenWatch&) = delete;
    OnScreenWatch& operator=(const OnScreenWatch&) = delete;

    // The host read the request that fired `handle` just now.
    void Fired(uint64_t handle, const std::string& what);

private:
    using Samples = std::vector<std::array<uint8_t, 4>>;
    struct Awaited {
        uint64_t handle = 0;
        std::string what;
        double readTime = 0.0;  // engine clock
        std::chrono::steady_clock::time_point readAt;
        std::map<std::string, Samples> before;  // by audience output
    };

    Samples Sample(const std::string& output);
    void Run();

    reroz::SoftwareEngine& engine_;
    const std::function<void(const Report&)> report_;
    const std::chrono::milliseconds giveUp_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false;
    Awaited awaited_;
    std::thread thread_;
};

}  // namespace zelhost
