// zelhost's answers to the network helper's questions about its group of linked machines
// (HostLink.h).

#include "HostLink.h"

#include <arpa/inet.h>
#include <sys/utsname.h>

#include <zelApi.pb.h>
#include <zelApiV1ErrorResponse.pb.h>
#include <zelApiV1Link.pb.h>
#include <cstdlib>
#include <utility>

#include "ReplaceUnderLock.h"

namespace zelhost {

namespace {

namespace kd = kx::data;

// Answers the network helper's link questions and network clients' link requests from two pieces
// of state: the configured settings and the group definition last reported. Answer is the helper's
// way in: it parses one message, replies to a question or stores a notice, and reports a line
// through the say callback. AnswerApi is the clients' way in: it reads the stored definition, or
// turns an add or remove into a message for the send callback. One mutex guards settings,
// definition and both callbacks, and callbacks are copied under it and called after it is
// released. The free functions here only word the log lines.
std::string HostLinkMember(const kd::ZelLink_MemberStatus& member) {
    // A colon inside the address marks IPv6, which is bracketed so that the port's colon stays
    // distinct: "::1" with port 5000 and name "Left" becomes "[::1]:5000 (Left)". Without the
    // name, ParseMember reads this same form back.
    const bool v6 = member.ip().find(':') != std::string::npos;
    std::string text =
        (v6 ? "[" + member.ip() + "]" : member.ip()) + ":" + std::to_string(member.port());
    if (!member.name().empty()) {
        text += " (" + member.name() + ")";
    }
    return text;
}

// Why an invitation failed, as an operator reads it.
std::string HostLinkFailure(const kd::ZelLink_HandlerIn_AddConnectionResult_Failure& failure) {
    using F = kd::ZelLink_HandlerIn_AddConnectionResult_Failure;
    // The reason is a protobuf oneof, so a failure that carries no reason, or one not listed here,
    // ends in the default and reads "failed".
    switch (failure.Reason_case()) {
        case F::kDeclined:
            return "declined";
        case F::kTimeout:
            return "no answer in time";
        case F::kLinkDisabled:
            return "linking is off";
        case F::kInvalidIpAddress:
            return "not a member address";
        case F::kInOtherGroup:
            return "in another group (\"" + failure.in_other_group().group_name() + "\")";
        case F::kAlreadyInGroup:
            return "already in the group";
        case F::kCouldNotAdd:
            // The 16 is spelled out in the text and does not follow kMinJoinPassword; change both
            // together.
            return "could not be added (a join password of at least 16 characters is needed)";
        case F::kCouldNotJoin:
            return "could not join (wrong join password?)";
        default:
            return "failed";
    }
}

}  // namespace

// Replaces all settings at once, so a field the caller leaves unset goes back to its default,
// linking off among them. The group definition already reported is kept.
void HostLink::Configure(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

// Answer copies the callback before calling it, so a message already being handled may still reach
// the old one after this returns.
void HostLink::SetSay(SayFn say) {
    std::lock_guard lock(mutex_);
    say_ = std::move(say);
}

// The definition is stored serialized and parsed again on each call; bytes that do not parse give
// the same empty name as being in no group.
std::string HostLink::GroupName() const {
    std::lock_guard lock(mutex_);
    kd::ZelLink_GroupDefinition group;
    return !group_.empty() && group.ParseFromString(group_) ? group.name() : std::string();
}

// Each message is handled in one pass: parse, pick the case under the lock, then report and
// serialize after it. An empty result means there is nothing to send back, whether the message was
// malformed, a notice, or of a kind not handled here.
std::string HostLink::Answer(std::string_view in) {
    kd::ZelApiIn envelope;
    // The size is checked first because ParseFromArray takes an int; a larger size would not
    // survive the cast.
    if (in.size() > static_cast<size_t>(INT32_MAX) ||
        !envelope.ParseFromArray(in.data(), static_cast<int>(in.size())) ||
        !envelope.has_handler_in()) {
        return {};
    }
    const auto& request = envelope.handler_in();
    using Request = kd::ZelLink_HandlerIn;
    kd::ZelApiOut out;
    // This already marks handler_out as present, even with no field set. Cases that must not reply
    // therefore have to clear the whole message or return early.
    auto* answer = out.mutable_handler_out();
    std::string note;
    SayFn say;
    {
        // The lock covers the switch only. The callback is copied here and called after the block,
        // since one that asked for GroupName would otherwise wait on this same non-recursive
        // mutex.
        std::lock_guard lock(mutex_);
        say = say_;
        switch (request.Request_case()) {
            case Request::kGroupName: {
                kd::ZelLink_GroupDefinition group;
                const std::string kept =
                    !group_.empty() && group.ParseFromString(group_) ? group.name() : std::string();
                // The reported group's name wins over the configured one. With "Hall" reported and
                // "Stage" configured the answer is "Hall"; before any report it is "Stage".
                answer->mutable_group_name()->set_name(kept.empty() ? settings_.groupName : kept);
                break;
            }
            case Request::kGroupDefinitionRequest:
                // Only a group this host was told of: an empty definition would make a helper
                // that has one leave it.
                if (group_.empty() ||
                    !answer->mutable_group_definition()->ParseFromString(group_)) {
                    return {};
                }
                break;
            case Request::kGroupJoinConfirmation: {
                // Nobody sits at a headless host to accept: it joins the group it was named, and
                // only while linking is on.
                const std::string& name = request.group_join_confirmation().name();
                // All three conditions must hold, and the name must match exactly: with "Hall"
                // configured, "hall" is declined. The test for an empty configured name keeps an
                // invitation without a name from matching it.
                const bool accept = settings_.enabled && !settings_.groupName.empty() &&
                                    name == settings_.groupName;
                answer->mutable_group_join_confirmation()->set_accept(accept);
                note = "zelhost: link: invitation to group \"" + name + "\" " +
                       (accept ? "accepted" : "declined");
                break;
            }
            case Request::kGroupJoinPassword:
                answer->mutable_group_join_password()->set_password(settings_.joinPassword);
                // The line says only whether a password is set, never its text.
                note = "zelhost: link: join password for group \"" +
                       request.group_join_password().name() + "\" " +
                       (settings_.joinPassword.empty() ? "none set" : "given");
                break;
            case Request::kQuorvaneInfo: {
                auto* info = answer->mutable_quorvane_info();
                utsname system{};
                // When uname fails the version is left unset and the rest of the answer still goes
                // out.
                if (uname(&system) == 0) {
                    info->set_os_version(std::string(system.sysname) + " " + system.release);
                }
                info->set_host_description("zelhost");
                break;
            }
            case Request::kConfigurationRequest:
                // The settings hold serialized bytes, which are parsed back here because the
                // answer nests the configuration as a message. If they do not parse, no reply is
                // sent rather than a partial one.
                if (!answer->mutable_configuration()->ParseFromString(settings_.configuration)) {
                    return {};
                }
                break;
            case Request::kGroupUpdate:
                // Replaces whatever was kept before. A definition with no field set serializes to
                // an empty string, which the rest of the class reads as being in no group.
                group_ = request.group_update().SerializeAsString();
                note = "zelhost: link group \"" + request.group_update().name() +
                       "\": " + std::to_string(request.group_update().members_size()) +
                       " member(s)";
                // Drops the handler_out created above so that a notice gets no reply; the answer
                // pointer must not be used after this.
                out.Clear();
                break;
            case Request::kAddConnectionResult: {
                const auto& result = request.add_connection_result();
                if (result.has_success()) {
                    const auto& group = result.success().new_group_definition();
                    // The new definition is kept at once, so GroupName and status requests show
                    // the joined group without waiting for a separate update. A failed invitation
                    // leaves the kept definition as it was.
                    group_ = group.SerializeAsString();
                    note = "zelhost: link: the machine joined group \"" + group.name() + "\" (" +
                           std::to_string(group.members_size()) + " member(s))";
                } else {
                    note = "zelhost: link: the invitation failed: " +
                           HostLinkFailure(result.failure());
                }
                out.Clear();
                break;
            }
            case Request::kMemberStatusChange:
                for (const auto& member : request.member_status_change().members()) {
                    const char* status =
                        member.connection_status() ==
                                kd::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED
                            ? "connected"
                        : member.connection_status() ==
                                kd::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED
                            ? "disconnected"
                            : "status unknown";
                    // One notice may list several members. Their lines are joined with line breaks
                    // and reach the callback in a single call; an empty list leaves the note empty
                    // and nothing is reported.
                    note += (note.empty() ? "" : "\n") + std::string("zelhost: link member ") +
                            HostLinkMember(member) + " " + status;
                }
                out.Clear();
                break;
            default:
                return {};  // the server state and the rest are for others
        }
    }
    if (say && !note.empty()) {
        say(note);
    }
    // After a cleared notice there is no handler_out, so the result is an empty string; a question
    // yields its serialized answer.
    return out.has_handler_out() ? out.SerializeAsString() : std::string();
}

// Until a sender is set, add and remove requests that pass their checks end in INTERNAL_ERROR.
void HostLink::SetSender(SendFn send) {
    ReplaceUnderLock(mutex_, send_, std::move(send));
}

// Works in two halves: add and remove are checked and passed to the helper, while status and
// heartbeat are answered from kept state without asking it. The response is filled only on the
// paths that return kAnswered.
int HostLink::AnswerApi(const kd::API_v1_Link_Request& request,
                        kd::API_v1_Link_Response* response) const {
    if (request.has_add_member() || request.has_remove_member()) {
        // An unset submessage reads as protobuf's default instance, so missing details give an
        // empty address and port 0, which the checks below refuse.
        const kd::API_v1_GroupMember& member = request.has_add_member()
                                                   ? request.add_member().member_details()
                                                   : request.remove_member().member_details();
        SendFn send;
        bool enabled = false;
        {
            // This block must end before Invitation is called, because that takes the same mutex.
            // Leaving it also means the sender runs unlocked.
            std::lock_guard lock(mutex_);
            send = send_;
            enabled = settings_.enabled;
        }
        // The address goes to the helper as given; it checks it is one before it links.
        in6_addr any{};
        // inet_pton returns 1 only for a valid address. The parsed bytes are not used, and
        // in6_addr has room for either family.
        const bool address = inet_pton(AF_INET, member.ip().c_str(), &any) == 1 ||
                             inet_pton(AF_INET6, member.ip().c_str(), &any) == 1;
        if (!enabled || (request.has_add_member() && !request.add_member().has_member_details()) ||
            !address || member.port() == 0 || member.port() > 65535) {
            return kd::API_v1_Error_Response::BAD_REQUEST;
        }
        std::string message;
        if (request.has_add_member()) {
            message = Invitation(member.ip(), member.port());
        } else {
            kd::ZelApiOut out;
            auto* remove = out.mutable_client_action()->mutable_remove_connection();
            remove->set_ip(member.ip());
            remove->set_port(member.port());
            message = out.SerializeAsString();
        }
        // The empty callback is tested first because calling an empty std::function throws. True
        // from the sender means the request was handed over, not that the group has changed.
        if (!send || !send(message)) {
            return kd::API_v1_Error_Response::INTERNAL_ERROR;
        }
        if (request.has_add_member()) {
            // Touching the mutable field selects this empty reply, which tells the client which
            // request was accepted.
            response->mutable_add_member();
        } else {
            response->mutable_remove_member();
        }
        return kAnswered;
    }
    if (!request.has_status() && !request.has_heartbeat()) {
        return kd::API_v1_Error_Response::BAD_REQUEST;
    }
    kd::ZelLink_GroupDefinition group;
    kd::ZelApiNetworkConfiguration configuration;
    bool inGroup = false;
    {
        std::lock_guard lock(mutex_);
        // Definition and configuration are copied out under one lock, so both come from the same
        // moment; the reply is then built without holding it.
        inGroup = !group_.empty() && group.ParseFromString(group_);
        if (!configuration.ParseFromString(settings_.configuration)) {
            // A failed parse can leave some fields filled. Clearing them makes the name fall back
            // to the host name and the port to 0.
            configuration.Clear();
        }
    }
    // The two definitions are the same fields under other names; the secret stays here.
    kd::API_v1_GroupDefinition definition;
    if (inGroup) {
        if (group.has_timestamp()) {
            *definition.mutable_timestamp() = group.timestamp();
        }
        definition.set_name(group.name());
        for (const auto& member : group.members()) {
            auto* out = definition.add_members();
            out->set_ip(member.ip());
            out->set_port(member.port());
        }
        if (group.has_group_identifier()) {
            *definition.mutable_group_identifier() = group.group_identifier();
        }
    }
    // The machine as the group names it: its network name, else its host name.
    utsname system{};
    // The host name may be read only when uname succeeded; if it fails and no network name is
    // configured, the member name is empty.
    const bool named = uname(&system) == 0;
    const std::string name = !configuration.network_name().empty() ? configuration.network_name()
                             : named                               ? system.nodename
                                                                   : "";
    if (request.has_status()) {
        auto* status = response->mutable_status();
        if (inGroup) {
            *status->mutable_group_definition() = definition;
        }
        status->set_member_name(name);
        return kAnswered;
    }
    auto* heartbeat = response->mutable_heartbeat();
    if (inGroup) {
        *heartbeat->mutable_group_definition() = definition;
    }
    auto* self = heartbeat->mutable_status();
    self->set_name(name);
    self->set_port(configuration.port());
    self->set_host_description("zelhost");
    if (named) {
        self->set_os_version(std::string(system.sysname) + " " + system.release);
    }
    self->set_api_version("v1");
    self->set_connection_status(kd::API_v1_GroupMemberStatus::CONNECTION_STATUS_CONNECTED);
    return kAnswered;
}

// Takes the mutex itself, so callers must not hold it. The group name comes from the settings, not
// from the definition last reported.
std::string HostLink::Invitation(const std::string& ip, uint32_t port) const {
    kd::ZelApiOut out;
    auto* add = out.mutable_client_action()->mutable_add_connection();
    add->set_ip(ip);
    add->set_port(port);
    std::lock_guard lock(mutex_);
    add->set_group_name(settings_.groupName);
    return out.SerializeAsString();
}

// Splits at the last colon: "[::1]:5000" gives "[::1]", unbracketed to "::1", and port 5000. The
// outputs are written only on success, so after false they hold what the caller put there.
bool HostLink::ParseMember(const std::string& text, std::string* ip, uint32_t* port) {
    const size_t colon = text.rfind(':');
    // Refuses text without a colon and text that ends in one, so there is a port to parse below.
    if (colon == std::string::npos || colon + 1 >= text.size()) {
        return false;
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;  // an IPv6 address goes in brackets
    }
    in6_addr scratch{};
    if (inet_pton(AF_INET, host.c_str(), &scratch) != 1 &&
        inet_pton(AF_INET6, host.c_str(), &scratch) != 1) {
        return false;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + colon + 1, &end, 10);
    // The whole rest must be a number: "80x" stops at the x and is refused. A value too big for
    // long is clamped by strtol and then fails the upper limit, as 70000 does.
    if (end == nullptr || *end != '\0' || value < 1 || value > 65535) {
        return false;
    }
    *ip = host;
    *port = static_cast<uint32_t>(value);
    return true;
}

}  // namespace zelhost
