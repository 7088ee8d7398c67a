/*
 * Turns a document into a fixed sequence of calls on an RTF writer. Both public functions run the
 * same body, which opens the document, declares the lists, sets paper and margins and then goes
 * through the paragraphs; they differ only in how the finished text is fetched. Within a
 * paragraph, settings come before runs, and each later run is compared with the one before it so
 * that unchanged attributes aren't repeated. No run state passes from one paragraph to the next
 * here.
 */
#include "kxtext/slidetext/WriteDocument.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/UnicodeText.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/rtf/IDocumentWriter.h"

namespace kxtext {
namespace {

rtf::Color ToRtf(const Color& color) {
    return rtf::Color{color.red, color.green, color.blue, color.alpha};
}

// Runs always hold a fill when they come from the readers or the editing operations; a
// document built by hand may not, and then the text is painted white like a run without fill.
Color RunFillColor(const std::shared_ptr<TextFillBase>& fill) {
    return fill ? fill->GetColor() : kOpaqueWhite;
}

int32_t WholePoints(double size) {
    // Both tests are negated so that NaN, which fails these comparisons, ends up here too and
    // gives 0. Infinity and sizes past the range give the largest int32_t, and sizes too far below
    // zero give 0; without this the cast would be undefined.
    if (!(size > std::numeric_limits<int32_t>::min()) ||
        !(size < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return size > 0 ? std::numeric_limits<int32_t>::max() : 0;
    return static_cast<int32_t>(size);  // truncates toward zero: 12.5 points are written as 12
}

// Takes the first name that isn't blank: PostScript name, then full name, then family and style
// joined by a space, so family Arial with style Bold gives "Arial Bold".
icu::UnicodeString FontName(const FontDescriptor& font) {
    if (!IsBlank(font.GetPostScriptName()))
        return font.GetPostScriptName();
    if (IsBlank(font.GetFullName())) {
        return FormatText(u"{0} {1}", {icu::Formattable(font.GetFamilyName()),
                                       icu::Formattable(font.GetStyleName())});
    }
    return font.GetFullName();
}

// An absent colour is a value of its own: going from red to none calls clear, from none to red
// calls write, and none to none does nothing unless forced. The two member pointers let underline,
// highlight and background share this logic.
void WriteColorChange(bool force, const std::optional<Color>& now,
                      const std::optional<Color>& before, rtf::IDocumentWriter& writer,
                      void (rtf::IDocumentWriter::*write)(const rtf::Color&),
                      void (rtf::IDocumentWriter::*clear)()) {
    bool changed = force;
    if (!force) {
        if (now && before) {
            changed = !now->NearlyEquals(*before);
        } else {
            changed = now.has_value() != before.has_value();
        }
    }
    if (!changed)
        return;
    if (now) {
        (writer.*write)(ToRtf(*now));
    } else {
        (writer.*clear)();
    }
}

// With force set, before is ignored, which a paragraph's first run needs because nothing earlier
// in the paragraph has stated its attributes. Otherwise a second run that differs only in size, 24
// after 18, causes the single call WriteFontSize(24).
void WriteRunSettingsChanges(rtf::IDocumentWriter& writer, bool force, const RunSettings& now,
                             const RunSettings& before) {
    if (force || !(now.GetFont() == before.GetFont()))
        writer.WriteFont(FontName(now.GetFont()));
    // Bold is a threshold on weight: going from 400 to 500 writes no bold switch, while 500 to 700
    // calls WriteBoldOn.
    const bool bold = now.GetFont().GetWeight() >= 600;
    if (force || bold != (before.GetFont().GetWeight() >= 600))
        bold ? writer.WriteBoldOn() : writer.WriteBoldOff();
    if (force || now.GetFont().IsItalic() != before.GetFont().IsItalic())
        now.GetFont().IsItalic() ? writer.WriteItalicOn() : writer.WriteItalicOff();
    if (force || now.GetUnderline() != before.GetUnderline())
        now.GetUnderline() ? writer.WriteUnderlineOn() : writer.WriteUnderlineOff();
    if (force || now.GetStrikethrough() != before.GetStrikethrough())
        now.GetStrikethrough() ? writer.WriteStrikethroughOn() : writer.WriteStrikethroughOff();
    if (force || now.GetFontSize() != before.GetFontSize())
        writer.WriteFontSize(WholePoints(now.GetFontSize()));
    if (force || now.GetCharacterSpacing() != before.GetCharacterSpacing())
        writer.WriteCharacterSpacing(now.GetCharacterSpacing());
    if (force || !SameFill(now.GetFill(), before.GetFill()))
        writer.WriteTextColor(ToRtf(RunFillColor(now.GetFill())));
    if (force || now.GetStroke().width != before.GetStroke().width)
        writer.WriteStrokeWidth(now.GetStroke().width);
    if (force || !now.GetStroke().color.NearlyEquals(before.GetStroke().color))
        writer.WriteStrokeColor(ToRtf(now.GetStroke().color));
    // One signed number holds both directions, and the writer takes magnitudes: 2 becomes
    // WriteSuperscript(2), -2 becomes WriteSubscript(2), and 0 becomes WriteNoScript.
    const int32_t script = now.GetSuperscript();
    if (force || script != before.GetSuperscript()) {
        if (script >= 1) {
            writer.WriteSuperscript(script);
        } else if (script < 0) {
            // The lowest int32_t has no positive counterpart, so negating it would overflow; the
            // largest value is written instead.
            writer.WriteSubscript(script == std::numeric_limits<int32_t>::min()
                                      ? std::numeric_limits<int32_t>::max()
                                      : -script);
        } else {
            writer.WriteNoScript();
        }
    }
    WriteColorChange(force, now.GetUnderlineColor(), before.GetUnderlineColor(), writer,
                     &rtf::IDocumentWriter::WriteUnderlineColor,
                     &rtf::IDocumentWriter::ClearUnderlineColor);
    // The one background colour goes out in two forms, highlight here and background below, and
    // both calls compare the same pair so the forms can't disagree.
    WriteColorChange(force, now.GetBackgroundColor(), before.GetBackgroundColor(), writer,
                     &rtf::IDocumentWriter::WriteHighlightColor,
                     &rtf::IDocumentWriter::ClearHighlightColor);
    WriteColorChange(force, now.GetBackgroundColor(), before.GetBackgroundColor(), writer,
                     &rtf::IDocumentWriter::WriteBackgroundColor,
                     &rtf::IDocumentWriter::ClearBackgroundColor);
    if (force || now.GetLigatures() != before.GetLigatures())
        now.GetLigatures() ? writer.WriteLigaturesOn() : writer.WriteLigaturesOff();
    const bool smallCaps = now.GetCapitalization() == Capitalization::SmallCaps;
    // Unlike bold or ligatures, a forced pass writes this only when it is on; the off call is made
    // just on a change between runs.
    if (force) {
        if (smallCaps)
            writer.WriteSmallCapsOn();
    } else if (now.GetCapitalization() != before.GetCapitalization()) {
        smallCaps ? writer.WriteSmallCapsOn() : writer.WriteSmallCapsOff();
    }
    if (force) {
        if (now.GetMonospacedDigits())
            writer.WriteMonospacedNumbersOn();
    } else if (now.GetMonospacedDigits() != before.GetMonospacedDigits()) {
        now.GetMonospacedDigits() ? writer.WriteMonospacedNumbersOn()
                                  : writer.WriteMonospacedNumbersOff();
    }
}

// The level a list paragraph numbers by; a list index or level outside the table gets a
// default level at the paragraph's level (a bullet "-").
ListLevelFormat LevelOf(const ParagraphSettings& settings,
                        const std::vector<TextDocument::List>& lists) {
    // The casts turn a negative index into a huge unsigned number, so -1 fails the same
    // upper-bound test as an index past the end.
    const auto list = static_cast<size_t>(settings.GetListIndex());
    const auto level = static_cast<size_t>(settings.GetListLevel());
    if (list < lists.size() && level < lists[list].size())
        return lists[list][level];
    ListLevelFormat fallback;
    fallback.SetLevel(settings.GetListLevel());
    return fallback;
}

void WriteParagraph(rtf::IDocumentWriter& writer, int32_t index, const Paragraph& paragraph,
                    const std::vector<TextDocument::List>& lists) {
    const ParagraphSettings& settings = paragraph.GetSettings();
    // The break opens a paragraph rather than closing it, so the first paragraph gets one too. The
    // reset precedes every setting of the new paragraph.
    writer.WriteParagraphBreak();
    writer.WriteParagraphReset();
    for (const TabStop& stop : settings.GetTabStops())
        writer.WriteTabStop(stop.position, static_cast<int32_t>(stop.alignment));

    // A paragraph without runs still needs a size and a fill for its marker; a static object keeps
    // the reference below valid for the whole call.
    static const RunSettings kDefaults;
    const RunSettings& firstRun =
        paragraph.GetRunCount() > 0 ? paragraph.GetRun(0)->GetSettings() : kDefaults;
    if (settings.IsListItem()) {
        writer.WriteListIndex(settings.GetListIndex());
        writer.WriteListLevel(settings.GetListLevel());
        const icu::UnicodeString marker = settings.GetListMarkerText()
                                              ? *settings.GetListMarkerText()
                                              : LevelOf(settings, lists).FormatMarker(index);
        // The scale is relative to the first run: 0.5 with 24-point text gives a 12-point marker.
        const double size = settings.GetListMarkerScale() * firstRun.GetFontSize();
        const Color color = settings.GetListMarkerColor() ? *settings.GetListMarkerColor()
                                                          : RunFillColor(firstRun.GetFill());
        writer.WriteListMarker(ToRtf(color), size, marker);
    }

    writer.WriteLeftIndent(settings.GetLeftIndent());
    writer.WriteFirstLineIndent(settings.GetFirstLineIndent());
    writer.WriteRightIndent(settings.GetRightIndent());
    writer.WriteAlignment(static_cast<int32_t>(settings.GetAlignment()));
    writer.WriteParagraphSpacing(true, settings.GetSpacingBefore());
    writer.WriteParagraphSpacing(false, settings.GetSpacingAfter());
    writer.WriteLineSpacing(static_cast<int32_t>(settings.GetLineSpacingMode()),
                            settings.GetLineSpacing());
    writer.WriteAdditionalLineSpacing(settings.GetAdditionalLineSpacing());
    writer.WriteDefaultTabWidth(settings.GetDefaultTabInterval());

    RunSettings previous;
    bool first = true;
    for (const auto& run : paragraph.GetRuns()) {
        // The flag forces the full set once per paragraph, since previous starts as defaults that
        // were never written.
        WriteRunSettingsChanges(writer, first, run->GetSettings(), previous);
        first = false;
        if (run->GetKind() == RunKind::Tab) {
            writer.WriteTabs(static_cast<const TabRun&>(*run).GetTabCount());
        } else {
            writer.WriteText(run->Text());
        }
        previous = run->GetSettings();
    }
}

void WriteDocumentBody(rtf::IDocumentWriter& writer, const TextDocument& document) {
    writer.BeginDocument();
    const auto& lists = document.GetLists();
    for (size_t i = 0; i < lists.size(); ++i) {
        const auto list = static_cast<int32_t>(i);
        writer.AddList(list);
        // No level number is passed, so the order of these calls is what tells the writer which
        // level is which.
        for (const ListLevelFormat& level : lists[i]) {
            writer.AddListLevel(list, level.GetFollowKind(), level.GetNumberStyle(),
                                level.GetFormatText(), level.IsBullet(), level.GetStart());
        }
    }
    writer.WritePaperWidth(document.GetPaperWidth());
    const Margins& margins = document.GetMargins();
    writer.WriteLeftMargin(margins.left);
    writer.WriteRightMargin(margins.right);
    writer.WriteTopMargin(margins.top);
    writer.WriteBottomMargin(margins.bottom);
    const auto& paragraphs = document.GetParagraphs();
    for (size_t i = 0; i < paragraphs.size(); ++i)
        WriteParagraph(writer, static_cast<int32_t>(i), *paragraphs[i], lists);
}

}  // namespace

icu::UnicodeString WriteDocument(rtf::IDocumentWriter& writer, const TextDocument* document) {
    // The writer is left untouched for null: neither BeginDocument nor EndDocument is called.
    if (!document)
        return {};
    WriteDocumentBody(writer, *document);
    return writer.EndDocument();
}

std::string WriteDocumentUtf8(rtf::DocumentWriter& writer, const TextDocument* document) {
    if (!document)
        return {};
    WriteDocumentBody(writer, *document);
    return writer.EndDocumentUtf8();
}

}  // namespace kxtext
