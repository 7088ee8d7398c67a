#pragma once

// Hand-written proto3 reader and writer. The reader reports failures with the exact texts the
// host and the helper see ("failed to decode Protobuf message: Msg.field: reason"); libprotobuf
// cannot produce them, so every media message is decoded through this reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media::wire {

enum WireType : int {
    kVarint = 0,
    kSixtyFourBit = 1,
    kLengthDelimited = 2,
    kStartGroup = 3,
    kEndGroup = 4,
    kThirtyTwoBit = 5
};

struct DecodeFailure {
    std::string description;
    // (message, field) pairs, innermost first.
    std::vector<std::pair<std::string, std::string>> path;
    std::string Text() const;
};

inline constexpr int kRecursionLimit = 100;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, int budget = kRecursionLimit)
        : p_(data), end_(data + size), budget_(budget) {}

    [[noreturn]] static void Fail(std::string description);

    bool AtEnd() const { return p_ >= end_; }
    std::uint64_t Varint();
    // Reads a key; returns the field number and stores the wire type.
    std::uint32_t Key(int& wireType);
    void Skip(std::uint32_t field, int wireType);
    static void Expect(int actual, int expected);

    std::string String(int wt);
    void StringInto(int wt, std::string& out) { out = String(wt); }
    std::int32_t Int32(int wt) { Expect(wt, kVarint); return static_cast<std::int32_t>(Varint()); }
    std::uint32_t Uint32(int wt) { Expect(wt, kVarint); return static_cast<std::uint32_t>(Varint()); }
    std::int64_t Int64(int wt) { Expect(wt, kVarint); return static_cast<std::int64_t>(Varint()); }
    bool Bool(int wt) { Expect(wt, kVarint); return Varint() != 0; }
    float Float(int wt);
    double Double(int wt);

    // Reads a nested message of wire type `wt`, calling body(field, wireType) per field.
    template <typename Body>
    void Message(int wt, Body&& body) {
        Expect(wt, kLengthDelimited);
        if (budget_ <= 0) Fail("recursion limit reached");
        const std::uint64_t len = Varint();
        if (len > static_cast<std::uint64_t>(end_ - p_)) Fail("buffer underflow");
        const std::uint8_t* limit = p_ + len;
        --budget_;
        while (p_ < limit) {
            int fwt = 0;
            const std::uint32_t f = Key(fwt);
            body(f, fwt);
        }
        ++budget_;
        if (p_ != limit) Fail("delimited length exceeded");
    }

    // Reads the fields of the outermost message up to the end of the input.
    template <typename Body>
    void Top(Body&& body) {
        while (p_ < end_) {
            int fwt = 0;
            const std::uint32_t f = Key(fwt);
            body(f, fwt);
        }
    }

private:
    void SkipGroup(std::uint32_t field);
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    int budget_;
};

// Runs `fn` and, when it fails, records (message, field) on the failure's way out.
template <typename Fn>
void Field(const char* message, const char* field, Fn&& fn) {
    try {
        fn();
    } catch (DecodeFailure& failure) {
        failure.path.emplace_back(message, field);
        throw;
    }
}

class Writer {
public:
    std::string& Out() { return out_; }
    std::string Take() { return std::move(out_); }

    void Varint(std::uint64_t v);
    void Key(std::uint32_t field, int wt) { Varint((static_cast<std::uint64_t>(field) << 3) | wt); }
    void String(std::uint32_t field, std::string_view s) {
        if (!s.empty()) Bytes(field, s);
    }
    void Bytes(std::uint32_t field, std::string_view s);  // always written
    void Int32(std::uint32_t field, std::int32_t v) {
        if (v != 0) { Key(field, kVarint); Varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    }
    void Uint32(std::uint32_t field, std::uint32_t v) {
        if (v != 0) { Key(field, kVarint); Varint(v); }
    }
    void Int64(std::uint32_t field, std::int64_t v) {
        if (v != 0) { Key(field, kVarint); Varint(static_cast<std::uint64_t>(v)); }
    }
    void Bool(std::uint32_t field, bool v) {
        if (v) { Key(field, kVarint); Varint(1); }
    }
    void Float(std::uint32_t field, float v);
    void Double(std::uint32_t field, double v);
    // A present nested message: always written, even when empty.
    void Message(std::uint32_t field, std::string_view body) { Bytes(field, body); }

private:
    std::string out_;
};

}  // namespace media::wire
