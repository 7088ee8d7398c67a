#pragma once

#include "kxtext/rtf/DocumentReader.h"

#include <string>

namespace kxtext::rtf {

// Keeps only the characters of RTF: text, and "\r\n" for every paragraph break (paragraphs,
// vertical tabs, cell ends). Tabs and all formatting are dropped.
class PlainTextReader final : public DocumentReader {
public:
    icu::UnicodeString Read(const icu::UnicodeString& rtf);

    void OnParagraphBreak() override;
    void OnText(const icu::UnicodeString& text) override;

private:
    // Collected here rather than in a UnicodeString: a document arrives in many short pieces,
    // and a standard string appends them with less work and grows geometrically.
    std::u16string text_;
};

}  // namespace kxtext::rtf
