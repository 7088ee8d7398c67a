/*
 * Recognises encoded pictures and decodes them to 8-bit pixels with four channels. For PNG, JPEG,
 * WebP, GIF and BMP, one Run function per format does two jobs: with a null dst it only fills the
 * Header, otherwise it parses the bytes again and writes BGRA rows. ReadHeader picks the function
 * by signature, and DecodeBgra expects the resulting Header together with the same bytes. HEIF has
 * a separate entry point that returns RGBA. Every path checks the shared size limits before it
 * decodes pixels.
 */
#include "kxgfx/codec/Decoders.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace kxgfx::codec {

namespace {

// Both limits apply together: at the default 268435456 pixels, a picture 32767 wide may be at most
// 8192 high. They are read anew on each check, so lowering them after ReadHeader can make
// DecodeBgra refuse a header that was accepted.
std::atomic<uint64_t> gMaxPixels{16384ull * 16384ull};
std::atomic<int> gMaxSide{32767};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift; a plain int would shift the top byte into the
// sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngReader {
    const uint8_t* bytes;
    size_t size;
    size_t pos;
};

// libpng expects exactly n bytes or no return at all, so a short buffer ends in png_error, which
// jumps back to the setjmp in PngRun. pos never passes size, which keeps the subtraction from
// wrapping.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) {
        png_error(png, "truncated");
    }
    std::memcpy(out, r->bytes + r->pos, n);
    r->pos += n;
}

// Deflate never expands data by more than 1032:1 (a 258-byte match costs at least two bits), so
// the IDAT bytes actually present bound how many pixel bytes the file can deliver. A header that
// declares far more than that is refused before any pixel memory is committed: a few dozen bytes
// could otherwise claim a gigabyte picture and cost seconds of allocation and zero-filling before
// the first read fails.
constexpr uint64_t kMaxDeflateRatio = 1032;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Walks the chunk list without libpng, starting after the 8-byte signature, and adds up the IDAT
// bytes that are really in the buffer. A chunk that declares 1000000 bytes with only 50 left
// counts as 50.
uint64_t PngIdatBytesPresent(const uint8_t* bytes, size_t size) {
    uint64_t total = 0;
    size_t pos = 8;
    while (pos <= size && size - pos >= 8) {
        const uint64_t length = Be32(bytes + pos);
        const bool idat = std::memcmp(bytes + pos + 4, "IDAT", 4) == 0;
        const bool iend = std::memcmp(bytes + pos + 4, "IEND", 4) == 0;
        pos += 8;
        const uint64_t present = std::min<uint64_t>(length, size - pos);
        if (idat) {
            total += present;
        }
        // Past this test the chunk data and its 4-byte CRC are known to fit, so the step below
        // cannot carry pos beyond size.
        if (iend || present < length || size - pos - present < 4) {
            break;
        }
        pos += size_t(length) + 4;  // data and CRC
    }
    return total;
}

// Compares the pixel bytes the header promises with what the present data could inflate to. For
// 1000 x 1000 RGBA at 8 bits that is 4000000 bytes, and 4000000 / 1032 gives 3875, so a file with
// fewer than 3859 IDAT bytes is refused. The division rounds down, which leans towards accepting.
bool PngDataCanFill(const uint8_t* bytes, size_t size, uint64_t w, uint64_t h, int channels,
                    int bitDepth) {
    // Packed pixel bytes without filter bytes: a lower bound for plain and interlaced files.
    const uint64_t pixelBytes = h * ((w * uint64_t(channels) * uint64_t(bitDepth) + 7) / 8);
    // A little slack for the zlib wrapper and the first literal.
    return PngIdatBytesPresent(bytes, size) + 16 >= pixelBytes / kMaxDeflateRatio;
}

