/*
 * Decodes and encodes the protobuf wire format by hand. Reading is driven by keys: the loops in
 * Message() and Top() take a field number and wire type from Key(), and their callback must then
 * consume exactly that value, through a typed method or Skip(). Reads are bounded by the end of
 * the input and throw DecodeFailure when the data runs short; the cursor is not rewound. The
 * writer appends to one string and leaves out scalars equal to zero.
 */
#include "ProtoWire.h"

#include <cstring>

#include "common/Utf8.h"

namespace media::wire {

namespace {
const char* WireName(int wt) {
    switch (wt) {
    case kVarint: return "Varint";
    case kSixtyFourBit: return "SixtyFourBit";
    case kLengthDelimited: return "LengthDelimited";
    case kStartGroup: return "StartGroup";
    case kEndGroup: return "EndGroup";
    default: return "ThirtyTwoBit";
    }
}
}  // namespace

// Pairs are printed in stored order, innermost first: a failure in B.y inside A.x reads "B.y: A.x:
// reason" after the lead.
std::string DecodeFailure::Text() const {
    std::string text = "failed to decode Protobuf message: ";
    for (const auto& [message, field] : path) {
        text += message;
        text += '.';
        text += field;
        text += ": ";
    }
    text += description;
    return text;
}

void Reader::Fail(std::string description) {
    throw DecodeFailure{std::move(description), {}};
}

// Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300.
std::uint64_t Reader::Varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (p_ >= end_) Fail("invalid varint");
        const std::uint8_t byte = *p_++;
        // Nine bytes fill 63 bits, so the tenth can only add bit 63; a larger value would overflow
        // or continue.
        if (i == 9 && byte > 1) Fail("invalid varint");
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    Fail("invalid varint");
}

std::uint32_t Reader::Key(int& wireType) {
    const std::uint64_t key = Varint();
    if (key > 0xFFFFFFFFull) Fail("invalid key value: " + std::to_string(key));
    const int wt = static_cast<int>(key & 7);
    if (wt > 5) Fail("invalid wire type value: " + std::to_string(wt));
    const auto field = static_cast<std::uint32_t>(key >> 3);
    if (field == 0) Fail("invalid tag value: 0");
    wireType = wt;
    return field;
}

void Reader::Expect(int actual, int expected) {
    if (actual != expected) {
        Fail(std::string("invalid wire type: ") + WireName(actual) + " (expected " +
             WireName(expected) + ")");
    }
}

void Reader::Skip(std::uint32_t field, int wt) {
    switch (wt) {
    case kVarint: Varint(); return;
    case kSixtyFourBit:
        if (end_ - p_ < 8) Fail("buffer underflow");
        p_ += 8;
        return;
    case kThirtyTwoBit:
        if (end_ - p_ < 4) Fail("buffer underflow");
        p_ += 4;
        return;
    case kLengthDelimited: {
        const std::uint64_t len = Varint();
        // Compared with the bytes left before the pointer moves, since a huge length could carry
        // `p_` past the end or wrap it.
        if (len > static_cast<std::uint64_t>(end_ - p_)) Fail("buffer underflow");
        p_ += len;
        return;
    }
    case kStartGroup: SkipGroup(field); return;
    default: Fail("unexpected end group tag");
    }
}

// Skip() and this method call each other for nested groups; the budget, shared with Message(),
// bounds the stack depth that input can cause.
void Reader::SkipGroup(std::uint32_t field) {
    if (budget_ <= 0) Fail("recursion limit reached");
    --budget_;
    for (;;) {
        int wt = 0;
        const std::uint32_t inner = Key(wt);
        if (wt == kEndGroup) {
            // A group closes only with its own field number.
            if (inner != field) Fail("unexpected end group tag");
            break;
        }
        Skip(inner, wt);
    }
    ++budget_;
}

std::string Reader::String(int wt) {
    Expect(wt, kLengthDelimited);
    const std::uint64_t len = Varint();
    if (len > static_cast<std::uint64_t>(end_ - p_)) Fail("buffer underflow");
    std::string s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len));
    p_ += len;
    if (!common::IsValidUtf8(s))
        Fail("invalid string value: data is not UTF-8 encoded");
    return s;
}

float Reader::Float(int wt) {
    Expect(wt, kThirtyTwoBit);
    if (end_ - p_ < 4) Fail("buffer underflow");
    std::uint32_t bits = 0;
    // Shifts assemble the little-endian bytes, so the host's byte order does not matter.
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

double Reader::Double(int wt) {
    Expect(wt, kSixtyFourBit);
    if (end_ - p_ < 8) Fail("buffer underflow");
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// 300 becomes AC 02; zero still takes one byte.
void Writer::Varint(std::uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
}

// An empty value still gets its key and a zero length, which keeps an empty nested message
// present.
void Writer::Bytes(std::uint32_t field, std::string_view s) {
    Key(field, kLengthDelimited);
    Varint(s.size());
    out_.append(s.data(), s.size());
}

void Writer::Float(std::uint32_t field, float v) {
    if (v == 0.0f) return;  // -0.0 compares equal and is left out; NaN is written
    Key(field, kThirtyTwoBit);
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void Writer::Double(std::uint32_t field, double v) {
    if (v == 0.0) return;
    Key(field, kSixtyFourBit);
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // Low byte first: 1.0 is written as six zero bytes, then F0 3F.
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

}  // namespace media::wire
