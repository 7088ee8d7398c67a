#pragma once

#include "kxtext/rtf/Color.h"
#include "kxtext/rtf/DocumentColorTable.h"
#include "kxtext/rtf/DocumentFontTable.h"
#include "kxtext/rtf/Group.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <map>

namespace kxtext::rtf {

// The receiver of one RTF document's events. Every callback does nothing here; a reader
// overrides what it needs. Lengths arrive in points. One reader object serves one document.
class DocumentReader {
public:
    DocumentReader() = default;
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;
    virtual ~DocumentReader() = default;

    // A list definition; return its list index (0 or more) to receive its levels, or -1.
    virtual int OnNewList() { return -1; }
    virtual void OnListLevelDefinition(int list, int follow, int numberStyle,
                                       const icu::UnicodeString& format, bool bullet, int start) {}
    // type: 0 left, 1 right, 2 centre, 3 decimal.
    virtual void OnTabStop(double position, int type) {}
    virtual void OnAdditionalLineSpacing(double spacing) {}
    virtual void OnAlignment(int alignment) {}
    virtual void OnCharacterSpacing(double spacing) {}
    virtual void OnDefaultTabWidth(double width) {}
    virtual void OnFontSize(double points) {}
    virtual void OnListLevel(int level) {}
    // mode: 0 exact, 1 at least, 2 multiple.
    virtual void OnLineSpacing(int mode, double value) {}
    virtual void OnList(int listIndex) {}
    virtual void OnPaperWidth(double width) {}
    virtual void OnMargin(double left) {}
    virtual void OnMarginRight(double right) {}
    virtual void OnMarginTop(double top) {}
    virtual void OnMarginBottom(double bottom) {}
    virtual void OnParagraphSpacing(bool before, double points) {}
    virtual void OnShadowRadius(double radius) {}
    virtual void OnShadowColor(const Color& color) {}
    virtual void OnShadowOpacity(double opacity) {}
    virtual void OnShadowOffset(double x, double y) {}
    virtual void OnUnderline(int style) {}
    virtual void OnUnderlineColor(const Color& color) {}
    virtual void OnClearUnderlineColor() {}
    virtual void OnHighlightColor(const Color& color) {}
    virtual void OnClearHighlightColor() {}
    virtual void OnBackgroundColor(const Color& color) {}
    virtual void OnClearBackgroundColor() {}
    virtual void OnBold() {}
    virtual void OnBoldOff() {}
    virtual void OnItalic() {}
    virtual void OnItalicOff() {}
    virtual void OnParagraphBreak() {}
    // Before every paragraph break and at the end of every group's tokens.
    virtual void OnFlush() {}
    virtual void OnSubscript(int level) {}
    virtual void OnSuperscript(int level) {}
    virtual void OnClearScript() {}
    virtual void OnShadow() {}
    virtual void OnShadowOff() {}
    virtual void OnStrikethrough() {}
    virtual void OnStrikethroughOff() {}
    virtual void OnText(const icu::UnicodeString& text) {}
    virtual void OnTab() {}
    virtual void OnGroupStart() {}
    virtual void OnGroupEnd() {}
    virtual void OnNoList() {}
    virtual void OnParagraphReset() {}
    virtual void OnRunReset() {}
    virtual void OnFillColor(const Color& color) {}
    virtual void OnLeftIndent(double indent) {}
    // In a Cocoa document the value arrives as 437 minus the indent, with `cocoa` set.
    virtual void OnRightIndent(double value, bool cocoa) {}
    virtual void OnFirstLineIndent(double indent) {}
    virtual void OnStrikethroughColor(const Color& color) {}
    virtual void OnStrokeColor(const Color& color) {}
    virtual void OnStrokeThickness(double thickness) {}
    virtual void OnListTextColor(const Color& color) {}
    virtual void OnListTextFontSize(int size) {}
    virtual void OnListText(const icu::UnicodeString& text) {}
    virtual void OnTableRowDefinition() {}
    virtual void OnCellBackgroundColor(const Color& color) {}
    virtual void OnCellBorderColor(const Color& color) {}
    virtual void OnCellBorderWidth(double width) {}
    virtual void OnCellMerge() {}
    virtual void OnCellPad(double pad) {}
    virtual void OnCellRightEdge(double edge) {}
    virtual void OnTableRowHorizontalGap(double gap) {}
    virtual void OnTableRowLeft(double left) {}
    virtual void OnCellEnd() {}
    virtual void OnRowEnd() {}
    virtual void OnInTable() {}
    // Offered every body token before it is handled; true passes it over.
    virtual bool SkipToken(const tokens::IToken& token) { return false; }
    virtual bool SuppressCellParagraphBreak() { return false; }
    virtual void OnAppleTypeServicesF(int feature) {}
    virtual void OnAppleTypeServices() {}
    virtual void OnFontName(const icu::UnicodeString& name) {}
    virtual void OnLigatures() {}
    virtual void OnLigaturesOff() {}

    const DocumentFontTable& FontTable() const { return fontTable_; }
    const DocumentColorTable& ColorTable() const { return colorTable_; }

private:
    friend class DocumentWalk;

    DocumentFontTable fontTable_;
    DocumentColorTable colorTable_;
    std::map<int32_t, int32_t> listIds_;
    std::map<int32_t, int32_t> listOverrides_;
};

// Reads the tables of a token tree, then walks its body calling the reader's callbacks. A null
// root, or a root without a font table, calls nothing.
void ParseDocument(DocumentReader& reader, const tokens::Group* root);

}  // namespace kxtext::rtf