// libpng does not allow its error handler to return; the jump lands at the setjmp in PngRun, which
// frees the structs and reports failure.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Kept free of C++ locals with destructors: libpng leaves through longjmp.
bool PngRun(const uint8_t* bytes, size_t size, Header* header, uint8_t* dst, size_t rowBytes,
            png_bytep* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngReader reader{bytes, size, 0};
    // Any libpng error from here on resumes inside this branch. png and info were set before
    // setjmp and are not reassigned before an error can occur, so both can still be destroyed
    // here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, PngRead);
    const int side = gMaxSide.load();
    png_set_user_limits(png, png_uint_32(side), png_uint_32(side));
    // Caps the memory libpng may spend on a single chunk at 8 MiB.
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    // Both tests come before the dst branch, so a header that fails them never reaches the caller
    // as a size to allocate.
    if (!WithinLimits(w, h) || !PngDataCanFill(bytes, size, w, h, png_get_channels(png, info),
                                               png_get_bit_depth(png, info))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    // A tRNS chunk gives transparency to files whose colour type has no alpha channel, so the
    // colour type alone cannot settle opacity.
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (!dst) {
        header->format = Format::Png;
        header->width = int(w);
        header->height = int(h);
        header->opaque = !(colorType & PNG_COLOR_MASK_ALPHA) && !trns;
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    // Together these steps bring all colour types to 8-bit BGRA. Expanding unpacks palettes,
    // low-bit grey and tRNS; 16-bit samples are cut to 8; grey becomes three channels; and the
    // filler adds 255 only where no alpha channel exists.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    // Has to follow the transform calls, since it makes png_get_rowbytes report the transformed
    // row. If that is not four bytes per pixel, libpng would write rows of another length than dst
    // was sized for.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < h; ++y) {
        // libpng gets all row pointers at once because an interlaced image visits the rows in
        // several passes.
        rows[y] = dst + size_t(y) * rowBytes;
    }
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegError {
    // Must stay the first member: libjpeg keeps only a pointer to mgr, and JpegErrorExit casts
    // that pointer back to the whole struct to find jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg's standard handler would end the process. This one jumps back into JpegRun, which
// destroys the decompressor and returns false.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}
// libjpeg sends warnings and trace messages here and then carries on; swallowing them keeps stderr
// quiet.
void JpegSilence(j_common_ptr, int) {}

// A progressive JPEG can carry thousands of tiny scans, each a full pass over the coefficients;
// past this many the file is treated as hostile.
constexpr int kMaxJpegScans = 512;

// libjpeg calls this repeatedly while it works, so an endless run of scans is cut off midway:
// reaching scan 513 jumps out as an error.
void JpegProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxJpegScans) {
            JpegErrorExit(cinfo);
        }
    }
}

bool JpegRun(const uint8_t* bytes, size_t size, Header* header, uint8_t* dst, size_t rowBytes,
             uint8_t* cmykRow) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    // The error manager and the jump target are set up first because jpeg_create_decompress can
    // itself report an error.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Set after jpeg_create_decompress, which clears the struct apart from err; an earlier
    // assignment would be lost.
    progress.progress_monitor = JpegProgress;
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = 512l << 20;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!WithinLimits(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!dst) {
        header->format = Format::Jpeg;
        header->width = int(cinfo.image_width);
        header->height = int(cinfo.image_height);
        // JPEG carries no alpha channel.
        header->opaque = true;
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    const bool cmyk =
        cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg can turn YCCK into CMYK but not CMYK into RGB, so four-ink files are read as CMYK
    // and converted below. Everything else is written directly in BGRA order with alpha 255.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    // dst and cmykRow were sized from the header, so a decoder output of any other size must not
    // be written into them.
    if (int(cinfo.output_width) != header->width || int(cinfo.output_height) != header->height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Adobe writes CMYK inverted; the APP14 marker tells.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* row = dst + size_t(cinfo.output_scanline) * rowBytes;
        // CMYK samples go to the scratch row, because the conversion reads all four inks of a
        // pixel while it writes the BGRA result.
        JSAMPROW target = cmyk ? cmykRow : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (cmyk) {
            for (int x = 0; x < header->width; ++x) {
                const uint8_t* s = cmykRow + 4 * x;
                unsigned c = s[0], m = s[1], y = s[2], k = s[3];
                // From here on 255 means no ink, which is how the inverted files already store it.
                // That lets each colour be a plain product with black: ink values c = 0 and k = 55
                // become 255 and 200, and red comes out as 200.
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                // Blue comes from yellow, green from magenta and red from cyan. Adding 127 rounds
                // to nearest: 100 * 200 gives 20127 / 255 = 78.
                row[4 * x + 0] = uint8_t((y * k + 127) / 255);
                row[4 * x + 1] = uint8_t((m * k + 127) / 255);
                row[4 * x + 2] = uint8_t((c * k + 127) / 255);
                row[4 * x + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Finds the APP1 "Exif" segment of a JPEG without decoding anything.
bool FindExifSegment(const uint8_t* b, size_t n, const uint8_t** seg, size_t* segSize) {
    // The file must open with the start-of-image marker; scanning for segments begins right after
    // it.
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return false;
    }
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (b[pos] != 0xFF) {
            return false;
        }
        const uint8_t marker = b[pos + 1];
        // Extra 0xFF bytes may pad the space before a marker, so move on by one byte and look
        // again.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return false;  // end of image or start of scan: no more metadata
        }
        // These markers stand alone with no length field; reading one would take the bytes of the
        // next marker for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker. With pos = 2 and len = 16 the
        // payload is the 14 bytes from 6, and the next marker sits at 20. A length under 2 is
        // impossible and is refused.
        const size_t len = (size_t(b[pos + 2]) << 8) | b[pos + 3];
        if (len < 2 || pos + 2 + len > n) {
            return false;
        }
        // Eight is the two length bytes plus the six-byte signature, so the comparison stays
        // within the segment. The signature is left in the returned range because libexif expects
        // the data to start with it.
        if (marker == 0xE1 && len >= 8 && std::memcmp(b + pos + 4, "Exif\0\0", 6) == 0) {
            *seg = b + pos + 4;
            *segSize = len - 2;
            return true;
        }
        pos += 2 + len;
    }
    return false;
}

// Takes over the caller's reference to ed and releases it. Missing data, a missing tag or a value
// outside 1..8 all come back as 1, the upright orientation.
int OrientationOf(ExifData* ed) {
    if (!ed) {
        return 1;
    }
    int result = 1;
    ExifEntry* entry = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The entry is checked for type and size first, since the read below takes two bytes from its
    // data.
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data &&
        entry->size >= 2) {
        // EXIF data may be in either byte order: the bytes 00 06 mean 6 in one and 1536 in the
        // other.
        const int v = exif_get_short(entry->data, exif_data_get_byte_order(ed));
        if (v >= 1 && v <= 8) {
            result = v;
        }
    }
    // entry belongs to ed, so the release has to wait until the value has been read.
    exif_data_unref(ed);
    return result;
}

// ---------------------------------------------------------------------------------------------
// GIF

struct GifReader {
    const uint8_t* bytes;
    size_t size;
    size_t pos;
};

// Unlike PngRead, this hands over what is left and returns the count; giflib takes a short count
// as a failed read.
int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    if (n < 0) {
        return 0;
    }
    size_t take = std::min(size_t(n), r->size - r->pos);
    std::memcpy(out, r->bytes + r->pos, take);
    r->pos += take;
    return int(take);
}

