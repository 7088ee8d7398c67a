/*
 * Shows a countdown and a service end line for a live plan. A plan change from the render state
 * store goes into a one-place queue; a worker takes it, asks the host for a token and cookies,
 * sets up live updates and fetches the plan. Each later message from the client repeats the token
 * exchange and the fetch, but not the setup. Both paths store their results in one plan under a
 * mutex, and drawing formats its text from that plan under the same mutex. Teardown must end the
 * subscription, then the worker, then the message handlers, since the last two use the shared
 * state through plain pointers.
 */
#include "core/datalinks/PlanningCenterDataLinkResolver.h"

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/datalinks/PlanningCenterTimes.h"
#include "core/datalinks/ResolverText.h"
#include "core/engine/PendingHostRequests.h"
#include "core/pco/IPCOConsumer.h"
#include "core/pco/PCOConsumer.h"
#include "base/runtime/RenderStateStore.h"
#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using PCOLive = kx::data::Slide_Element_DataLink_PCOLive;

// Takes components from 0 to 255 and scales them to the 0 to 1 range, fully opaque; 219 becomes
// about 0.86.
kxtext::Color Rgb(int r, int g, int b) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
}

}  // namespace

// Held by a shared_ptr so that the store's callback can keep a weak reference and find it gone.
// The worker and the message handler hold plain pointers and rely on the destructor waiting for
// them. The two mutexes are not held together anywhere, so they need no locking order; keep it
// that way.
struct PlanningCenterDataLinkResolver::Shared {
    std::shared_ptr<pco::IPCOConsumer> client;
    PlanningCenterOptions options;

    // Guards the plan and the ids; never held across a REST call or the wait for the host.
    std::mutex mutex;
    std::string serviceTypeId;
    std::string planId;
    PlanningCenterPlan plan;

    // The worker that does the token exchanges and REST calls of plan changes.
    std::mutex workMutex;
    // Serves several conditions at once: a change queued, stop, the worker going idle and a
    // handler finishing. Waiters with different predicates share it, so notify_one could wake the
    // wrong one.
    std::condition_variable workChanged;
    // Keeps only the newest change: one that arrives before the worker has taken the last simply
    // replaces it, and the plan in between is not fetched.
    std::optional<kx::data::PCOData> queued;
    bool working = false;
    bool stop = false;
    int handlersInFlight = 0;  // message handler calls under way on the client's thread
    std::thread worker;

    // How a round with the host's token ended: only a fetch that failed with the host's answer
    // asks again (with refresh_first); a host that did not answer is not asked twice.
    enum class Round { kFetched, kFetchFailed, kNoAnswer };

    void Work();
    void DataUpdated(const kx::data::PCOData& data);
    Round StartWithToken(bool refreshFirst);
    Round RefreshWithToken(bool refreshFirst);
    bool ExchangeToken(bool refreshFirst);
    void StartLiveUpdates();
    bool RefreshPlanData();
    void OnMessage();
    int64_t WallNs() const;
    bool Stopping() {
        std::lock_guard lock(workMutex);
        return stop;
    }
};

void PlanningCenterDataLinkResolver::Shared::Work() {
    std::unique_lock lock(workMutex);
    while (true) {
        workChanged.wait(lock, [this] { return stop || queued.has_value(); });
        // Stop is tested before the queue, so a change still waiting at teardown is dropped
        // instead of starting another round of requests.
        if (stop) {
            return;
        }
        const kx::data::PCOData data = std::move(*queued);
        queued.reset();
        // The queue is already empty here, so this flag is what keeps WaitUntilIdle from reporting
        // idle while the fetch runs.
        working = true;
        // The mutex must be free during the fetch: new changes need it to get into the queue, and
        // Stopping, called from within the fetch, would deadlock on it.
        lock.unlock();
        DataUpdated(data);
        lock.lock();
        working = false;
        workChanged.notify_all();
    }
}

