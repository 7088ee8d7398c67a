#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Helpers for tests that check the wire form of schema messages against bytes written by hand.
namespace schema_wire {

// "0a 03 61" -> the three bytes; blanks are ignored so the hex can be grouped by field.
inline std::string Bytes(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int nibble = std::isdigit(static_cast<unsigned char>(c))
                               ? c - '0'
                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
        }
    }
    return out;
}

inline std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

inline std::string NormalHex(std::string_view hex) {
    return Hex(Bytes(hex));
}

// A new, empty message of a generated type, by its full name; null when the type is unknown.
inline std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& full_name) {
    const auto* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
    if (descriptor == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<google::protobuf::Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// Collects what the protobuf library logs while it is alive, instead of printing it.
class CapturedLibraryLog {
public:
    CapturedLibraryLog() : previous_(google::protobuf::SetLogHandler(&Record)) { Lines().clear(); }
    ~CapturedLibraryLog() { google::protobuf::SetLogHandler(previous_); }
    CapturedLibraryLog(const CapturedLibraryLog&) = delete;
    CapturedLibraryLog& operator=(const CapturedLibraryLog&) = delete;

    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Record(google::protobuf::LogLevel, const char*, int, const std::string& message) {
        Lines().push_back(message);
    }

    google::protobuf::LogHandler* previous_;
};

}  // namespace schema_wire
