// A host's "not now, ask again shortly" on an error answer of the version-1 network API.
//
// Remote clients know the four error kinds of API_v1_Error_Response and no other, so such a
// refusal is answered with one of them (INTERNAL_ERROR: a service the request needs is not
// available at the moment). How long to wait travels beside it in a field number the schema
// leaves undeclared: protobuf keeps unknown fields through the engine, which passes the host's
// answer on as it is, and the network helper turns the mark into 503 and Retry-After. A client
// of the HTTP side sees only the kind's name.
#pragma once

#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <optional>

#include "zelApiV1ErrorResponse.pb.h"

namespace zel::api_v1 {

// Far from the declared field 1, so that the schema can grow without meeting it.
inline constexpr int kRetryAfterField = 1001;

// Writes `error` into the answer and marks it to be asked again after `seconds` (at least 1).
inline void SetRetryLater(kx::data::API_v1_Error_Response* error,
                          kx::data::API_v1_Error_Response::API_v1_Error_Type kind,
                          uint32_t seconds) {
    error->set_error(kind);
    auto* unknown = error->GetReflection()->MutableUnknownFields(error);
    unknown->DeleteByNumber(kRetryAfterField);
    unknown->AddVarint(kRetryAfterField, seconds < 1 ? 1 : seconds);
}

// The seconds the answer asks the client to wait, when it carries the mark.
inline std::optional<uint32_t> RetryAfter(const kx::data::API_v1_Error_Response& error) {
    const auto& unknown = error.GetReflection()->GetUnknownFields(error);
    for (int i = 0; i < unknown.field_count(); ++i) {
        const auto& field = unknown.field(i);
        if (field.number() == kRetryAfterField &&
            field.type() == google::protobuf::UnknownField::TYPE_VARINT) {
            const uint64_t seconds = field.varint();
            return static_cast<uint32_t>(seconds < 1 ? 1 : (seconds > 3600 ? 3600 : seconds));
        }
    }
    return std::nullopt;
}

}  // namespace zel::api_v1
