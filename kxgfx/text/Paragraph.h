#pragma once
// Paragraphs for overlays: styled runs shaped with HarfBuzz (left to right only), greedy line
// breaking at spaces, "\n" as a hard break, alignment, and painting with text shadows and a
// foreground paint. Characters the chosen typeface lacks fall back to other faces of the font
// manager, then to fontconfig's choice (DejaVu on a stock system).

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kxgfx/Canvas.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Types.h"
#include "kxgfx/text/Font.h"
#include "kxgfx/text/FontMgr.h"

namespace kxgfx {

class FontCollection {
public:
    void setDefaultFontManager(FontMgrPtr mgr);
    FontMgrPtr defaultFontManager() const;
    void enableFontFallback(bool on);

    // The first family of the list the manager matches; else the manager's default for the
    // style; never null (the empty typeface at worst).
    TypefacePtr findTypeface(const std::vector<std::string>& families, const FontStyle& style);
    // A typeface that has a glyph for the character, or null.
    TypefacePtr fallbackFor(uint32_t codepoint, const FontStyle& style);

private:
    mutable std::mutex mutex_;
    FontMgrPtr mgr_;
    bool fallback_ = true;
    std::unordered_map<std::string, TypefacePtr> files_;  // fontconfig picks by file and index
    std::unordered_map<uint64_t, TypefacePtr> byChar_;    // (character, style) -> face or null
};

using FontCollectionPtr = std::shared_ptr<FontCollection>;

struct TextShadow {
    Color color = 0xFF000000;
    Point offset{0, 0};
    double blurSigma = 0;
};

class TextStyle {
public:
    void setColor(Color c) { color_ = Color4f::FromColor(c); }
    void setColor(const Color4f& c) { color_ = c; }
    const Color4f& color() const { return color_; }
    // Replaces the fill colour with a paint (e.g. a stroke for outlined text).
    void setForegroundPaint(const Paint& p) { foreground_ = p; }
    const std::optional<Paint>& foreground() const { return foreground_; }
    void setFontFamilies(std::vector<std::string> f) { families_ = std::move(f); }
    const std::vector<std::string>& fontFamilies() const { return families_; }
    void setFontStyle(const FontStyle& s) { style_ = s; }
    const FontStyle& fontStyle() const { return style_; }
    void setFontSize(float s) { size_ = s; }
    float fontSize() const { return size_; }
    void addShadow(const TextShadow& s) { shadows_.push_back(s); }
    void resetShadows() { shadows_.clear(); }
    const std::vector<TextShadow>& shadows() const { return shadows_; }

private:
    Color4f color_{0, 0, 0, 1};
    std::optional<Paint> foreground_;
    std::vector<std::string> families_;
    FontStyle style_;
    float size_ = 14;
    std::vector<TextShadow> shadows_;
};

enum class TextAlign { kLeft, kRight, kCenter, kStart, kEnd };

struct ParagraphStyle {
    TextAlign align = TextAlign::kStart;
    TextStyle textStyle;  // the style of text added before any push
    void setTextAlign(TextAlign a) { align = a; }
    void setTextStyle(const TextStyle& s) { textStyle = s; }
};

class Paragraph {
public:
    ~Paragraph();
    void layout(float width);
    float getHeight() const { return height_; }
    float getLongestLine() const { return longestLine_; }
    float getMaxWidth() const { return width_; }
    size_t lineCount() const;
    // Draws with the top-left of the layout box at (x, y).
    void paint(Canvas* canvas, float x, float y) const;

    struct Impl;

private:
    friend class ParagraphBuilder;
    Paragraph();
    std::unique_ptr<Impl> impl_;
    float width_ = 0;
    float height_ = 0;
    float longestLine_ = 0;
};

class ParagraphBuilder {
public:
    static std::unique_ptr<ParagraphBuilder> Make(const ParagraphStyle& style,
                                                  FontCollectionPtr fonts);
    void pushStyle(const TextStyle& style);
    void pop();
    void addText(const char* utf8, size_t bytes);
    void addText(const std::string& s) { addText(s.data(), s.size()); }
    // The paragraph of everything added so far; the builder can go on afterwards.
    std::unique_ptr<Paragraph> Build();

private:
    ParagraphBuilder() = default;
    ParagraphStyle style_;
    FontCollectionPtr fonts_;
    std::vector<TextStyle> stack_;
    std::string text_;
    struct Run {
        size_t start, end;
        TextStyle style;
    };
    std::vector<Run> runs_;
};

}  // namespace kxgfx
