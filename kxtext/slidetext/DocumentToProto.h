#pragma once

namespace kx::data {
class Graphics_Text;
}

namespace kxtext {

class TextDocument;

// The slide text message of a document: its paragraphs and runs as RTF, its box settings in the
// message's own fields, its defaults and the run features RTF does not carry as attributes
// (one custom attribute per feature and run). The document must not be null; callers include
// graphicsData.pb.h for the result.
kx::data::Graphics_Text DocumentToProto(const TextDocument* document);

}  // namespace kxtext