void PlanningCenterDataLinkResolver::Shared::DataUpdated(const kx::data::PCOData& data) {
    if (data.service_type_id().empty() || data.plan_id().empty()) {
        std::lock_guard lock(mutex);
        // Without a plan time ResolveTextWithState returns false. The wall time format stays in
        // place for the next plan.
        plan.plan_time.reset();
        plan.items.clear();
        return;
    }
    // Counted in and out, so that teardown waits for a call under way before the client goes.
    client->SetMessageHandler([this](std::string_view, const rapidjson::Value&) {
        {
            std::lock_guard lock(workMutex);
            // A message that comes after teardown has begun is ignored and not counted, so the
            // destructor's wait cannot be prolonged by new ones.
            if (stop) {
                return;
            }
            ++handlersInFlight;
        }
        OnMessage();
        std::lock_guard lock(workMutex);
        --handlersInFlight;
        // Signalled with the mutex still held: the destructor cannot return from its wait, and so
        // cannot destroy this condition variable, before the call is done.
        workChanged.notify_all();
    });
    {
        // Stored ahead of the first request, because StartLiveUpdates and RefreshPlanData read the
        // ids from here and do not get them as arguments.
        std::lock_guard lock(mutex);
        serviceTypeId = data.service_type_id();
        planId = data.plan_id();
    }
    // At most two rounds per change. The second repeats the live update setup as well, and its own
    // result is not looked at.
    if (StartWithToken(false) == Round::kFetchFailed && !Stopping()) {
        StartWithToken(true);
    }
}

// Runs on the client's thread. The message's content is not read: whatever arrives leads to a new
// token exchange and a full fetch of the plan.
void PlanningCenterDataLinkResolver::Shared::OnMessage() {
    if (RefreshWithToken(false) == Round::kFetchFailed && !Stopping()) {
        RefreshWithToken(true);
    }
}

// Returns true only after the cookies and the token have been set on the client; on every false
// path the client keeps those it had.
bool PlanningCenterDataLinkResolver::Shared::ExchangeToken(bool refreshFirst) {
    kx::data::SendDataResponse request;
    auto* ask = request.mutable_request_webfill_token_and_cookies();
    ask->set_refresh_first(refreshFirst);
    ask->set_link(options.siteAddress);
    std::future<kx::data::SendData> answer =
        options.requestFromHost ? options.requestFromHost(request) : RequestFromHost(request);
    // A future without shared state must not be waited on, so it counts as no answer.
    if (!answer.valid()) {
        return false;
    }
    // Waits in short slices so that a resolver going away is not held up by a silent host. The
    // host's time is measured on the host requests' clock; a reply after it still completes
    // the request, unread.
    const int64_t deadline =
        HostRequestClockNs() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(options.hostWait).count();
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (Stopping() || HostRequestClockNs() >= deadline) {
            return false;  // no answer is a failed exchange, never a success
        }
    }
    kx::data::SendData reply;
    try {
        // get() rethrows whatever the answering side stored, including the broken promise of a
        // request dropped unanswered.
        reply = answer.get();
    } catch (const std::exception&) {
        return false;
    }
    const auto& webfill = reply.webfill_token_and_cookies();
    pco::CookieList cookies;
    cookies.encode = true;
    const auto nowSeconds = WallNs() / 1'000'000'000;
    for (const auto& cookie : webfill.cookies()) {
        // Drops cookies that expired before now. The clock is raised to at least 0 before the
        // cast, since a negative time would turn into a huge unsigned one and drop every cookie.
        if (cookie.expiry() < static_cast<std::uint64_t>(std::max<std::int64_t>(nowSeconds, 0))) {
            continue;
        }
        pco::Cookie out;
        out.name = cookie.name();
        out.value = cookie.value();
        out.domain = cookie.domain();
        out.include_subdomains = true;
        out.path = "/";
        out.secure = true;
        // The expiry arrives unsigned and may exceed what a signed count holds; the cap keeps the
        // cast below from turning it negative.
        const auto expiry = std::min<std::uint64_t>(cookie.expiry(), INT64_MAX / 2);
        out.expires = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(expiry)));
        cookies.cookies.push_back(std::move(out));
    }
    client->SetRequestHeaders(cookies);
    client->SetAccessToken(webfill.token());
    return true;
}