// Closes the file on every return path of GifRun. gif is null when opening failed, and then there
// is nothing to close.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        if (gif) {
            int err = 0;
            DGifCloseFile(gif, &err);
        }
    }
};

// Reads records up to the first image descriptor, noting the transparent index of the graphic
// control extension that precedes it.
bool GifFirstImage(GifFileType* gif, int* transparent) {
    *transparent = -1;
    // Ends at the first image, at the trailer or at an error. On success the descriptor has been
    // read and the next data in the file is that image's pixel lines.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return DGifGetImageDesc(gif) == GIF_OK;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) {
                return false;
            }
            // The first byte of the block is its length and the fields begin after it, hence ext +
            // 1 below. A shorter block is ignored and leaves the transparent index as it was.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
                    *transparent = gcb.TransparentColor;
                }
            }
            // An extension is a chain of sub-blocks ended by a null ext. The whole chain must be
            // read before the next record type can be asked for.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
                    return false;
                }
            }
        }
    }
}

bool GifRun(const uint8_t* bytes, size_t size, Header* header, uint8_t* dst, size_t rowBytes) {
    // Declared before closer so that it outlives it: giflib holds the address of reader until the
    // file is closed.
    GifReader reader{bytes, size, 0};
    int err = 0;
    GifCloser closer{DGifOpen(&reader, GifRead, &err)};
    GifFileType* gif = closer.gif;
    if (!gif) {
        return false;
    }
    int transparent = -1;
    if (!GifFirstImage(gif, &transparent)) {
        return false;
    }
    const GifImageDesc& d = gif->Image;
    int w = gif->SWidth;
    int h = gif->SHeight;
    // A missing canvas size falls back to the size of the first frame.
    if (w <= 0 || h <= 0) {
        w = d.Width;
        h = d.Height;
    }
    // The frame is checked apart from the canvas because it may be larger, and its width sizes the
    // line buffer below.
    if (!WithinLimits(w, h) || d.Width <= 0 || d.Height <= 0 ||
        !WithinLimits(d.Width, d.Height)) {
        return false;
    }
    if (!dst) {
        header->format = Format::Gif;
        header->width = w;
        header->height = h;
        // Never reported as opaque, since the frame may leave parts of the canvas uncovered and
        // may use a transparent index.
        header->opaque = false;
        return true;
    }
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) {
        return false;
    }
    // The canvas starts fully transparent; pixels outside the frame or skipped in the loop below
    // keep that value.
    for (int y = 0; y < h; ++y) {
        std::memset(dst + size_t(y) * rowBytes, 0, size_t(w) * 4);
    }
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced images arrive in four passes; rows land where the pass puts them.
    static const int kStart[4] = {0, 4, 2, 1};
    // For a frame of 10 rows the passes deliver rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5,
    // 7 and 9.
    static const int kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
        const int start = d.Interlace ? kStart[p] : 0;
        const int step = d.Interlace ? kStep[p] : 1;
        for (int row = start; row < d.Height; row += step) {
            // Lines come out of one compressed stream, so each must be read even when it falls
            // outside the canvas. That is why the check on y comes after the read.
            if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) {
                return false;
            }
            const int64_t y = int64_t(d.Top) + row;
            if (y < 0 || y >= h) {
                continue;
            }
            uint8_t* out = dst + size_t(y) * rowBytes;
            for (int i = 0; i < d.Width; ++i) {
                const int64_t x = int64_t(d.Left) + i;
                if (x >= w) {
                    break;
                }
                const int idx = line[size_t(i)];
                // transparent is -1 when the file names no such index, and no pixel value matches
                // that. An index beyond the colour table is left transparent as well.
                if (idx == transparent || idx >= map->ColorCount) {
                    continue;
                }
                const GifColorType& c = map->Colors[idx];
                uint8_t* px = out + size_t(x) * 4;
                px[0] = c.Blue;
                px[1] = c.Green;
                px[2] = c.Red;
                px[3] = 255;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// BMP

struct BmpLayout {
    int width = 0;
    int height = 0;
    bool bottomUp = true;
    int bpp = 0;
    uint32_t compression = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
    // This and paletteOffset count from the start of the file.
    size_t pixelOffset = 0;
    size_t paletteOffset = 0;
    int paletteEntrySize = 4;
    uint32_t paletteCount = 0;
    // Bytes from one stored row to the next, padding included.
    uint64_t stride = 0;
};

// Fills the layout and proves that all pixel rows, and the palette for depths up to 8 bits, lie
// within the n bytes. BmpRun relies on that and indexes the buffer without further range checks.
bool ParseBmp(const uint8_t* b, size_t n, BmpLayout* l) {
    if (n < 26 || b[0] != 'B' || b[1] != 'M') {
        return false;
    }
    l->pixelOffset = Le32(b + 10);
    const uint32_t dib = Le32(b + 14);
    // n is at least 26 here, so n - 14 cannot wrap. Once this passes, the declared header lies
    // wholly in the buffer.
    if (dib < 12 || dib > n - 14) {
        return false;
    }
    const uint8_t* h = b + 14;
    int64_t w = 0, hh = 0;
    // The 12-byte header has 16-bit sides, three-byte palette entries and no compression or
    // palette count fields, so the layout defaults stand for those.
    if (dib == 12) {
        w = Le16(h + 4);
        hh = int16_t(Le16(h + 6));
        l->bpp = Le16(h + 10);
        l->paletteEntrySize = 3;
    } else {
        if (dib < 40) {
            return false;
        }
        w = int32_t(Le32(h + 4));
        hh = int32_t(Le32(h + 8));
        l->bpp = Le16(h + 14);
        l->compression = Le32(h + 16);
        l->paletteCount = Le32(h + 32);
        l->paletteEntrySize = 4;
    }
    // The sign of the height gives the row order: 100 means the bottom row is stored first, -100
    // means 100 rows from the top. hh is 64 bits wide, so even the smallest 32-bit value can be
    // negated.
    l->bottomUp = hh > 0;
    if (hh < 0) {
        hh = -hh;
    }
    if (!WithinLimits(w, hh)) {
        return false;
    }
    l->width = int(w);
    l->height = int(hh);
    l->paletteOffset = 14 + dib;
    switch (l->bpp) {
        case 1:
        case 4:
        case 8:
            if (l->compression != 0) {
                return false;  // RLE is not read
            }
            // A count of zero, or one larger than the depth can address, stands for the full
            // palette, which is 16 entries at 4 bits.
            if (l->paletteCount == 0 || l->paletteCount > (1u << l->bpp)) {
                l->paletteCount = 1u << l->bpp;
            }
            break;
        case 24:
            if (l->compression != 0) {
                return false;
            }
            break;
        case 16:
        case 32:
            if (l->compression == 3 || l->compression == 6) {
                // Masks follow a 40-byte header, or sit inside a larger one.
                if (14 + 40 + 12 > n) {
                    return false;
                }
                l->masks[0] = Le32(h + 40);
                l->masks[1] = Le32(h + 44);
                l->masks[2] = Le32(h + 48);
                // The alpha mask is read from inside a header of at least 56 bytes, or as the
                // fourth mask that compression 6 places after a 40-byte one. Otherwise it stays 0,
                // which means opaque.
                if (dib >= 56 || (l->compression == 6 && 14 + 40 + 16 <= n)) {
                    l->masks[3] = Le32(h + 52);
                }
                if (dib == 40) {
                    l->paletteOffset += l->compression == 6 ? 16 : 12;
                }
            } else if (l->compression == 0) {
                if (l->bpp == 16) {
                    // Five bits for each colour; the top bit is unused.
                    l->masks[0] = 0x7C00;
                    l->masks[1] = 0x03E0;
                    l->masks[2] = 0x001F;
                } else {
                    l->masks[0] = 0x00FF0000;
                    l->masks[1] = 0x0000FF00;
                    l->masks[2] = 0x000000FF;
                    // A version-4 or later header states the alpha mask; a bare 32-bit BI_RGB
                    // file is opaque.
                    if (dib >= 56) {
                        l->masks[3] = Le32(h + 52);
                    }
                }
            } else {
                return false;
            }
            break;
        default:
            return false;
    }
    // Rows are padded to a multiple of four bytes: five pixels at 24 bits need 15 bytes and take
    // (120 + 31) / 32 * 4 = 16.
    l->stride = ((uint64_t(l->bpp) * uint64_t(l->width) + 31) / 32) * 4;
    // Summed in 64 bits, because a 32-bit picture at the largest sides runs to over 4 billion
    // bytes.
    const uint64_t need = uint64_t(l->pixelOffset) + l->stride * uint64_t(l->height);
    if (l->pixelOffset < 14 + uint64_t(dib) || need > n) {
        return false;
    }
    if (l->bpp <= 8) {
        const uint64_t palEnd =
            uint64_t(l->paletteOffset) + uint64_t(l->paletteCount) * l->paletteEntrySize;
        // The palette has to end before the pixels begin, which also keeps it inside the file.
        if (palEnd > l->pixelOffset) {
            return false;
        }
    }
    return true;
}

// Scales the masked bits of v to 0..255.
uint8_t MaskChannel(uint32_t v, uint32_t mask) {
    if (!mask) {
        return 0;
    }
    int shift = 0;
    // Ends because the mask is known to have at least one bit set.
    while (!((mask >> shift) & 1)) {
        ++shift;
    }
    // m is the largest value the field can hold, and m / 2 rounds to nearest. With mask 0x03E0 and
    // v = 0x0200 the shift is 5, m is 31 and x is 16, giving (4080 + 15) / 31 = 132.
    const uint32_t m = mask >> shift;
    const uint32_t x = (v >> shift) & m;
    return uint8_t((uint64_t(x) * 255 + m / 2) / m);
}

bool BmpRun(const uint8_t* b, size_t n, Header* header, uint8_t* dst, size_t rowBytes) {
    BmpLayout l;
    if (!ParseBmp(b, n, &l)) {
        return false;
    }
    if (!dst) {
        header->format = Format::Bmp;
        header->width = l.width;
        header->height = l.height;
        header->opaque = l.masks[3] == 0;
        return true;
    }
    const uint8_t* pal = b + l.paletteOffset;
    for (int y = 0; y < l.height; ++y) {
        // Output is always top row first. In a bottom-up file of 5 rows, y = 0 reads stored row 4.
        const int srcRow = l.bottomUp ? l.height - 1 - y : y;
        const uint8_t* s = b + l.pixelOffset + size_t(srcRow) * l.stride;
        uint8_t* d = dst + size_t(y) * rowBytes;
        for (int x = 0; x < l.width; ++x) {
            uint8_t* px = d + 4 * size_t(x);
            if (l.bpp <= 8) {
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 2 uses
                // byte 1 with shift 4, and x = 3 uses the same byte with shift 0.
                const int perByte = 8 / l.bpp;
                const uint8_t byte = s[x / perByte];
                const int shift = 8 - l.bpp * (x % perByte + 1);
                const uint32_t idx = (byte >> shift) & ((1u << l.bpp) - 1);
                // An index past a shortened palette becomes black instead of reading beyond the
                // table.
                if (idx < l.paletteCount) {
                    const uint8_t* e = pal + size_t(idx) * l.paletteEntrySize;
                    px[0] = e[0];
                    px[1] = e[1];
                    px[2] = e[2];
                } else {
                    px[0] = px[1] = px[2] = 0;
                }
                px[3] = 255;
            } else if (l.bpp == 24) {
                // BMP stores blue first, as the output does, so bytes are copied in order; palette
                // entries above work the same way.
                px[0] = s[3 * x];
                px[1] = s[3 * x + 1];
                px[2] = s[3 * x + 2];
                px[3] = 255;
            } else {
                // The masks are kept in r, g, b, a order, so blue takes mask 2 and red mask 0.
                const uint32_t v = l.bpp == 16 ? Le16(s + 2 * x) : Le32(s + 4 * x);
                px[0] = MaskChannel(v, l.masks[2]);
                px[1] = MaskChannel(v, l.masks[1]);
                px[2] = MaskChannel(v, l.masks[0]);
                // Without an alpha mask the pixel is opaque, in agreement with the opaque flag set
                // in the header branch.
                px[3] = l.masks[3] ? MaskChannel(v, l.masks[3]) : 255;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// WebP

bool WebpRun(const uint8_t* bytes, size_t size, Header* header, uint8_t* dst, size_t rowBytes) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes, size, &f) != VP8_STATUS_OK) {
        return false;
    }
    int w = f.width, h = f.height;
    WebPData data{bytes, size};
    // An animation is drawn on a canvas that frames may cover only in part, so its size is taken
    // from the container.
    if (f.has_animation) {
        WebPDemuxer* demux = WebPDemux(&data);
        if (!demux) {
            return false;
        }
        w = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
        h = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
        WebPDemuxDelete(demux);
    }
    if (!WithinLimits(w, h)) {
        return false;
    }
    if (!dst) {
        header->format = Format::Webp;
        header->width = w;
        header->height = h;
        header->opaque = !f.has_alpha;
        return true;
    }
    if (!f.has_animation) {
        // libwebp writes with the caller's row stride and is told the full size of dst, which it
        // will not exceed.
        return WebPDecodeBGRAInto(bytes, size, dst, rowBytes * size_t(h), int(rowBytes)) !=
               nullptr;
    }
    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) {
        return false;
    }
    opts.color_mode = MODE_BGRA;
    opts.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
    if (!dec) {
        return false;
    }
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // Only the first frame is wanted, already composed on the full canvas. frame points into
    // memory owned by dec, so it must be copied before the decoder is deleted.
    bool ok = WebPAnimDecoderGetNext(dec, &frame, &timestamp) && frame;
    if (ok) {
        for (int y = 0; y < h; ++y) {
            // Decoder rows are packed at w * 4 bytes while dst rows may be further apart, so they
            // are copied one at a time.
            std::memcpy(dst + size_t(y) * rowBytes, frame + size_t(y) * size_t(w) * 4,
                        size_t(w) * 4);
        }
    }
    WebPAnimDecoderDelete(dec);
    return ok;
}

}  // namespace

