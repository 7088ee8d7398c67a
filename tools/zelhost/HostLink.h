// How zelhost takes part in a group of linked machines. The network helper puts a few questions
// to its host (the group's name and definition, whether to join a group that invites this
// machine, the group's join password, what this machine is, the network configuration); a
// headless host has no operator to ask, so the answers come from its options: it joins only the
// group it was named, with the join password it was given. The definitions the helper reports
// are kept (in memory) to answer it again after a restart, and the invitation that brings
// another machine into the group is built here. Passwords and the group secret are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kx::data {
class API_v1_Link_Request;
class API_v1_Link_Response;
}  // namespace kx::data

namespace zelhost {

class HostLink {
public:
    // The helper never uses a shorter join password (it could be guessed offline from a join
    // someone watched): a host refuses to start with one rather than fail at the first join.
    static constexpr size_t kMinJoinPassword = 16;

    struct Settings {
        bool enabled = false;
        // The group this machine forms or joins; an invitation to any other is declined. Empty:
        // every invitation is declined (this machine can still invite others).
        std::string groupName;
        // Empty: the group has none (the invitee's acceptance is then the only guard).
        std::string joinPassword;
        // The serialized kx.data.ZelApiNetworkConfiguration the host set.
        std::string configuration;
    };
    using SayFn = std::function<void(const std::string& line)>;

    void Configure(Settings settings);
    // Where the host's records of the group go (joins, members, results); called with no lock
    // held.
    void SetSay(SayFn say);

    // The serialized ZelApiOut answering a serialized ZelApiIn from the helper: a handler_out
    // for each of its questions, empty for notices (noted, and a group definition kept) and for
    // every other message.
    std::string Answer(std::string_view in);

    // The serialized ZelApiOut asking the helper to bring the machine at ip:port into this
    // machine's group (named as the settings say).
    std::string Invitation(const std::string& ip, uint32_t port) const;

    // The name of the group this machine is in, from the last definition the helper reported;
    // empty while it is in none.
    std::string GroupName() const;

    // Hands a serialized ZelApiOut to the helper (zelNetSendNetworkAPIMessage); false when it
    // did not go. Called with no lock held.
    using SendFn = std::function<bool(const std::string& message)>;
    void SetSender(SendFn send);

    // A network client's request about the group (the API's link area): `status` and
    // `heartbeat` answer the group this machine is in as the helper last reported it (none: no
    // definition) without its secret, this machine's network name and, for a heartbeat, what
    // this machine is. `add_member` of a machine's address asks the helper to bring it into this
    // machine's group (as --link-invite does) and `remove_member` to take a member out, as an
    // operator's host would: the helper keeps the group, and whether a machine joined shows in
    // the status once the helper reports it. kAnswered, else the kx.data.API_v1_Error_Response
    // error to answer: BAD_REQUEST with linking off, for an address that is none, and for a
    // group definition to join (this host joins only the group its options name);
    // INTERNAL_ERROR when the helper could not be asked.
    static constexpr int kAnswered = -1;
    int AnswerApi(const kx::data::API_v1_Link_Request& request,
                  kx::data::API_v1_Link_Response* response) const;

    // "IP:PORT" (IPv6 in brackets) as a member address: false when it is not one.
    static bool ParseMember(const std::string& text, std::string* ip, uint32_t* port);

private:
    mutable std::mutex mutex_;
    Settings settings_;
    std::string group_;  // serialized kx.data.ZelLink.GroupDefinition last reported, or empty
    SayFn say_;
    SendFn send_;
};

}  // namespace zelhost
