/*
 * Turns SVG source into a librsvg handle and draws it with cairo. The source is parsed into a DOM
 * and written back as text in which external hrefs have become data URIs or are gone; librsvg
 * parses only that text. The handle, the text and the container size live together in Impl, whose
 * mutex is held around librsvg calls once the document exists. The container size is the viewport
 * of both render paths and starts at 0 by 0, so it is set before drawing.
 */
#include "kxgfx/svg/SvgDocument.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <mutex>

#include "common/Base64.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/codec/Decoders.h"
#include "kxgfx/codec/Stream.h"
#include "kxgfx/xml/XmlDom.h"

namespace kxgfx {

namespace {

// Applies to the source, before references are inlined.
constexpr size_t kMaxSvgBytes = 64u << 20;

// Works character by character, so the ampersands it adds are not escaped again. A double quote is
// replaced only in attributes, because Write puts their values between double quotes; in text it
// falls through and is copied.
void Escape(const std::string& s, bool attribute, std::string* out) {
    for (char c : s) {
        switch (c) {
            case '&': *out += "&amp;"; break;
            case '<': *out += "&lt;"; break;
            case '>': *out += "&gt;"; break;
            case '"':
                if (attribute) {
                    *out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: *out += c;
        }
    }
}

// Content comes before the name: an image signature wins even if the name ends in .css. Without
// either, the first byte that is neither white space nor part of a UTF-8 byte order mark decides,
// and '<' there means SVG.
const char* MediaType(const std::vector<uint8_t>& b, const std::string& name) {
    switch (codec::Sniff(b.data(), b.size())) {
        case codec::Format::Png: return "image/png";
        case codec::Format::Jpeg: return "image/jpeg";
        case codec::Format::Webp: return "image/webp";
        case codec::Format::Gif: return "image/gif";
        case codec::Format::Bmp: return "image/bmp";
        case codec::Format::Unknown: break;
    }
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".css") == 0) {
        return "text/css";
    }
    for (uint8_t c : b) {
        if (c == '<') return "image/svg+xml";
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != 0xEF && c != 0xBB &&
            c != 0xBF) {
            break;
        }
    }
    return "application/octet-stream";
}

// Accepts a prefixed name such as xlink:href whatever the prefix is; the size test requires at
// least one character before the colon.
bool IsHref(const std::string& name) {
    return name == "href" || (name.size() > 5 && name.compare(name.size() - 5, 5, ":href") == 0);
}

// A reference to something outside the document becomes a data URI, or is dropped when the
// provider cannot (or may not) supply it.
bool InlineHref(const std::string& value, const ResourceProvider* provider, std::string* out) {
    if (value.empty() || value[0] == '#' || value.compare(0, 5, "data:") == 0) {
        *out = value;
        return true;
    }
    if (!provider) {
        return false;
    }
    // The fragment is not part of the file name, so it is cut off for loading and put back after
    // the data: "icons.svg#star" loads "icons.svg" and yields "data:image/svg+xml;base64,...#star"
    // if that file holds SVG.
    const size_t hash = value.find('#');
    const std::string file = value.substr(0, hash);
    ResourceBytes bytes = provider->load("", file);
    if (!bytes) {
        return false;
    }
    *out = std::string("data:") + MediaType(*bytes, file) + ";base64," +
           common::EncodeBase64(
               std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (hash != std::string::npos) {
        *out += value.substr(hash);
    }
    return true;
}

// Each element is visited twice: once to write its start tag and attributes, and once, through a
// closing frame, to write its end tag. An href that InlineHref rejects loses the whole attribute,
// while the element and its children stay.
void Write(const XmlNode* n, const ResourceProvider* provider, std::string* out) {
    // Iterative walk: a deep document must not exhaust the stack.
    struct Frame {
        const XmlNode* node;
        bool closing;
    };
    std::vector<Frame> stack{{n, false}};
    while (!stack.empty()) {
        // Copied before the pop, since later pushes may reallocate the stack.
        Frame f = stack.back();
        stack.pop_back();
        const XmlNode* node = f.node;
        if (f.closing) {
            *out += "</" + node->name() + ">";
            continue;
        }
        // A text node carries its content in name().
        if (node->kind() == XmlNode::Kind::Text) {
            Escape(node->name(), false, out);
            continue;
        }
        *out += "<" + node->name();
        for (const auto& [key, value] : node->attributes()) {
            std::string v = value;
            if (IsHref(key) && !InlineHref(value, provider, &v)) {
                continue;
            }
            *out += " " + key + "=\"";
            Escape(v, true, out);
            *out += "\"";
        }
        *out += ">";
        // The stack is last in, first out, so the end tag goes in below the children and the
        // children go in reversed. For a g holding a and b, the stack from the top is then a, b,
        // closing g, which restores document order.
        stack.push_back({node, true});
        std::vector<const XmlNode*> children;
        for (const XmlNode* c = node->firstChild(); c; c = c->nextSibling()) {
            children.push_back(c);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back({*it, false});
        }
    }
}

// Percentages arrive as fractions, 1.0 being 100%, so 0.5 of an 800-pixel viewport gives 400.
// Physical units go through inches: at 90 dpi, 25.4 mm gives 90 and 12 pt gives 15. The em and ex
// factors are constants; no font size from the document is consulted.
double ToPixels(const RsvgLength& l, double viewport, double dpi) {
    switch (l.unit) {
        case RSVG_UNIT_PERCENT: return l.length * viewport;
        case RSVG_UNIT_PX: return l.length;
        case RSVG_UNIT_EM: return l.length * 12.0;
        case RSVG_UNIT_EX: return l.length * 6.0;
        case RSVG_UNIT_IN: return l.length * dpi;
        case RSVG_UNIT_CM: return l.length * dpi / 2.54;
        case RSVG_UNIT_MM: return l.length * dpi / 25.4;
        case RSVG_UNIT_PT: return l.length * dpi / 72.0;
        case RSVG_UNIT_PC: return l.length * dpi / 6.0;
        default: return 0.0;
    }
}

}  // namespace