DecodeLimits GetDecodeLimits() {
    DecodeLimits l;
    l.maxPixels = gMaxPixels.load();
    l.maxSide = gMaxSide.load();
    return l;
}

// The side is clamped to 1..32767, so 0 becomes 1 and 50000 becomes 32767; the pixel limit is
// stored as given. The two stores are separate, so another thread may briefly see one new value
// with one old.
void SetDecodeLimits(const DecodeLimits& limits) {
    gMaxPixels.store(limits.maxPixels);
    gMaxSide.store(std::max(1, std::min(limits.maxSide, 32767)));
}

// Takes 64-bit sides so that parsers can pass unsigned or negated values unclipped. The sides are
// checked first, which keeps the product below 2^30.
bool WithinLimits(int64_t width, int64_t height) {
    const int64_t side = gMaxSide.load();
    if (width <= 0 || height <= 0 || width > side || height > side) {
        return false;
    }
    return uint64_t(width) * uint64_t(height) <= gMaxPixels.load();
}

// Only builds the message; the size is not compared with the limit here.
std::string ShownPixelsRefusal(const std::string& path, int64_t width, int64_t height) {
    return "Image '" + path + "' refused: " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels is over the limit of " +
           std::to_string(kMaxShownPixels) + " pixels (too large to show)";
}

