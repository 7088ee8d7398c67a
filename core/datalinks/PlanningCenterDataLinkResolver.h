#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "common/Clock.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "core/pco/PCORecords.h"
#include "base/runtime/Event.h"

namespace kx::data {
class PCOData;
class SendData;
class SendDataResponse;
}  // namespace kx::data

namespace pco {
class IPCOConsumer;
}  // namespace pco

namespace zel {

struct PlanningCenterOptions {
    // Asks the host for the site's sign-in token and cookies; the engine's host channel when empty.
    std::function<std::future<kx::data::SendData>(kx::data::SendDataResponse&)> requestFromHost;
    // How long the host gets to answer.
    std::chrono::milliseconds hostWait{10000};
    // The web address of the service's site, asked for in the token request; the setting
    // ZEL_PCO_WEB_ORIGIN (as the client's web origin) when empty.
    std::string siteAddress;
    // The wall time countdowns and cookie expiries are measured against; the system's when null.
    std::shared_ptr<const IClock> clock;
};

// A countdown from a live Planning Center plan with a line on when the service ends (kind 7), and
// a background by theme. Plans are fetched on a thread of the resolver's own and by the client's
// live updates; drawing only formats what the last refresh stored.
class PlanningCenterDataLinkResolver final : public IDataLinkResolver {
public:
    // Without a client the resolver makes its own.
    explicit PlanningCenterDataLinkResolver(std::shared_ptr<pco::IPCOConsumer> client,
                                            PlanningCenterOptions options = {});
    ~PlanningCenterDataLinkResolver() override;

    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                              std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
    bool ResolveFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;

    virtual pco::TimePoint Now() const;

    // For tests: waits until every plan change handed over so far has been worked through.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    zel_data::EventId subscription_;
};

}  // namespace zel
