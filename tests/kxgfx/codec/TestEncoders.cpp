/*
 * Turns raw pixels into PNG, JPEG, WebP, GIF and HEIF files held in memory, using the common
 * encoder libraries, and draws the four-colour picture that is usually fed to them. PNG, GIF and
 * HEIF output arrives in pieces through a callback, which appends to the Bytes object whose
 * address was handed to the library as user data. JPEG and WebP return a buffer of their own,
 * which is copied and then released. Input rows are tightly packed, and each call creates and
 * frees its own encoder state, so calls do not depend on each other.
 */
#include "TestEncoders.h"

#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kxgfx::test {

namespace {
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Nothing is buffered here, but the function is still passed in: given a null flush callback,
// libpng may fall back to its stdio one, which would treat the Bytes pointer as a FILE.
void PngFlush(png_structp) {}
}  // namespace

// Rows must already be packed for the chosen depth, with 16-bit samples high byte first, since no
// libpng transformations are set. s.rows needs one full row for each line of the height, because
// libpng reads through bare pointers.
Bytes EncodePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a spec it rejects ends as an empty result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bitDepth, s.colorType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // Stops at the last complete triple: 8 values give two colours and the remaining two are
    // ignored.
    for (size_t i = 0; i + 2 < s.paletteRgb.size(); i += 3) {
        pal.push_back({s.paletteRgb[i], s.paletteRgb[i + 1], s.paletteRgb[i + 2]});
    }
    if (!pal.empty()) {
        png_set_PLTE(png, info, pal.data(), int(pal.size()));
    }
    if (!s.trns.empty()) {
        png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    }
    // Writes the header chunks, so the palette and transparency must have been set before this
    // call.
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const auto& r : s.rows) {
        rows.push_back(const_cast<png_bytep>(r.data()));
    }
    // Takes whole rows even for interlaced output; libpng goes over them once per Adam7 pass and
    // picks the pixels it needs.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The orientation is stored without a range check, so a test can ask for an invalid 9. The 8 after
// the TIFF mark is the offset of the directory, counted from "II" and not from "Exif". The value
// sits inside the entry because a SHORT fits its 4-byte field.
Bytes ExifApp1(int orientation) {
    // "Exif\0\0", little-endian TIFF header, IFD0 with one SHORT entry 0x0112, no next IFD.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0,
               0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    return b;
}

// Orientation only adds the EXIF tag; the pixels are stored as given. With 0 no EXIF segment is
// written.
Bytes EncodeJpeg(const Bytes& rgb, int w, int h, int orientation, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes libjpeg allocate and grow the buffer itself. Both variables
    // are final only after jpeg_finish_compress, and the buffer is then ours to free.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // Turns off chroma subsampling so colours do not bleed across quadrant edges. This must follow
    // jpeg_set_defaults, which sets the factors itself.
    for (int i = 0; i < c.num_components; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    if (progressive) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    if (orientation > 0) {
        Bytes app1 = ExifApp1(orientation);
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buf, buf + size);
    free(buf);
    return out;
}

Bytes EncodeWebpLossless(const Bytes& rgba, int w, int h) {
    uint8_t* out = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    // The encoder returns 0 on failure, which gives an empty result here.
    Bytes b(out, out + n);
    WebPFree(out);
    return b;
}

namespace {
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    // giflib treats any count other than n as a write error.
    return n;
}
}  // namespace

Bytes EncodeGif(const Bytes& indices, int w, int h, const std::vector<uint8_t>& paletteRgb,
                int transparentIndex, bool interlace) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &err);
    int count = int(paletteRgb.size() / 3);
    // GIF colour tables hold a power of two entries, at least 2. Five colours need bits = 3, a
    // table of 8; a single colour keeps bits = 1.
    int bits = 1;
    while ((1 << bits) < count) {
        ++bits;
    }
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    for (int i = 0; i < count; ++i) {
        map->Colors[i] = {paletteRgb[3 * i], paletteRgb[3 * i + 1], paletteRgb[3 * i + 2]};
    }
    // Graphics control extensions belong to GIF89a. The version goes out with the screen
    // descriptor, so it has to be set first.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, bits, 0, map);
    // A negative index means no transparency. The extension applies to the image that follows it,
    // so it is written before the image descriptor.
    if (transparentIndex >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparentIndex;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, 0, 0, w, h, interlace, nullptr);
    // giflib does not reorder rows, so interlaced ones are fed in pass order. With 11 rows that is
    // 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int p = 0; p < (interlace ? 4 : 1); ++p) {
        for (int y = interlace ? kStart[p] : 0; y < h; y += interlace ? kStep[p] : 1) {
            EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + size_t(y) * w), w);
        }
    }
    EGifCloseFile(gif, &err);
    // The screen descriptor call made its own copy of the map, so closing the file does not free
    // this one.
    GifFreeMapObject(map);
    return out;
}

namespace {
heif_error HeifWrite(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}
}  // namespace

Bytes EncodeHeic(const Bytes& rgba, int w, int h, bool av1) {
    heif_init(nullptr);
    Bytes out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* img = nullptr;
    heif_image_handle* handle = nullptr;
    // Each step runs only if the one before succeeded. On failure out stays empty, and the
    // pointers that are still null are skipped in the cleanup.
    if (heif_context_get_encoder_for_format(ctx, av1 ? heif_compression_AV1 : heif_compression_HEVC, &enc).code ==
            heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img).code ==
            heif_error_Ok &&
        heif_image_add_plane(img, heif_channel_interleaved, w, h, 8).code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        // The plane's stride may be wider than w * 4, so rows are copied one at a time.
        for (int y = 0; y < h; ++y) {
            std::memcpy(plane + size_t(y) * stride, rgba.data() + size_t(y) * w * 4,
                        size_t(w) * 4);
        }
        heif_encoder_set_lossy_quality(enc, 95);
        if (heif_context_encode_image(ctx, img, enc, nullptr, &handle).code == heif_error_Ok) {
            heif_writer writer{1, HeifWrite};
            heif_context_write(ctx, &writer, &out);
        }
    }
    if (handle) heif_image_handle_release(handle);
    if (img) heif_image_release(img);
    if (enc) heif_encoder_release(enc);
    heif_context_free(ctx);
    heif_deinit();
    return out;
}

Bytes Quadrants(int w, int h, int channels) {
    static const uint8_t kColors[4][4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    Bytes b(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Bottom adds 2 and right adds 1, giving the colour's index. Halves round down, so
            // with w = 5 columns 0 and 1 are left and 2 to 4 are right.
            const int q = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
            // Copies the first channels bytes of the colour, so channels may be at most 4; with 3
            // the alpha is dropped.
            std::memcpy(&b[(size_t(y) * w + x) * channels], kColors[q], size_t(channels));
        }
    }
    return b;
}

}  // namespace kxgfx::test

