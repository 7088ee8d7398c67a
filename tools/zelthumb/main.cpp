// zelthumb draws pictures of slides as the engine's slide renderer draws its previews. zelhost
// runs it for the pictures a network client asks for (it cannot link the renderer beside its own
// copy of the schema) and keeps it running: the fonts and the renderer's library are set up once,
// which takes far longer than a picture, and then every picture is asked for and answered on the
// standard streams:
//
//   zelthumb --serve [--show FOLDER]
//
// --show is the folder that media written relative to the show resolve below (never above it).
// Every frame either way is a little-endian 32-bit count of the bytes that follow it, then those:
//
//   request (standard input):   count, width (32 bits, 1 to 4096), height (32 bits, 0 to 4096;
//                               0 takes the slide's own aspect), format (8 bits: 0 PNG, 1 JPEG),
//                               flags (8 bits: 1 the slide's media pictures must be drawn; 2 a
//                               media picture the engine asks its host for, below), a
//                               serialized kx.data.SlidePreview (the cue, the colour behind a
//                               slide that draws no background of its own)
//   answer (standard output):   count, kind (8 bits), then by kind: 0 the encoded picture,
//                               1 why there is none (a line of text), 2 nothing: "ready", written
//                               once, after the set-up and before the first request is read,
//                               3 why there is none when a still the request said must be drawn
//                               could not be read (a line of text)
//
// With flag 2 the request holds a serialized kx.data.GetMediaThumbnail instead (width, height and
// format are not read) and a picture answer (kind 0) a serialized kx.data.MediaThumbnail, the
// media's picture as the slide pictures take it (an empty one when it cannot be read): what a
// host answers the engine's slide previews with.
//
// Requests are answered one at a time, in order. With a height that differs from the slide's
// aspect, the slide is centred in it and the rest left transparent. The media pictures of a slide
// are found as the engine finds media (its URL resolver, with the show folder as the show's root)
// and decoded: a still, or a video's first picture; one that cannot be read is left out (its part
// of the slide shows what lies behind it), unless the request said it must be drawn. A request the
// tool cannot draw is answered with kind 1 and the tool goes on; the end of standard input ends it
// (status 0). A start-up that fails or a request cut short ends it with status 1 and a line on
// standard error, where the renderer's own log lines go as well.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// After <cstdio>: the codec's header needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "action.pb.h"
#include "common/HostExecutable.h"
#include "core/contenturl/CoreUrlResolver.h"
#include "core/contenturl/ISearchPathSource.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/IMediaPreview.h"
#include "kx2d/Image.h"
#include "kx2d/KX2D.h"
#include "kx2d/SlidePreviewRenderer.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Image.h"
#include "kxgfx/ImageInfo.h"
#include "kxgfx/Surface.h"
#include "kxgfx/codec/Codec.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"
#include "platform/reroz/Compositor.h"
#include "platform/reroz/MediaDecoder.h"
#include "preferences.pb.h"
#include "presentationSlide.pb.h"
#include "propSlide.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"
#include "url.pb.h"
#include "zelCore.pb.h"

