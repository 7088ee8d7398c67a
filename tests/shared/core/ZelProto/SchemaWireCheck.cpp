/*
 * Turns hand-written hex into bytes and checks schema messages against it, both on the wire and
 * through their descriptors. The wire checks decode hex with Bytes(), let protobuf serialize or
 * parse, and report mismatches through Hex(); the descriptor checks look types up in the generated
 * pool and compare names, numbers, types and reservations. Most checks return a gtest
 * AssertionResult, so a mismatch becomes text for the caller's EXPECT_TRUE, while malformed hex
 * throws instead. The only shared mutable state is the list behind CapturedLibraryLog, which
 * RefusesToParse must read while its capture is the newest one.
 */
#include "SchemaWireCheck.h"

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace zel::schema_wire_check {

namespace {

// Returns 0 to 15 for a digit of either case: 'F' is lowered to 'f' and gives 5 + 10 = 15.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // The inner cast matters because std::tolower is undefined for negative values other than EOF,
    // which a non-ASCII char can be where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw std::invalid_argument("bad hex digit in test data");
}

// SetLogHandler takes a plain function pointer that cannot carry an object, so messages reach the
// capture through the static list. Level, file and line are dropped.
void RecordLibraryLog(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    CapturedLibraryLog::Lines().push_back(message);
}

// Resolves the row's type or says why it cannot.
const google::protobuf::Message* Resolve(const Prototype& prototype,
                                         ::testing::AssertionResult& failure) {
    const google::protobuf::Message* message = prototype.get();
    if (message == nullptr) {
        // `failure` is written only on this path; callers return it when they get null and
        // otherwise ignore it.
        failure = ::testing::AssertionFailure() << "no generated type " << prototype.name();
    }
    return message;
}

}  // namespace

// SetLogHandler installs the new handler and returns the old one, kept for the destructor.
// Captures share one list, so starting a nested capture also discards what the outer one had
// collected.
CapturedLibraryLog::CapturedLibraryLog()
    : previous_(google::protobuf::SetLogHandler(&RecordLibraryLog)) {
    Lines().clear();
}

CapturedLibraryLog::~CapturedLibraryLog() {
    // Puts back whatever was installed before, which is right only if captures end in the reverse
    // order of their creation, as scoped objects do. The collected lines stay in the list until
    // the next capture clears them.
    google::protobuf::SetLogHandler(previous_);
}

std::vector<std::string>& CapturedLibraryLog::Lines() {
    // Built on first use and kept for the whole process. There is no lock here, so captures are
    // meant for one thread at a time.
    static std::vector<std::string> lines;
    return lines;
}

const google::protobuf::Descriptor* MessageTypeNamed(std::string_view full_name) {
    return google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
        std::string(full_name));
}

const google::protobuf::Message* Prototype::get() const {
    // A message pointer is returned as it is. With neither member set, as after construction from
    // a null message pointer, the result is null too.
    if (message_ != nullptr || full_name_ == nullptr) {
        return message_;
    }
    const google::protobuf::Descriptor* descriptor = MessageTypeNamed(full_name_);
    if (descriptor == nullptr) {
        return nullptr;
    }
    // The factory owns this prototype, so callers must not delete or fill it; they call New() on
    // it for a message of their own.
    return google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
}

std::string Prototype::name() const {
    if (full_name_ != nullptr) {
        return full_name_;
    }
    return message_ != nullptr ? message_->GetTypeName() : "(none)";
}

std::string CaseNameGenerator::TestNameOf(const char* name) {
    std::string out = name;
    for (char& c : out) {
        // For example "a-b c" becomes "a_b_c". Names that differ only in replaced characters end
        // up equal, and gtest needs distinct, non-empty names within a suite.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return out;
}

// gtest prints a failing parameter through this operator, so the row shows up by its label rather
// than as a dump of its members.
std::ostream& operator<<(std::ostream& os, const GoldenCase& c) {
    return os << c.name;
}

std::ostream& operator<<(std::ostream& os, const RewriteCase& c) {
    return os << c.name;
}

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) {
    return os << c.name;
}

