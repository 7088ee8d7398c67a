#pragma once

#include <unicode/unistr.h>

#include <string>

namespace kxtext {

class TextDocument;

namespace rtf {
class DocumentWriter;
class IDocumentWriter;
}

// Feeds a document into an RTF writer (lists, page settings, then every paragraph with its
// settings, list marker and runs, writing only the character attributes that change from run
// to run) and returns the writer's finished text. A null document gives an empty string.
icu::UnicodeString WriteDocument(rtf::IDocumentWriter& writer, const TextDocument* document);

// The same text as UTF-8, as a slide stores it, without building it in UTF-16 first.
std::string WriteDocumentUtf8(rtf::DocumentWriter& writer, const TextDocument* document);

}  // namespace kxtext