// Looks at the leading bytes alone and tests the length before each comparison. The BMP signature
// is just two bytes, so a match there says little until ParseBmp has checked the rest.
Format Sniff(const uint8_t* b, size_t n) {
    if (!b) {
        return Format::Unknown;
    }
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return Format::Png;
    }
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        return Format::Jpeg;
    }
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        return Format::Webp;
    }
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
        return Format::Gif;
    }
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') {
        return Format::Bmp;
    }
    return Format::Unknown;
}

// Works on a local Header and copies it to out only on success, so a failed read leaves the
// caller's value untouched.
bool ReadHeader(const uint8_t* bytes, size_t size, Header* out) {
    Header h;
    bool ok = false;
    switch (Sniff(bytes, size)) {
        case Format::Png:
            ok = PngRun(bytes, size, &h, nullptr, 0, nullptr);
            break;
        case Format::Jpeg:
            ok = JpegRun(bytes, size, &h, nullptr, 0, nullptr);
            if (ok) {
                // The orientation needs a second walk over the file because JpegRun does not look
                // at EXIF. Other formats keep the Header's initial value.
                h.orientation = ReadJpegOrientation(bytes, size);
            }
            break;
        case Format::Webp:
            ok = WebpRun(bytes, size, &h, nullptr, 0);
            break;
        case Format::Gif:
            ok = GifRun(bytes, size, &h, nullptr, 0);
            break;
        case Format::Bmp:
            ok = BmpRun(bytes, size, &h, nullptr, 0);
            break;
        case Format::Unknown:
            break;
    }
    if (ok) {
        *out = h;
    }
    return ok;
}

