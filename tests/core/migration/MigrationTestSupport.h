#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "core/migration/EffectCatalog.h"

namespace zel::test {

// Every host log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool Contains(int level, std::string_view text) const;
    int Count(std::string_view text) const;
    std::vector<std::pair<int, std::string>> lines;
};

// A folder removed with everything in it when the test ends.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::string Write(const std::string& name, const std::string& content) const;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// Replaces the text of every UUID that parses and is not in `kept` with "NEW", so documents with
// freshly made UUIDs compare with expected ones. A UUID text that does not parse stays as it is.
void MaskNewUUIDs(google::protobuf::Message* message, const std::set<std::string>& kept);

// Parses `expected` (text form) into a message of `actual`'s type and compares; the difference
// report on mismatch.
std::string DifferenceFrom(const google::protobuf::Message& actual, const std::string& expected);

// An effect catalogue with one effect offering a float, a colour and a direction variable.
class FakeEffectCatalog : public IEffectCatalog {
public:
    FakeEffectCatalog();
    std::optional<EffectDescription> EffectForLegacyTransition(
        const LegacyTransition& transition) const override;
    std::optional<EffectDescription> FindEffectByRenderId(std::string_view renderId) const override;

    EffectDescription effect;
    bool offersTransitions = true;
    mutable std::vector<LegacyTransition> asked;
};

}  // namespace zel::test
