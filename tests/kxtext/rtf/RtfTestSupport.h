/*
 * Gives the RTF tests their string conversions and a reader that turns a stream of callbacks into
 * lines of text. Numbers go through Num and colours through Rgba, so that expected lines can be
 * written in a short fixed form. The lines keep the order of the callbacks, which lets a test
 * check sequence as well as content. List numbering and text joining carry state from one call to
 * the next, so a reader used for a second document would continue from the first.
 */
#pragma once

#include "kxtext/rtf/DocumentReader.h"

#include <unicode/unistr.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kxtext::rtf::testing {

// ICU puts U+FFFD in place of ill-formed bytes instead of failing, so a broken literal shows up as
// changed text.
inline icu::UnicodeString U(const std::string& utf8) {
    return icu::UnicodeString::fromUTF8(utf8);
}

// toUTF8String appends, hence the fresh string. An unpaired surrogate comes out as U+FFFD, so text
// must be whole before it gets here.
inline std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// %g keeps six significant digits and drops trailing zeros: 12.0 gives "12", 0.25 stays "0.25" and
// 1234567 becomes "1.23457e+06". Values that differ only beyond the sixth digit look equal in the
// events.
inline std::string Num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Opaque black is "0,0,0,1" and fully transparent black "0,0,0,0".
inline std::string Rgba(const Color& c) {
    return Num(c.red) + "," + Num(c.green) + "," + Num(c.blue) + "," + Num(c.alpha);
}

// Records every callback as one line ("FontSize 12", "Text Hello"), so tests compare whole
// event sequences. Flushes are left out unless asked for; they come after every group.
class RecordingReader : public DocumentReader {
public:
    explicit RecordingReader(bool recordFlush = false, int listsToAccept = 0)
        : recordFlush_(recordFlush), listsToAccept_(listsToAccept) {}

    // OnText looks at the last entry to decide whether to join, so clearing this between callbacks
    // makes the next text start a new line.
    std::vector<std::string> events;

