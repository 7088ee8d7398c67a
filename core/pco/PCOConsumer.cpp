#include "core/pco/PCOConsumer.h"

#include <cstdlib>

namespace pco {

namespace {
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
}  // namespace

PCOConsumerOptions PCOConsumerOptions::FromEnvironment() {
    PCOConsumerOptions options;
    options.apiBase = Environment("ZEL_PCO_API_BASE");
    options.webOrigin = Environment("ZEL_PCO_WEB_ORIGIN");
    options.caFile = Environment("ZEL_PCO_CA_FILE");
    return options;
}

// The transport lands in the next commits; until then every request fails.
struct PCOConsumer::Data {
    PCOConsumerOptions options;
};

PCOConsumer::PCOConsumer() : PCOConsumer(PCOConsumerOptions::FromEnvironment()) {}
PCOConsumer::PCOConsumer(PCOConsumerOptions options) : data_(std::make_unique<Data>()) {
    data_->options = std::move(options);
}
PCOConsumer::~PCOConsumer() = default;

void PCOConsumer::SetRequestHeaders(const CookieList&) {}
void PCOConsumer::SetAccessToken(std::string_view) {}
bool PCOConsumer::GetPlanTimes(std::vector<PlanTime>&, std::string_view, std::string_view) {
    return false;
}
bool PCOConsumer::GetLive(std::string&, std::string_view, std::string_view) { return false; }
bool PCOConsumer::GetItems(std::vector<PlanItem>&, std::string_view, std::string_view) {
    return false;
}
bool PCOConsumer::GetOrganization(Organization&) { return false; }
bool PCOConsumer::JoltAuthorize(JoltToken&) { return false; }
bool PCOConsumer::JoltSubscribe(JoltToken&, const std::vector<std::string>&) { return false; }
void PCOConsumer::SetWebsocketURI(std::string_view, std::string_view) {}
void PCOConsumer::SetUpdateTimer(int64_t) {}
void PCOConsumer::SetMessageHandler(const MessageHandler&) {}
void PCOConsumer::SendSubscribe(std::string_view, const std::vector<std::string>&) {}
std::string PCOConsumer::ConnectionId() const { return {}; }
int32_t PCOConsumer::PingIntervalSeconds() const { return 10; }
bool PCOConsumer::IsConnected() const { return false; }

}  // namespace pco
