#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graphicsData.pb.h"

namespace kxtext {
class TextDocument;
}

// Small helpers the data-link tests share: slide text made from plain lines and read back.
namespace zel::testing {

// A slide text message holding `text` ("\n" starts a paragraph), optionally at a font size.
kx::data::Graphics_Text MakeText(const std::string& text, double fontSize = 0.0);

// The plain text of a slide text message, paragraphs joined by "\n".
std::string PlainText(const kx::data::Graphics_Text& text);

// The paragraphs of a document as UTF-8.
std::vector<std::string> Paragraphs(const kxtext::TextDocument& doc);

// A UUID text whose last digits are `n`.
std::string UuidText(int n);

}  // namespace zel::testing
