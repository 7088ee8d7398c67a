// Changes made only for showing a document: the text transform of the element and chord
// transposition.
#include <unicode/uchar.h>

#include <string>

#include "MusicKeys.h"
#include "base/chords/ChordTransposer.h"
#include "kxtext/TextDocument.h"
#include "musicKeyScale.pb.h"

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

// One code point per line, old paragraph breaks included, in one pass over the runs. Breaking
// after every character through the position-based editing operations costs a walk from the first
// paragraph, a copy of the rest of the paragraph and a normalisation of every paragraph per
// break: quadratic in the text length. The paragraphs built here are the ones those breaks give:
// every character but the last of the text ends its line; the break after a paragraph's last
// character leaves an empty line carrying the attributes of a new run (what an insertion into a
// paragraph without runs gets); the break after an old separator cuts the next paragraph at its
// start, leaving its first run empty on a line of its own. Surrogate pairs stay whole.
std::vector<std::shared_ptr<Paragraph>> OneCodePointPerLine(
    const std::vector<std::shared_ptr<Paragraph>>& source) {
    auto emptyLine = [](const ParagraphSettings& settings) {
        auto paragraph = std::make_shared<Paragraph>(settings);
        paragraph->AppendRun(std::make_shared<PlainTextRun>(icu::UnicodeString(), RunSettings()));
        return paragraph;
    };
    std::vector<std::shared_ptr<Paragraph>> out;
    const size_t count = source.size();
    size_t lines = 2 * count;
    for (const auto& paragraph : source)
        lines += static_cast<size_t>(paragraph->GetLength());
    out.reserve(lines);
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<Paragraph>& paragraph = source[i];
        const ParagraphSettings& settings = paragraph->GetSettings();
        const bool last = i + 1 == count;
        const bool empty = paragraph->GetLength() == 0;
        if (i > 0) {
            if (last && empty) {
                // The separator before it is the text's last character: no break follows it.
                out.push_back(paragraph);
                break;
            }
            // The break after the separator cuts this paragraph at its start.
            auto head = std::make_shared<Paragraph>(settings);
            if (paragraph->GetRunCount() > 0) {
                std::shared_ptr<RunBase> first(paragraph->GetRun(0)->Clone());
                first->Clear();
                head->AppendRun(std::move(first));
            } else {
                head->AppendRun(
                    std::make_shared<PlainTextRun>(icu::UnicodeString(), RunSettings()));
            }
            out.push_back(std::move(head));
            if (empty) {
                out.push_back(emptyLine(settings));
                continue;
            }
        } else if (empty) {
            out.push_back(paragraph);
            continue;
        }
        for (const auto& run : paragraph->GetRuns()) {
            const icu::UnicodeString& text = run->Text();
            for (int32_t at = 0; at < text.length();) {
                const int32_t size = U16_LENGTH(text.char32At(at));
                auto line = std::make_shared<Paragraph>(settings);
                if (run->GetKind() == RunKind::Tab)
                    line->AppendRun(std::make_shared<TabRun>(1, run->GetSettings()));
                else
                    line->AppendRun(std::make_shared<PlainTextRun>(
                        icu::UnicodeString(text, at, size), run->GetSettings()));
                out.push_back(std::move(line));
                at += size;
            }
        }
        if (!last)
            out.push_back(emptyLine(settings));
    }
    return out;
}

}  // namespace

std::unique_ptr<TextDocument> TextDocument::CreateTransformedCopy() const {
    std::unique_ptr<TextDocument> copy = Clone();
    // The whole text only for the transforms that read it (a copy per arrangement otherwise).
    const auto text = [&copy] { return copy->GetText(Range(0, std::max(copy->GetLength(), 0))); };
    switch (transform_) {
        case TextTransform::SingleLine:
        case TextTransform::ReplaceLineReturns:
            JoinIntoOneLine(*copy);
            break;
        case TextTransform::OneWordPerLine:
            OneWordPerLine(*copy, text());
            break;
        case TextTransform::OneCharacterPerLine: {
            if (text().countChar32() > 1) {
                copy->MergeAllRuns();
                copy->paragraphs_ = OneCodePointPerLine(copy->paragraphs_);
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
    const int32_t notation =
        chordDisplay_.notation >= 1 && chordDisplay_.notation <= 3 ? chordDisplay_.notation : 0;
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
