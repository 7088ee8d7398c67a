/*
 * Turns styled UTF-8 runs into glyphs, lines and draw groups, and paints them. The builder records
 * text and styles, and Build copies them into a paragraph and shapes it once, asking the font
 * collection for a face per run and a fallback per missing character. Layout then breaks the
 * shaped glyphs into lines and rebuilds the draw groups, so it can be repeated with another width
 * without shaping again. Painting only reads those groups, so it draws nothing until layout has
 * run. The font collection guards its manager and caches with one mutex, and releases it while it
 * searches or loads faces.
 */
#include "kxgfx/text/Paragraph.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>

#include "kxgfx/Effects.h"
#include "kxgfx/text/TextDraw.h"

namespace kxgfx {

// ---------------------------------------------------------------------------------------------
// FontCollection

void FontCollection::setDefaultFontManager(FontMgrPtr mgr) {
    std::lock_guard<std::mutex> lock(mutex_);
    mgr_ = std::move(mgr);
    // The remembered answers came from the previous manager, so they are dropped with it. The
    // faces in files_ stay, because they are keyed by file and index and do not depend on the
    // manager.
    byChar_.clear();
}

FontMgrPtr FontCollection::defaultFontManager() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mgr_;
}

void FontCollection::enableFontFallback(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = on;
}

TypefacePtr FontCollection::findTypeface(const std::vector<std::string>& families,
                                         const FontStyle& style) {
    // Copies the pointer under the lock and matches without it, so a slow match does not hold up
    // other threads, and the manager stays alive even if it is replaced meanwhile.
    FontMgrPtr mgr = defaultFontManager();
    if (!mgr) {
        return Typeface::MakeEmpty();
    }
    for (const auto& f : families) {
        if (auto t = mgr->matchFamilyStyle(f, style)) {
            return t;
        }
    }
    return mgr->legacyMakeTypeface("", style);
}

namespace {

// One mutex for the process, created on first use. FontconfigMatch holds it from building the
// pattern to destroying it, so its fontconfig calls run one at a time across collections.
std::mutex& FontconfigMutex() {
    static std::mutex m;
    return m;
}

// fontconfig's DejaVu Sans face for the style (the caller checks the character is there).
// No character set goes into the pattern: fontconfig 2.14 leaks the leaves of a charset that a
// pattern copies.
bool FontconfigMatch(const FontStyle& style, std::string* path, int* index) {
    std::lock_guard<std::mutex> lock(FontconfigMutex());
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    // Fontconfig has its own weight scale, so the value is converted: 400 becomes 80 (regular) and
    // 700 becomes 200 (bold).
    FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(style.weight));
    FcPatternAddInteger(pat, FC_SLANT,
                        style.slant == FontStyle::kUpright ? FC_SLANT_ROMAN : FC_SLANT_ITALIC);
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration
    // rules first and then the defaults for whatever is still unset.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    bool ok = false;
    if (match) {
        FcChar8* file = nullptr;
        int idx = 0;
        // The string belongs to the match pattern, so it is copied into *path before that pattern
        // is destroyed. If the pattern has no index, idx stays 0, the first face in the file.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            FcPatternGetInteger(match, FC_INDEX, 0, &idx);
            *path = reinterpret_cast<const char*>(file);
            *index = idx;
            ok = true;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return ok;
}

}  // namespace

