// The media-management wire codec fed arbitrary frames: every decoder either refuses the bytes
// with DecodeFailure or returns a message that encodes to a canonical form which decodes to the
// same canonical form again.
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "core/mediamanagement/MediaMessages.h"
#include "core/mediamanagement/ProtoWire.h"

namespace {

template <typename Decode, typename Encode>
void RoundTrip(std::string_view bytes, Decode decode, Encode encode) {
    std::string first;
    try {
        first = encode(decode(bytes));
    } catch (const media::wire::DecodeFailure&) {
        return;
    }
    const std::string second = encode(decode(first));
    if (second != first) {
        __builtin_trap();
    }
}

}  // namespace

ZEL_FUZZ_TARGET(MediaWire) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace media;
    switch (data[0] % 8) {
        case 0: RoundTrip(bytes, DecodeRequestEnvelope, EncodeRequestEnvelope); break;
        case 1: RoundTrip(bytes, DecodeServerMessage, EncodeServerMessage); break;
        case 2: RoundTrip(bytes, DecodeClientMessage, EncodeClientMessage); break;
        case 3: RoundTrip(bytes, DecodeCreationOption, EncodeCreationOption); break;
        case 4: RoundTrip(bytes, DecodeApplicationStartParams, EncodeApplicationStartParams); break;
        case 5: RoundTrip(bytes, DecodeMediaReference, EncodeMediaReference); break;
        case 6: RoundTrip(bytes, DecodeTransformation, EncodeTransformation); break;
        default: RoundTrip(bytes, DecodeMediaNotification, EncodeNotification); break;
    }
    return 0;
}
