/*
 * Turns text and whole documents into UTF-8 strings, so that a test can compare how a document
 * splits into paragraphs and runs with one literal.
 */
#pragma once

#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"

namespace kxtext::test {

inline icu::UnicodeString U(const std::string& utf8) {
    return icu::UnicodeString::fromUTF8(utf8);
}

inline std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// "A|B" style: the texts of the paragraphs joined by '|', runs by '/', tab runs as "<t>".
inline std::string Layout(const TextDocument& document) {
    // Separators stand between items and not after them, so an empty paragraph shows as two bars
    // together: "A||B" has three paragraphs. A paragraph without runs and one with a single empty
    // run look the same here.
    std::string out;
    bool firstParagraph = true;
    for (const auto& paragraph : document.GetParagraphs()) {
        if (!firstParagraph)
            out += '|';
        firstParagraph = false;
        bool firstRun = true;
        for (const auto& run : paragraph->GetRuns()) {
            if (!firstRun)
                out += '/';
            firstRun = false;
            out += run->GetKind() == RunKind::Tab ? std::string("<t>") : Utf8(run->GetText());
        }
    }
    return out;
}

}  // namespace kxtext::test
