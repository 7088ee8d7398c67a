/*
 * Defines the abstract interface between a text engine and an RTF writer. It holds no state, so
 * whatever ties the calls together, such as the lists declared earlier or the formatting now in
 * force, lives in the implementing class. Each property goes over in its own call, and the
 * finished text comes back from EndDocument. Styles and alignments are plain int32_t codes, so the
 * compiler does not catch one passed for another.
 */
#pragma once

#include "kxtext/rtf/Color.h"

#include <unicode/unistr.h>

#include <cstdint>

namespace kxtext::rtf {

// What the text engine calls to store a document as RTF: begin, declare the lists, then one
// operation per paragraph property, character attribute and run in document order, then end.
// Lengths are points; colours RGBA 0..1; list keys the text engine's list numbers.
class IDocumentWriter {
public:
    virtual ~IDocumentWriter() = default;

    virtual void BeginDocument() = 0;
    // The one operation with a return value; the others are void, so they cannot report a failure
    // through their result.
    virtual icu::UnicodeString EndDocument() = 0;
    // No level index is passed, so a level's depth can come only from the order of the calls made
    // for one listKey.
    virtual void AddListLevel(int32_t listKey, int32_t follow, int32_t numberStyle,
                              const icu::UnicodeString& levelText, bool bullet,
                              int32_t startAt) = 0;
    virtual void AddList(int32_t listKey) = 0;
    // kind: 0 left, 1 right, 2 centre, 3 decimal.
    virtual void WriteTabStop(double position, int32_t kind) = 0;
    virtual void WriteFontSize(int32_t size) = 0;
    virtual void WriteAlignment(int32_t alignment) = 0;
    virtual void WriteParagraphSpacing(bool before, double space) = 0;
    virtual void WriteCharacterSpacing(double spacing) = 0;
    virtual void WriteDefaultTabWidth(double width) = 0;
    // mode: 0 exact, 1 at least, 2 multiple of single spacing.
    virtual void WriteLineSpacing(int32_t mode, double value) = 0;
    virtual void WriteListLevel(int32_t level) = 0;
    // Takes a list key as AddList does, not a position among the lists, in spite of the name.
    virtual void WriteListIndex(int32_t listKey) = 0;
    virtual void WriteAdditionalLineSpacing(double spacing) = 0;
    virtual void WriteShadowRadius(double radius) = 0;
    virtual void WriteShadowColor(const Color& color) = 0;
    virtual void WriteShadowOpacity(double opacity) = 0;
    virtual void WriteShadowOffset(double x, double y) = 0;
    virtual void WriteUnderlineStyle(int32_t style) = 0;
    virtual void WriteUnderlineColor(const Color& color) = 0;
    // A Color argument sets a colour, so removing one needs a call of its own; only underline,
    // highlight and background have one.
    virtual void ClearUnderlineColor() = 0;
    virtual void WriteHighlightColor(const Color& color) = 0;
    virtual void ClearHighlightColor() = 0;
    virtual void WriteBackgroundColor(const Color& color) = 0;
    virtual void ClearBackgroundColor() = 0;
    // RTF character formatting stays in force until it is changed or reset, so attributes are
    // switched off explicitly as well as on.
    virtual void WriteBoldOn() = 0;
    virtual void WriteBoldOff() = 0;
    virtual void WriteItalicOn() = 0;
    virtual void WriteItalicOff() = 0;
    virtual void WriteUnderlineOn() = 0;
    virtual void WriteUnderlineOff() = 0;
    virtual void WriteSubscript(int32_t level) = 0;
    virtual void WriteSuperscript(int32_t level) = 0;
    virtual void WriteNoScript() = 0;
    virtual void WriteShadowOn() = 0;
    virtual void WriteShadowOff() = 0;
    virtual void WriteStrikethroughOn() = 0;
    virtual void WriteStrikethroughOff() = 0;
    virtual void WriteLigaturesOn() = 0;
    virtual void WriteLigaturesOff() = 0;
    virtual void WriteSmallCapsOn() = 0;
    virtual void WriteSmallCapsOff() = 0;
    virtual void WriteMonospacedNumbersOn() = 0;
    virtual void WriteMonospacedNumbersOff() = 0;
    // AppendEscapedText in TableGroups.cpp writes control characters as escapes, so a tab or
    // paragraph end meant as such goes through WriteTabs or WriteParagraphBreak instead.
    virtual void WriteText(const icu::UnicodeString& text) = 0;
    virtual void WriteTabs(int32_t count) = 0;
    virtual void WriteParagraphReset() = 0;
    virtual void WriteRunReset() = 0;
    virtual void WriteNoList() = 0;
    virtual void WritePaperWidth(double width) = 0;
    virtual void WriteLeftMargin(double margin) = 0;
    virtual void WriteRightMargin(double margin) = 0;
    virtual void WriteTopMargin(double margin) = 0;
    virtual void WriteBottomMargin(double margin) = 0;
    virtual void WriteLeftIndent(double indent) = 0;
    virtual void WriteFirstLineIndent(double indent) = 0;
    virtual void WriteRightIndent(double indent) = 0;
    virtual void WriteTextColor(const Color& color) = 0;
    virtual void WriteStrikethroughColor(const Color& color) = 0;
    virtual void WriteStrokeColor(const Color& color) = 0;
    virtual void WriteStrokeWidth(double width) = 0;
    virtual void WriteListMarker(const Color& color, double size,
                                 const icu::UnicodeString& markerText) = 0;
    virtual void WriteParagraphBreak() = 0;
    virtual void WriteFont(const icu::UnicodeString& fontName) = 0;
};

}  // namespace kxtext::rtf
