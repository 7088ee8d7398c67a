#pragma once

#include "kxtext/rtf/DocumentReader.h"

namespace kxtext::rtf {

// Keeps only the characters of RTF: text, and "\r\n" for every paragraph break (paragraphs,
// vertical tabs, cell ends). Tabs and all formatting are dropped.
class PlainTextReader final : public DocumentReader {
public:
    icu::UnicodeString Read(const icu::UnicodeString& rtf);

    void OnParagraphBreak() override;
    void OnText(const icu::UnicodeString& text) override;

private:
    icu::UnicodeString text_;
};

}  // namespace kxtext::rtf