// Only the plan fetch decides between fetched and failed. Live updates that could not be set up
// fall back to the update timer and do not cause a second round.
PlanningCenterDataLinkResolver::Shared::Round
PlanningCenterDataLinkResolver::Shared::StartWithToken(bool refreshFirst) {
    if (!ExchangeToken(refreshFirst)) {
        return Round::kNoAnswer;
    }
    StartLiveUpdates();
    return RefreshPlanData() ? Round::kFetched : Round::kFetchFailed;
}

PlanningCenterDataLinkResolver::Shared::Round
PlanningCenterDataLinkResolver::Shared::RefreshWithToken(bool refreshFirst) {
    if (!ExchangeToken(refreshFirst)) {
        return Round::kNoAnswer;
    }
    return RefreshPlanData() ? Round::kFetched : Round::kFetchFailed;
}

// Collects up to two channels, one for the organization and one for the plan, and subscribes to
// those it got. Any failure on the way to a sent subscription ends at the update timer at the
// bottom.
void PlanningCenterDataLinkResolver::Shared::StartLiveUpdates() {
    std::vector<std::string> channels;
    pco::Organization org;
    if (client->GetOrganization(org)) {
        channels.push_back("plan_updates_" + org.legacy_id + "_" + org.secret);
        auto format = MakeWallTimeFormat(org);
        std::lock_guard lock(mutex);
        // A format that could not be made leaves an earlier one in place.
        if (format) {
            plan.wall_time_format = std::move(format);
        }
    }
    pco::JoltToken auth;
    if (client->JoltAuthorize(auth)) {
        client->SetWebsocketURI(auth.wss_url, auth.id);
        std::string serviceType;
        std::string planIdCopy;
        {
            // Copied out so that GetLive runs without the mutex that drawing needs.
            std::lock_guard lock(mutex);
            serviceType = serviceTypeId;
            planIdCopy = planId;
        }
        std::string channel;
        // Failing here is not fatal: the organization's channel alone is still worth a
        // subscription.
        if (client->GetLive(channel, serviceType, planIdCopy)) {
            channels.push_back(channel);
        }
        if (!channels.empty()) {
            pco::JoltToken subscription;
            if (client->JoltSubscribe(subscription, channels)) {
                client->SendSubscribe(subscription.id, channels);
                // Leaves before the timer is set, so the timer is only started here when no
                // subscription was sent.
                return;
            }
        }
    }
    client->SetUpdateTimer(5);
}

// Works in three steps: copy the ids under the lock, make all requests without it, then store the
// results under it again. Returns false when a request for times or items failed, which lets the
// callers ask for a refreshed token and try again.
bool PlanningCenterDataLinkResolver::Shared::RefreshPlanData() {
    std::string serviceType;
    std::string planIdCopy;
    bool haveFormat = false;
    {
        std::lock_guard lock(mutex);
        serviceType = serviceTypeId;
        planIdCopy = planId;
        haveFormat = plan.wall_time_format != nullptr;
    }
    // Every REST call runs before the lock the drawing side takes; the results go in at once.
    std::vector<pco::PlanTime> times;
    if (!client->GetPlanTimes(times, serviceType, planIdCopy)) {
        return false;
    }
    const std::optional<pco::PlanTime> selected = SelectPlanTime(times);
    std::vector<pco::PlanItem> items;
    // Without a selected plan time the items are not requested, as nothing could be counted from
    // them.
    const bool itemsFetched = selected && client->GetItems(items, serviceType, planIdCopy);
    std::unique_ptr<icu::DateFormat> format;
    if (selected && itemsFetched && !haveFormat) {
        pco::Organization org;
        if (client->GetOrganization(org)) {
            format = MakeWallTimeFormat(org);
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const pco::PlanItem& a, const pco::PlanItem& b) { return a.sequence < b.sequence; });

    std::lock_guard lock(mutex);
    plan.plan_time = selected;
    plan.items.clear();
    // A plan without any times is a valid answer and counts as success, so it causes no second
    // round.
    if (!selected) {
        return true;
    }
    // The new plan time is already stored and the old items are gone, so items of a previous plan
    // are never combined with it.
    if (!itemsFetched) {
        return false;
    }
    plan.items = std::move(items);
    // Has to follow the two assignments above, because ServiceEnded reads both the plan time and
    // the items from the plan.
    plan.service_ended = ServiceEnded(plan);
    // Checked again under the lock: StartLiveUpdates or another refresh may have stored a format
    // since haveFormat was read.
    if (format && !plan.wall_time_format) {
        plan.wall_time_format = std::move(format);
    }
    return true;
}