// Looks in the cache, then in the manager's families in their order, then at fontconfig's pick.
// The result is remembered even when it is null, so a character that no face has is not searched
// for again with the same style.
TypefacePtr FontCollection::fallbackFor(uint32_t cp, const FontStyle& style) {
    // Packs the character into the high 32 bits and the style below it: weight from bit 8, width
    // in bits 4 to 7, slant lowest. For U+0041 with weight 400 and width 5 that is 0x41 << 32 |
    // 0x19000 | 0x50 | slant. A width above 15 would run into the weight bits.
    const uint64_t key = uint64_t(cp) << 32 | uint64_t(style.weight) << 8 |
                         uint64_t(style.width) << 4 | uint64_t(style.slant);
    FontMgrPtr mgr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested before the cache, so switching fallback off also hides answers found earlier.
        if (!fallback_) {
            return nullptr;
        }
        auto it = byChar_.find(key);
        if (it != byChar_.end()) {
            return it->second;
        }
        mgr = mgr_;
    }
    TypefacePtr found;
    if (mgr) {
        for (const auto& fam : mgr->families()) {
            auto t = mgr->matchFamilyStyle(fam.name, style);
            // Glyph 0 is the missing glyph, so a family match counts only if the face maps this
            // character.
            if (t && t->glyphForChar(cp)) {
                found = t;
                break;
            }
        }
    }
    if (!found) {
        std::string path;
        int index = 0;
        if (FontconfigMatch(style, &path, &index)) {
            // The index is part of the key because one collection file can hold several faces, for
            // example "x.ttc#0" and "x.ttc#1".
            const std::string fileKey = path + "#" + std::to_string(index);
            TypefacePtr cached;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = files_.find(fileKey);
                if (it != files_.end()) {
                    cached = it->second;
                }
            }
            // Opened without holding mutex_. Two threads may therefore load the same file at once,
            // and the emplace below keeps the entry that arrives first.
            if (!cached) {
                cached = Typeface::MakeFromFile(path, index);
            }
            if (cached && cached->glyphForChar(cp)) {
                found = cached;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (cached) {
                // Kept even when the face lacks this character, so the next missing character with
                // the same pick does not open the file again.
                files_.emplace(fileKey, cached);
            }
        }
    }
    // The lock taken in the block above has been released by now. That matters because std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounds the cache. Once 4096 answers are stored, new ones are still found and returned but
    // searched for each time.
    if (byChar_.size() < 4096) {
        byChar_.emplace(key, found);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Paragraph

namespace {

// One shaped glyph in text order, with advance and offsets already scaled to the font size. It
// refers to its style and font by index, so the vectors behind them can grow while shaping goes
// on.
struct LGlyph {
    uint16_t id;
    float advance;
    float xOffset, yOffset;
    size_t cluster;  // byte offset in the paragraph text
    int style;       // index into the runs
    int font;        // index into the fonts
    bool space;
};

struct RunFont {
    Font font;
    FontMetrics metrics;
};

// One visual line. The glyph range includes trailing spaces although width does not, and ascent is
// stored as a positive distance above the baseline.
struct Line {
    size_t begin = 0, end = 0;  // glyph range
    float width = 0;            // without trailing spaces
    float ascent = 0, descent = 0, leading = 0;
    float top = 0;
    float x = 0;  // alignment offset
};

// Glyphs of one font within a group, for drawing from glyph masks.
struct GlyphRun {
    int font;
    std::vector<uint16_t> glyphs;
    std::vector<Point> positions;
};

// Neighbouring glyphs of one style on one line, held both as an outline and as glyph runs. Both
// are in paragraph coordinates, so paint can choose either and only add its own offset.
struct DrawGroup {
    int style;
    Path path;  // for strokes and blurred shadows
    std::vector<GlyphRun> runs;
};

}  // namespace

// Filled in three stages, each reading the ones before: Build sets text, runs, align and fonts;
// shape() derives glyphs, runFonts and hards; layout derives lines and groups.
struct Paragraph::Impl {
    std::string text;
    struct Run {
        size_t start, end;
        TextStyle style;
    };
    std::vector<Run> runs;
    TextAlign align = TextAlign::kStart;
    FontCollectionPtr fonts;

    std::vector<LGlyph> glyphs;
    std::vector<RunFont> runFonts;
    // Hard lines: glyph ranges between "\n"s, each with the style that sizes it when empty.
    struct Hard {
        size_t begin, end;
        int style;
    };
    std::vector<Hard> hards;
    std::vector<Line> lines;
    std::vector<DrawGroup> groups;

    // Finds or adds the font for a face and size, so glyphs that share both share one entry and
    // its metrics. Faces are compared by pointer. Callers pass a finite size, which matters
    // because NaN would not equal itself and would add an entry each time.
    int fontIndex(const TypefacePtr& t, float size) {
        for (size_t i = 0; i < runFonts.size(); ++i) {
            if (runFonts[i].font.typeface() == t && runFonts[i].font.size() == size) {
                return int(i);
            }
        }
        Font f(t, size);
        runFonts.push_back({f, f.metrics()});
        return int(runFonts.size() - 1);
    }

    int styleAt(size_t byte) const {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (byte >= runs[i].start && byte < runs[i].end) {
                return int(i);
            }
        }
        // A byte outside the runs takes the last run's style, and -1 means there are no runs at
        // all.
        return runs.empty() ? -1 : int(runs.size() - 1);
    }

    void shapeSegment(size_t start, size_t end, int style, const TypefacePtr& face, float size) {
        if (end <= start) {
            return;
        }
        const int fi = fontIndex(face, size);
        const float scale = runFonts[size_t(fi)].font.scale();
        // The shaper sees only this segment, so its clusters count from the segment's start and
        // are moved back to paragraph offsets: cluster 2 in a segment starting at byte 10 becomes
        // 12. Kerning and ligatures do not reach across segments.
        for (const auto& s : face->shape(text.data() + start, end - start)) {
            const size_t cluster = start + s.cluster;
            const bool space = cluster < text.size() && text[cluster] == ' ';
            glyphs.push_back({s.glyph, s.advance * scale, s.xOffset * scale, s.yOffset * scale,
                              cluster, style, fi, space});
        }
    }

    void shape() {
        glyphs.clear();
        runFonts.clear();
        hards.clear();
        size_t lineStart = 0;
        // Runs one step past the last byte so that the final line is closed too: "a\nb" gives two
        // hard lines, and "a\n" gives "a" and an empty one. Looking at single bytes is enough,
        // since a multi-byte UTF-8 sequence has no byte equal to "\n".
        for (size_t pos = 0; pos <= text.size(); ++pos) {
            if (pos < text.size() && text[pos] != '\n') {
                continue;
            }
            // The style comes from the newline that ends the line, or from the last byte of the
            // text for the final line. The glyph end is a placeholder until the runs below are
            // shaped.
            Hard hard{glyphs.size(), 0, styleAt(pos < text.size() ? pos : (pos ? pos - 1 : 0))};
            for (size_t r = 0; r < runs.size(); ++r) {
                // The part of the run that lies on this line. In "ab\ncd" with runs 0-4 and 4-5,
                // the second line covers bytes 3-5, so the first run gives 3-4 and the second 4-5.
                const size_t a = std::max(lineStart, runs[r].start);
                const size_t b = std::min(pos, runs[r].end);
                if (a >= b) {
                    continue;
                }
                const TextStyle& st = runs[r].style;
                const float size =
                    std::isfinite(st.fontSize()) && st.fontSize() > 0 ? st.fontSize() : 0.0f;
                TypefacePtr primary = fonts ? fonts->findTypeface(st.fontFamilies(), st.fontStyle())
                                            : Typeface::MakeEmpty();
                // Itemise by typeface: characters the primary face lacks go to a fallback.
                size_t segStart = a;
                TypefacePtr segFace = primary;
                for (size_t i = a; i < b;) {
                    const size_t at = i;
                    // Decoding stops at b, so a character split between two runs is read as U+FFFD
                    // instead of reaching into the next run.
                    const uint32_t cp = NextUtf8(text.data(), b, &i);
                    TypefacePtr face = primary;
                    // Spaces and control characters stay with the primary face and never ask for a
                    // fallback. If no fallback is found, the character stays with the primary face
                    // too.
                    if (cp > 0x20 && !primary->glyphForChar(cp) && fonts) {
                        if (auto fb = fonts->fallbackFor(cp, st.fontStyle())) {
                            face = fb;
                        }
                    }
                    // A change of face closes the segment just before this character. For a Latin
                    // letter, a three-byte character from a fallback and another Latin letter, the
                    // segments are bytes 0-1, 1-4 and 4-5, the last one shaped after the loop.
                    if (face != segFace) {
                        shapeSegment(segStart, at, int(r), segFace, size);
                        segStart = at;
                        segFace = face;
                    }
                }
                shapeSegment(segStart, b, int(r), segFace, size);
            }
            hard.end = glyphs.size();
            // Without runs there is no style to size a line, so a paragraph with no text has no
            // lines and no height.
            if (hard.style >= 0) {
                hards.push_back(hard);
            }
            lineStart = pos + 1;
        }
    }
};

