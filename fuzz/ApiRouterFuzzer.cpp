// Requests as a remote client sends them to the network API: method, target and JSON body
// turned into the engine's request, and raw request envelopes, with the path splitting,
// percent-decoding and query parsing under them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzTarget.h"
#include "zelApiV1.pb.h"
#include "tools/zelnet/api/Router.h"

ZEL_FUZZ_TARGET(ApiRouter) {
    if (size < 3) {
        return 0;
    }
    static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE", "PATCH"};
    const std::string_view method = kMethods[data[0] % 5];
    // The second byte splits the rest into target and body.
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);
    const std::string_view target = rest.substr(0, split);
    const std::string_view body = rest.substr(split);

    kx::data::NetworkAPI_v1 request;
    zelnet::api::BuildRequest(method, target, body, "application/json", request);
    kx::data::NetworkAPI_v1 raw;
    zelnet::api::BuildRawRequest(body, raw);
    zelnet::api::IsReadRoute(target);
    return 0;
}
