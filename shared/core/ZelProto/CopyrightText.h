#pragma once

#include <string>

namespace kx::data {
class CCLIDocument;
class CopyrightLayout;
class Presentation_CCLI;
}  // namespace kx::data

// The song copyright line: when it shows on a slide and what its tokens spell out.
namespace zel {

// Only with the display switched on and a presentation that has slides; which slide counts as
// first or last is the caller's to say. A display type the enumeration does not declare shows
// the line nowhere.
bool CopyrightShowsOnSlide(const kx::data::CCLIDocument& document, int slideCount,
                           bool isFirstSlide, bool isLastSlide);

struct CopyrightTexts {
    std::string value;  // fills the element
    std::string label;  // the placeholder text, naming each token
};

// The tokens in order, each appended without separators. Both texts stay empty unless the song's
// CCLI data asks to be displayed; a year or song number of 0 adds nothing, and token types the
// enumeration does not declare add nothing.
CopyrightTexts BuildCopyrightTexts(const kx::data::CopyrightLayout& layout,
                                   const kx::data::CCLIDocument& document,
                                   const kx::data::Presentation_CCLI& song);

}  // namespace zel