Paragraph::Paragraph() : impl_(std::make_unique<Impl>()) {}
Paragraph::~Paragraph() = default;

size_t Paragraph::lineCount() const {
    return impl_->lines.size();
}

// Works in three passes: break the hard lines into lines, give each line its top and alignment
// offset, then build the draw groups from those positions. The last two need the width and height
// that finish measures.
void Paragraph::layout(float width) {
    Impl& p = *impl_;
    width_ = width;
    p.lines.clear();
    p.groups.clear();
    // A comparison with NaN is false, so a NaN width would never break a line. As 0 it breaks at
    // each chance instead, while getMaxWidth still reports the value passed in.
    const float limit = std::isnan(width) ? 0.0f : width;

    // Measures a glyph range and appends it as a line. Width is updated only at glyphs that are
    // not spaces, so inner spaces count and trailing ones do not: advances 10, 10 and a space of 5
    // give a width of 20.
    auto finish = [&](size_t begin, size_t end, int emptyStyle) {
        Line line;
        line.begin = begin;
        line.end = end;
        float run = 0;
        for (size_t i = begin; i < end; ++i) {
            run += p.glyphs[i].advance;
            if (!p.glyphs[i].space) {
                line.width = run;
            }
            const FontMetrics& m = p.runFonts[size_t(p.glyphs[i].font)].metrics;
            // Font metrics give ascent as a negative number above the baseline, hence the sign.
            // The tallest font on the line sets its height.
            line.ascent = std::max(line.ascent, -m.ascent);
            line.descent = std::max(line.descent, m.descent);
            line.leading = std::max(line.leading, m.leading);
        }
        // A line without glyphs has no fonts to measure, so it is sized from its style. That keeps
        // blank lines between two "\n"s as tall as text in that style.
        if (begin == end && emptyStyle >= 0) {
            const TextStyle& st = p.runs[size_t(emptyStyle)].style;
            const float size =
                std::isfinite(st.fontSize()) && st.fontSize() > 0 ? st.fontSize() : 0;
            TypefacePtr t = p.fonts ? p.fonts->findTypeface(st.fontFamilies(), st.fontStyle())
                                    : Typeface::MakeEmpty();
            const FontMetrics m = Font(t, size).metrics();
            line.ascent = -m.ascent;
            line.descent = m.descent;
            line.leading = m.leading;
        }
        p.lines.push_back(line);
    };

    for (const auto& hard : p.hards) {
        size_t lineStart = hard.begin;
        size_t lastBreak = hard.begin;  // first glyph after the last run of spaces
        float pen = 0;
        for (size_t i = hard.begin; i < hard.end; ++i) {
            const LGlyph& g = p.glyphs[i];
            // Spaces move the pen but never cause a break, so they may hang past the limit at the
            // end of a line.
            if (g.space) {
                pen += g.advance;
                lastBreak = i + 1;
                continue;
            }
            const float ink = pen + g.advance;
            // Breaks only where a space has been seen since the line began, so a single word wider
            // than the limit overflows. With limit 50 and advances of 10, "aaa bbb" reaches 60 at
            // the second b, so the first line ends after the space and the pen restarts at 20.
            if (ink > limit && lastBreak > lineStart && i >= lastBreak) {
                finish(lineStart, lastBreak, hard.style);
                lineStart = lastBreak;
                // Re-measure from the new line start.
                pen = 0;
                for (size_t k = lineStart; k <= i; ++k) {
                    pen += p.glyphs[k].advance;
                }
                continue;
            }
            pen = ink;
        }
        // Takes what is left after the last break. It also runs for an empty hard line, so each
        // hard line gives at least one line.
        finish(lineStart, hard.end, hard.style);
    }

    float top = 0;
    longestLine_ = 0;
    for (Line& line : p.lines) {
        line.top = top;
        // Rounded per line, so line tops fall on whole units: 13.2 + 3.4 + 0 advances the top by
        // 17.
        top += std::round(line.ascent + line.descent + line.leading);
        longestLine_ = std::max(longestLine_, line.width);
        switch (p.align) {
            case TextAlign::kCenter:
                // A line of 60 in a limit of 100 starts at 20. A line wider than the limit gets a
                // negative offset and sticks out on both sides.
                line.x = (limit - line.width) / 2;
                break;
            case TextAlign::kRight:
            case TextAlign::kEnd:
                line.x = limit - line.width;
                break;
            default:
                line.x = 0;
        }
        // An infinite width has no centre or right edge to align to, so such lines start at the
        // left.
        if (!std::isfinite(line.x)) {
            line.x = 0;
        }
    }
    height_ = top;

    // Outlines per line and style, in paragraph coordinates, built once here so that painting
    // is only path fills.
    for (const Line& line : p.lines) {
        // Half of the leading goes above the text, rounded. With top 17, leading 3 and ascent 13,
        // the baseline is 17 + 2 + 13 = 32.
        const float baseline = line.top + std::round(line.leading / 2) + line.ascent;
        float x = line.x;
        for (size_t i = line.begin; i < line.end;) {
            const int style = p.glyphs[i].style;
            DrawGroup group{style, Path(), {}};
            for (; i < line.end && p.glyphs[i].style == style; ++i) {
                const LGlyph& g = p.glyphs[i];
                const RunFont& rf = p.runFonts[size_t(g.font)];
                const float gx = x + g.xOffset;
                const float gy = baseline + g.yOffset;
                GlyphOutline o;
                rf.font.appendGlyphOutlines(&g.id, &gx, &gy, 1, 0, 0, &o);
                AppendOutline(o, &group.path);
                // A fallback face inside one style starts a new glyph run, because drawGlyphs
                // takes a single font per call.
                if (group.runs.empty() || group.runs.back().font != g.font) {
                    group.runs.push_back(GlyphRun{g.font, {}, {}});
                }
                group.runs.back().glyphs.push_back(g.id);
                group.runs.back().positions.push_back({gx, gy});
                x += g.advance;
            }
            // Groups without any outline, such as a run of spaces, are dropped, so paint does no
            // work for them.
            if (!group.path.isEmpty()) {
                p.groups.push_back(std::move(group));
            }
        }
    }
}

