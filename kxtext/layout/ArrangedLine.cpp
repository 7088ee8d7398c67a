/*
 * Places the characters of a laid-out line and turns their decorations and backgrounds into
 * rectangles. A Character reads its glyph, bounds and decoration metrics from its font when it is
 * built; ArrangedLine then brings the characters to a common baseline, and Align moves them
 * sideways. The collectors take characters one by one, merge neighbours that look alike and hand
 * rectangles to callbacks. They read positions as characters are added, so OffsetY and Align have
 * to come first, and they keep a pending run that EndLine or Flush must close.
 */
#include "kxtext/layout/ArrangedText.h"

#include "kxtext/Font.h"
#include "kxtext/Glyph.h"
#include "kxtext/TextFills.h"

#include <algorithm>
#include <cmath>

namespace kxtext {

// With indexInParagraph the shaped index is added to documentPos: 100 and index 7 give 107. That
// initialiser reads the member `shaped`, not the parameter, so `shaped` has to be declared before
// documentPosition in the class.
Character::Character(const ShapedCharacter& shapedCharacter, bool indexInParagraph,
                     int32_t documentPos, bool isWhiteSpace, int32_t superscriptLevel, Pair at,
                     std::shared_ptr<TextFillBase> textFill, const TextStroke& textStroke,
                     const std::optional<Color>& underlineColor,
                     const std::optional<Color>& background, bool strike, bool under, double height,
                     double baselineShift, bool isChord, bool isParagraphEnd)
    : shaped(shapedCharacter),
      documentPosition(documentPos + (indexInParagraph ? shaped.GetIndex() : 0)),
      whiteSpace(isWhiteSpace),
      position(at),
      fill(std::move(textFill)),
      stroke(textStroke),
      backgroundColor(background),
      strikethrough(strike),
      underline(under),
      lineHeight(height),
      bitmapBaselineShift(baselineShift),
      chord(isChord),
      paragraphEnd(isParagraphEnd) {
    Measure(superscriptLevel, underlineColor);
}

// Takes its look from the run's settings. Here documentPos is already the character's own
// position, so no shaped index is added, and the chord flag keeps its default.
Character::Character(const ShapedCharacter& shapedCharacter, const RunSettings& settings,
                     int32_t documentPos, bool isWhiteSpace, Pair at, double height,
                     double baselineShift, bool isParagraphEnd)
    : shaped(shapedCharacter),
      documentPosition(documentPos),
      whiteSpace(isWhiteSpace),
      position(at),
      fill(settings.GetFill()),
      stroke(settings.GetStroke()),
      backgroundColor(settings.GetBackgroundColor()),
      strikethrough(settings.GetStrikethrough()),
      underline(settings.GetUnderline()),
      lineHeight(height),
      bitmapBaselineShift(baselineShift),
      paragraphEnd(isParagraphEnd) {
    Measure(settings.GetSuperscript(), settings.GetUnderlineColor());
}

// Runs at the end of both constructors, once `shaped` and `stroke` are set. Without a font the
// glyph, ascent and decoration metrics keep their defaults, and only the decoration fills are
// made.
void Character::Measure(int32_t superscriptLevel, const std::optional<Color>& underlineColor) {
    if (const std::shared_ptr<Font>& font = shaped.GetFont()) {
        const auto [sx, sy] = shaped.GetScale();
        const auto [cx, cy] = shaped.GetCombinedScale();
        glyph = font->FindGlyph(shaped.GetGlyphId(), shaped.GetStrikeIndex());
        const bool bitmap = glyph && glyph->IsBitmap() && shaped.GetStrikeIndex() >= 0;
        if (bitmap) {
            // A bitmap (a colour emoji) is drawn from its top left corner at the character's
            // position, at the strike's scale; its top lies its own rows above the baseline,
            // so it stands on the line as the letters do. Bitmap-only fonts carry no ascender
            // (FreeType leaves it 0), which put the picture an em below the baseline.
            const BitmapGlyph& picture = glyph->GetBitmap();
            const double scale = shaped.GetBitmapScale();
            // With 136 columns, 128 rows, a top of 100 and a scale of 0.125, the bounds are 17 by
            // 16 and the ascent is 12.5.
            glyphBounds = {0, 0, picture.width * scale, picture.rows * scale};
            ascent = picture.top * scale;
        } else if (glyph) {
            const GlyphBounds& b = glyph->GetBounds();
            glyphBounds = {b.minX * cx, b.minY * cy, b.maxX * cx, b.maxY * cy};
            ascent = glyph->GetAscender() * sy;
        }
        if (const ScriptMetrics* metrics = font->GetScriptMetrics()) {
            const auto offset = metrics->GetOffset(superscriptLevel);
            scriptOffset = {offset.first * sx, offset.second * sy};
        }
        // The script offset is added to both decoration positions so that the lines move with
        // raised or lowered text; the thicknesses need only the scale.
        strikethroughPosition = font->GetStrikeoutOffset() * cy + scriptOffset.second;
        strikethroughThickness = font->GetStrikeoutThickness() * cy;
        underlinePosition = font->GetUnderlineOffset() * cy + scriptOffset.second;
        underlineThickness = font->GetUnderlineThickness() * cy;
    }
    // Plain characters draw decorations with their own fill: no second and third share of it.
    if (stroke.width != 0 && stroke.color.alpha > 0)
        strokeDecorationFill = std::make_shared<SolidTextFill>(stroke.color);
    if (underlineColor)
        underlineColorFill = std::make_shared<SolidTextFill>(*underlineColor);
}

ArrangedLine::ArrangedLine(CharacterList characters, std::shared_ptr<const CharacterStore> store,
                           int32_t paragraphIndex, double startX, double endX, double topY,
                           double lineHeight, double bitmapBaselineShift, bool hasAnnotations,
                           ParagraphAlignment alignment, int32_t paragraphNumber)
    : characters_(std::move(characters)),
      store_(std::move(store)),
      paragraphIndex_(paragraphIndex),
      paragraphNumber_(paragraphNumber),
      startX_(startX),
      endX_(endX),
      topY_(topY),
      lineHeight_(lineHeight),
      bitmapBaselineShift_(bitmapBaselineShift),
      alignment_(alignment) {
    // An empty line keeps the height passed in. Otherwise the member is computed afresh from the
    // characters below.
    if (characters_.empty())
        return;
    // Chords normally have no say in the line's height and ascent. A line made only of chords has
    // nothing else to measure, so there they count.
    const bool allChords =
        std::all_of(characters_.begin(), characters_.end(), [](const auto& c) { return c->chord; });
    lineHeight_ = 0;
    for (const Character* c : characters_) {
        if (!allChords && c->chord)
            continue;
        lineHeight_ = std::max(lineHeight_, c->lineHeight);
        if (c->ascent)
            ascent_ = std::max(ascent_, *c->ascent);
    }
    // Moves characters down to the shared baseline: with ascents 12 and 8 the line's ascent is 12
    // and the second character drops by 4. A character without an ascent stays where it is.
    for (const auto& c : characters_) {
        if (c->ascent)
            c->position.second += ascent_ - *c->ascent;
    }
    // Chords keep their place and the other characters move down, which leaves a row for the
    // chords above the text. Its height is recorded because decorations are placed from the line's
    // top and must clear that row too.
    if (hasAnnotations) {
        annotationRowHeight_ = lineHeight_;
        for (const auto& c : characters_) {
            if (!c->chord)
                c->position.second += lineHeight;
        }
    }
}

void ArrangedLine::OffsetY(double dy) {
    // The top and the characters must move together: decorations and backgrounds are placed from
    // topY_, glyphs from their own positions.
    topY_ += dy;
    for (const auto& c : characters_)
        c->position.second += dy;
}

namespace {

// Chords are never treated as hanging, even when flagged as hanging white space, so a chord ends
// the scan at either end of the line.
bool Hangs(const Character& c) {
    return c.hangingWhiteSpace && !c.chord;
}

}  // namespace

double ArrangedLine::LeadingHangingWidth() const {
    size_t k = 0;
    while (k < characters_.size() && Hangs(*characters_[k]))
        ++k;
    // A line of nothing but hanging white space has no kept character to measure to and counts as
    // 0.
    if (k == 0 || k == characters_.size())
        return 0;
    // The absolute value keeps the width positive whichever way positions run along the line.
    return std::fabs(characters_[k]->position.first - characters_.front()->position.first);
}

double ArrangedLine::TrailingHangingWidth() const {
    size_t k = characters_.size();
    while (k > 0 && Hangs(*characters_[k - 1]))
        --k;
    if (k == characters_.size() || k == 0)
        return 0;
    const Character& kept = *characters_[k - 1];
    const Character& last = *characters_.back();
    // Measured between right edges: a kept character at 40 with advance 10 ends at 50, a last
    // space at 54 with advance 4 ends at 58, so 8 hangs.
    return std::fabs((kept.position.first + kept.shaped.GetAdvance().first) -
                     (last.position.first + last.shaped.GetAdvance().first));
}

void ArrangedLine::Align(double available, bool justify, std::vector<uint32_t>& spacePositions) {
    double lead = 0;
    size_t k = 0;
    while (k < characters_.size() && Hangs(*characters_[k]))
        ++k;
    // Pulls the line back so that its first kept character stands where the hanging white space
    // began. This happens before the alignment is looked at, so it applies to left-aligned lines
    // as well.
    if (k > 0 && k < characters_.size()) {
        lead = std::fabs(characters_[k]->position.first - characters_.front()->position.first);
        if (lead != 0) {
            for (const auto& c : characters_)
                c->position.first -= lead;
        }
    }
    if (alignment_ == ParagraphAlignment::Left || std::fabs(available) < 1e-10)
        return;
    // Hanging white space takes up no room, so its width at both ends is added to the free width.
    // With 4 leading, 4 trailing and 20 available, right alignment shifts by 28 and centring by
    // 14.
    double e = lead + TrailingHangingWidth() + available;
    switch (alignment_) {
        case ParagraphAlignment::Center:
            e *= 0.5;
            [[fallthrough]];
        case ParagraphAlignment::Right:
            startX_ += e;
            endX_ += e;
            for (const auto& c : characters_)
                c->position.first += e;
            return;
        case ParagraphAlignment::Justified: {
            if (!justify || spacePositions.empty())
                return;
            justificationExtra_ += e;
            // Computed before the loop, because spacePositions shrinks as its entries are used up.
            // An extra of 12 over three spaces gives 4 each, and the text after them moves by 4, 8
            // and 12.
            const double each = e / static_cast<double>(spacePositions.size());
            double shift = 0;
            // Characters before the first space do not move. Starting at front() relies on the
            // list being in ascending order; a smaller index further back would never be reached.
            for (size_t i = spacePositions.front(); i < characters_.size(); ++i) {
                Character& c = *characters_[i];
                c.position.first += shift;
                auto found = std::find(spacePositions.begin(), spacePositions.end(),
                                       static_cast<uint32_t>(i));
                if (found != spacePositions.end()) {
                    // Erasing consumes the caller's list. The space's own shift was applied above,
                    // before `shift` grows, so its extra width opens up after it.
                    spacePositions.erase(found);
                    c.extraAdvance = {each, 0};
                    shift += each;
                }
            }
            return;
        }
        default:
            return;
    }
}

double CharactersWidth(const CharacterList& characters, double spacing) {
    if (characters.empty())
        return 0;
    const double s = characters.front()->shaped.GetSuperscriptScale().first;
    double width = 0;
    // Spacing is added after each character and taken off once at the end, as none follows the
    // last: three characters of 10 with spacing 2 and scale 1 give 36 - 2 = 34. The scale of the
    // first character serves for the whole list.
    for (const auto& c : characters)
        width += spacing * s + c->GetFullAdvanceX();
    // Negative spacing can outweigh the advances, hence the floor of 0.
    return std::max(0.0, width - spacing * s);
}

// --- Decorations ---

DecorationCollector::DecorationCollector(Kind kind, DrawCallback draw, PaintCallback paint)
    : kind_(kind), draw_(std::move(draw)), paint_(std::move(paint)) {}

// This and the three accessors after it choose the underline or strikethrough values by kind_, so
// the merging code is written once for both.
bool DecorationCollector::Switch(const Character& c) const {
    return kind_ == Underline ? c.underline : c.strikethrough;
}
double DecorationCollector::Position(const Character& c) const {
    return kind_ == Underline ? c.underlinePosition : c.strikethroughPosition;
}
double DecorationCollector::Thickness(const Character& c) const {
    return kind_ == Underline ? c.underlineThickness : c.strikethroughThickness;
}
const std::shared_ptr<TextFillBase>& DecorationCollector::FillOf(const Character& c) const {
    return kind_ == Underline ? c.GetUnderlineFill() : c.GetDecorationFill();
}

namespace {

// The baseline of a line: decorations are placed from it.
double Baseline(const ArrangedLine& line) {
    return line.GetTopY() + line.GetAnnotationRowHeight() + line.GetAscent();
}

}  // namespace

// A run is open while first_ is set. A matching character extends it. A decorated one that differs
// closes it at last_, so spaces between two runs stay decorated, and opens its own. An undecorated
// one closes it at lastVisible_, which leaves trailing white space bare.
void DecorationCollector::Add(const ArrangedLine& line, const Character* character) {
    const Character& c = *character;
    const bool on = Switch(c);
    if (first_) {
        const auto& a = FillOf(*first_);
        const auto& b = FillOf(c);
        // A null fill never matches, and the kinds are compared first so that Equals is only asked
        // about a fill of its own kind.
        const bool same = on && Position(c) == Position(*first_) &&
                          Thickness(c) == Thickness(*first_) && a && b &&
                          a->GetKind() == b->GetKind() && a->Equals(*b);
        if (same) {
            last_ = &c;
            if (!c.whiteSpace)
                lastVisible_ = &c;
            if (kind_ == Underline)
                SkipInk(line, c);
            return;
        }
        if (on) {
            Emit(line, last_);
        } else {
            Emit(line, lastVisible_);
            // Emit returns early without clearing first_ when there is no visible end, so the run
            // has to be closed here as well.
            first_ = nullptr;
            return;
        }
    } else if (!on) {
        return;
    }
    // The run keeps pointers to its characters, so they must stay alive until it is closed.
    first_ = character;
    last_ = &c;
    // Null while the run has shown only white space; a run closed at lastVisible_ in that state
    // draws nothing.
    lastVisible_ = c.whiteSpace ? nullptr : &c;
    startX_ = c.position.first;
    inkSkipped_ = false;
    // Comes after the run's state is set, since SkipInk takes the fill from first_ and moves
    // startX_ and inkSkipped_.
    if (kind_ == Underline)
        SkipInk(line, c);
}

// Needed after the last character of a line. Without it the open run would be lost, or would carry
// on into the next line with this line's start.
void DecorationCollector::EndLine(const ArrangedLine& line) {
    if (first_)
        Emit(line, lastVisible_);
    first_ = nullptr;
    last_ = lastVisible_ = nullptr;
}

void DecorationCollector::Emit(const ArrangedLine& line, const Character* end) {
    if (!first_ || !end || (end == lastVisible_ && end->whiteSpace))
        return;
    const double right =
        end->position.first + end->GetFullAdvanceX() - end->shaped.GetOffset().first;
    const double thickness = Thickness(*first_);
    // Position and thickness come from the run's first character, which speaks for the others
    // because Add merges only equal ones. A centre of 100 and a thickness of 2 give a band from 99
    // to 101.
    const double centre = Baseline(line) + Position(*first_);
    const float top = static_cast<float>(centre - thickness * 0.5);
    const float bottom = static_cast<float>(centre + thickness * 0.5);
    const auto& fill = FillOf(*first_);
    const Paint paint = paint_(fill, first_);
    // What is left of the run after the last ink gap, or the whole run if there was none. For
    // underlines the flag is true only in the second case.
    if (right > startX_)
        draw_({static_cast<float>(startX_), top, static_cast<float>(right), bottom}, paint, fill,
              kind_ == Underline ? !inkSkipped_ : false);
    // An underline also goes out at full length, from the first character's position. Its flag is
    // the opposite of the one above, so true marks a full-length rectangle and false the pieces
    // that leave gaps around ink.
    if (kind_ == Underline) {
        draw_({static_cast<float>(first_->position.first), top, static_cast<float>(right), bottom},
              paint, fill, inkSkipped_);
    }
    first_ = nullptr;
}

namespace {

// Starts inverted, so that it reads as empty and the first Add sets both ends.
struct Span {
    double left = 1e300;
    double right = -1e300;
    bool Empty() const { return left > right; }
    void Add(double x) {
        left = std::min(left, x);
        right = std::max(right, x);
    }
};

// The x extent of the part of a segment from a to b that lies within [top, bottom].
void ClipSegment(double ax, double ay, double bx, double by, double top, double bottom,
                 Span& span) {
    // Puts the end with the smaller y first, which the rejection test and the clamping below rely
    // on. For a segment from (0,0) to (10,10) and a band from 4 to 6, the span receives x 4 and 6.
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    if (by < top || ay > bottom)
        return;
    const auto xAt = [&](double y) {
        // A horizontal segment would divide by zero, so it yields the x of its first end.
        return by == ay ? ax : ax + (bx - ax) * (y - ay) / (by - ay);
    };
    span.Add(xAt(std::max(ay, top)));
    span.Add(xAt(std::min(by, bottom)));
}

}  // namespace

// Breaks the underline where the glyph's outline crosses it. The outline is clipped to the
// underline's band, the piece before the ink is drawn at once, and startX_ moves past it; Emit
// later draws the remainder. Bitmaps have no outline to follow and leave the line whole.
void DecorationCollector::SkipInk(const ArrangedLine& line, const Character& c) {
    if (!c.underline || !c.glyph || c.glyph->IsBitmap())
        return;
    const double thickness = c.underlineThickness;
    const double centre = Baseline(line) + c.underlinePosition;
    const double top = centre - thickness * 0.5;
    const double bottom = centre + thickness * 0.5;
    const auto [sx, sy] = c.shaped.GetCombinedScale();
    const double ox = c.position.first + c.shaped.GetOffset().first;
    const double oy = c.position.second;
    Span span;
    for (const GlyphContour& contour : c.glyph->GetContours()) {
        GlyphPoint from = contour.start;
        for (const GlyphSegment& seg : contour.segments) {
            // Flattened into a few chords: enough to find where ink crosses a thin band.
            constexpr int kSteps = 8;
            double px = from.x, py = from.y;
            for (int i = 1; i <= kSteps; ++i) {
                const double t = double(i) / kSteps, u = 1 - t;
                // A cubic Bezier curve evaluated at t in eighths; at t = 0.5 the start, the two
                // controls and the end weigh 1/8, 3/8, 3/8 and 1/8.
                const double x = u * u * u * from.x + 3 * u * u * t * seg.control1.x +
                                 3 * u * t * t * seg.control2.x + t * t * t * seg.end.x;
                const double y = u * u * u * from.y + 3 * u * u * t * seg.control1.y +
                                 3 * u * t * t * seg.control2.y + t * t * t * seg.end.y;
                ClipSegment(ox + px * sx, oy + py * sy, ox + x * sx, oy + y * sy, top, bottom,
                            span);
                px = x;
                py = y;
            }
            from = seg.end;
        }
    }
    // No ink reaches the band, so the underline runs on beneath this glyph.
    if (span.Empty())
        return;
    // With a thickness of 2 the gap is 1.7: ink from 20 to 26 ends the piece at 18.3 and resumes
    // the line at 27.7. One span covers the glyph's outermost crossings, so the space between two
    // separate strokes gets no piece.
    const double gap = 0.85 * thickness;
    const double pieceEnd = span.left - gap;
    const auto& fill = FillOf(*first_);
    if (pieceEnd > startX_) {
        draw_({static_cast<float>(startX_), static_cast<float>(top), static_cast<float>(pieceEnd),
               static_cast<float>(bottom)},
              paint_(fill, first_), fill, false);
    }
    // The maximum keeps the start from moving back when a glyph's ink ends left of an earlier gap,
    // which would underline that gap again.
    startX_ = std::max(startX_, span.right + gap);
    inkSkipped_ = true;
}

// --- Backgrounds ---

BackgroundCollector::BackgroundCollector(DrawCallback draw) : draw_(std::move(draw)) {}

void BackgroundCollector::Add(const ArrangedLine& line, const Character& c) {
    if (!NearlyEquals(c.backgroundColor, color_)) {
        // Flush draws with color_, so it has to run before the new colour is stored.
        Flush();
        color_ = c.backgroundColor;
    }
    // Tested after the colour change, so a character without a glyph adds no area but can still
    // end the previous rectangle.
    if (!c.glyph || !c.backgroundColor)
        return;
    const double top = line.GetTopY() - line.GetBitmapBaselineShift();
    TextRect box{c.position.first, top,
                 c.position.first + c.shaped.GetAdvance().first - c.shaped.GetOffset().first,
                 top + line.GetLineHeight()};
    // The rectangle becomes the union of the boxes. Nothing here notices a new line, so without a
    // Flush between two lines of one colour a single rectangle would span both.
    if (rect_) {
        rect_->left = std::min(rect_->left, box.left);
        rect_->top = std::min(rect_->top, box.top);
        rect_->right = std::max(rect_->right, box.right);
        rect_->bottom = std::max(rect_->bottom, box.bottom);
    } else {
        rect_ = box;
    }
}

void BackgroundCollector::Flush() {
    if (rect_ && color_) {
        draw_({static_cast<float>(rect_->left), static_cast<float>(rect_->top),
               static_cast<float>(rect_->right), static_cast<float>(rect_->bottom)},
              *color_);
    }
    // Only the rectangle is cleared. color_ stays, so further characters of the same colour simply
    // start a new one.
    rect_.reset();
}

}  // namespace kxtext