    // Hands out 0, 1 and so on until listsToAccept is reached, then refuses with -1 and records
    // nothing. With a limit of 2 three calls return 0, 1, -1; with the default of 0 the first is
    // already refused.
    int OnNewList() override {
        if (nextList_ >= listsToAccept_)
            return -1;
        events.push_back("NewList " + std::to_string(nextList_));
        return nextList_++;
    }
    void OnListLevelDefinition(int list, int follow, int style, const icu::UnicodeString& format,
                               bool bullet, int start) override {
        // The bool is promoted to int, so a bullet level reads bullet=1 and not bullet=true.
        events.push_back("ListLevel " + std::to_string(list) + " follow=" + std::to_string(follow) +
                         " style=" + std::to_string(style) + " format=" + Utf8(format) +
                         " bullet=" + std::to_string(bullet) + " start=" + std::to_string(start));
    }
    void OnTabStop(double position, int type) override {
        Add("TabStop " + Num(position) + " " + std::to_string(type));
    }
    void OnAdditionalLineSpacing(double v) override { Add("AdditionalLineSpacing " + Num(v)); }
    void OnAlignment(int v) override { Add("Alignment " + std::to_string(v)); }
    void OnCharacterSpacing(double v) override { Add("CharacterSpacing " + Num(v)); }
    void OnDefaultTabWidth(double v) override { Add("DefaultTabWidth " + Num(v)); }
    void OnFontSize(double v) override { Add("FontSize " + Num(v)); }
    // The longer tag keeps these lines apart from the "ListLevel" lines of level definitions.
    void OnListLevel(int v) override { Add("ListLevelIndex " + std::to_string(v)); }
    void OnLineSpacing(int mode, double v) override {
        Add("LineSpacing " + std::to_string(mode) + " " + Num(v));
    }
    void OnList(int v) override { Add("List " + std::to_string(v)); }
    void OnPaperWidth(double v) override { Add("PaperWidth " + Num(v)); }
    // Recorded as the left margin; the other three sides have callbacks that name their side.
    void OnMargin(double v) override { Add("MarginLeft " + Num(v)); }
    void OnMarginRight(double v) override { Add("MarginRight " + Num(v)); }
    void OnMarginTop(double v) override { Add("MarginTop " + Num(v)); }
    void OnMarginBottom(double v) override { Add("MarginBottom " + Num(v)); }
    void OnParagraphSpacing(bool before, double v) override {
        // The first literal is wrapped in std::string because two char pointers cannot be added.
        Add(std::string("ParagraphSpacing ") + (before ? "before " : "after ") + Num(v));
    }
    void OnShadowRadius(double v) override { Add("ShadowRadius " + Num(v)); }
    void OnShadowColor(const Color& c) override { Add("ShadowColor " + Rgba(c)); }
    void OnShadowOpacity(double v) override { Add("ShadowOpacity " + Num(v)); }
    void OnShadowOffset(double x, double y) override {
        Add("ShadowOffset " + Num(x) + " " + Num(y));
    }
    void OnUnderline(int v) override { Add("Underline " + std::to_string(v)); }
    void OnUnderlineColor(const Color& c) override { Add("UnderlineColor " + Rgba(c)); }
    void OnClearUnderlineColor() override { Add("ClearUnderlineColor"); }
    void OnHighlightColor(const Color& c) override { Add("HighlightColor " + Rgba(c)); }
    void OnClearHighlightColor() override { Add("ClearHighlightColor"); }
    void OnBackgroundColor(const Color& c) override { Add("BackgroundColor " + Rgba(c)); }
    void OnClearBackgroundColor() override { Add("ClearBackgroundColor"); }
    void OnBold() override { Add("Bold"); }
    void OnBoldOff() override { Add("BoldOff"); }
    void OnItalic() override { Add("Italic"); }
    void OnItalicOff() override { Add("ItalicOff"); }
    void OnParagraphBreak() override { Add("Par"); }
    // When flushes are recorded, one that falls between two texts also keeps them from being
    // joined, so the same input can give more Text lines.
    void OnFlush() override {
        if (recordFlush_)
            Add("Flush");
    }
    void OnSubscript(int v) override { Add("Subscript " + std::to_string(v)); }
    void OnSuperscript(int v) override { Add("Superscript " + std::to_string(v)); }
    void OnClearScript() override { Add("ClearScript"); }
    void OnShadow() override { Add("Shadow"); }
    void OnShadowOff() override { Add("ShadowOff"); }
    void OnStrikethrough() override { Add("Strike"); }
    void OnStrikethroughOff() override { Add("StrikeOff"); }
    // The rfind call with position 0 is a starts-with test. No other event may begin with "Text ",
    // or the next text would overwrite it. An empty text still records the tag with its space, so
    // later text joins it.
    void OnText(const icu::UnicodeString& text) override {
        // Consecutive text events are joined: how text is cut into events is not a contract.
        // Joined as UTF-16, so the two halves of a surrogate pair meet before conversion.
        if (!events.empty() && events.back().rfind("Text ", 0) == 0) {
            // The line is rebuilt from the UTF-16 text, not extended. U+1F600 arriving as D83D and
            // then DE00 would otherwise turn into two replacement characters.
            lastText_.append(text);
            events.back() = "Text " + Utf8(lastText_);
        } else {
            // Starts over, or text from before the last other event would reappear in the next
            // joined line.
            lastText_ = text;
            Add("Text " + Utf8(text));
        }
    }
    void OnTab() override { Add("Tab"); }
    void OnGroupStart() override { Add("GroupStart"); }
    void OnGroupEnd() override { Add("GroupEnd"); }
    void OnNoList() override { Add("NoList"); }
    void OnParagraphReset() override { Add("ParagraphReset"); }
    void OnRunReset() override { Add("RunReset"); }
    void OnFillColor(const Color& c) override { Add("FillColor " + Rgba(c)); }
    void OnLeftIndent(double v) override { Add("LeftIndent " + Num(v)); }
    // The suffix appears only when the flag is set: "RightIndent 36" or "RightIndent 36 cocoa".
    void OnRightIndent(double v, bool cocoa) override {
        Add("RightIndent " + Num(v) + (cocoa ? " cocoa" : ""));
    }
    void OnFirstLineIndent(double v) override { Add("FirstLineIndent " + Num(v)); }
    void OnStrikethroughColor(const Color& c) override { Add("StrikeColor " + Rgba(c)); }
    void OnStrokeColor(const Color& c) override { Add("StrokeColor " + Rgba(c)); }
    void OnStrokeThickness(double v) override { Add("StrokeThickness " + Num(v)); }
    void OnListTextColor(const Color& c) override { Add("ListTextColor " + Rgba(c)); }
    void OnListTextFontSize(int v) override { Add("ListTextFontSize " + std::to_string(v)); }
    void OnListText(const icu::UnicodeString& t) override { Add("ListText " + Utf8(t)); }
    void OnTableRowDefinition() override { Add("RowDefinition"); }
    void OnCellBackgroundColor(const Color& c) override { Add("CellBackground " + Rgba(c)); }
    void OnCellBorderColor(const Color& c) override { Add("CellBorderColor " + Rgba(c)); }
    void OnCellBorderWidth(double v) override { Add("CellBorderWidth " + Num(v)); }
    void OnCellMerge() override { Add("CellMerge"); }
    void OnCellPad(double v) override { Add("CellPad " + Num(v)); }
    void OnCellRightEdge(double v) override { Add("CellRightEdge " + Num(v)); }
    void OnTableRowHorizontalGap(double v) override { Add("RowGap " + Num(v)); }
    void OnTableRowLeft(double v) override { Add("RowLeft " + Num(v)); }
    void OnCellEnd() override { Add("CellEnd"); }
    void OnRowEnd() override { Add("RowEnd"); }
    void OnInTable() override { Add("InTable"); }
    // Answers a question instead of recording an event, so calls to it leave no trace in the
    // sequence.
    bool SuppressCellParagraphBreak() override { return suppressCellBreak; }
    void OnAppleTypeServicesF(int v) override { Add("TypeServicesF " + std::to_string(v)); }
    void OnAppleTypeServices() override { Add("TypeServices"); }
    void OnFontName(const icu::UnicodeString& name) override { Add("FontName " + Utf8(name)); }
    void OnLigatures() override { Add("Ligatures"); }
    void OnLigaturesOff() override { Add("LigaturesOff"); }

    // Set this before parsing if the answer is to hold for the whole document.
    bool suppressCellBreak = false;

private:
    void Add(std::string event) { events.push_back(std::move(event)); }

    bool recordFlush_;
    // Matches the last event only while that is a Text line; otherwise OnText replaces it.
    icu::UnicodeString lastText_;
    int listsToAccept_;
    // Both the next index to hand out and the number of lists accepted so far.
    int nextList_ = 0;
};

}  // namespace kxtext::rtf::testing