// Returns an empty string when the XML does not parse. Unlike SvgDocument::Make, it accepts a root
// of any name.
std::string InlineSvgResources(const void* bytes, size_t size, const ResourceProvider* provider) {
    auto dom = XmlDom::Build(bytes, size);
    std::string out;
    if (dom) {
        Write(dom->root(), provider, &out);
    }
    return out;
}

// The mutex covers the handle and the container size, since const methods may run on several
// threads. The text is written only while Make builds the document, so it is read without the
// lock.
struct SvgDocument::Impl {
    mutable std::mutex mutex;
    RsvgHandle* handle = nullptr;
    std::string text;
    float containerW = 0;
    float containerH = 0;
    ~Impl() {
        if (handle) {
            g_object_unref(handle);
        }
    }
};

// Defaulted here, where Impl is a complete type, as deleting it requires.
SvgDocument::~SvgDocument() = default;

std::shared_ptr<SvgDocument> SvgDocument::Make(Stream& stream, ResourceProviderPtr provider) {
    std::vector<uint8_t> bytes;
    if (!ReadStreamFully(stream, &bytes, kMaxSvgBytes)) {
        return nullptr;
    }
    return Make(bytes.data(), bytes.size(), std::move(provider));
}

std::shared_ptr<SvgDocument> SvgDocument::Make(const void* bytes, size_t size,
                                               ResourceProviderPtr provider) {
    if (size > kMaxSvgBytes) {
        return nullptr;
    }
    auto dom = XmlDom::Build(bytes, size);
    if (!dom || dom->root()->name() != "svg") {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    Write(dom->root(), provider.get(), &impl->text);
    // The text holds copies of everything needed from the tree, so its memory can go before
    // librsvg builds its own.
    dom.reset();
    // GLib neither copies nor frees these bytes, so impl->text must not change or go away while
    // the stream is in use.
    GInputStream* in = g_memory_input_stream_new_from_data(impl->text.data(),
                                                           gssize(impl->text.size()), nullptr);
    GError* error = nullptr;
    // No base file: librsvg then refuses every reference that is not a data URI.
    impl->handle =
        rsvg_handle_new_from_stream_sync(in, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    g_object_unref(in);
    // The error is only released; the null handle below is what signals failure.
    if (error) {
        g_error_free(error);
    }
    if (!impl->handle) {
        return nullptr;
    }
    // Sets the scale for physical units when rendering. intrinsicSize does not use it and converts
    // with the dpi its caller passes.
    rsvg_handle_set_dpi(impl->handle, 90.0);
    std::shared_ptr<SvgDocument> doc(new SvgDocument);
    doc->impl_ = std::move(impl);
    return doc;
}

// NaN, infinite, zero and negative sides are all stored as 0, so the viewport handed to librsvg is
// always finite and not negative.
void SvgDocument::setContainerSize(float width, float height) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->containerW = std::isfinite(width) && width > 0 ? width : 0;
    impl_->containerH = std::isfinite(height) && height > 0 ? height : 0;
}

void SvgDocument::containerSize(float* width, float* height) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    *width = impl_->containerW;
    *height = impl_->containerH;
}