PlanningCenterDataLinkResolver::PlanningCenterDataLinkResolver(std::shared_ptr<pco::IPCOConsumer> client,
                                                               PlanningCenterOptions options)
    : shared_(std::make_shared<Shared>()) {
    shared_->client = std::move(client);
    shared_->options = std::move(options);
    if (shared_->options.siteAddress.empty()) {
        if (const char* origin = std::getenv("ZEL_PCO_WEB_ORIGIN")) {
            shared_->options.siteAddress = origin;
        }
    }
    if (!shared_->client) {
        // The engine hands no client: the resolver talks to the service through its own.
        shared_->client = std::make_shared<pco::PCOConsumer>();
    }
    // Started only once the client and options are final, as the worker reads both without a lock.
    // The plain pointer holds because the destructor joins the thread.
    shared_->worker = std::thread([shared = shared_.get()] { shared->Work(); });
    // A strong reference in the callback would let the store keep the shared state alive after the
    // resolver is gone.
    std::weak_ptr<Shared> weak = shared_;
    subscription_ = zel_data::GetRenderStateStore().PlanningCenterData().Subscribe(
        [weak](const kx::data::PCOData& data) {
            // The notification only hands the change over; the slow exchange runs on the worker.
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->workMutex);
                shared->queued = data;
                shared->workChanged.notify_all();
            }
        });
}

// The order matters. Removing the subscription cuts off new changes, the join ends the worker,
// which could otherwise install the message handler anew, and only then is the handler cleared and
// the last running call waited for. The wait for the host checks stop in short slices, so it gives
// way soon.
PlanningCenterDataLinkResolver::~PlanningCenterDataLinkResolver() {
    subscription_.Remove();
    if (shared_->worker.joinable()) {
        {
            std::lock_guard lock(shared_->workMutex);
            shared_->stop = true;
        }
        shared_->workChanged.notify_all();
        shared_->worker.join();
    }
    if (shared_->client) {
        shared_->client->SetMessageHandler({});
        std::unique_lock lock(shared_->workMutex);
        shared_->workChanged.wait(lock, [this] { return shared_->handlersInFlight == 0; });
    }
}

// Returns false on timeout. It covers the worker only; a fetch started by a message on the
// client's thread is not waited for.
bool PlanningCenterDataLinkResolver::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->workMutex);
    return shared_->workChanged.wait_for(lock, timeout,
                                         [this] { return !shared_->queued && !shared_->working; });
}

int64_t PlanningCenterDataLinkResolver::Shared::WallNs() const {
    return options.clock ? options.clock->WallNs() : SystemWallNs();
}

pco::TimePoint PlanningCenterDataLinkResolver::Now() const {
    return pco::TimePoint(pco::Ticks(WallNsToTicks(shared_->WallNs())));
}