// The header must come from ReadHeader on these same bytes: dst and the row buffers are sized from
// it, while the Run functions parse the sizes again. The limits are checked once more in case they
// changed in between.
bool DecodeBgra(const uint8_t* bytes, size_t size, const Header& header, uint8_t* dst,
                size_t rowBytes) {
    if (!dst || header.width <= 0 || header.height <= 0 ||
        rowBytes < size_t(header.width) * 4 || !WithinLimits(header.width, header.height)) {
        return false;
    }
    // The Run functions take a writable Header, so they get a copy, although they fill it only
    // when dst is null.
    Header h = header;
    switch (header.format) {
        case Format::Png: {
            // Allocated here and not in PngRun, where a longjmp would skip the vector's destructor
            // and leak it.
            std::vector<png_bytep> rows(size_t(header.height));
            return PngRun(bytes, size, &h, dst, rowBytes, rows.data());
        }
        case Format::Jpeg: {
            // Kept outside JpegRun for the same reason. It is allocated for every JPEG, since the
            // colour space is not known until the file is parsed again.
            std::vector<uint8_t> cmykRow(size_t(header.width) * 4);
            return JpegRun(bytes, size, &h, dst, rowBytes, cmykRow.data());
        }
        case Format::Webp:
            return WebpRun(bytes, size, &h, dst, rowBytes);
        case Format::Gif:
            return GifRun(bytes, size, &h, dst, rowBytes);
        case Format::Bmp:
            return BmpRun(bytes, size, &h, dst, rowBytes);
        case Format::Unknown:
            break;
    }
    return false;
}

