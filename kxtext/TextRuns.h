#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

#include "kxtext/TextSettings.h"

namespace kxtext {

enum class RunKind : int32_t { Plain = 0, Tab = 1 };

// A stretch of text with one set of character attributes. Offsets are UTF-16 units; plain runs
// never cut a surrogate pair.
class RunBase {
public:
    virtual ~RunBase() = default;

    virtual RunKind GetKind() const = 0;
    int32_t GetLength() const { return text_.length(); }
    icu::UnicodeString GetText() const { return text_; }
    bool IsEmpty() const { return text_.isEmpty(); }
    void Clear() { text_.remove(); }
    virtual bool CanMergeWith(const RunBase& other) const = 0;
    void Append(const RunBase& other) { text_.append(other.text_); }
    bool ContainsIndex(int32_t offset) const { return offset >= 0 && offset <= text_.length(); }
    // This run keeps the text before the offset; the returned run of the same kind holds the
    // rest with a copy of the settings.
    virtual std::unique_ptr<RunBase> SplitAt(int32_t offset) = 0;
    virtual void EraseCodePoint(int32_t offset) = 0;
    virtual std::unique_ptr<RunBase> Clone() const = 0;
    bool TextEquals(const RunBase& other) const { return text_ == other.text_; }

    RunSettings& GetSettings() { return settings_; }
    const RunSettings& GetSettings() const { return settings_; }
    void SetSettings(const RunSettings& settings) { settings_ = settings; }

    // Read access for writers and measuring, without a copy.
    const icu::UnicodeString& Text() const { return text_; }

protected:
    RunBase(const RunSettings& settings, icu::UnicodeString text)
        : settings_(settings), text_(std::move(text)) {}
    RunBase(const RunBase&) = default;

    RunSettings settings_;
    icu::UnicodeString text_;
};

class PlainTextRun final : public RunBase {
public:
    PlainTextRun(const icu::UnicodeString& text, const RunSettings& settings)
        : RunBase(settings, text) {}

    RunKind GetKind() const override { return RunKind::Plain; }
    bool CanMergeWith(const RunBase& other) const override {
        return other.GetKind() == RunKind::Plain;
    }
    std::unique_ptr<RunBase> SplitAt(int32_t offset) override;
    void EraseCodePoint(int32_t offset) override;
    std::unique_ptr<RunBase> Clone() const override;

    void SetText(const icu::UnicodeString& text) { text_ = text; }
};

// Stands for as many tabs as its text holds U+0009 characters.
class TabRun final : public RunBase {
public:
    TabRun(int32_t count, const RunSettings& settings);

    RunKind GetKind() const override { return RunKind::Tab; }
    bool CanMergeWith(const RunBase& other) const override {
        return other.GetKind() == RunKind::Tab;
    }
    std::unique_ptr<RunBase> SplitAt(int32_t offset) override;
    void EraseCodePoint(int32_t offset) override;
    std::unique_ptr<RunBase> Clone() const override;

    int32_t GetTabCount() const { return text_.length(); }
};

}  // namespace kxtext
