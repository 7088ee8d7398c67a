#include "kxtext/rtf/PlainTextReader.h"

#include "kxtext/rtf/Tokenizer.h"

namespace kxtext::rtf {

icu::UnicodeString PlainTextReader::Read(const icu::UnicodeString& rtf) {
    text_.remove();
    if (std::unique_ptr<tokens::Group> root = Tokenize(rtf))
        ParseDocument(*this, root.get());
    return text_;
}

void PlainTextReader::OnParagraphBreak() {
    text_.append(u"\r\n", 2);
}

void PlainTextReader::OnText(const icu::UnicodeString& text) {
    text_.append(text);
}

}  // namespace kxtext::rtf
