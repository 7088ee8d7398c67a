/*
 * Cuts, shortens and copies stretches of text that share one set of attributes. Plain runs move a
 * cut back to a code point boundary, while tab runs only count their characters; in both,
 * splitting keeps the head in place and returns the tail.
 */
#include "kxtext/TextRuns.h"

#include <algorithm>

namespace kxtext {
namespace {

icu::UnicodeString Tabs(int32_t count) {
    icu::UnicodeString tabs;
    if (count > 0)
        tabs.padTrailing(count, u'\t');
    return tabs;
}

}  // namespace

// An offset past the end gives an empty tail; an offset of 1 inside a leading surrogate pair
// becomes 0, so the pair moves whole.
std::unique_ptr<RunBase> PlainTextRun::SplitAt(int32_t offset) {
    if (offset < 0)
        offset = 0;
    if (offset < text_.length())
        offset = text_.getChar32Start(offset);
    offset = std::min(offset, text_.length());
    auto tail = std::make_unique<PlainTextRun>(icu::UnicodeString(text_, offset), settings_);
    text_.truncate(offset);
    return tail;
}

void PlainTextRun::EraseCodePoint(int32_t offset) {
    if (offset < 0 || offset >= text_.length())
        return;
    const int32_t start = text_.getChar32Start(offset);
    text_.remove(start, U16_LENGTH(text_.char32At(start)));
}

std::unique_ptr<RunBase> PlainTextRun::Clone() const {
    return std::make_unique<PlainTextRun>(text_, settings_);
}

TabRun::TabRun(int32_t count, const RunSettings& settings) : RunBase(settings, Tabs(count)) {}

std::unique_ptr<RunBase> TabRun::SplitAt(int32_t offset) {
    const int32_t keep = std::clamp(offset, 0, text_.length());
    auto tail = std::make_unique<TabRun>(text_.length() - keep, settings_);
    text_.truncate(keep);
    return tail;
}

// Tabs are all alike, so the offset is ignored.
void TabRun::EraseCodePoint(int32_t) {
    if (!text_.isEmpty())
        text_.truncate(text_.length() - 1);
}

std::unique_ptr<RunBase> TabRun::Clone() const {
    return std::make_unique<TabRun>(text_.length(), settings_);
}

}  // namespace kxtext
