/*
 * Turns plain strings into slide text messages and back by way of a kxtext document, so tests can
 * compare readable text.
 */
#include "DataLinkTestSupport.h"

#include <cstdio>

#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "kxtext/slidetext/ProtoReader.h"

namespace zel::testing {

kx::data::Graphics_Text MakeText(const std::string& text, double fontSize) {
    kxtext::TextDocument doc;
    // Zero keeps the document's own font size. The size is set before the insert because the new
    // text takes the run attributes passed there.
    if (fontSize > 0.0) {
        doc.GetAttributes().run.SetFontSize(fontSize);
    }
    doc.InsertMultilineText(0, icu::UnicodeString::fromUTF8(text), doc.GetAttributes().run);
    return kxtext::DocumentToProto(&doc);
}

std::vector<std::string> Paragraphs(const kxtext::TextDocument& doc) {
    std::vector<std::string> out;
    for (const auto& paragraph : doc.GetParagraphs()) {
        std::string line;
        paragraph->GetText().toUTF8String(line);
        out.push_back(line);
    }
    return out;
}

std::string PlainText(const kx::data::Graphics_Text& text) {
    const auto doc = kxtext::ProtoReader().Read(text);
    std::string joined;
    for (const std::string& line : Paragraphs(*doc)) {
        joined += line;
        joined += "\n";
    }
    // The loop ends each paragraph with a newline, so one too many is removed; pop_back on an
    // empty string would be undefined.
    if (!joined.empty()) {
        joined.pop_back();
    }
    return joined;
}

std::string UuidText(int n) {
    // A prefix of 24 characters, 12 digits and the terminator need 37 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

}  // namespace zel::testing