std::string Bytes(std::string_view hex) {
    std::string out;
    // Holds the first digit of a pair; -1 means none is pending, since 0 is itself a valid digit.
    // In "0a", 0 is stored, then 'a' completes the pair as 0 * 16 + 10 = 10. Blanks are skipped
    // even between the two digits of a byte.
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
    // Iterating as unsigned char keeps 0xff at 255; a negative char would be promoted to int and
    // print as more than two digits. Two digits and the terminator fit the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        if (!out.empty())
            out.push_back(' ');
        out += buffer;
    }
    return out;
}

std::string NormalHex(std::string_view hex) {
    return Hex(Bytes(hex));
}

::testing::AssertionResult MatchesGolden(const google::protobuf::Message& message,
                                         std::string_view hex) {
    const std::string expected = Bytes(hex);
    std::string written;
    if (!message.SerializeToString(&written)) {
        return ::testing::AssertionFailure() << "serialization failed";
    }
    // Comparing bytes first means that from here on `expected` is also what the message wrote, so
    // the later steps test reading alone.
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
    // The differencer keeps only a pointer to the comparator, so the comparator is declared first
    // and outlives it.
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

::testing::AssertionResult RewritesTo(const Prototype& prototype, std::string_view input,
                                      std::string_view output) {
    ::testing::AssertionResult failure = ::testing::AssertionSuccess();
    const google::protobuf::Message* type = Resolve(prototype, failure);
    if (type == nullptr) {
        return failure;
    }
    std::unique_ptr<google::protobuf::Message> parsed(type->New());
    // Malformed hex in a row throws out of Bytes() before any parsing, so it is not reported as
    // input that does not parse.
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

::testing::AssertionResult RefusesToParse(const Prototype& prototype, std::string_view hex,
                                          std::string_view field) {
    ::testing::AssertionResult failure = ::testing::AssertionSuccess();
    const google::protobuf::Message* type = Resolve(prototype, failure);
    if (type == nullptr) {
        return failure;
    }
    std::unique_ptr<google::protobuf::Message> parsed(type->New());
    const std::string bytes = Bytes(hex);
    std::string log;
    bool ok = false;
    {
        // The block limits the capture to the parse and the copying of its lines; afterwards the
        // earlier handler is back before any result is built.
        CapturedLibraryLog capture;
        ok = parsed->ParseFromString(bytes);
        for (const std::string& line : CapturedLibraryLog::Lines()) {
            log += line;
            log += '\n';
        }
    }
    if (ok) {
        return ::testing::AssertionFailure() << "parsed as " << parsed->ShortDebugString();
    }
    // The quotes are part of the search, so a field name cannot match merely as the beginning of a
    // longer one. An empty `field` accepts any parse failure.
    if (!field.empty() && log.find("'" + std::string(field) + "'") == std::string::npos) {
        return ::testing::AssertionFailure() << "log does not name " << field << ": " << log;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReservesExactly(const ReservedCase& reserved) {
    const google::protobuf::Descriptor* d = reserved.descriptor;
    if (d == nullptr) {
        return ::testing::AssertionFailure() << "no descriptor";
    }
    for (int number : reserved.numbers) {
        ::testing::AssertionResult free = LeavesNumberFree(d, number, true);
        if (!free) {
            return free;
        }
    }
    for (const std::string& name : reserved.names) {
        ::testing::AssertionResult kept = ReservesName(d, name);
        if (!kept) {
            return kept;
        }
    }
    // The loops above prove that everything listed is reserved; equal totals then prove that
    // nothing else is. This needs a list without duplicates, because a repeated number would raise
    // the expected count.
    int range_count = 0;
    for (int i = 0; i < d->reserved_range_count(); ++i) {
        // `end` is exclusive: a range covering 2 to 4 has start 2 and end 5, which counts as 3
        // numbers.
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

::testing::AssertionResult LeavesNumberFree(const google::protobuf::Descriptor* d, int number,
                                            bool reserved) {
    // Lets callers pass a lookup result straight in; an unknown type becomes a failed assertion
    // instead of a null dereference.
    if (d == nullptr) {
        return ::testing::AssertionFailure() << "no descriptor";
    }
    if (d->FindFieldByNumber(number) != nullptr) {
        return ::testing::AssertionFailure()
               << d->full_name() << ": " << number << " is used by a field";
    }
    if (d->IsReservedNumber(number) != reserved) {
        return ::testing::AssertionFailure() << d->full_name() << ": " << number
                                             << (reserved ? " is not reserved" : " is reserved");
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReservesName(const google::protobuf::Descriptor* d,
                                        const std::string& name) {
    if (d == nullptr) {
        return ::testing::AssertionFailure() << "no descriptor";
    }
    if (!d->IsReservedName(name)) {
        return ::testing::AssertionFailure()
               << d->full_name() << ": name " << name << " is not reserved";
    }
    if (d->FindFieldByName(name) != nullptr) {
        return ::testing::AssertionFailure()
               << d->full_name() << ": name " << name << " is used by a field";
    }
    return ::testing::AssertionSuccess();
}

std::ostream& operator<<(std::ostream& os, const UnusedNumberCase& c) {
    return os << c.type << " #" << c.number;
}

std::string FieldTypeName(const google::protobuf::FieldDescriptor* f) {
    // message_type() and enum_type() are null for fields of other kinds, so a scalar falls through
    // to type_name(), which gives "double" or "uint32". Repetition is not shown: a repeated double
    // is also "double".
    if (f->message_type() != nullptr) {
        return f->message_type()->full_name();
    }
    if (f->enum_type() != nullptr) {
        return f->enum_type()->full_name();
    }
    return f->type_name();
}

std::ostream& operator<<(std::ostream& os, const DeclaredFieldCase& c) {
    return os << c.type << "." << c.field;
}

::testing::AssertionResult DeclaresField(const DeclaredFieldCase& c) {
    // Checks run from existence to number, type and mark and stop at the first mismatch, so later
    // ones can rely on `d` and `f` being non-null.
    const google::protobuf::Descriptor* d = MessageTypeNamed(c.type);
    if (d == nullptr) {
        return ::testing::AssertionFailure() << "no type " << c.type;
    }
    const google::protobuf::FieldDescriptor* f = d->FindFieldByName(c.field);
    if (f == nullptr) {
        return ::testing::AssertionFailure() << c.type << " has no field " << c.field;
    }
    if (f->number() != c.number) {
        return ::testing::AssertionFailure() << c << " is number " << f->number();
    }
    if (FieldTypeName(f) != c.field_type) {
        return ::testing::AssertionFailure() << c << " is of type " << FieldTypeName(f);
    }
    if (f->options().deprecated() != c.deprecated) {
        return ::testing::AssertionFailure()
               << c << (c.deprecated ? " is not deprecated" : " is deprecated");
    }
    return ::testing::AssertionSuccess();
}

google::protobuf::FileOptions SharedFileOptions() {
    google::protobuf::FileOptions options;
    options.set_cc_enable_arenas(true);
    options.set_csharp_namespace("Zel.SerializationInterop.KXProtoData");
    options.set_swift_prefix("KXData_");
    return options;
}

std::string FileFrameProblem(const google::protobuf::FileDescriptor* file,
                             const std::vector<std::string>& imports,
                             const google::protobuf::FileOptions& options) {
    if (file == nullptr) {
        return "no such file";
    }
    if (file->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO3) {
        return "not proto3";
    }
    if (file->package() != "kx.data") {
        return "package " + file->package();
    }
    // Serialized options also carry presence, so an option set explicitly to its default value
    // differs from one left unset.
    if (file->options().SerializeAsString() != options.SerializeAsString()) {
        return "options " + file->options().ShortDebugString();
    }
    std::vector<std::string> actual;
    for (int i = 0; i < file->dependency_count(); ++i) {
        actual.push_back(file->dependency(i)->name());
    }
    // Vector comparison is ordered, so the same imports in another sequence are reported as well.
    if (actual != imports) {
        std::string listed;
        for (const std::string& name : actual) {
            listed += listed.empty() ? "" : " ";
            listed += name;
        }
        return "imports " + listed;
    }
    return {};
}

}  // namespace zel::schema_wire_check
