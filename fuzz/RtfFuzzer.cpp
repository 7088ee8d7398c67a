// Feeds arbitrary bytes to the RTF tokeniser and reader (and the writer, with the same bytes
// as text), looking for crashes, hangs and memory errors.
#include "FuzzTarget.h"
#include "kxtext/rtf/DocumentReader.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/rtf/ListNumberFormat.h"
#include "kxtext/rtf/PlainTextReader.h"
#include "kxtext/rtf/Tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Accepts every list, so level definitions are read too, and turns table cells into breaks.
class AcceptingReader final : public kxtext::rtf::DocumentReader {
public:
    int OnNewList() override { return lists_++; }
    void OnText(const icu::UnicodeString& text) override { length_ += text.length(); }
    void OnListLevelDefinition(int, int, int style, const icu::UnicodeString& format, bool,
                               int start) override {
        length_ += format.length() + kxtext::FormatListNumber(start, style).length();
    }

private:
    int lists_ = 0;
    int64_t length_ = 0;
};

}  // namespace

ZEL_FUZZ_TARGET(Rtf) {
    const icu::UnicodeString rtf = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(data), static_cast<int32_t>(size)));

    if (auto tree = kxtext::rtf::Tokenize(rtf)) {
        AcceptingReader reader;
        kxtext::rtf::ParseDocument(reader, tree.get());
        // What the tree writes back must read again without trouble.
        icu::UnicodeString again = kxtext::rtf::SerializeGroup(tree.get());
        kxtext::rtf::PlainTextReader plain;
        plain.Read(again);
    }

    kxtext::rtf::DocumentWriter writer;
    writer.BeginDocument();
    writer.AddList(0);
    writer.AddListLevel(0, 2, static_cast<int32_t>(size % 12), rtf, size % 2 == 0, 1);
    writer.WriteListIndex(0);
    writer.WriteFont(rtf);
    writer.WriteText(rtf);
    kxtext::rtf::PlainTextReader plain;
    plain.Read(writer.EndDocument());

    if (size >= 8) {
        int32_t number;
        int32_t style;
        std::memcpy(&number, data, 4);
        std::memcpy(&style, data + 4, 4);
        kxtext::FormatListNumber(number, style % 16);
    }
    return 0;
}