int ReadJpegOrientation(const uint8_t* bytes, size_t size) {
    const uint8_t* seg = nullptr;
    size_t segSize = 0;
    if (!FindExifSegment(bytes, size, &seg, &segSize) || segSize > UINT_MAX) {
        return 1;
    }
    // OrientationOf accepts a null result and also releases the EXIF data made here.
    return OrientationOf(exif_data_new_from_data(seg, unsigned(segSize)));
}

int ReadFileOrientation(const char* path) {
    if (!path) {
        return 1;
    }
    return OrientationOf(exif_data_new_from_file(path));
}

// Goes through the destination and works out which stored pixel belongs at each place. w and h are
// the stored sides, and dst needs room for w * h * 4 bytes apart from src. With orientation 6 and
// a 3 x 2 source the result is 2 x 3, and its top left pixel comes from sx = 0, sy = 1, the stored
// bottom left: a quarter turn clockwise.
void ApplyOrientation(const uint8_t* src, int w, int h, int o, uint8_t* dst) {
    const bool swap = OrientationSwapsSides(o);
    const int dw = swap ? h : w;
    const int dh = swap ? w : h;
    const auto* s = reinterpret_cast<const uint32_t*>(src);
    auto* d = reinterpret_cast<uint32_t*>(dst);
    for (int dy = 0; dy < dh; ++dy) {
        for (int dx = 0; dx < dw; ++dx) {
            int sx = dx, sy = dy;
            switch (o) {
                case 2: sx = w - 1 - dx; break;
                case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;
                case 4: sy = h - 1 - dy; break;
                case 5: sx = dy; sy = dx; break;
                case 6: sx = dy; sy = h - 1 - dx; break;
                case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;
                case 8: sx = w - 1 - dy; sy = dx; break;
                // Orientation 1 and any value outside 2..8 copy the picture unchanged.
                default: break;
            }
            std::memcpy(d + size_t(dy) * dw + dx, s + size_t(sy) * w + sx, 4);
        }
    }
}