namespace {

namespace fs = std::filesystem;

// The picture can be no larger than this on either side; a client's size is clamped before.
constexpr int kMaxSide = 4096;
// No slide is larger than this on either side (nor infinite, nor NaN, which fail the test).
constexpr double kMaxSlideSide = 1e6;
// No show's slide message comes near this; more is refused rather than read without end.
constexpr size_t kMaxInput = 64u << 20;
// How long the renderer waits for the media pictures (they are answered at once here).
constexpr std::chrono::milliseconds kMediaWait{1000};

void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
    std::fputs("zelthumb: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// The renderer's log lines go to standard error: standard output carries the answers alone.
void LogLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

bool ReportFault(const std::string& text) {
    std::fprintf(stderr, "zelthumb: %s\n", text.c_str());
    return true;
}

// The engine's search paths as far as the tool knows them: the show folder is the show's root.
class ShowSearchPaths final : public zel::url::ISearchPathSource {
public:
    explicit ShowSearchPaths(const fs::path& show) {
        if (!show.empty()) {
            auto* path = paths_.add_paths();
            path->set_url_root(kx::data::URL::LocalRelativePath::ROOT_SHOW);
            path->set_path(show.string());
            path->set_enable(true);
        }
    }
    kx::data::Preferences_Advanced_SearchPaths Snapshot() const override { return paths_; }

private:
    kx::data::Preferences_Advanced_SearchPaths paths_;
};

// A still's file for a media URL, resolved as the engine resolves it (percent escapes, roots,
// paths written on another machine). One written relative to the show must lie below the show
// folder, never above it, whatever its ".." or links say. Empty when there is none.
std::string MediaFile(zel::url::CoreUrlResolver& resolver, const kx::data::URL& url,
                      const fs::path& show) {
    std::string found;
    if (!resolver.Resolve(url, &found)) {
        return {};
    }
    if (url.has_local() && url.local().root() == kx::data::URL::LocalRelativePath::ROOT_SHOW) {
        std::error_code error;
        const fs::path folder = fs::weakly_canonical(show, error);
        const fs::path file = error ? fs::path() : fs::weakly_canonical(found, error);
        if (show.empty() || error) {
            return {};
        }
        const fs::path below = file.lexically_relative(folder);
        if (below.empty() || below.is_absolute() || *below.begin() == ".." ||
            *below.begin() == ".") {
            return {};
        }
        return file.string();
    }
    return found;
}

// The first picture of the video `file` as straight BGRA rows of `width` x `height`, made smaller
// by a whole factor while it stays at least `wantWidth` x `wantHeight` (0: as large as it comes),
// so that a large video does not make pictures of its full size for a thumbnail, and its width
// before that in `fullWidth`; false with why there is none. Only a plain local file is opened
// (the engine's own decoder).
bool FirstVideoPicture(const std::string& file, int32_t wantWidth, int32_t wantHeight,
                       std::string* bgra, int32_t* width, int32_t* height, int32_t* fullWidth,
                       std::string* why) {
    auto decoder = reroz::MediaDecoder::Open(file, why);
    if (!decoder || !decoder->HasVideo()) {
        if (why->empty()) {
            *why = "no picture in the file";
        }
        return false;
    }
    reroz::pixels::Surface picture;
    double time = 0.0;
    if (!decoder->NextFrame(&picture, &time) || picture.width <= 0 || picture.height <= 0) {
        *why = "its first picture cannot be decoded";
        return false;
    }
    int32_t factor = 1;
    if (wantWidth > 0 && wantHeight > 0) {
        factor = std::max(1, std::min(picture.width / wantWidth, picture.height / wantHeight));
    }
    *fullWidth = picture.width;
    *width = picture.width / factor;
    *height = picture.height / factor;
    bgra->assign(size_t(*width) * size_t(*height) * 4, '\0');
    // The decoder's pixels are premultiplied RGBA, averaged over each factor x factor block as
    // they are; the renderer takes rows of straight BGRA.
    const uint32_t count = uint32_t(factor) * uint32_t(factor);
    for (int32_t y = 0; y < *height; ++y) {
        for (int32_t x = 0; x < *width; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int32_t dy = 0; dy < factor; ++dy) {
                const uint8_t* in = picture.Row(y * factor + dy) + size_t(x) * factor * 4;
                for (int32_t dx = 0; dx < factor * 4; ++dx) {
                    sum[dx % 4] += in[dx];
                }
            }
            const uint32_t a = (sum[3] + count / 2) / count;
            const auto straight = [a, count](uint32_t total) {
                const uint32_t c = (total + count / 2) / count;
                return a == 255 ? uint8_t(c)
                       : a == 0 ? uint8_t(0)
                                : uint8_t(std::min(255u, (c * 255 + a / 2) / a));
            };
            uint8_t* out =
                reinterpret_cast<uint8_t*>(bgra->data()) + (size_t(y) * size_t(*width) + x) * 4;
            out[0] = straight(sum[2]);
            out[1] = straight(sum[1]);
            out[2] = straight(sum[0]);
            out[3] = uint8_t(a);
        }
    }
    return true;
}

// The picture of a media as its drawing shows it: turned by its native rotation, flipped, and
// cut by its insets (counted on the picture as turned), placed as the slide renderer places a
// picture. A host hands the slide preview renderer its media pictures arranged so: the renderer
// places them with neither crop nor turn nor flip. `scale`: pixels of `picture` per pixel of the
// media's own (a video's first picture is decoded smaller). Null when it cannot be drawn.
kxgfx::ImagePtr Arranged(const kxgfx::ImagePtr& picture, float scale,
                         const kx::data::Media_DrawingProperties& drawing) {
    const int32_t turn = static_cast<int32_t>(drawing.native_rotation());
    const bool turned = turn == 90 || turn == 180 || turn == 270;
    if (!picture || (!drawing.crop_enable() && !turned && !drawing.flipped_horizontally() &&
                     !drawing.flipped_vertically())) {
        return picture;
    }
    kx::data::Media_DrawingProperties placed = drawing;
    placed.set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_STRETCH);
    const float width = float(picture->width()) / scale;
    const float height = float(picture->height()) / scale;
    kxgfx::Rect shown =
        kx2d::Image::PlaceMedia(kxgfx::Rect::MakeWH(1, 1), width, height, placed, 0).sourceRect;
    if (!(shown.width() >= 1 && shown.height() >= 1)) {
        // A cut that leaves nothing of the picture: the picture turned and flipped, uncut.
        placed.set_crop_enable(false);
        shown = kxgfx::Rect::MakeWH(width, height);
    }
    const bool across = turn == 90 || turn == 270;
    const int32_t outWidth = std::max(
        1, int32_t(std::lround((across ? shown.height() : shown.width()) * double(scale))));
    const int32_t outHeight = std::max(
        1, int32_t(std::lround((across ? shown.width() : shown.height()) * double(scale))));
    const kx2d::Image::Placement placement = kx2d::Image::PlaceMedia(
        kxgfx::Rect::MakeWH(float(outWidth), float(outHeight)), width, height, placed, 0);
    kxgfx::SurfacePtr out = kxgfx::Surface::MakeRasterN32Premul(outWidth, outHeight);
    if (!out) {
        return nullptr;
    }
    kxgfx::Canvas* canvas = out->canvas();
    canvas->clear(kxgfx::kColor4fTransparent);
    canvas->concat(placement.transform);
    canvas->clipRect(placement.sourceRect);
    canvas->concat(kxgfx::Matrix::Scale(1.0f / scale, 1.0f / scale));
    canvas->drawImage(picture, 0, 0, kxgfx::SamplingOptions(kxgfx::FilterMode::Linear));
    return kxgfx::Surface::MakeImage(std::move(out));
}

