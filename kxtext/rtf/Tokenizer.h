#pragma once

#include "kxtext/rtf/Group.h"

#include <memory>

namespace kxtext::rtf {

// Groups nested deeper than this are read past and dropped with everything in them; the tree
// stays shallow enough for every walk over it. Real documents nest a handful of levels.
inline constexpr int kMaxGroupDepth = 128;

// Reads RTF text into a token tree. None when the text is not one well-formed root group: it
// does not start with "{" (after white space), a brace is missing, or the root is an
// unregistered "\*" destination.
std::unique_ptr<tokens::Group> Tokenize(const icu::UnicodeString& rtf);

}  // namespace kxtext::rtf
