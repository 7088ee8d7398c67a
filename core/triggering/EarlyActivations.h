#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zel::triggering {

// Activations that arrived before their operation existed (the request that builds it may still
// be parked or queued behind the activation). Each is kept for a while and applied once its
// operation is Ready; the oldest goes first when too many wait, and one that expires or is
// pushed out is logged as an invalid handle. Loop only.
class EarlyActivations {
public:
    struct Activation {
        uint64_t handle = 0;
        double renderTime = 0.0;
        bool force = false;
        double expires = 0.0;
    };
    static constexpr double kLifetime = 10.0;  // engine seconds
    static constexpr std::size_t kMaxKept = 256;

    void Keep(uint64_t handle, double renderTime, bool force, double now);
    // The first activation kept for that handle, taken out.
    std::optional<Activation> Take(uint64_t handle);
    // Every activation kept for that handle goes (its operation was canceled).
    void Drop(uint64_t handle);
    // Drops (and logs) those whose time ran out by `now`.
    void Expire(double now);
    std::size_t Size() const { return kept_.size(); }

private:
    std::vector<Activation> kept_;
};

}  // namespace zel::triggering