namespace {

// heif_init / heif_deinit are reference counted by libheif; the plugins it loads are not safe to
// initialise from two threads at once.
std::mutex gHeifInitMutex;

// Owns the libheif objects of one decode and frees whichever were created, so DecodeHeif can
// return at any point. The image and handle go before the context, and heif_deinit comes last. The
// mutex covers only init and deinit, so decodes on different threads do not wait for each other.
struct HeifScope {
    heif_context* ctx = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    HeifScope() {
        std::lock_guard<std::mutex> lock(gHeifInitMutex);
        heif_init(nullptr);
    }
    ~HeifScope() {
        if (image) {
            heif_image_release(image);
        }
        if (handle) {
            heif_image_handle_release(handle);
        }
        if (ctx) {
            heif_context_free(ctx);
        }
        std::lock_guard<std::mutex> lock(gHeifInitMutex);
        heif_deinit();
    }
};

}  // namespace

bool DecodeHeif(const uint8_t* bytes, size_t size, HeifPixels* out) {
    // The upper bound is there because heif_check_filetype takes the length as an int.
    if (!bytes || !out || size < 12 || size > INT32_MAX) {
        return false;
    }
    const heif_filetype_result type = heif_check_filetype(bytes, int(size));
    // An uncertain answer is let through; reading the file into the context below settles it.
    if (type != heif_filetype_yes_supported && type != heif_filetype_maybe) {
        return false;
    }
    HeifScope s;
    s.ctx = heif_context_alloc();
    if (!s.ctx) {
        return false;
    }
    const DecodeLimits limits = GetDecodeLimits();
    // Lets libheif refuse oversized pictures by itself while it parses; the limit on total pixels
    // is checked separately below.
    heif_context_set_maximum_image_size_limit(
        s.ctx, int(std::min<uint64_t>(uint64_t(limits.maxSide), INT32_MAX)));
    // libheif keeps reading from bytes without a copy, so the caller's buffer must stay alive
    // until s is destroyed at the end of this function.
    if (heif_context_read_from_memory_without_copy(s.ctx, bytes, size, nullptr).code !=
        heif_error_Ok) {
        return false;
    }
    heif_item_id id = 0;
    if (heif_context_get_primary_image_ID(s.ctx, &id).code != heif_error_Ok ||
        heif_context_get_image_handle(s.ctx, id, &s.handle).code != heif_error_Ok) {
        return false;
    }
    // Checked on the handle, before heif_decode_image allocates memory for the pixels.
    if (!WithinLimits(heif_image_handle_get_width(s.handle),
                      heif_image_handle_get_height(s.handle))) {
        return false;
    }
    if (heif_decode_image(s.handle, &s.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          nullptr)
            .code != heif_error_Ok) {
        return false;
    }
    // The size is taken again from the decoded image and checked again, because the copy below
    // depends on it and not on what the handle declared.
    const int w = heif_image_get_width(s.image, heif_channel_interleaved);
    const int h = heif_image_get_height(s.image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(s.image, heif_channel_interleaved, &stride);
    if (!plane || !WithinLimits(w, h) || stride < w * 4) {
        return false;
    }
    out->width = w;
    out->height = h;
    out->stride = size_t(stride);
    // The plane belongs to s.image and goes away with it. Whole strides are copied, padding
    // included, so readers must step by out->stride and not by width * 4.
    out->bytes.assign(plane, plane + size_t(stride) * size_t(h));
    return true;
}

}  // namespace kxgfx::codec
