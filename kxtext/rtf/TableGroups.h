#pragma once

#include "kxtext/rtf/DocumentColorTable.h"
#include "kxtext/rtf/DocumentFontTable.h"
#include "kxtext/rtf/DocumentListTable.h"
#include "kxtext/rtf/Group.h"

#include <memory>

// The header groups the writer builds from its tables, and the escaping of text into tokens
// that they share with the writer's text operations.
namespace kxtext::rtf {

// Printable ASCII runs become plain text; every other UTF-16 unit (control characters
// included) a "\uN" (signed 16-bit) followed by the one-character fallback "?".
void AppendEscapedText(tokens::Group& group, const icu::UnicodeString& text);

// A font-table name: escaped as above, with ";" (which would end the entry) as "\'3b".
void AppendFontName(tokens::Group& group, const icu::UnicodeString& name);

std::unique_ptr<tokens::Group> BuildFontTableGroup(const DocumentFontTable& fonts);
std::unique_ptr<tokens::Group> BuildColorTableGroup(const DocumentColorTable& colors);
std::unique_ptr<tokens::Group> BuildExpandedColorTableGroup(const DocumentColorTable& colors);
std::unique_ptr<tokens::Group> BuildListTableGroup(const DocumentListTable& lists);
std::unique_ptr<tokens::Group> BuildListOverrideTableGroup(const DocumentListTable& lists);

}  // namespace kxtext::rtf