// Hands `target` `picture` as straight BGRA rows; false when its pixels cannot be read.
bool DeliverPixels(kx2d::IMediaPreview* target, const kxgfx::ImagePtr& picture) {
    if (!picture) {
        return false;
    }
    const auto info =
        kxgfx::ImageInfo::Make(picture->width(), picture->height(), kxgfx::ColorType::BGRA8888,
                               kxgfx::AlphaType::Unpremul);
    std::vector<uint8_t> rows(size_t(picture->width()) * size_t(picture->height()) * 4);
    if (!picture->readPixels(info, rows.data(), size_t(picture->width()) * 4, 0, 0)) {
        return false;
    }
    target->DeliverImage(picture->width(), picture->height(), rows.data(), rows.size(),
                         uint64_t(picture->width()) * 4);
    return true;
}

// The size of the slide the preview shows (its first slide action's), 16:9 when it names none.
void SlideSize(const kx::data::SlidePreview& preview, double* width, double* height) {
    *width = 1920;
    *height = 1080;
    for (const auto& action : preview.cue().actions()) {
        const kx::data::Slide* slide = nullptr;
        if (action.type() == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            slide = &action.slide().presentation().base_slide();
        } else if (action.type() == kx::data::Action::ACTION_TYPE_PROP_SLIDE) {
            slide = &action.slide().prop().base_slide();
        }
        // A size no show has (not finite, or too large for any picture) counts as none.
        if (slide != nullptr && slide->size().width() > 0 && slide->size().height() > 0 &&
            slide->size().width() <= kMaxSlideSide && slide->size().height() <= kMaxSlideSide) {
            *width = slide->size().width();
            *height = slide->size().height();
            return;
        }
    }
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Baseline JPEG of premultiplied RGBA rows (the colours over black: a JPEG has no alpha).
bool EncodeJpeg(const std::vector<uint8_t>& rgba, int width, int height, std::string* out) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
    };
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const uint8_t* source = rgba.data() + static_cast<size_t>(info.next_scanline) * width * 4;
        for (int x = 0; x < width; ++x) {
            std::memcpy(&row[static_cast<size_t>(x) * 3], source + static_cast<size_t>(x) * 4, 3);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    out->assign(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return true;
}

// The slide preview renderer draws a cue's media picture and the slide's background in texture
// pixels, as though the texture had the slide's size, and fits only the elements into it: the
// slide is drawn at its own size and scaled here. Halved while it is twice the wanted size or
// more (each pixel the mean of four, so that thin letters keep their weight), then scaled the rest
// of the way and centred, keeping its aspect.
std::shared_ptr<const kxgfx::Image> Scaled(std::shared_ptr<const kxgfx::Image> image, int width,
                                           int height) {
    while (image->width() >= 2 * width && image->height() >= 2 * height) {
        const int halfWidth = image->width() / 2;
        const int halfHeight = image->height() / 2;
        kxgfx::SurfacePtr half = kxgfx::Surface::MakeRasterN32Premul(halfWidth, halfHeight);
        if (!half) {
            return nullptr;
        }
        half->canvas()->drawImageRect(image,
                                      kxgfx::Rect::MakeWH(float(halfWidth), float(halfHeight)),
                                      kxgfx::SamplingOptions(kxgfx::FilterMode::Linear));
        image = kxgfx::Surface::MakeImage(std::move(half));
    }
    if (image->width() == width && image->height() == height) {
        return image;
    }
    kxgfx::SurfacePtr out = kxgfx::Surface::MakeRasterN32Premul(width, height);
    if (!out) {
        return nullptr;
    }
    out->canvas()->clear(kxgfx::kColor4fTransparent);
    const float scale =
        std::min(float(width) / float(image->width()), float(height) / float(image->height()));
    const float drawnWidth = float(image->width()) * scale;
    const float drawnHeight = float(image->height()) * scale;
    out->canvas()->drawImageRect(
        image,
        kxgfx::Rect::MakeXYWH((float(width) - drawnWidth) / 2, (float(height) - drawnHeight) / 2,
                              drawnWidth, drawnHeight),
        kxgfx::SamplingOptions(kxgfx::CubicResampler::Mitchell()));
    return kxgfx::Surface::MakeImage(std::move(out));
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The fonts and the renderer's library, once for every picture. Each media picture is answered at
// once: a still's file handed over encoded, anything else with nothing, which the renderer takes
// as no picture instead of waiting for one.
// What the media pictures are found with, and how many stills or videos of the request being
// drawn could not be read and why the last could not (the renderer may ask from a thread of its
// own).
struct MediaFiles {
    explicit MediaFiles(const fs::path& folder)
        : show(folder), resolver(0, nullptr, nullptr, std::make_shared<ShowSearchPaths>(folder)) {}
    const fs::path show;
    zel::url::CoreUrlResolver resolver;
    std::atomic<int> unread{0};
    std::mutex whyMutex;
    std::string why;

    void Unread(const std::string& what) {
        unread.fetch_add(1);
        Fail("no picture of the slide's media (%s)", what.c_str());
        std::lock_guard lock(whyMutex);
        why = what;
    }
    std::string Why() {
        std::lock_guard lock(whyMutex);
        return why;
    }
};

// Answers the renderer's request for the picture of a media (`asked`) through `owned`: a still's
// file encoded as it is (arranged first when its drawing turns, flips or cuts it), a video's
// first picture as rows, or nothing, which the renderer takes as no picture instead of waiting
// for one.
bool AnswerMediaPreview(MediaFiles& files, const kx::data::MediaPreview& asked,
                        std::unique_ptr<kx2d::IMediaPreview> owned) {
    const kx::data::Media& media =
        asked.has_media() ? asked.media() : asked.action().media().element();
    std::string bytes;
    if (media.has_image()) {
        const std::string file = MediaFile(files.resolver, media.url(), files.show);
        std::ifstream in(file, std::ios::binary);
        if (!file.empty() && in) {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (bytes.empty()) {
            files.Unread(file.empty() ? "no such still of the show" : "an unreadable still");
        } else if (owned) {
            const kxgfx::ImagePtr still =
                kxgfx::MakeImageFromEncoded(kxgfx::Data::MakeWithCopy(bytes.data(), bytes.size()));
            const kxgfx::ImagePtr arranged = Arranged(still, 1.0f, media.image().drawing());
            if (arranged != still && DeliverPixels(owned.get(), arranged)) {
                return true;
            }
        }
    } else if (media.has_video()) {
        // A video shows its first picture, as the engine pictures a video of its own.
        const std::string file = MediaFile(files.resolver, media.url(), files.show);
        int32_t width = 0;
        int32_t height = 0;
        int32_t fullWidth = 0;
        std::string why;
        if (!file.empty() && !FirstVideoPicture(file, owned ? owned->WidthHint() : 0,
                                                owned ? owned->HeightHint() : 0, &bytes, &width,
                                                &height, &fullWidth, &why)) {
            bytes.clear();
        }
        if (bytes.empty()) {
            files.Unread(file.empty() ? "no such video of the show" : "a video: " + why);
        } else if (owned) {
            const auto info = kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::BGRA8888,
                                                     kxgfx::AlphaType::Unpremul);
            const kxgfx::ImagePtr first =
                kxgfx::Image::MakeRasterCopy(kxgfx::Pixmap(info, bytes.data(), size_t(width) * 4));
            const kxgfx::ImagePtr arranged = Arranged(
                first, float(width) / float(std::max(1, fullWidth)), media.video().drawing());
            if (arranged == first || !DeliverPixels(owned.get(), arranged)) {
                owned->DeliverImage(width, height, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), uint64_t(width) * 4);
            }
            return true;
        }
    }
    if (owned) {
        owned->DeliverImage(0, 0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    }
    return true;
}

std::unique_ptr<kx2d::IKX2DInternal> SetUp(const std::shared_ptr<MediaFiles>& files) {
    // The fonts, as the engine takes them: the folder "fonts" beside the executable, then the
    // machine's.
    kxtext::FontLibrary::Initialize<kxtext::AvailableFonts>(kxtext::FontsFolderPath());
    kx2d::LibraryConfig config;
    config.fontsFolder = kxtext::FontsFolderPath().string();
    config.logInfo = nullptr;
    config.logWarning = &LogLine;
    config.logError = &LogLine;
    config.logReport = &ReportFault;
    config.renderEngineType = static_cast<int32_t>(kx2d::RenderEngineType::Software);
    config.mediaPreviewCallback = [files](const kx::data::MediaPreview& asked,
                                          kx2d::IMediaPreview* target) {
        return AnswerMediaPreview(*files, asked, std::unique_ptr<kx2d::IMediaPreview>(target));
    };
    kx2d::LibraryOptions options;
    return kx2d::CreateLibraryInternal(config, options);
}

enum AnswerKind : uint8_t { kPicture = 0, kError = 1, kReady = 2, kNoMedia = 3 };

// Takes what the renderer's media picture answer hands over, as a host's answer carries it.
class CapturedPicture final : public kx2d::IMediaPreview {
public:
    CapturedPicture(int32_t width, int32_t height, kx::data::MediaThumbnail* out)
        : width_(width), height_(height), out_(out) {}
    int32_t WidthHint() const override { return width_; }
    int32_t HeightHint() const override { return height_; }
    void DeliverImage(int32_t width, int32_t height, const uint8_t* data, std::size_t length,
                      uint64_t stride) override {
        out_->set_width(width);
        out_->set_height(height);
        out_->set_stride(stride);
        out_->set_data(data != nullptr ? std::string(reinterpret_cast<const char*>(data), length)
                                       : std::string());
    }

private:
    const int32_t width_;
    const int32_t height_;
    kx::data::MediaThumbnail* const out_;
};

// The engine's request for a media picture (a serialized kx.data.GetMediaThumbnail): kPicture
// with a serialized kx.data.MediaThumbnail, arranged as a slide picture's media is (an empty one
// when the media cannot be read), or kError when the request is none.
AnswerKind MediaPicture(MediaFiles* files, const std::string& input, std::string* answer,
                        std::string* error) {
    kx::data::GetMediaThumbnail asked;
    if (!asked.ParseFromString(input)) {
        *error =
            "the request holds no media picture request (a serialized kx.data.GetMediaThumbnail)";
        return kError;
    }
    kx::data::MediaPreview preview;
    if (asked.has_media()) {
        *preview.mutable_media() = asked.media();
    } else {
        *preview.mutable_action() = asked.action();
    }
    files->unread.store(0);
    kx::data::MediaThumbnail thumbnail;
    AnswerMediaPreview(
        *files, preview,
        std::make_unique<CapturedPicture>(std::max(0, asked.width_hint()),
                                          std::max(0, asked.height_hint()), &thumbnail));
    *answer = thumbnail.SerializeAsString();
    return kPicture;
}

// Calls `visit` with the base slide of each slide action of the preview's cue.
template <typename Visit>
void ForEachActionSlide(kx::data::SlidePreview* preview, Visit visit) {
    for (auto& action : *preview->mutable_cue()->mutable_actions()) {
        if (action.type() == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            visit(action.mutable_slide()->mutable_presentation()->mutable_base_slide());
        } else if (action.type() == kx::data::Action::ACTION_TYPE_PROP_SLIDE) {
            visit(action.mutable_slide()->mutable_prop()->mutable_base_slide());
        }
    }
}

// The engine keeps an element's layer by its UUID and does not draw an element whose UUID does not
// parse, while the preview renderer draws every element: such elements are taken out, so that a
// client's picture of the slide shows what the screens show.
void DropElementsTheScreensSkip(kx::data::SlidePreview* preview) {
    ForEachActionSlide(preview, [](kx::data::Slide* slide) {
        auto* elements = slide->mutable_elements();
        elements->erase(std::remove_if(elements->begin(), elements->end(),
                                       [](const kx::data::Slide_Element& element) {
                                           ZelUUID uuid{};
                                           return !zel::ParseUUID(element.element().uuid(), &uuid);
                                       }),
                        elements->end());
    });
}

// The slide preview renderer keeps one picture per media UUID, taken with the drawing (turn,
// flip, cut) of whichever element asked last; the screen draws each element with its own. An
// element's fill that names a media UUID an earlier element's fill named already is given one
// of its own, so that each element's picture is its own.
void DistinctMediaKeys(kx::data::SlidePreview* preview) {
    std::vector<std::string> seen;
    uint32_t made = 0;
    ForEachActionSlide(preview, [&](kx::data::Slide* slide) {
        for (auto& element : *slide->mutable_elements()) {
            if (!element.element().fill().has_media()) {
                continue;
            }
            auto* uuid = element.mutable_element()->mutable_fill()->mutable_media()->mutable_uuid();
            std::string key = uuid->string();
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
                seen.push_back(std::move(key));
                continue;
            }
            // A UUID no show's media has: the version digit 0 marks it as made here.
            char made_uuid[40];
            std::snprintf(made_uuid, sizeof made_uuid, "00000000-0000-0000-0000-%012X", ++made);
            uuid->set_string(made_uuid);
        }
    });
}

bool DrawPicture(kx2d::IKX2DInternal* library, MediaFiles* files, const std::string& input,
                 int width, int height, bool jpeg, std::string* encoded, std::string* error);

// One picture: kPicture with the encoded bytes, or why there are none (kError, or kNoMedia when
// `mediaRequired` and a still or a video of the slide could not be read).
AnswerKind Draw(kx2d::IKX2DInternal* library, MediaFiles* files, const std::string& input,
                int width, int height, bool jpeg, bool mediaRequired, std::string* encoded,
                std::string* error) {
    const bool drawn = DrawPicture(library, files, input, width, height, jpeg, encoded, error);
    if (mediaRequired && files->unread.load() > 0) {
        encoded->clear();
        *error = "no picture of the slide's media: " + files->Why();
        return kNoMedia;
    }
    return drawn ? kPicture : kError;
}

bool DrawPicture(kx2d::IKX2DInternal* library, MediaFiles* files, const std::string& input,
                 int width, int height, bool jpeg, std::string* encoded, std::string* error) {
    files->unread.store(0);
    if (width < 1 || width > kMaxSide || height < 0 || height > kMaxSide) {
        *error = "the width must be 1 to " + std::to_string(kMaxSide) +
                 " pixels, the height 0 (the slide's aspect) to " + std::to_string(kMaxSide);
        return false;
    }
    kx::data::SlidePreview preview;
    if (!preview.ParseFromString(input)) {
        *error = "the request holds no slide preview (a serialized kx.data.SlidePreview)";
        return false;
    }
    DropElementsTheScreensSkip(&preview);
    DistinctMediaKeys(&preview);
    double slideWidth = 0;
    double slideHeight = 0;
    SlideSize(preview, &slideWidth, &slideHeight);
    if (height == 0) {
        height = static_cast<int>(
            std::clamp(std::round(width * slideHeight / slideWidth), 1.0, double(kMaxSide)));
    }
    // A slide larger than the renderer's texture on either side is drawn smaller by one factor,
    // so that its elements, which the renderer fits into the texture, keep their places.
    const double fit = std::min({1.0, kMaxSide / slideWidth, kMaxSide / slideHeight});
    const int drawnWidth =
        static_cast<int>(std::clamp(std::ceil(slideWidth * fit), 1.0, double(kMaxSide)));
    const int drawnHeight =
        static_cast<int>(std::clamp(std::ceil(slideHeight * fit), 1.0, double(kMaxSide)));

    auto renderer = std::make_unique<kx2d::renderer::SlidePreviewRenderer>(library);
    renderer->SetPreviewWaitTimeout(kMediaWait);
    renderer->ApplySettings(preview);
    if (!renderer->ExternalInit(drawnWidth, drawnHeight, 0)) {
        *error = "the slide renderer made no " + std::to_string(drawnWidth) + "x" +
                 std::to_string(drawnHeight) + " picture";
        return false;
    }
    const kx2d::Texture* frame = renderer->ExternalRender(0, 0, 0);
    std::shared_ptr<const kxgfx::Image> image;
    if (frame != nullptr && frame->pixels != nullptr) {
        const auto info = kxgfx::ImageInfo::Make(
            frame->width, frame->height, kxgfx::ColorType::BGRA8888,
            frame->premultiplied ? kxgfx::AlphaType::Premul : kxgfx::AlphaType::Unpremul);
        image = kxgfx::Image::MakeRasterCopy(
            kxgfx::Pixmap(info, frame->pixels, static_cast<size_t>(frame->stride)));
    }
    renderer->ExternalReleaseResources(0);
    renderer.reset();
    if (image) {
        image = Scaled(std::move(image), width, height);
    }
    if (!image) {
        *error = "the slide renderer drew nothing";
        return false;
    }
    if (jpeg) {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        const auto info = kxgfx::ImageInfo::Make(width, height, kxgfx::ColorType::RGBA8888,
                                                 kxgfx::AlphaType::Premul);
        if (!image->readPixels(info, rgba.data(), static_cast<size_t>(width) * 4, 0, 0) ||
            !EncodeJpeg(rgba, width, height, encoded)) {
            *error = "the picture cannot be encoded as JPEG";
            return false;
        }
        return true;
    }
    const kxgfx::DataPtr png = image->encodePng();
    if (!png) {
        *error = "the picture cannot be encoded as PNG";
        return false;
    }
    encoded->assign(static_cast<const char*>(png->data()), png->size());
    return true;
}

// Reads `size` bytes (into `data`, or dropped when it is null). `*none` says the stream ended
// before the first of them.
bool ReadExact(int fd, char* data, size_t size, bool* none) {
    *none = false;
    char dropped[65536];
    size_t done = 0;
    while (done < size) {
        const size_t asked = data != nullptr ? size - done : std::min(size - done, sizeof dropped);
        const ssize_t n = read(fd, data != nullptr ? data + done : dropped, asked);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *none = done == 0 && n == 0;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

uint32_t Little32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

bool WriteAnswer(int fd, AnswerKind kind, const std::string& payload) {
    const uint32_t count = static_cast<uint32_t>(payload.size() + 1);
    std::string frame;
    frame.reserve(payload.size() + 5);
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<char>((count >> shift) & 0xFF));
    }
    frame.push_back(static_cast<char>(kind));
    frame += payload;
    return WriteAll(fd, frame);
}

// A slide of text drawn once before "ready": the first picture otherwise pays for what the
// renderer and the text stack set up on first use (in a sanitizer build about a second, against
// 130 ms for a later picture), which on a loaded machine outlasts the time zelhost gives a
// picture, while the time it gives the tool to start has room for it.
void WarmUp(kx2d::IKX2DInternal* library, MediaFiles* files) {
    kx::data::SlidePreview preview;
    auto* action = preview.mutable_cue()->add_actions();
    action->set_type(kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE);
    action->set_isenabled(true);
    auto* slide = action->mutable_slide()->mutable_presentation()->mutable_base_slide();
    slide->mutable_size()->set_width(1920);
    slide->mutable_size()->set_height(1080);
    auto* element = slide->add_elements()->mutable_element();
    // An element without a uuid is left out of pictures: without one the warm-up would draw no
    // text and set nothing of the text stack up.
    element->mutable_uuid()->set_string("00000000-0000-4000-8000-00000000a11a");
    element->mutable_bounds()->mutable_size()->set_width(1920);
    element->mutable_bounds()->mutable_size()->set_height(1080);
    element->set_opacity(1.0);
    element->mutable_text()->set_rtf_data("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Sans;}}\\f0 Aa}");
    std::string encoded;
    std::string error;
    if (Draw(library, files, preview.SerializeAsString(), 480, 0, false, false, &encoded, &error) !=
        kPicture) {
        // Not fatal: a real slide may still draw; the next picture pays for the set-up instead.
        Fail("the warm-up picture was not drawn: %s", error.c_str());
    }
}

// The header of a request after its count: width, height, format, flags.
constexpr uint32_t kRequestHeader = 10;
constexpr uint8_t kMediaRequired = 1;
constexpr uint8_t kMediaPicture = 2;

int Serve(int argc, char** argv, int pictureOut) {
    bool serve = false;
    fs::path show;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--serve") {
            serve = true;
        } else if (option == "--show" && i + 1 < argc) {
            show = argv[++i];
        } else {
            serve = false;
            break;
        }
    }
    if (!serve) {
        Fail(
            "usage: zelthumb --serve [--show FOLDER] (requests on standard input, answers on "
            "standard output)");
        return 1;
    }
    const auto files = std::make_shared<MediaFiles>(show);
    std::unique_ptr<kx2d::IKX2DInternal> library = SetUp(files);
    if (!library) {
        Fail("the slide renderer library cannot start");
        return 1;
    }
    WarmUp(library.get(), files.get());
    if (!WriteAnswer(pictureOut, kReady, {})) {
        Fail("the answers cannot be written: %s", std::strerror(errno));
        return 1;
    }
    for (;;) {
        unsigned char head[4];
        bool none = false;
        if (!ReadExact(STDIN_FILENO, reinterpret_cast<char*>(head), sizeof head, &none)) {
            if (none) {
                break;  // the caller is done
            }
            Fail("a request was cut short");
            return 1;
        }
        const uint32_t count = Little32(head);
        std::string encoded;
        std::string error;
        AnswerKind kind = kError;
        if (count < kRequestHeader || count - kRequestHeader > kMaxInput) {
            // Read past it, so that the next request is found where it starts.
            if (!ReadExact(STDIN_FILENO, nullptr, count, &none)) {
                Fail("a request was cut short");
                return 1;
            }
            error = count < kRequestHeader ? "a request without its size and format"
                                           : "a slide preview larger than any show's";
        } else {
            std::string request(count, '\0');
            if (!ReadExact(STDIN_FILENO, request.data(), count, &none)) {
                Fail("a request was cut short");
                return 1;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(request.data());
            const uint32_t width = Little32(bytes);
            const uint32_t height = Little32(bytes + 4);
            const uint8_t format = bytes[8];
            const uint8_t flags = bytes[9];
            if ((flags & kMediaPicture) != 0) {
                kind = MediaPicture(files.get(), request.substr(kRequestHeader), &encoded, &error);
            } else if (format > 1) {
                error = "unknown format " + std::to_string(format) + " (0 PNG, 1 JPEG)";
            } else {
                kind = Draw(library.get(), files.get(), request.substr(kRequestHeader),
                            static_cast<int>(std::min<uint32_t>(width, kMaxSide + 1)),
                            static_cast<int>(std::min<uint32_t>(height, kMaxSide + 1)), format == 1,
                            (flags & kMediaRequired) != 0, &encoded, &error);
            }
        }
        if (!WriteAnswer(pictureOut, kind, kind == kPicture ? encoded : error)) {
            Fail("the answer cannot be written: %s", std::strerror(errno));
            return 1;
        }
    }
    library.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The answers go to the standard output the caller gave; whatever else the libraries print
    // goes to standard error, so that no stray line ends up inside an answer.
    const int pictureOut = dup(STDOUT_FILENO);
    if (pictureOut < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        Fail("cannot set up the output: %s", std::strerror(errno));
        return 1;
    }
    const int status = Serve(argc, argv, pictureOut);
    close(pictureOut);
    return status;
}