void Paragraph::paint(Canvas* canvas, float x, float y) const {
    if (!canvas) {
        return;
    }
    const Impl& p = *impl_;
    // Plain fills go through the canvas's glyph drawing (cached masks where the transform
    // allows); strokes and blurred shadows fill or stroke the group's outline.
    auto draw = [&](const DrawGroup& g, float dx, float dy, const Paint& paint) {
        if (paint.style() == Paint::Style::Fill && !paint.maskFilter()) {
            for (const GlyphRun& run : g.runs) {
                canvas->drawGlyphs(run.glyphs.data(), run.positions.data(), run.glyphs.size(),
                                   {dx, dy}, p.runFonts[size_t(run.font)].font, paint);
            }
            return;
        }
        canvas->save();
        canvas->translate(dx, dy);
        // The path has no offset argument of its own, so the canvas is moved for this one call and
        // then restored.
        canvas->drawPath(g.path, paint);
        canvas->restore();
    };
    for (const DrawGroup& g : p.groups) {
        const TextStyle& st = p.runs[size_t(g.style)].style;
        // Shadows are drawn in the order they were added, below their own group's text. Groups are
        // painted one after another, so a later group's shadow can fall on text already drawn.
        for (const TextShadow& s : st.shadows()) {
            Paint shadow;
            shadow.setColor(s.color);
            shadow.setAntiAlias(true);
            // Shadows blur in device pixels, whatever the transform.
            if (s.blurSigma > 0 && 3 * s.blurSigma >= 0.5) {
                shadow.setMaskFilter(
                    MaskFilter::MakeBlur(BlurStyle::Normal, float(s.blurSigma), false));
            }
            draw(g, x + s.offset.x, y + s.offset.y, shadow);
        }
        Paint fg;
        // The foreground paint is used whole, so its own anti-alias setting and style apply and
        // the text colour is ignored.
        if (st.foreground()) {
            fg = *st.foreground();
        } else {
            fg.setColor(st.color());
            fg.setAntiAlias(true);
        }
        draw(g, x, y, fg);
    }
}