bool PlanningCenterDataLinkResolver::ResolveTextWithState(const Link& link,
                                                          std::shared_ptr<kxtext::TextDocument>& doc,
                                                          const DataLinkState& state) {
    // The caller's document is replaced even when false is returned; it then holds a new, empty
    // one.
    doc = std::make_shared<kxtext::TextDocument>();
    const PCOLive& member = link.pco_live();
    const pco::TimePoint now = Now();
    PlanningCenterCountdown countdown;
    std::string endLine;
    {
        // Both texts are made under one lock, so the countdown and the end line describe the same
        // state of the plan.
        std::lock_guard lock(shared_->mutex);
        if (!shared_->plan.plan_time) {
            return false;
        }
        countdown = FormatPlanningCenterTime(shared_->plan, member.countdown_type(), now);
        endLine = FormatServiceEndText(shared_->plan, now);
    }
    // A negative countdown takes the red in either theme; the theme only chooses between light and
    // dark digits otherwise.
    const kxtext::Color countdownColor = countdown.negative ? Rgb(219, 69, 44)
                                         : member.theme() == PCOLive::PCOLIVE_THEME_DARK ? Rgb(240, 240, 240)
                                                                                         : Rgb(30, 30, 30);
    const double width = state.element_size.width();
    const double height = state.element_size.height();

    kxtext::RunSettings endSettings;
    endSettings.SetFill(std::make_shared<kxtext::SolidTextFill>(Rgb(124, 124, 124)));
    endSettings.SetFontSize(18);
    endSettings.SetMonospacedDigits(true);
    kxtext::RunSettings countdownSettings;
    countdownSettings.SetFill(std::make_shared<kxtext::SolidTextFill>(countdownColor));
    countdownSettings.SetFontSize(width * 0.15);
    countdownSettings.SetMonospacedDigits(true);

    doc->SetVerticalAlignment(kxtext::VerticalAlignment::Top);
    // Centres the countdown by its font size, which is 15% of the width. An element 400 wide and
    // 200 high gets size 60 and a top margin of (200 - 60) * 0.5 = 70.
    const double topMargin = (height - width * 0.15) * 0.5;
    doc->SetMarginTop(topMargin);
    if (auto paragraph = doc->GetParagraph(0)) {
        paragraph->GetSettings().SetAlignment(kxtext::ParagraphAlignment::Center);
    }
    const int32_t end =
        doc->InsertMultilineText(0, icu::UnicodeString::fromUTF8(countdown.text), countdownSettings);
    if (auto paragraph = doc->GetParagraph(0)) {
        auto& settings = paragraph->GetSettings();
        settings.SetLineSpacingMode(kxtext::LineSpacingMode::Multiple);
        settings.SetLineSpacing(0);
        // Pushes the end line towards the bottom edge: the height less its font size of 18, a
        // further 20 and the top margin. In the 400 by 200 example that is 200 - 18 - 20 - 70 =
        // 92.
        settings.SetAdditionalLineSpacing(height - 18 - 20 - topMargin);
    }
    // The end line's text begins with a line break, which separates it from the countdown; it is
    // empty while there is no wall time format.
    doc->InsertMultilineText(end, icu::UnicodeString::fromUTF8(endLine), endSettings);
    return true;
}

void PlanningCenterDataLinkResolver::PlaceholderText(const Link&, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (doc) {
        SetDocumentText(*doc, icu::UnicodeString(), std::nullopt, false);
    }
}

// Depends on the link's theme alone, so the background is there even before a plan has been
// fetched.
bool PlanningCenterDataLinkResolver::ResolveFill(const Link& link, kx::data::Graphics_Fill& fill) {
    const bool dark = link.pco_live().theme() == PCOLive::PCOLIVE_THEME_DARK;
    auto* color = fill.mutable_color();
    color->set_red(dark ? 0.075f : 0.95f);
    color->set_green(dark ? 0.075f : 0.95f);
    color->set_blue(dark ? 0.075f : 0.92f);
    color->set_alpha(1);
    return true;
}

void PlanningCenterDataLinkResolver::PlaceholderFill(const Link&, kx::data::Graphics_Fill& fill) {
    auto* color = fill.mutable_color();
    color->set_red(0);
    color->set_green(0);
    color->set_blue(0);
    color->set_alpha(1);
}

}  // namespace zel
