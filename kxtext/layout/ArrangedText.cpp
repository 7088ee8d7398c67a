/*
 * Turns a text document and a box size into positioned lines, table cells and measurements. A
 * setter that changes an input clears arranged_; queries for results go through EnsureArranged,
 * which lays the text out at scale 1 and then, if the document asks for scaling, searches for a
 * scale that fills the box. Each trial passes through ArrangeAtScale to DoArrange, which rebuilds
 * all results from scratch and walks the paragraphs with one shared ArrangeState. Characters live
 * in a store shared with the lines, so lines have to be dropped before a store can be reused.
 */
#include "kxtext/layout/ArrangedText.h"

#include "kxtext/FontLibrary.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/UnicodeText.h"
#include "kxtext/layout/ArrangeState.h"
#include "kxtext/layout/CharacterStore.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace kxtext {

namespace {

// Marks an unbounded box side, and serves as the fitting ratio when the content has no height.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

namespace {

// One character store per thread outlives its arrangement: the next text laid out on the
// thread fills the same blocks instead of asking the heap for them again (and the heap giving
// the pages back to the system in between). A store larger than this is let go.
constexpr size_t kKeptStoreBlocks = 64;
thread_local std::shared_ptr<CharacterStore> tKeptStore;

// Moving out of the thread's slot leaves it null, so two live arrangements on a thread can't be
// handed the same store.
std::shared_ptr<CharacterStore> TakeCharacterStore() {
    if (tKeptStore)
        return std::move(tKeptStore);
    return std::make_shared<CharacterStore>();
}

// `store` must be held by no one else.
void KeepCharacterStore(std::shared_ptr<CharacterStore> store) {
    // Clearing comes first, so a store waiting in the slot holds no characters of the old text.
    store->Clear();
    // There is one slot per thread: if it is taken, or the store has 65 blocks or more, `store` is
    // released on return.
    if (!tKeptStore && store->GetBlockCount() <= kKeptStoreBlocks)
        tKeptStore = std::move(store);
}

}  // namespace

ArrangedText::ArrangedText() : size_{kInfinity, kInfinity} {}

// The lines share the store, so they must go first; otherwise the count would stay above 1 and the
// store would not be recycled. A count still above 1 means a caller holds a line or character, and
// the store is left to them.
ArrangedText::~ArrangedText() {
    lines_.clear();
    if (characters_ && characters_.use_count() == 1)
        KeepCharacterStore(std::move(characters_));
}

void ArrangedText::SetDocument(std::shared_ptr<TextDocument> document) {
    // Compares pointers only: passing the same document again keeps the current arrangement, even
    // if its content has changed in the meantime.
    if (document == document_)
        return;
    document_ = std::move(document);
    arranged_ = false;
}

void ArrangedText::SetSize(const double& width, const double& height) {
    const auto differs = [](double a, double b) {
        // Infinite sides are compared directly, because infinity minus infinity is NaN and two
        // unbounded sizes would count as different.
        if (std::isinf(a) || std::isinf(b))
            return a != b;
        // Differences below 1e-10 are ignored, so rounding noise does not cost a new arrangement.
        // The negated test makes NaN count as a difference.
        return !(std::fabs(a - b) < 1e-10);
    };
    if (differs(width, size_.width) || differs(height, size_.height)) {
        size_ = {width, height};
        arranged_ = false;
    }
}

void ArrangedText::SetShowAnnotations(bool show) {
    if (show != showAnnotations_) {
        showAnnotations_ = show;
        arranged_ = false;
    }
}

void ArrangedText::SetElementFlag(bool flag) {
    if (flag != elementFlag_) {
        elementFlag_ = flag;
        arranged_ = false;
    }
}

void ArrangedText::SetFontLibrary(std::shared_ptr<FontLibrary> library) {
    if (library != fontLibrary_) {
        fontLibrary_ = std::move(library);
        arranged_ = false;
    }
}

namespace {

// The default locale's decimal separator, looked up again only when the default locale changes:
// building ICU's format symbols cost about a tenth of a short slide's arrangement.
UChar32 DefaultDecimalSeparator() {
    // These statics are shared by all threads; the cached name and separator are read and written
    // under the mutex so that they stay a matching pair.
    static std::mutex mutex;
    static std::string localeName;
    static UChar32 separator = u'.';
    const icu::Locale& locale = icu::Locale::getDefault();
    std::lock_guard lock(mutex);
    if (localeName.empty() || localeName != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::DecimalFormatSymbols symbols(locale, status);
        const icu::UnicodeString& text =
            symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
        // Falls back to '.' when ICU fails or the symbol is not exactly one UTF-16 unit. The
        // fallback is cached under the locale's name too, so it is not retried until the default
        // locale changes.
        separator = U_SUCCESS(status) && text.length() == 1 ? text.charAt(0) : u'.';
        localeName = locale.getName();
    }
    return separator;
}

}  // namespace

// Does nothing when the results are current or there is no document. Otherwise it leaves the
// object holding the last trial's lines, with scale_ and fontSizeFactor_ describing how they were
// sized.
void ArrangedText::EnsureArranged() {
    if (arranged_ || !document_)
        return;
    decimalSeparator_ = DefaultDecimalSeparator();
    double ratio = 0;
    bool overflow = false;
    // Passing a factor of 1 also discards the one left by an earlier fitting search; without it,
    // text that no longer needs fitting would keep the old factor.
    ArrangeAtScale(1.0, 1.0, true, ratio, overflow);

    const ScaleBehavior behavior = document_->GetScaleBehavior();
    const bool up =
        behavior == ScaleBehavior::ScaleFontUp || behavior == ScaleBehavior::ScaleFontUpDown;
    const bool down =
        behavior == ScaleBehavior::ScaleFontDown || behavior == ScaleBehavior::ScaleFontUpDown;
    // True when a search is needed: growing is tried only if scale 1 leaves room, shrinking only
    // if it overflows. With unbounded height there is nothing to fill, so only a split word can
    // start a search.
    const bool fits =
        (std::isfinite(size_.height) || wordSplit_) && ((up && !overflow) || (down && overflow));
    if (fits) {
        double smallest = std::numeric_limits<double>::max();
        document_->ForEachRunInRange(Range(), false, [&](const std::shared_ptr<RunBase>& run) {
            smallest = std::min(smallest, NominalSize(run->GetSettings()));
        });
        // The factor brings the smallest nominal size to 24 for the whole search: a smallest size
        // of 12 gives 2, one of 48 gives 0.5. Later trials pass no factor and so keep this one,
        // varying only the scale.
        ArrangeAtScale(1.0, 24.0 / smallest, false, ratio, overflow);
        double lower = 0, upper = 0, best = 0;
        bool first = true;
        bool rememberedOverflowed = overflowed_;
        auto rememberedLine = overflowLine_;
        // At most 20 steps whatever the box: the loop also stops when the ratio says nothing
        // (an empty box or no content) instead of searching with infinite or NaN scales.
        for (int i = 0;; ++i) {
            // 1 / ratio is the share of the available height in use. With 200 available and
            // content 194 high it is 0.97, which is close enough to stop, provided no word had to
            // be split.
            if (!wordSplit_ && 1.0 / ratio >= 0.95 && 1.0 / ratio <= 1.0)
                break;
            // Out of steps: go back to the largest scale that did not overflow. If that is the
            // scale just tried, ArrangeAtScale returns without work.
            if (i == 20) {
                ArrangeAtScale(best, std::nullopt, true, ratio, overflow);
                break;
            }
            const double s = scale_;
            if (first) {
                // The first pass sets the bracket from the ratio. Overflowing content twice the
                // available height gives 0 to 0.5. Content that fits 16 times over gives 16^0.25 =
                // 2 up to 16^0.98, about 15.1. With an infinite ratio and no overflow both ends
                // equal the current scale, so the search ends at once.
                upper = std::isfinite(ratio) ? std::max(ratio, 0.0) : s;
                if (!overflow) {
                    lower = std::isfinite(ratio) ? std::max(std::pow(ratio, 0.25), 1.0) : s;
                    upper = std::isfinite(ratio) ? std::pow(ratio, 0.98) : s;
                }
            } else if (overflow) {
                // From the second pass on this is a bisection: a scale that overflows lowers the
                // upper end, one that fits raises the lower end.
                upper = std::min(upper, s);
            } else {
                lower = std::max(lower, s);
            }
            if (!overflow) {
                best = std::max(best, s);
                rememberedOverflowed = overflowed_;
                rememberedLine = overflowLine_;
            }
            const double d = std::fabs(upper - lower);
            // A bracket of 0.001 is narrow enough only if the trial just run fits. After an
            // overflowing trial the search goes on, so that it can end on a fitting one, until the
            // bracket is below 1e-5.
            if (!std::isfinite(d) || (d <= 0.001 && (d < 1e-5 || !overflow))) {
                // The trial just run may have overflowed, so the flags are taken from the last one
                // that fitted, or from the arrangement before the loop if none did. Lines and
                // scale remain those of the trial just run.
                overflowed_ = rememberedOverflowed;
                overflowLine_ = rememberedLine;
                break;
            }
            first = false;
            // Tries a little below the middle, leaning towards the end that fits: a bracket of 1
            // to 2 gives 1.45.
            ArrangeAtScale(0.45 * upper + 0.55 * lower, std::nullopt, true, ratio, overflow);
        }
    }
    shadow_ = document_->GetShadow();
}

// Runs one arrangement and reports how it fills the box: `ratio` is available height over content
// height, and `overflow` says whether the scale is too large. An absent `factor` keeps the current
// one. When the early return is taken, both outputs keep the caller's values.
void ArrangedText::ArrangeAtScale(double scale, std::optional<double> factor,
                                  bool continueAfterOverflow, double& ratio, bool& overflow) {
    if (std::fabs(scale_ - scale) < 1e-10 && arranged_ && !factor)
        return;
    if (factor)
        fontSizeFactor_ = *factor;
    scale_ = scale;
    DoArrange(continueAfterOverflow);
    const Margins margins = document_ ? document_->GetMargins() : Margins{};
    const double available = size_.height - margins.top - margins.bottom;
    // Avoids dividing by zero for empty content.
    if (contentSize_.height == 0)
        ratio = kInfinity;
    else
        ratio = std::max(available, 0.0) / contentSize_.height;
    // The condition covers both tests: a ratio below 1 or a split word counts as overflow, and
    // otherwise the flag set while arranging decides. A 300 high box with margins of 50 and 50 and
    // content of 400 gives 200 / 400 = 0.5, an overflow.
    overflow = ratio < 1.0 || wordSplit_ ? true : overflowed_;
    arranged_ = true;
}

// Converts a table coordinate from the document's paper width to the box's width; with unbounded
// width it stays as it is. document_ must be set.
double ArrangedText::ScaleTableX(double x) const {
    const double w = size_.width;
    if (std::isinf(w))
        return x;
    const double paper = document_->GetPaperWidth() == 0 ? 612.0 : document_->GetPaperWidth();
    const Margins& m = document_->GetMargins();
    if (document_->GetMarginsFromSlide() &&
        !(document_->GetPaperWidth() == 0 && m.left == 0 && m.right == 0)) {
        // Margins are taken off both widths before scaling. With paper 1000, margins of 50 each
        // and a box 1900 wide, x = 90 becomes 1800 * 90 / 900 = 180.
        const double denominator = paper - (m.left + m.right);
        return denominator == 0 ? x : (w - (m.left + m.right)) * x / denominator;
    }
    // Without slide margins, or with neither paper width nor side margins, the full box width is
    // used: for the default 612, a box of 864 turns x = 100 into 864 * 100 / 432 = 200.
    return w * x / (paper - 180.0);
}

// Rebuilds every result at the current scale_ and fontSizeFactor_. New lines collect in
// state.lines and reach lines_ only at the end, after vertical alignment and fill bounds are
// settled.
void ArrangedText::DoArrange(bool continueAfterOverflow) {
    ++arrangeCount_;
    wordSplit_ = false;
    contentSize_ = {0, 0};
    textArea_.reset();
    overflowed_ = false;
    overflowLine_ = {-1, -1};
    boundsValid_ = false;  // bounds always describe the current arrangement
    lines_.clear();
    tableCells_.clear();
    // Lines of the last arrangement are gone; its characters are ended with the store unless
    // someone still holds one, in which case that store stays theirs.
    if (characters_ && characters_.use_count() == 1)
        characters_->Clear();
    else
        characters_ = TakeCharacterStore();
    if (!document_)
        return;

    ArrangeState state;
    state.library = fontLibrary_ ? fontLibrary_ : FontLibrary::GetInstance();
    if (state.library)
        state.provider = state.library->GetFallbackFontProvider();
    const Margins& margins = document_->GetMargins();
    state.availableWidth = size_.width;
    state.availableHeight = size_.height;
    state.widthUnbounded = std::isinf(size_.width);
    state.heightUnbounded = std::isinf(size_.height);
    // Pens start at the margins and not at 0, so positions and content extents are measured from
    // the box's corner until the margins are subtracted near the end.
    state.originX = state.penX = state.annotationPenX = margins.left;
    state.originY = state.penY = state.annotationPenY = margins.top;
    if (std::isfinite(size_.width))
        state.availableWidth -= margins.left + margins.right;
    if (std::isfinite(size_.height))
        state.availableHeight -= margins.top + margins.bottom;
    if (std::isfinite(size_.width) && std::isfinite(size_.height)) {
        textArea_ = TextRect{margins.left, margins.top, margins.left + state.availableWidth,
                             margins.top + state.availableHeight};
    }
    if (showAnnotations_) {
        document_->ForEachRun([&state](const Range&, const std::shared_ptr<RunBase>& run) {
            state.hasAnnotations = state.hasAnnotations || !IsBlank(run->GetSettings().GetChord());
        });
    }
    // Copying the document cost a tenth of a short slide's arrangement; it is made only when
    // arranging could see or make a difference.
    const TextTransform transform = document_->GetTransform();
    const bool transforms = transform == TextTransform::SingleLine ||
                            transform == TextTransform::ReplaceLineReturns ||
                            transform == TextTransform::OneWordPerLine ||
                            transform == TextTransform::OneCharacterPerLine;
    if (transforms || !document_->GetLists().empty()) {
        // The state owns the copy, which keeps the raw state.document pointer valid while the
        // paragraphs are arranged.
        state.displayCopy = document_->CreateTransformedCopy();
        state.document = state.displayCopy.get();
    } else {
        state.document = document_.get();
    }
    // Every paragraph makes at least one line: room for them from the start.
    state.lines.reserve(state.document->GetParagraphs().size());

    // Gives all cells of the finished row the same bottom, that of the tallest. It relies on
    // firstCellOfRow and lastCellIndex still describing that row, so it must run before either
    // moves on.
    const auto endRow = [this, &state] {
        for (int32_t c = std::max(state.firstCellOfRow, 0);
             c <= state.lastCellIndex && c < static_cast<int32_t>(tableCells_.size()); ++c) {
            tableCells_[static_cast<size_t>(c)].bottom = state.rowBottom;
        }
    };
    bool anyLine = false;
    for (const auto& paragraph : state.document->GetParagraphs()) {
        // The larger of the two spacings applies, not their sum: 10 after and 6 before give 10, or
        // 5 at scale 0.5 with factor 1. state.paragraphSettings still belongs to the previous
        // paragraph here, so this must precede the assignment below. No gap is added before the
        // first line.
        const double gap = !state.lines.empty() || anyLine
                               ? std::max(paragraph->GetSettings().GetSpacingBefore(),
                                          state.paragraphSettings.GetSpacingAfter()) *
                                     scale_ * fontSizeFactor_
                               : 0.0;
        state.paragraphSettings = paragraph->GetSettings();
        if (paragraph->GetSettings().IsInTable()) {
            const int32_t c = paragraph->GetSettings().GetTableCell();
            const TableCell& cell = state.document->GetTableCell(c);
            double y0 = state.penY;
            // A further paragraph of the same cell continues at the pen, another cell of the row
            // starts at the row's top, and a new row starts below the tallest cell. With a row top
            // of 100 and cells ending at 140 and 120, the second cell starts at 100 and the next
            // row at 140.
            if (c == state.lastCellIndex) {
                y0 = state.penY;
            } else if (state.inTable && cell.row == state.lastRow) {
                state.rowBottom = std::max(state.penY, state.rowBottom);
                y0 = state.rowTop;
            } else {
                if (state.inTable) {
                    state.rowBottom = std::max(state.penY, state.rowBottom);
                    y0 = state.rowBottom;
                    endRow();
                }
                state.rowTop = y0;
                state.rowBottom = 0;
                state.lastRow = cell.row;
                state.firstCellOfRow = c;
            }
            // Has to be decided before lastCellIndex is updated, as the cell's rectangle is
            // recorded only on its first paragraph.
            const bool newCell = c != state.lastCellIndex;
            if (newCell)
                state.lastCellIndex = c;
            state.penY = state.annotationPenY = y0;
            const double left = ScaleTableX(cell.left);
            const double right = left + ScaleTableX(cell.width);
            if (newCell && c >= 0) {
                // Cells are stored by table index, so indexes skipped so far get default entries.
                // The bottom stays 0 until endRow fills it in.
                if (tableCells_.size() < static_cast<size_t>(c) + 1)
                    tableCells_.resize(static_cast<size_t>(c) + 1);
                tableCells_[static_cast<size_t>(c)] = {left,
                                                       state.rowTop,
                                                       right,
                                                       0,
                                                       cell.backgroundColor,
                                                       cell.borderColor,
                                                       cell.borderWidth};
                if (cell.borderWidth)
                    state.widestBorderedRight = std::max(state.widestBorderedRight, right);
            }
            const double boxRight =
                std::isfinite(size_.width) ? size_.width - margins.right : 612.0;
            // Confines the paragraph to its cell through its indents. The left indent is added to
            // the cell's left edge, while the right one is replaced by the distance to the box's
            // right edge: with that edge at 580 and the cell ending at 300, it becomes 280.
            state.paragraphSettings.SetLeftIndent(state.paragraphSettings.GetLeftIndent() + left);
            state.paragraphSettings.SetRightIndent(boxRight - right);
            state.inTable = true;
        } else if (state.inTable) {
            // Text after a table continues below the tallest cell of the last row, which need not
            // be the cell arranged last.
            state.rowBottom = std::max(state.penY, state.rowBottom);
            endRow();
            state.penY = state.rowBottom;
            state.inTable = false;
        }
        // Added only now because the table code above sets the pen anew. In a cell, the gap
        // therefore lies inside, between the row's top and the text.
        state.penY += gap;
        ArrangeParagraph(state, continueAfterOverflow, paragraph);
        anyLine = anyLine || !state.lines.empty();
        // The extra 1 is the position between two paragraphs: a paragraph of length 5 moves the
        // next start on by 6.
        state.paragraphStart += paragraph->GetLength() + 1;
    }
    // When the document ends inside a table, no later paragraph closes the last row, so it is
    // closed and counted into the height here.
    if (state.inTable) {
        state.rowBottom = std::max(state.penY, state.rowBottom);
        contentSize_.height = std::max(contentSize_.height, state.rowBottom);
        endRow();
    }
    // Cell edges don't include the left margin, which is added here because it is subtracted from
    // the whole width below.
    contentSize_.width = std::max(contentSize_.width, state.widestBorderedRight + margins.left);

    if (std::isfinite(size_.height) &&
        document_->GetVerticalAlignment() != VerticalAlignment::Top) {
        // contentSize_.height still includes the top margin, so the margin is added on the other
        // side as well. A 300 high box with margins of 20 and content ending at 180 leaves 280 -
        // 180 = 100: middle shifts by 50, bottom by 100. Content too tall gives a negative shift,
        // upwards.
        double d = (state.availableHeight + margins.top) - contentSize_.height;
        if (d != 0) {
            if (document_->GetVerticalAlignment() == VerticalAlignment::Middle)
                d *= 0.5;
            for (ArrangedLine& line : state.lines)
                line.OffsetY(d);
            for (ArrangedTableCell& cell : tableCells_) {
                cell.top += d;
                cell.bottom += d;
            }
        }
    }
    contentSize_.width -= margins.left;
    contentSize_.height -= margins.top;

    // Fill groups: gradients and media are drawn across the ink of a stretch of equal fills.
    // The lines hold the characters; the group only points at them.
    std::vector<Character*> group;
    size_t characterCount = 0;
    for (const ArrangedLine& line : state.lines)
        characterCount += line.GetCharacters().size();
    group.reserve(characterCount);
    // Gives every character of the group the union of their ink rectangles, so one gradient runs
    // across them all instead of restarting at each character. Glyph bounds are relative to the
    // character, hence the added position. An empty group changes nothing.
    const auto flushGroup = [&group] {
        TextRect r;
        bool any = false;
        for (const auto& c : group) {
            const TextRect g{c->glyphBounds.left + c->position.first,
                             c->glyphBounds.top + c->position.second,
                             c->glyphBounds.right + c->position.first,
                             c->glyphBounds.bottom + c->position.second};
            if (!any) {
                r = g;
                any = true;
            } else {
                r.left = std::min(r.left, g.left);
                r.top = std::min(r.top, g.top);
                r.right = std::max(r.right, g.right);
                r.bottom = std::max(r.bottom, g.bottom);
            }
        }
        if (r.left > r.right)
            std::swap(r.left, r.right);
        if (r.top > r.bottom)
            std::swap(r.top, r.bottom);
        for (const auto& c : group)
            c->fillBounds = r;
        group.clear();
    };
    for (const ArrangedLine& line : state.lines) {
        for (const auto& c : line.GetCharacters()) {
            // Groups are not ended at line or paragraph breaks, so a fill can span several lines.
            // Comparing pointers first spares SameFill for characters sharing one fill object.
            if (!group.empty() && group.front()->fill != c->fill &&
                !SameFill(group.front()->fill, c->fill))
                flushGroup();
            group.push_back(c);
        }
    }
    // The last group has no differing character after it to end it.
    flushGroup();
    lines_ = std::move(state.lines);
}

// The reference is to the live vector, which the next arrangement empties and refills; copy a line
// to keep it longer.
const std::vector<ArrangedLine>& ArrangedText::GetLines() {
    EnsureArranged();
    return lines_;
}

bool ArrangedText::HasOverflowed() {
    EnsureArranged();
    return overflowed_;
}

const std::vector<ArrangedTableCell>& ArrangedText::GetTableCells() {
    EnsureArranged();
    return tableCells_;
}

ArrangedText::Size ArrangedText::GetContentSize() {
    EnsureArranged();
    return contentSize_;
}

// Gives the shadow as it was when the text was last arranged.
std::optional<TextShadow> ArrangedText::GetShadow() {
    EnsureArranged();
    return shadow_;
}

// Empty unless both sides of the box are finite.
std::optional<TextRect> ArrangedText::GetTextArea() {
    EnsureArranged();
    return textArea_;
}

std::pair<int32_t, int32_t> ArrangedText::GetOverflowLine() {
    EnsureArranged();
    return overflowLine_;
}

bool ArrangedText::GetWordSplit() {
    EnsureArranged();
    return wordSplit_;
}

// Joins the boxes of all characters, white space included, widened for stroke and shadow. Without
// characters the result is a zero rectangle.
void ArrangedText::ComputeBounds() {
    double o = 0, r = 0;
    if (document_ && document_->GetShadow().IsEnabled()) {
        o = document_->GetShadow().GetOffset();
        r = document_->GetShadow().GetRadius();
    }
    // How far the shadow sticks out to the left and top: radius 5 with offset 3 gives 2, while an
    // offset larger than the radius gives 0.
    const double c = std::max(r - o, 0.0);
    bool any = false;
    TextRect bounds;
    for (const ArrangedLine& line : lines_) {
        for (const auto& ch : line.GetCharacters()) {
            const double s = ch->stroke.width != 0 ? ch->stroke.width : 0.0;
            const TextRect& g = ch->glyphBounds;
            const double ax = ch->shaped.GetAdvance().first + ch->extraAdvance.first;
            const double ay = ch->shaped.GetAdvance().second + ch->extraAdvance.second;
            const double nearX = ch->position.first + g.left - s - c;
            const double nearY = ch->position.second + g.top - s - c;
            // The box reaches to the ink's right edge or the advance, whichever is farther: ink
            // from 1 to 9 with an advance of 12 gives max(11, 8) = 11. Blank characters thus still
            // take up their advance.
            const double w = 2 * s + std::max(ax - g.left, g.right - g.left) + o + r;
            const double h = 2 * s + std::max(ay - g.top, g.bottom - g.top) + o + r;
            // Ordered again, since a negative advance can make the width or height negative.
            const TextRect box{std::min(nearX, nearX + w), std::min(nearY, nearY + h),
                               std::max(nearX, nearX + w), std::max(nearY, nearY + h)};
            if (!any) {
                bounds = box;
                any = true;
            } else {
                bounds.left = std::min(bounds.left, box.left);
                bounds.top = std::min(bounds.top, box.top);
                bounds.right = std::max(bounds.right, box.right);
                bounds.bottom = std::max(bounds.bottom, box.bottom);
            }
        }
    }
    bounds_ = bounds;
    boundsValid_ = true;
}

TextRect ArrangedText::GetBounds() {
    EnsureArranged();
    // Computed on first request and kept until DoArrange clears the flag, so fitting trials don't
    // pay for it.
    if (!boundsValid_)
        ComputeBounds();
    return bounds_;
}

// Calls back once per line with its alignment, its rectangle and whether it has a visible
// character. The rectangle runs from the first character that isn't white space to the line's end,
// or from the line's start if there is none.
void ArrangedText::ForEachLine(
    std::function<void(ParagraphAlignment, const TextRect&, bool)> callback) {
    if (!callback)
        return;
    EnsureArranged();
    // A copy: the callback may change the object and query it again.
    const std::vector<ArrangedLine> lines = lines_;
    for (const ArrangedLine& line : lines) {
        const auto& chars = line.GetCharacters();
        auto it =
            std::find_if(chars.begin(), chars.end(), [](const auto& c) { return !c->whiteSpace; });
        const bool found = it != chars.end();
        const double b = found ? (*it)->position.first : line.GetStartX();
        const double y0 = line.GetTopY() - line.GetBitmapBaselineShift();
        const double y1 = line.GetTopY() + line.GetLineHeight() - line.GetBitmapBaselineShift();
        // Ordered with min and max because the line's end can lie left of the starting point.
        const TextRect rect{std::min(line.GetEndX(), b), std::min(y0, y1),
                            std::max(line.GetEndX(), b), std::max(y0, y1)};
        callback(line.GetAlignment(), rect, found);
    }
    callback = nullptr;
}

}  // namespace kxtext