// ---------------------------------------------------------------------------------------------
// ParagraphBuilder

std::unique_ptr<ParagraphBuilder> ParagraphBuilder::Make(const ParagraphStyle& style,
                                                         FontCollectionPtr fonts) {
    std::unique_ptr<ParagraphBuilder> b(new ParagraphBuilder);
    b->style_ = style;
    b->fonts_ = std::move(fonts);
    return b;
}

void ParagraphBuilder::pushStyle(const TextStyle& style) {
    stack_.push_back(style);
}

void ParagraphBuilder::pop() {
    if (!stack_.empty()) {
        stack_.pop_back();
    }
}

void ParagraphBuilder::addText(const char* utf8, size_t bytes) {
    if (!utf8 || bytes == 0) {
        return;
    }
    const size_t start = text_.size();
    text_.append(utf8, bytes);
    // The style is copied here, so a later push or pop does not change text already added. Runs
    // follow each other without gaps, which styleAt and shape() build on.
    runs_.push_back({start, text_.size(), stack_.empty() ? style_.textStyle : stack_.back()});
}

std::unique_ptr<Paragraph> ParagraphBuilder::Build() {
    std::unique_ptr<Paragraph> para(new Paragraph);
    Paragraph::Impl& p = *para->impl_;
    p.text = text_;
    for (const Run& r : runs_) {
        p.runs.push_back({r.start, r.end, r.style});
    }
    p.align = style_.align;
    p.fonts = fonts_;
    // Shaping reads the text, runs and fonts, so it comes after they are set. The paragraph still
    // needs a layout before it has lines.
    p.shape();
    return para;
}

}  // namespace kxgfx
