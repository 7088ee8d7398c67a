// Slide text as a document stores it (RTF bytes) read into the text model and laid out in a
// box, as every slide with text is: the RTF reader, fonts, shaping, line breaking and fitting.
#include <memory>
#include <string>

#include "FuzzTarget.h"
#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "kxtext/layout/ArrangedText.h"
#include "kxtext/slidetext/ProtoReader.h"

ZEL_FUZZ_TARGET(RtfLayout) {
    if (size < 2) {
        return 0;
    }
    kx::data::Graphics_Text text;
    text.set_rtf_data(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    kxtext::ProtoReader reader(data[0] % 3);
    std::shared_ptr<kxtext::TextDocument> document = reader.Read(text);
    kxtext::ArrangedText arranged;
    arranged.SetDocument(document);
    // A width of a few points up to a whole output, so lines break everywhere from every
    // character to never.
    const double width = 8.0 + data[1] * 8.0;
    arranged.SetSize(width, width * 9 / 16);
    arranged.EnsureArranged();
    arranged.GetBounds();
    return 0;
}
