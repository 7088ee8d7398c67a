#include "kxtext/rtf/PlainTextReader.h"

#include "kxtext/rtf/Tokenizer.h"

#include <cstdint>

namespace kxtext::rtf {

icu::UnicodeString PlainTextReader::Read(const icu::UnicodeString& rtf) {
    // Slide RTF is mostly markup; a quarter of its length holds the text of most documents
    // without regrowing, and the string still grows if that is too little.
    text_.reserve(static_cast<std::size_t>(rtf.length()) / 4);
    if (std::unique_ptr<tokens::Group> root = Tokenize(rtf))
        ParseDocument(*this, root.get());
    icu::UnicodeString text;
    if (text_.size() > static_cast<std::size_t>(INT32_MAX)) {
        text.setToBogus();  // more than a UnicodeString can hold
    } else {
        text.setTo(text_.data(), static_cast<int32_t>(text_.size()));
    }
    std::u16string().swap(text_);  // the reader keeps no copy of the document's text
    return text;
}

void PlainTextReader::OnParagraphBreak() {
    text_.append(u"\r\n", 2);
}

void PlainTextReader::OnText(const icu::UnicodeString& text) {
    if (text.length() > 0)
        text_.append(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

}  // namespace kxtext::rtf
