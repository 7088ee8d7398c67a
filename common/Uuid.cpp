/*
 * Makes, parses, formats, compares and hashes UUIDs. Both parse entry points settle the text's
 * length and hand over to one parser, which checks the layout before it reads the hex fields;
 * formatting walks the same layout with a moving write pointer. New UUIDs are random bytes with
 * the version and variant bits forced in afterwards. No mutable state is shared, so calls need no
 * order.
 */
#include "common/Uuid.h"
#include "common/Random.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include "common/HexDigit.h"

static_assert(std::endian::native == std::endian::little,
              "ZelUUID shares its memory layout with little-endian GUID records");

bool operator==(const ZelUUID& a, const ZelUUID& b) noexcept {
    return std::memcmp(&a, &b, sizeof(ZelUUID)) == 0;
}

namespace zel {
namespace {

constexpr std::size_t kTextLength = 36;
constexpr char kDigits[] = "0123456789abcdef";

bool IsHyphenPosition(std::size_t i) noexcept {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Accumulates `digits` hexadecimal digits, most significant first.
template <typename T>
bool ReadHex(const char* text, std::size_t digits, T* value) noexcept {
    T result = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int v = common::HexDigitValue(text[i]);
        if (v < 0) {
            return false;
        }
        // Each digit shifts the earlier ones up four bits: "1f" gives 1, then 0x10 | 0xF = 0x1F. T
        // must be at least 4 * digits bits wide, or the leading digits are lost.
        result = static_cast<T>((result << 4) | static_cast<T>(v));
    }
    *value = result;
    return true;
}

bool ParseText(const char* text, std::size_t length, ZelUUID* out) noexcept {
    if (out == nullptr) {
        return false;
    }
    *out = ZelUUID{};
    if (text == nullptr || length != kTextLength) {
        return false;
    }
    // Rejects a missing hyphen as well as one in a digit's place, so the fixed offsets below land
    // on digit groups.
    for (std::size_t i = 0; i < kTextLength; ++i) {
        if (IsHyphenPosition(i) != (text[i] == '-')) {
            return false;
        }
    }
    // Parsed into a local so that a bad digit halfway leaves the caller with the null UUID, not a
    // partial one.
    ZelUUID value{};
    bool ok = ReadHex(text, 8, &value.data1) && ReadHex(text + 9, 4, &value.data2) &&
              ReadHex(text + 14, 4, &value.data3) && ReadHex(text + 19, 2, &value.data4[0]) &&
              ReadHex(text + 21, 2, &value.data4[1]);
    for (std::size_t i = 0; ok && i < 6; ++i) {
        ok = ReadHex(text + 24 + 2 * i, 2, &value.data4[2 + i]);
    }
    if (ok) {
        *out = value;
    }
    return ok;
}

}  // namespace

void FillRandomBytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        // May deliver fewer bytes than asked or be interrupted by a signal; the loop then asks for
        // the rest.
        const ssize_t n = getrandom(bytes + filled, size - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < size) {
        // getrandom is missing only on kernels older than the ones we support; the standard
        // library's device still reaches the kernel's generator another way.
        std::random_device device;
        for (; filled < size; ++filled) {
            bytes[filled] = static_cast<unsigned char>(device());
        }
    }
}

namespace {

template <typename T>
char* WriteHex(char* dest, T value, int digits) noexcept {
    for (int i = digits - 1; i >= 0; --i) {
        dest[i] = kDigits[value & 0xF];
        value = static_cast<T>(value >> 4);
    }
    return dest + digits;
}

std::uint64_t ReadLittleEndian64(const unsigned char* bytes) noexcept {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) {
        word = (word << 8) | bytes[i];
    }
    return word;
}

}  // namespace

const ZelUUID& NullUUID() noexcept {
    static const ZelUUID null{};
    return null;
}

ZelUUID* CreateUUID(ZelUUID* out) {
    if (out == nullptr) {
        return nullptr;
    }
    ZelUUID value{};
    FillRandomBytes(&value, sizeof(value));
    // The top four bits become 4, the version: 0xABCD turns into 0x4BCD.
    value.data3 = static_cast<std::uint16_t>((value.data3 & 0x0FFF) | 0x4000);
    value.data4[0] = static_cast<std::uint8_t>((value.data4[0] & 0x3F) | 0x80);
    *out = value;
    return out;
}

std::array<std::uint8_t, 16> NewRandomUUIDBytes() {
    std::array<std::uint8_t, 16> id{};
    FillRandomBytes(id.data(), id.size());
    // Here the version sits in byte 6, the order of the text form; a ZelUUID in little-endian
    // memory has it in byte 7, so the two layouts are not interchangeable.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

bool ParseUUIDCString(const char* text, ZelUUID* out) noexcept {
    // Never look further than one past the only valid length.
    const std::size_t length = text == nullptr ? 0 : strnlen(text, kTextLength + 1);
    return ParseText(text, length, out);
}

bool ParseUUIDString(const std::string& text, ZelUUID* out) noexcept {
    return ParseText(text.data(), text.size(), out);
}

std::uint64_t HashUUID(const ZelUUID& uuid) noexcept {
    unsigned char bytes[16];
    std::memcpy(bytes, &uuid, sizeof(bytes));
    // Unsigned arithmetic, so overflow wraps: words 2 and 3 give 2 * 31 + 3 = 65.
    return ReadLittleEndian64(bytes) * 31u + ReadLittleEndian64(bytes + 8);
}

std::string UUIDToString(const ZelUUID& uuid) {
    std::string text(kTextLength, '-');
    char* p = text.data();
    // The text starts as all hyphens, so the + 1 after a group steps over one already in place.
    p = WriteHex(p, uuid.data1, 8) + 1;
    p = WriteHex(p, uuid.data2, 4) + 1;
    p = WriteHex(p, uuid.data3, 4) + 1;
    p = WriteHex(p, uuid.data4[0], 2);
    p = WriteHex(p, uuid.data4[1], 2) + 1;
    for (int i = 2; i < 8; ++i) {
        p = WriteHex(p, uuid.data4[i], 2);
    }
    return text;
}

std::string NewUUIDString() {
    ZelUUID uuid;
    return UUIDToString(*CreateUUID(&uuid));
}

}  // namespace zel
