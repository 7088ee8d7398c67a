// Changes made only for showing a document: the text transform of the element and chord
// transposition.
#include <unicode/uchar.h>

#include <string>

#include "core/chords/ChordTransposer.h"
#include "kxtext/TextDocument.h"
#include "musicKeyScale.pb.h"
#include "MusicKeys.h"

namespace kxtext {
namespace {

zel::chords::Key ToChordKey(const kx::data::MusicKeyScale& key) {
    // MusicKey values run A flat, A, A sharp, B flat, ... G sharp; letters of the chord
    // subsystem run C = 0 .. B = 6.
    const zel::MusicKeyReading reading = zel::ReadMusicKey(key);
    zel::chords::Key chordKey;
    chordKey.tonic.letter = (reading.key / 3 + 5) % 7;
    chordKey.tonic.accidental = reading.key % 3 - 1;
    chordKey.minor = reading.minor;
    return chordKey;
}

void JoinIntoOneLine(TextDocument& copy) {
    const icu::UnicodeString delimiter = copy.GetDelimiterInEffect();
    while (copy.GetParagraphCount() >= 2) {
        const std::shared_ptr<Paragraph> first = copy.GetParagraph(0);
        const int32_t end = first->GetLength();
        copy.EraseCharacter(end);
        std::optional<RunSettings> settings;
        if (first->GetRunCount() > 0)
            settings = first->GetRun(0)->GetSettings();
        else
            settings = copy.GetAttributes().run;
        copy.InsertText(end, delimiter, settings);
    }
}

void OneWordPerLine(TextDocument& copy, const icu::UnicodeString& text) {
    const int32_t length = text.length();
    int32_t i = 0;
    int32_t position = 0;
    while (i < length) {
        while (i < length && !u_isWhitespace(text.char32At(i))) {
            const int32_t size = U16_LENGTH(text.char32At(i));
            position += size;
            i += size;
        }
        if (i >= length)
            break;
        const int32_t wordEnd = i;
        while (i < length && u_isWhitespace(text.char32At(i))) {
            const int32_t size = U16_LENGTH(text.char32At(i));
            position += size;
            i += size;
        }
        if (wordEnd > 0 && i < length)
            position = copy.InsertMultilineText(position, icu::UnicodeString(u"\n"), std::nullopt);
    }
}

// One code point per line, old paragraph breaks included, in one pass. Inserting a break per
// character through the position-based editing operations costs a walk from the first paragraph
// and a normalisation of every paragraph per break, which is quadratic in the text length. This
// builds the same paragraphs directly: each step cuts the first code point off the current
// paragraph, or, at an empty paragraph, cuts the next paragraph at its start.
std::vector<std::shared_ptr<Paragraph>> OneCodePointPerLine(
    const std::vector<std::shared_ptr<Paragraph>>& source, int32_t steps) {
    // Emptied paragraphs receive an empty run in the attributes of a new run, as an empty
    // insertion into a paragraph without runs gives it.
    auto giveEmptyRun = [](Paragraph& paragraph) {
        if (paragraph.GetRunCount() == 0)
            paragraph.AppendRun(std::make_shared<PlainTextRun>(icu::UnicodeString(), RunSettings()));
    };
    std::vector<std::shared_ptr<Paragraph>> out;
    out.reserve(source.size() + static_cast<size_t>(steps));
    size_t next = 1;
    std::shared_ptr<Paragraph> current = source.front();
    for (; steps > 0; --steps) {
        const icu::UnicodeString text = current->GetText();
        if (!text.isEmpty()) {
            const int32_t firstSize = U16_LENGTH(text.char32At(0));
            std::shared_ptr<Paragraph> tail = current->SplitAt(firstSize, current->GetSettings());
            if (!tail)
                break;
            giveEmptyRun(*tail);
            out.push_back(std::move(current));
            current = std::move(tail);
            continue;
        }
        if (next >= source.size())
            break;
        std::shared_ptr<Paragraph> following = source[next++];
        giveEmptyRun(*following);
        std::shared_ptr<Paragraph> tail = following->SplitAt(0, following->GetSettings());
        if (!tail)
            break;
        giveEmptyRun(*tail);
        out.push_back(std::move(current));
        out.push_back(std::move(following));
        current = std::move(tail);
    }
    out.push_back(std::move(current));
    for (; next < source.size(); ++next)
        out.push_back(source[next]);
    return out;
}

}  // namespace

std::unique_ptr<TextDocument> TextDocument::CreateTransformedCopy() const {
    std::unique_ptr<TextDocument> copy = Clone();
    const icu::UnicodeString text = copy->GetText(Range(0, std::max(copy->GetLength(), 0)));
    switch (transform_) {
        case TextTransform::SingleLine:
        case TextTransform::ReplaceLineReturns:
            JoinIntoOneLine(*copy);
            break;
        case TextTransform::OneWordPerLine:
            OneWordPerLine(*copy, text);
            break;
        case TextTransform::OneCharacterPerLine: {
            const int32_t steps = text.countChar32() - 1;
            if (steps > 0 && !copy->paragraphs_.empty()) {
                copy->MergeAllRuns();
                copy->paragraphs_ = OneCodePointPerLine(copy->paragraphs_, steps);
            }
            break;
        }
        default:
            break;
    }
    copy->SetTransform(TextTransform::None);
    return copy;
}

void TextDocument::TransposeAllChords(const kx::data::MusicKeyScale& from,
                                      const kx::data::MusicKeyScale& to) {
    const zel::chords::Key fromKey = ToChordKey(from);
    const zel::chords::Key toKey = ToChordKey(to);
    const int32_t notation = chordDisplay_.notation >= 1 && chordDisplay_.notation <= 3
                                 ? chordDisplay_.notation
                                 : 0;
    ForEachRun([&](const Range&, const std::shared_ptr<RunBase>& run) {
        RunSettings& settings = run->GetSettings();
        if (settings.GetChord().isEmpty())
            return;
        std::string chord;
        settings.GetChord().toUTF8String(chord);
        zel::chords::ChordRangeList pairs;
        const std::string result =
            zel::chords::TransposeChordText(fromKey, toKey, notation, chord, &pairs);
        std::vector<Range> ranges;
        ranges.reserve(pairs.size());
        for (const auto& pair : pairs)
            ranges.emplace_back(pair.start, pair.end);
        settings.SetChord(icu::UnicodeString::fromUTF8(result));
        settings.SetChordRanges(std::move(ranges));
    });
}

}  // namespace kxtext
