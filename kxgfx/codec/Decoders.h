#pragma once
// Decoders of the raster formats the layer reads (PNG, JPEG, WebP, GIF, BMP) and HEIF, into plain
// pixel buffers. Everything above (Codec, lazy images) is built on these. Every entry takes bytes
// that may come from a hostile document: sizes are checked against DecodeLimits before any pixel
// memory is allocated, and failures come back as false, never as an exception.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxgfx::codec {

enum class Format { Unknown, Png, Jpeg, Webp, Gif, Bmp };

// Process-wide ceilings for decoded images. A side above maxSide or a pixel count above maxPixels
// is refused before allocation. maxSide is 32,767 by default because the raster back end cannot
// address wider surfaces.
struct DecodeLimits {
    uint64_t maxPixels = 16384ull * 16384ull;
    int maxSide = 32767;
};
DecodeLimits GetDecodeLimits();
void SetDecodeLimits(const DecodeLimits& limits);
// True when width × height fits the current limits (and both sides are positive).
bool WithinLimits(int64_t width, int64_t height);

// Pictures shown whole (media stills, image fills of slide elements) are held to this many
// pixels, well under the decode limits, so one document cannot make a show decode gigabytes.
constexpr int64_t kMaxShownPixels = int64_t(8192) * 8192;
// The one line every path that shows pictures (media layers, image fills) refuses a picture over
// kMaxShownPixels with, so a host sees the same reason wherever the file was used.
std::string ShownPixelsRefusal(const std::string& path, int64_t width, int64_t height);

struct Header {
    Format format = Format::Unknown;
    int width = 0;   // as stored, before orientation
    int height = 0;
    bool opaque = false;  // no pixel can be transparent
    int orientation = 1;  // EXIF orientation 1..8 (JPEG only; others 1)
};

Format Sniff(const uint8_t* bytes, size_t size);

// Parses the header only. False for unknown formats, malformed headers and sizes over the limits.
bool ReadHeader(const uint8_t* bytes, size_t size, Header* out);

// Decodes the first frame as stored (orientation not applied) into BGRA, alpha unpremultiplied.
// dst holds header.height rows of rowBytes ≥ 4·width bytes. False on any decoding error; dst may
// then hold a partial picture.
bool DecodeBgra(const uint8_t* bytes, size_t size, const Header& header, uint8_t* dst,
                size_t rowBytes);

// EXIF orientation of a JPEG's APP1 segment, read with libexif: 1..8, or 1 when absent/invalid.
int ReadJpegOrientation(const uint8_t* bytes, size_t size);
// Orientation from a file's EXIF data (libexif's own file loader), 1 when absent.
int ReadFileOrientation(const char* path);

// Sides after orientation o: 5–8 swap them.
inline bool OrientationSwapsSides(int o) { return o >= 5 && o <= 8; }

// Applies orientation o to a packed 4-byte-per-pixel buffer of w × h (rows 4·w apart); dst gets
// the displayed picture, packed, with sides swapped for 5–8.
void ApplyOrientation(const uint8_t* src, int w, int h, int orientation, uint8_t* dst);

// HEIF / AVIF through libheif: the primary image as RGBA, alpha unpremultiplied, rows `stride`
// bytes apart (libheif's stride, copied as is).
struct HeifPixels {
    int width = 0;
    int height = 0;
    size_t stride = 0;
    std::vector<uint8_t> bytes;
};
bool DecodeHeif(const uint8_t* bytes, size_t size, HeifPixels* out);

}  // namespace kxgfx::codec
