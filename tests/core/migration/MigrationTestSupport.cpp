/*
 * Gives the migration tests their surroundings: a log recorder, a throwaway folder, comparison of
 * messages with expected text, and a stand-alone effect catalogue. The recorder and the folder are
 * tied to object lifetime, so they are set up by construction and undone by destruction. For
 * comparison, freshly made UUIDs are first masked with MaskNewUUIDs, and DifferenceFrom then
 * checks the result against protobuf text.
 */
#include "MigrationTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "uuid.pb.h"

namespace zel::test {
namespace {

// `user` is the LogCapture that registered itself as the sink, so it must stay at the same address
// while installed.
void Capture(int32_t level, const char* text, void* user) {
    static_cast<LogCapture*>(user)->lines.emplace_back(level, text);
}

}  // namespace

LogCapture::LogCapture() { SetLogSink(&Capture, this); }
LogCapture::~LogCapture() { SetLogSink(nullptr, nullptr); }

// The level must match exactly, while `text` may be any part of the line.
bool LogCapture::Contains(int level, std::string_view text) const {
    for (const auto& [lineLevel, line] : lines) {
        if (lineLevel == level && line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int LogCapture::Count(std::string_view text) const {
    int count = 0;
    for (const auto& line : lines) {
        count += line.second.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

TempFolder::TempFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zel-mig-XXXXXX";
    // mkdtemp overwrites the X characters in place with a unique suffix, so it needs a writable
    // buffer that ends in them.
    path_ = mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code form reports a failed removal without throwing, which matters inside a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
    const std::string path = Path(name);
    // The temporary stream closes at the end of this statement, so the content is on its way to
    // disk before the path is handed out. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void MaskNewUUIDs(google::protobuf::Message* message, const std::set<std::string>& kept) {
    if (auto* uuid = dynamic_cast<kx::data::UUID*>(message)) {
        ZelUUID parsed;
        // Text that is no valid UUID is left alone, so it still shows up as a difference.
        if (!kept.count(uuid->string()) && ParseUUIDString(uuid->string(), &parsed)) {
            uuid->set_string("NEW");
        }
        return;
    }
    const auto* reflection = message->GetReflection();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    // Lists only the fields that are set. Calling MutableMessage on an unset field would create it
    // and change the outcome of the comparison.
    reflection->ListFields(*message, &fields);
    for (const auto* field : fields) {
        if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
            continue;
        }
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
                MaskNewUUIDs(reflection->MutableRepeatedMessage(message, field, i), kept);
            }
        } else {
            MaskNewUUIDs(reflection->MutableMessage(message, field), kept);
        }
    }
}

std::string DifferenceFrom(const google::protobuf::Message& actual, const std::string& expected) {
    std::unique_ptr<google::protobuf::Message> want(actual.New());
    if (!google::protobuf::TextFormat::ParseFromString(expected, want.get())) {
        // Not empty, so a mistake in the expected text fails the test instead of passing as a
        // match.
        return "expected text does not parse";
    }
    std::string report;
    google::protobuf::util::MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&report);
    return differencer.Compare(*want, actual) ? std::string() : report;
}

FakeEffectCatalog::FakeEffectCatalog() {
    effect.name = "Dissolve";
    effect.renderId = "11111111-2222-3333-4444-555555555555";
    effect.behaviorDescription = "blend";
    effect.category = "Basic";
    EffectVariableDescription amount;
    amount.name = "Amount";
    amount.secondName = "amount";
    amount.description = "how much";
    amount.kind = 1;
    amount.minimum = {0, 0, 0, 0};
    amount.maximum = {1, 0, 0, 0};
    amount.defaultValue = {0.5f, 0, 0, 0};
    EffectVariableDescription tint;
    tint.name = "Tint";
    tint.kind = 2;
    tint.defaultValue = {1, 1, 1, 1};
    EffectVariableDescription direction;
    direction.name = "Dir";
    direction.kind = 3;
    effect.variables = {amount, tint, direction};
}

std::optional<EffectDescription> FakeEffectCatalog::EffectForLegacyTransition(
    const LegacyTransition& transition) const {
    // Recorded before the check below, so refused requests are seen too.
    asked.push_back(transition);
    if (!offersTransitions) {
        return std::nullopt;
    }
    return effect;
}

std::optional<EffectDescription> FakeEffectCatalog::FindEffectByRenderId(
    std::string_view renderId) const {
    if (renderId == effect.renderId) {
        // Returns the current state of `effect`, so a test can change its variables between
        // conversions.
        return effect;
    }
    return std::nullopt;
}

}  // namespace zel::test
