#pragma once

#include <unicode/unistr.h>

namespace kxtext {

class TextDocument;

namespace rtf {
class IDocumentWriter;
}

// Feeds a document into an RTF writer (lists, page settings, then every paragraph with its
// settings, list marker and runs, writing only the character attributes that change from run
// to run) and returns the writer's finished text. A null document gives an empty string.
icu::UnicodeString WriteDocument(rtf::IDocumentWriter& writer, const TextDocument* document);

}  // namespace kxtext
