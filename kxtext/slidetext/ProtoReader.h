#pragma once

#include <cstdint>
#include <memory>

#include "kxtext/TextDocument.h"

namespace kx::data {
class Graphics_Text;
class Graphics_Text_Attributes;
class Graphics_Text_Attributes_Paragraph;
class Graphics_Text_Attributes_CustomAttribute;
class Graphics_Text_ChordZud;
class PresentationSlide_Notes;
}  // namespace kx::data

namespace kxtext {

// Reads slide text (RTF plus the message's attributes and box settings) into a document. The
// RTF decides each paragraph's and run's formatting; the attributes set the document defaults,
// and their custom attributes with a range change the runs inside it.
class ProtoReader {
public:
    // Mode 1 converts legacy superscripts of messages not marked standardised; 0 means 2, and
    // every value but 1 behaves like 2.
    explicit ProtoReader(int32_t mode = 2);

    // Never returns null.
    std::unique_ptr<TextDocument> Read(const kx::data::Graphics_Text& text);
    std::unique_ptr<TextDocument> Read(const kx::data::PresentationSlide_Notes& notes);

private:
    void ReadRtf(const std::string& bytes);
    void ParseAttributes(const kx::data::Graphics_Text_Attributes& attributes);
    void ParseParagraphStyle(const kx::data::Graphics_Text_Attributes_Paragraph& style);
    void ParseChordZud(const kx::data::Graphics_Text_ChordZud& chords);
    void ParseCustomAttribute(
        const kx::data::Graphics_Text_Attributes_CustomAttribute& custom) const;
    void ConvertLegacySuperscripts();

    std::unique_ptr<TextDocument> document_;
    int32_t mode_;
};

}  // namespace kxtext
