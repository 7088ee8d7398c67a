#pragma once

// The key per-address limits count under. An IPv6 host is usually handed a whole /64 and can
// pick a new address in it for every connection, so IPv6 addresses count by their /64; IPv4
// addresses (IPv4-mapped ones included) count by themselves. Text that is no IP literal is its
// own key.

#include <arpa/inet.h>

#include <string>

namespace common {

inline std::string AddressKey(const std::string& address) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        return address;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    for (int i = 8; i < 16; ++i) {
        v6.s6_addr[i] = 0;
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace common
