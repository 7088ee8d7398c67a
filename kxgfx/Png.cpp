// PNG encoding: 8-bit RGBA, unpremultiplied, every row filter, zlib level 6.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "kxgfx/Image.h"

namespace kxgfx {

namespace {

// Links libpng's C callback to the caller's vector, which it borrows and does not own.
struct Sink {
    std::vector<uint8_t>* out;
    bool failed;
};

void WriteFn(png_structp png, png_bytep data, png_size_t len) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    bool ok = true;
    // A C++ exception must not travel through libpng's C frames, so a failed allocation is caught
    // here and reported in libpng's own way.
    try {
        sink->out->insert(sink->out->end(), data, data + len);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // Outside the handler: png_error jumps and must not leave a live exception behind.
        sink->failed = true;
        // Does not return: control jumps back to the setjmp in WriteRows.
        png_error(png, "out of memory");
    }
}

// Memory needs no flushing, but passing null would select libpng's default, which treats the io
// pointer as a FILE.
void FlushFn(png_structp) {}

// Keeps setjmp away from any C++ object with a destructor: everything it touches is plain.
bool WriteRows(png_structp png, png_infop info, png_bytep* rows, int w, int h) {
    // The first pass returns 0 and goes on; an error in any call below comes back here with a
    // non-zero value.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace

DataPtr EncodePng(const Pixmap& pixels) {
    if (!pixels.isValid())
        return nullptr;
    const int w = pixels.width(), h = pixels.height();
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> out;
    try {
        rgba.resize(size_t(w) * 4 * size_t(h));
        rows.resize(size_t(h));
        out.reserve(size_t(w) * size_t(h) / 2 + 1024);
    } catch (...) {
        return nullptr;
    }
    Pixmap dst(ImageInfo::Make(w, h, ColorType::RGBA8888, AlphaType::Unpremul), rgba.data(),
               size_t(w) * 4);
    // PNG stores colour without alpha multiplied in, so the source is converted first.
    if (!ConvertPixels(dst, pixels))
        return nullptr;
    // These pointers lead into rgba, which must not be resized until writing ends.
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = rgba.data() + size_t(y) * size_t(w) * 4;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return nullptr;
    }
    Sink sink{&out, false};
    png_set_write_fn(png, &sink, WriteFn, FlushFn);
    bool ok = WriteRows(png, info, rows.data(), w, h);
    // Runs after success and failure alike, before the result is tested, so neither path leaks the
    // structs.
    png_destroy_write_struct(&png, &info);
    if (!ok || sink.failed)
        return nullptr;
    return Data::MakeWithCopy(out.data(), out.size());
}

}  // namespace kxgfx
