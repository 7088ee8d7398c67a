#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/Controller.h"
#include "core/resi/ResiRecords.h"
#include "core/engine/IResiController.h"
#include "core/services/IResiStatus.h"

namespace zel {

class IClock;
class IIPCHub;
namespace resi {
class IResiProcessHost;
}

// One destination group as the enumeration hands it to the host.
struct ZelResiNamedItem {
    const char* name;
    const char* uuid;
};

// The streaming controller: keeps the encoder program running with its settings, polls its
// status once a second, fetches its profiles, destination groups and about information, starts
// and stops streams, and reports every result to the host as a resi::Event. Its process jobs and
// timers run on its own event loop; replies arrive on the IPC library's thread.
class ResiController final : public Controller, public IResiStatus, public IResiController {
public:
    static constexpr int32_t kKind = 4;
    static constexpr const char* kName = "Resi";

    using ItemCallback = void (*)(void* userData, const ZelResiNamedItem* item);
    using ProfileCallback = void (*)(void* userData, const ZelResiEncoderProfile* profile);

    struct Options {
        // Starts and stops the program; when empty the IPC hub given at construction does.
        std::shared_ptr<resi::IResiProcessHost> processes;
        // Receives every event; the host's Resi callback in the engine.
        std::function<void(const resi::Event&)> events;
        // Asks the render engine to stop every output recording after a refused start.
        std::function<void()> stopOutputRecordings;
        // Drives the wait and status timers; the steady clock when empty.
        std::shared_ptr<IClock> clock;
    };

    ResiController(const ZelCoreInstanceCreateInfo& info, std::weak_ptr<IIPCHub> hub);
    ResiController(const ZelCoreInstanceCreateInfo& info, std::weak_ptr<IIPCHub> hub,
                   Options options);
    ~ResiController() override;

    // IResiStatus
    bool IsStreaming() const override;
    resi::StatusRecord LastStatus() const;
    // IResiController
    void SetProcessLocation(const std::string& path) override;
    void SetAccessToken(const std::string& token) override;
    // folder path, destination group id, name, description
    void StartStream(const std::string& folderPath, const std::string& groupId,
                     const std::string& name, const std::string& description) override;
    void StopStream() override;
    // The first stored profile whose id matches exactly; all zeros when none does. Its texts
    // stay valid until the profile list is next replaced.
    ZelResiEncoderProfile FindEncoderProfile(const std::string& id) const override;
    // <temporary folder>/Kexora/Quorvane/Resi; nothing is created.
    static std::filesystem::path WorkingFolder();

    void BeginPluginRemoval();
    void BeginUpdate();
    void EndUpdate();
    void RefreshDestinationGroups();
    void AbortRemoteRequest();
    void PrepareForShutdown();
    void AbortFileUpload();
    // Call `callback` once per stored item, in list order, under the list's read lock.
    void EnumerateDestinationGroups(void* userData, ItemCallback callback);
    void EnumerateEncoderProfiles(void* userData, ProfileCallback callback);

    // "ZelP-" and the host version joined by dots.
    const std::string& ClientVersion() const;
    bool HasAccessToken() const;

    // Waits (at most five seconds) until the work this controller queued on its loop so far has
    // run; false when it did not. Lets tests check that a setting started nothing instead of
    // sleeping. Not for production code.
    bool WaitForQueuedWorkForTesting();

    struct Impl;

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zel
