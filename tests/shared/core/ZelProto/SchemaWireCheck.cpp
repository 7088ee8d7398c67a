#include "SchemaWireCheck.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace zel::schema_wire_check {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw std::invalid_argument("bad hex digit in test data");
}

std::string& CapturedLog() {
    static std::string log;
    return log;
}

void CaptureLog(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    CapturedLog() += message;
    CapturedLog() += '\n';
}

}  // namespace

std::string Bytes(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        const int digit = HexDigit(c);
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits in test data");
    return out;
}

std::string Hex(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        if (!out.empty())
            out.push_back(' ');
        out += buffer;
    }
    return out;
}

::testing::AssertionResult MatchesGolden(const google::protobuf::Message& message,
                                         std::string_view hex) {
    const std::string expected = Bytes(hex);
    std::string written;
    if (!message.SerializeToString(&written)) {
        return ::testing::AssertionFailure() << "serialization failed";
    }
    if (written != expected) {
        return ::testing::AssertionFailure()
               << "wrote    " << Hex(written) << "\nexpected " << Hex(expected);
    }
    std::unique_ptr<google::protobuf::Message> parsed(message.New());
    if (!parsed->ParseFromString(expected)) {
        return ::testing::AssertionFailure() << "golden bytes do not parse";
    }
    // NaN is a value some golden cases carry on purpose; it must compare equal to itself here.
    google::protobuf::util::DefaultFieldComparator comparator;
    comparator.set_treat_nan_as_equal(true);
    google::protobuf::util::MessageDifferencer differencer;
    differencer.set_field_comparator(&comparator);
    if (!differencer.Compare(*parsed, message)) {
        return ::testing::AssertionFailure() << "parsed " << parsed->ShortDebugString()
                                             << "\nbuilt  " << message.ShortDebugString();
    }
    const std::string rewritten = parsed->SerializeAsString();
    if (rewritten != expected) {
        return ::testing::AssertionFailure() << "rewrote " << Hex(rewritten);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RewritesTo(const google::protobuf::Message& prototype,
                                      std::string_view input, std::string_view output) {
    std::unique_ptr<google::protobuf::Message> parsed(prototype.New());
    if (!parsed->ParseFromString(Bytes(input))) {
        return ::testing::AssertionFailure() << "input does not parse";
    }
    const std::string written = parsed->SerializeAsString();
    const std::string expected = Bytes(output);
    if (written != expected) {
        return ::testing::AssertionFailure()
               << "wrote    " << Hex(written) << "\nexpected " << Hex(expected);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RefusesToParse(const google::protobuf::Message& prototype,
                                          std::string_view hex, std::string_view field) {
    std::unique_ptr<google::protobuf::Message> parsed(prototype.New());
    CapturedLog().clear();
    google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(&CaptureLog);
    const bool ok = parsed->ParseFromString(Bytes(hex));
    google::protobuf::SetLogHandler(previous);
    if (ok) {
        return ::testing::AssertionFailure() << "parsed as " << parsed->ShortDebugString();
    }
    if (!field.empty() && CapturedLog().find("'" + std::string(field) + "'") == std::string::npos) {
        return ::testing::AssertionFailure()
               << "log does not name " << field << ": " << CapturedLog();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReservesExactly(const ReservedCase& reserved) {
    const google::protobuf::Descriptor* d = reserved.descriptor;
    for (int number : reserved.numbers) {
        if (!d->IsReservedNumber(number)) {
            return ::testing::AssertionFailure()
                   << d->full_name() << ": " << number << " is not reserved";
        }
        if (d->FindFieldByNumber(number) != nullptr) {
            return ::testing::AssertionFailure()
                   << d->full_name() << ": " << number << " is used by a field";
        }
    }
    for (const std::string& name : reserved.names) {
        if (!d->IsReservedName(name)) {
            return ::testing::AssertionFailure()
                   << d->full_name() << ": name " << name << " is not reserved";
        }
    }
    int range_count = 0;
    for (int i = 0; i < d->reserved_range_count(); ++i) {
        range_count += d->reserved_range(i)->end - d->reserved_range(i)->start;
    }
    if (range_count != static_cast<int>(reserved.numbers.size()) ||
        d->reserved_name_count() != static_cast<int>(reserved.names.size())) {
        return ::testing::AssertionFailure()
               << d->full_name() << " reserves " << range_count << " numbers and "
               << d->reserved_name_count() << " names";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zel::schema_wire_check