void SvgDocument::intrinsicSize(float vw, float vh, float dpi, float* width, float* height) const {
    gboolean hasW = FALSE, hasH = FALSE, hasVb = FALSE;
    RsvgLength w{1.0, RSVG_UNIT_PERCENT}, h{1.0, RSVG_UNIT_PERCENT};
    RsvgRectangle vb;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        rsvg_handle_get_intrinsic_dimensions(impl_->handle, &hasW, &w, &hasH, &h, &hasVb, &vb);
    }
    // A missing side counts as 100%, so it takes the full vw or vh: with no width and vw at 800,
    // the result is 800.
    if (!hasW) {
        w = {1.0, RSVG_UNIT_PERCENT};
    }
    if (!hasH) {
        h = {1.0, RSVG_UNIT_PERCENT};
    }
    *width = float(ToPixels(w, vw, dpi));
    *height = float(ToPixels(h, vh, dpi));
}

// Leaves out untouched when the document has no viewBox.
bool SvgDocument::viewBox(float out[4]) const {
    gboolean hasW = FALSE, hasH = FALSE, hasVb = FALSE;
    RsvgLength w, h;
    RsvgRectangle vb{};
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        rsvg_handle_get_intrinsic_dimensions(impl_->handle, &hasW, &w, &hasH, &h, &hasVb, &vb);
    }
    if (!hasVb) {
        return false;
    }
    out[0] = float(vb.x);
    out[1] = float(vb.y);
    out[2] = float(vb.width);
    out[3] = float(vb.height);
    return true;
}

void SvgDocument::render(Canvas& canvas) const {
    cairo_t* cr = canvas.nativeContext();
    if (!cr) {
        return;
    }
    // Saved and restored around librsvg, so that its changes to transform, clip or source do not
    // reach the canvas's later drawing.
    cairo_save(cr);
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const RsvgRectangle viewport{0, 0, impl_->containerW, impl_->containerH};
        GError* error = nullptr;
        rsvg_handle_render_document(impl_->handle, cr, &viewport, &error);
        if (error) {
            g_error_free(error);
        }
    }
    cairo_restore(cr);
}

const std::string& SvgDocument::inlinedText() const { return impl_->text; }

// Draws over what px already holds, without clearing it, in cairo's ARGB32: native-endian 32-bit
// pixels with premultiplied alpha. cairo borrows the buffer, which stays the caller's. The stride
// must also fit an int, because cairo takes it as one.
bool SvgDocument::renderToPixels(uint8_t* px, int width, int height, size_t rowBytes,
                                 const float m[6], const float* clip) const {
    if (!px || width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        rowBytes < size_t(width) * 4 || rowBytes > INT32_MAX) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(m[i])) {
            return false;
        }
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        px, CAIRO_FORMAT_ARGB32, width, height, int(rowBytes));
    cairo_t* cr = cairo_create(surface);
    if (clip) {
        // The clip holds left, top, right and bottom in buffer pixels, as it is set before the
        // matrix. It is cut to the buffer: {-10, 0, 50, 200} on 100 by 100 becomes 50 wide and 100
        // high. An empty result counts as success, as there is nothing to draw.
        const double l = std::max(0.0, double(clip[0])), t = std::max(0.0, double(clip[1]));
        const double r = std::min(double(width), double(clip[2]));
        const double b = std::min(double(height), double(clip[3]));
        if (!(r > l && b > t)) {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            return true;
        }
        cairo_rectangle(cr, l, t, r - l, b - t);
        cairo_clip(cr);
    }
    cairo_matrix_t cm;
    // Maps x to m[0]·x + m[2]·y + m[4] and y to m[1]·x + m[3]·y + m[5], so {2, 0, 0, 2, 10, 20}
    // takes (5, 5) to (20, 30).
    cairo_matrix_init(&cm, m[0], m[1], m[2], m[3], m[4], m[5]);
    cairo_set_matrix(cr, &cm);
    // cairo keeps the first error in the context, so this one test catches a rejected stride, a
    // failed allocation and a matrix that cannot be inverted.
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const RsvgRectangle viewport{0, 0, impl_->containerW, impl_->containerH};
        GError* error = nullptr;
        ok = rsvg_handle_render_document(impl_->handle, cr, &viewport, &error);
        if (error) {
            g_error_free(error);
        }
    }
    cairo_destroy(cr);
    // cairo may hold back drawing, so it is flushed before the caller reads px.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace kxgfx
