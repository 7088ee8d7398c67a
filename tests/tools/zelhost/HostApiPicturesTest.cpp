// zelhost answers a network client's thumbnails with pictures its slide picture tool (zelthumb,
// the engine's slide preview renderer) draws: the small show of HostApiShow.h with a prop, a stage
// layout and a mask beside it is served, each picture is asked over HTTP of zelhost's helper and
// its pixels are read back. One picture tool process serves them all. A picture tool that is
// missing, never gets ready, fails, dies or hangs gives the client an error at once, not the
// helper's timeout; the next picture gets a fresh tool, and no tool process is left behind, not
// even as a zombie.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// After <cstdio>: the codec's header needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <propDocument.pb.h>
#include <quorvane.pb.h>
#include <stage.pb.h>
#include <zelMask.pb.h>

#include "support/RunTool.h"
#include "support/media/MediaFixtures.h"
#include "tools/zelhost/HostApiShow.h"
#include "tools/zelhost/HostProcess.h"
#include "tools/zelhost/PngFrame.h"

namespace fs = std::filesystem;

namespace {

using zelhost::testing::AskHttp;
using zelhost::testing::AskPastPictureRefusals;
using zelhost::testing::HostApiShowWrap;
using zelhost::testing::PngFrame;
using zelhost::testing::ReadText;
using zelhost::testing::WaitForApiPort;

// A rectangle of one colour over part of a 1920 x 1080 slide.
kx::data::Slide_Element Block(double x, double y, double w, double h, float red, float green,
                              float blue) {
    kx::data::Slide_Element out;
    auto* element = out.mutable_element();
    element->mutable_uuid()->set_string("C9000000-0000-4000-8000-00000000000" +
                                        std::to_string(static_cast<int>(x + y) % 10));
    element->mutable_bounds()->mutable_origin()->set_x(x);
    element->mutable_bounds()->mutable_origin()->set_y(y);
    element->mutable_bounds()->mutable_size()->set_width(w);
    element->mutable_bounds()->mutable_size()->set_height(h);
    element->set_opacity(1.0);
    element->mutable_path()->set_closed(true);
    element->mutable_path()->mutable_shape()->set_type(
        kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    element->mutable_fill()->set_enable(true);
    auto* colour = element->mutable_fill()->mutable_color();
    colour->set_red(red);
    colour->set_green(green);
    colour->set_blue(blue);
    colour->set_alpha(1.0f);
    return out;
}

kx::data::Slide Slide(const std::string& uuid, std::vector<kx::data::Slide_Element> elements) {
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string(uuid);
    slide.mutable_size()->set_width(1920);
    slide.mutable_size()->set_height(1080);
    for (auto& element : elements) {
        *slide.add_elements() = std::move(element);
    }
    return slide;
}

// An element over the right half of the slide's middle filled with the show's media file `path`
// (relative to the show), a still or a video.
kx::data::Slide_Element MediaBlock(const std::string& uuid, const std::string& path, bool video) {
    kx::data::Slide_Element element = Block(960, 270, 960, 540, 0, 0, 0);
    auto* fill = element.mutable_element()->mutable_fill();
    fill->clear_color();
    auto* media = fill->mutable_media();
    media->mutable_uuid()->set_string(uuid);
    media->mutable_url()->mutable_local()->set_root(kx::data::URL::LocalRelativePath::ROOT_SHOW);
    media->mutable_url()->mutable_local()->set_path(path);
    if (video) {
        media->mutable_video();
    } else {
        media->mutable_image();
    }
    return element;
}

// The show of HostApiShow.h and beside it: the prop "Banner" (a red block over the top left
// quarter of a slide without a background, and a white one without a uuid), the stage layout "Band" (a slide drawing its green
// background, the media still of the media playlist below in an element) and the mask "Letterbox"
// (black bands over the top and bottom fifth).
void WritePictureShow(const fs::path& show) {
    zelhost::testing::WriteHostApiShow(show);
    kx::data::PropDocument props;
    auto* banner = props.add_cues();
    banner->mutable_uuid()->set_string("C1100000-0000-4000-8000-000000000001");
    banner->set_name("Banner");
    auto* action = banner->add_actions();
    action->mutable_uuid()->set_string("C1200000-0000-4000-8000-000000000001");
    action->set_isenabled(true);
    action->set_type(kx::data::Action::ACTION_TYPE_PROP_SLIDE);
    // Its white block over the bottom right quarter has no uuid: the screens do not draw it, and
    // neither does the picture.
    kx::data::Slide_Element unnamed = Block(960, 540, 960, 540, 1, 1, 1);
    unnamed.mutable_element()->clear_uuid();
    *action->mutable_slide()->mutable_prop()->mutable_base_slide() =
        Slide("C1300000-0000-4000-8000-000000000001", {Block(0, 0, 960, 540, 1, 0, 0), unnamed});
    std::ofstream(show / "05-props.senddata", std::ios::binary)
        << HostApiShowWrap(10, props.SerializeAsString());

    kx::data::Stage_Document stage;
    auto* band = stage.add_layouts();
    band->mutable_uuid()->set_string("C1400000-0000-4000-8000-000000000001");
    band->set_name("Band");
    // Its right half in the middle shows the show's still (below) as an element's picture.
    *band->mutable_slide() =
        Slide("C1500000-0000-4000-8000-000000000001",
              {MediaBlock("C1D00000-0000-4000-8000-000000000001", "media/still.png", false)});
    band->mutable_slide()->set_draws_background_color(true);
    auto* green = band->mutable_slide()->mutable_background_color();
    green->set_green(1.0f);
    green->set_alpha(1.0f);
    // A wall three screens wide, wider than the renderer's largest texture: a red block near its
    // right edge over green.
    auto* wall = stage.add_layouts();
    wall->mutable_uuid()->set_string("C1400000-0000-4000-8000-000000000002");
    wall->set_name("Wall");
    *wall->mutable_slide() =
        Slide("C1500000-0000-4000-8000-000000000002", {Block(5280, 270, 384, 540, 1, 0, 0)});
    wall->mutable_slide()->mutable_size()->set_width(5760);
    wall->mutable_slide()->set_draws_background_color(true);
    *wall->mutable_slide()->mutable_background_color() = *green;
    // A video in an element of the right half: its first picture, the eight bars of the show's
    // video, over green.
    auto* screen = stage.add_layouts();
    screen->mutable_uuid()->set_string("C1400000-0000-4000-8000-000000000003");
    screen->set_name("Screen");
    *screen->mutable_slide() =
        Slide("C1500000-0000-4000-8000-000000000003",
              {MediaBlock("C1D00000-0000-4000-8000-000000000002", "media/waves.mkv", true)});
    screen->mutable_slide()->set_draws_background_color(true);
    *screen->mutable_slide()->mutable_background_color() = *green;
    // A blur band over the left half and a fill of no known type over the right, on green: a
    // picture has nothing beneath to blur, so both show the placeholder hatch.
    auto* frosted = stage.add_layouts();
    frosted->mutable_uuid()->set_string("C1400000-0000-4000-8000-000000000004");
    frosted->set_name("Frosted");
    kx::data::Slide_Element blur = Block(0, 270, 960, 540, 0, 0, 0);
    blur.mutable_element()->mutable_uuid()->set_string("C9100000-0000-4000-8000-000000000001");
    blur.mutable_element()->mutable_fill()->mutable_backgroundeffect()->mutable_backgroundblur();
    kx::data::Slide_Element untyped = Block(960, 270, 960, 540, 0, 0, 0);
    untyped.mutable_element()->mutable_uuid()->set_string("C9100000-0000-4000-8000-000000000002");
    untyped.mutable_element()->mutable_fill()->clear_color();
    *frosted->mutable_slide() =
        Slide("C1500000-0000-4000-8000-000000000004", {std::move(blur), std::move(untyped)});
    frosted->mutable_slide()->set_draws_background_color(true);
    *frosted->mutable_slide()->mutable_background_color() = *green;
    // A ribbon 20000 wide, wider than any texture the renderer makes for a screen: one element
    // over all of it, a gradient from red on the left to blue on the right. Its own layer is as
    // wide as the element, so the gradient's right end is drawn, not cut off and stretched.
    auto* ribbon = stage.add_layouts();
    ribbon->mutable_uuid()->set_string("C1400000-0000-4000-8000-000000000005");
    ribbon->set_name("Ribbon");
    kx::data::Slide_Element fade = Block(0, 0, 20000, 250, 0, 0, 0);
    fade.mutable_element()->mutable_uuid()->set_string("C9200000-0000-4000-8000-000000000001");
    auto* gradient = fade.mutable_element()->mutable_fill()->mutable_gradient();
    gradient->set_type(kx::data::Graphics_Gradient::TYPE_LINEAR);
    gradient->set_angle(0);
    gradient->set_length(1);
    for (const float position : {0.0f, 1.0f}) {
        auto* stop = gradient->add_stops();
        stop->set_position(position);
        stop->set_blend_point(0.5);  // no colour of its own between the two
        stop->mutable_color()->set_red(1 - position);
        stop->mutable_color()->set_blue(position);
        stop->mutable_color()->set_alpha(1);
    }
    *ribbon->mutable_slide() = Slide("C1500000-0000-4000-8000-000000000005", {std::move(fade)});
    ribbon->mutable_slide()->mutable_size()->set_width(20000);
    ribbon->mutable_slide()->mutable_size()->set_height(250);
    // An element three billion pixels wide over the right half, whose picture nothing can hold,
    // beside a blue block: the element shows black, the rest of the slide is drawn.
    auto* vast = stage.add_layouts();
    vast->mutable_uuid()->set_string("C1400000-0000-4000-8000-000000000006");
    vast->set_name("Vast");
    kx::data::Slide_Element endless = Block(960, 270, 3e9, 540, 1, 0, 0);
    endless.mutable_element()->mutable_uuid()->set_string("C9200000-0000-4000-8000-000000000002");
    kx::data::Slide_Element corner = Block(0, 0, 480, 270, 0, 0, 1);
    corner.mutable_element()->mutable_uuid()->set_string("C9200000-0000-4000-8000-000000000003");
    *vast->mutable_slide() = Slide("C1500000-0000-4000-8000-000000000006",
                                   {std::move(endless), std::move(corner)});
    vast->mutable_slide()->set_draws_background_color(true);
    *vast->mutable_slide()->mutable_background_color() = *green;
    std::ofstream(show / "06-stage.senddata", std::ios::binary)
        << HostApiShowWrap(3, stage.SerializeAsString());

    kx::data::MaskCollection masks;
    auto* letterbox = masks.add_collection();
    letterbox->set_name("Letterbox");
    *letterbox->mutable_base_slide() =
        Slide("C1600000-0000-4000-8000-000000000001",
              {Block(0, 0, 1920, 216, 0, 0, 0), Block(0, 864, 1920, 216, 0, 0, 0)});
    std::ofstream(show / "07-masks.senddata", std::ios::binary)
        << HostApiShowWrap(14, masks.SerializeAsString());

    // A media playlist of a 4:3 still (orange left, blue right) in the show's media folder and a
    // video, which has no still.
    PngFrame still;
    still.width = 80;
    still.height = 60;
    for (int y = 0; y < still.height; ++y) {
        for (int x = 0; x < still.width; ++x) {
            const bool left = x < still.width / 2;
            still.rgba.insert(still.rgba.end(), {static_cast<uint8_t>(left ? 255 : 0),
                                                 static_cast<uint8_t>(left ? 128 : 0),
                                                 static_cast<uint8_t>(left ? 0 : 255), 255});
        }
    }
    fs::create_directories(show / "media");
    still.Write((show / "media" / "still.png").string());
    kx::data::PlaylistDocument media;
    media.set_type(kx::data::PlaylistDocument::TYPE_MEDIA);
    auto* root = media.mutable_root_node();
    root->set_type(kx::data::Playlist::TYPE_ROOT);
    auto* playlist = root->mutable_playlists()->add_playlists();
    playlist->mutable_uuid()->set_string("C1800000-0000-4000-8000-000000000001");
    playlist->set_name("Backgrounds");
    playlist->set_type(kx::data::Playlist::TYPE_PLAYLIST);
    for (const bool video : {false, true}) {
        auto* item = playlist->mutable_items()->add_items();
        const std::string n = video ? "2" : "1";
        item->mutable_uuid()->set_string("C1900000-0000-4000-8000-00000000000" + n);
        item->set_name(video ? "Waves" : "Still");
        auto* cue = item->mutable_cue();
        cue->mutable_uuid()->set_string("C1A00000-0000-4000-8000-00000000000" + n);
        auto* play = cue->add_actions();
        play->mutable_uuid()->set_string("C1B00000-0000-4000-8000-00000000000" + n);
        play->set_name(item->name());
        play->set_isenabled(true);
        play->set_type(kx::data::Action::ACTION_TYPE_MEDIA);
        auto* type = play->mutable_media();
        type->set_layer_type(kx::data::Action::LAYER_TYPE_BACKGROUND);
        auto* element = type->mutable_element();
        element->mutable_uuid()->set_string("C1C00000-0000-4000-8000-00000000000" + n);
        element->mutable_url()->mutable_local()->set_root(
            kx::data::URL::LocalRelativePath::ROOT_SHOW);
        element->mutable_url()->mutable_local()->set_path(video ? "media/waves.mkv"
                                                                : "media/still.png");
        if (video) {
            type->mutable_video();
            element->mutable_video();
        } else {
            type->mutable_image();
            element->mutable_image();
        }
    }
    // The same still by a file URL whose name is percent-encoded, a still whose file is gone, one
    // written relative to the show that lies beside the show folder, not below it, a video whose
    // file is gone and one whose file is no video.
    still.Write((show / "media" / "my still.png").string());
    still.Write((show.parent_path() / "outside.png").string());
    std::ofstream(show / "media" / "broken.mkv") << "not a video";
    struct Item {
        const char* name;
        const char* path;  // relative to the show; none: the percent-encoded file URL
        bool video;
    };
    const Item items[] = {{"Spaced", nullptr, false},
                          {"Gone", "media/gone.png", false},
                          {"Outside", "../outside.png", false},
                          {"Gone film", "media/gone.mkv", true},
                          {"Broken film", "media/broken.mkv", true}};
    for (int which = 3; which <= 7; ++which) {
        const Item& shown = items[which - 3];
        auto* item = playlist->mutable_items()->add_items();
        const std::string n = std::to_string(which);
        item->mutable_uuid()->set_string("C1900000-0000-4000-8000-00000000000" + n);
        item->set_name(shown.name);
        auto* cue = item->mutable_cue();
        cue->mutable_uuid()->set_string("C1A00000-0000-4000-8000-00000000000" + n);
        auto* play = cue->add_actions();
        play->set_name(item->name());
        play->set_isenabled(true);
        play->set_type(kx::data::Action::ACTION_TYPE_MEDIA);
        auto* element = play->mutable_media()->mutable_element();
        element->mutable_uuid()->set_string("C1C00000-0000-4000-8000-00000000000" + n);
        if (shown.video) {
            play->mutable_media()->mutable_video();
            element->mutable_video();
        } else {
            play->mutable_media()->mutable_image();
            element->mutable_image();
        }
        if (shown.path != nullptr) {
            element->mutable_url()->mutable_local()->set_root(
                kx::data::URL::LocalRelativePath::ROOT_SHOW);
            element->mutable_url()->mutable_local()->set_path(shown.path);
        } else {
            element->mutable_url()->set_absolute_string("file://" + (show / "media").string() +
                                                        "/my%20still.png");
        }
    }
    std::ofstream(show / "08-media.senddata", std::ios::binary)
        << HostApiShowWrap(26, media.SerializeAsString());
}

struct Answer {
    int status = 0;
    std::string type;        // Content-Type
    std::string retryAfter;  // Retry-After
    std::string body;
};

Answer Ask(uint16_t port, const std::string& method, const std::string& path) {
    const std::string text =
        AskHttp(port, method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n");
    Answer answer;
    const size_t end = text.find("\r\n\r\n");
    if (text.size() < 12 || end == std::string::npos) {
        return answer;
    }
    answer.status = std::atoi(text.c_str() + 9);
    answer.body = text.substr(end + 4);
    std::string headers = text.substr(0, end);
    std::transform(headers.begin(), headers.end(), headers.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto header = [&headers](const std::string& name) {
        const size_t at = headers.find("\r\n" + name + ": ");
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t from = at + name.size() + 4;
        return headers.substr(from, headers.find("\r\n", from) - from);
    };
    answer.type = header("content-type");
    answer.retryAfter = header("retry-after");
    return answer;
}

// The picture tool's process each line of the log starting with `line` names, in their order.
std::vector<pid_t> ToolProcesses(const std::string& log, const std::string& line) {
    std::vector<pid_t> out;
    const std::string mark = "process ";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        const size_t end = log.find('\n', at);
        const size_t named = log.find(mark, at);
        if (named != std::string::npos && named < end) {
            out.push_back(static_cast<pid_t>(std::atoi(log.c_str() + named + mark.size())));
        }
    }
    return out;
}

// A process as /proc shows it: its name, state (R, S, Z for a zombie no one reaped yet...) and
// parent; `exists` false once it is gone.
struct ProcessState {
    bool exists = false;
    std::string name;
    char state = 0;
    pid_t parent = 0;
};

ProcessState StateOf(pid_t pid) {
    ProcessState out;
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
        return out;
    }
    out.exists = true;
    out.name = stat.substr(open + 1, close - open - 1);
    out.state = stat[close + 2];
    out.parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    return out;
}

// The children of `parent` that ended and were not reaped.
std::vector<pid_t> Zombies(pid_t parent) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return out;
    }
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0) {
            const ProcessState state = StateOf(pid);
            if (state.exists && state.parent == parent && state.state == 'Z') {
                out.push_back(pid);
            }
        }
    }
    closedir(proc);
    return out;
}

// zelhost serving the picture show on a port of its own (no password: loopback is trusted), with
// `tool` as its picture tool when one is given.
struct Served {
    fs::path root;
    fs::path output;
    pid_t pid = -1;
    uint16_t port = 0;

    // With `frames`, zelhost hands the engine a software render engine (--frames).
    explicit Served(const std::string& name, const std::string& tool = "", bool frames = false) {
        std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root = pattern;
        WritePictureShow(root / "show");
        output = root / "output.txt";
        // The video of the media playlist and of the layout "Screen": eight bars.
        zel::testing::ClipFormat clip;
        clip.bars = true;
        std::string error;
        if (!zel::testing::MakeVideo((root / "show" / "media" / "waves.mkv").string(), clip,
                                     &error)) {
            ADD_FAILURE() << error;
        }
        if (!tool.empty()) {
            setenv("ZEL_PICTURE_TOOL", tool.c_str(), 1);
        }
        std::vector<std::string> arguments = {ZEL_ZELHOST, "--library", ZEL_LIBRARY, "--api-port",
                                              "0"};
        if (frames) {
            arguments.insert(arguments.end(), {"--frames", (root / "frames").string()});
        }
        arguments.push_back((root / "show").string());
        pid = zel::testing::SpawnTool(arguments, output.string());
        unsetenv("ZEL_PICTURE_TOOL");
        if (pid > 0) {
            port = WaitForApiPort(output, std::chrono::seconds(90));
        }
    }
    ~Served() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// A picture, asked as a client does: again after a refusal that says to.
Answer AskPicture(const Served& host, const std::string& path) {
    return AskPastPictureRefusals(host.output, [&] { return Ask(host.port, "GET", path); });
}

struct Sample {
    double x;  // fractions of the picture's width and height
    double y;
    std::array<int, 3> rgb;
    int alpha = 255;
};

struct PictureCase {
    const char* path;
    int width;
    int height;
    std::vector<Sample> samples;
    // The slide's two lines of text (at x 160, y 240 of 1920 x 1080, in the size RTF takes when
    // it names none) show as dark letters in the text box, and nowhere else.
    bool text;
};

// The slides' background of HostApiShow.h, 0 to 255.
constexpr std::array<int, 3> kBackground = {26, 153, 77};

// A JPEG answer read back as RGB rows; false when it is no baseline JPEG.
struct JpegPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    bool Decode(const std::string& bytes) {
        struct Error {
            jpeg_error_mgr manager;
            std::jmp_buf jump;
        };
        jpeg_decompress_struct info{};
        Error error{};
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<Error*>(common->err)->jump, 1);
        };
        error.manager.output_message = [](j_common_ptr) {};
        if (setjmp(error.jump) != 0) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        width = static_cast<int>(info.output_width);
        height = static_cast<int>(info.output_height);
        rgb.assign(static_cast<size_t>(width) * height * 3, 0);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = rgb.data() + static_cast<size_t>(info.output_scanline) * width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return true;
    }

    std::array<int, 3> At(double x, double y) const {
        const int px = std::clamp(static_cast<int>(x * width), 0, width - 1);
        const int py = std::clamp(static_cast<int>(y * height), 0, height - 1);
        const uint8_t* p = rgb.data() + (static_cast<size_t>(py) * width + px) * 3;
        return {p[0], p[1], p[2]};
    }
};

int Distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int most = 0;
    for (size_t i = 0; i < 3; ++i) {
        most = std::max(most, std::abs(a[i] - b[i]));
    }
    return most;
}

TEST(HostApiPicturesTest, ThumbnailsShowTheSlidesAsTheEngineDrawsThem) {
    Served host("zelhost-pictures");
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);

    // Nothing was fired yet: there is no playlist on air to take an item of.
    EXPECT_EQ(AskPicture(host, "/v1/playlist/active/presentation/thumbnail?index=0").status, 404);

    const PictureCase cases[] = {
        // A client's quality is the width; none asks for 480. The height is the slide's aspect.
        {"/v1/presentation/Lantern%20Hymn/thumbnail/0",
         480,
         270,
         {{0.02, 0.02, kBackground}, {0.5, 0.95, kBackground}},
         true},
        {"/v1/presentation/1/thumbnail/1?quality=320", 320, 180, {{0.02, 0.5, kBackground}}, false},
        {"/v1/presentation/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/thumbnail/3?quality=5000",
         1920,
         1080,
         {{0.98, 0.98, kBackground}},
         true},
        // A prop over the black of an empty output.
        {"/v1/prop/Banner/thumbnail?quality=192",
         192,
         108,
         {{0.25, 0.25, {255, 0, 0}}, {0.75, 0.75, {0, 0, 0}}, {0.75, 0.25, {0, 0, 0}}},
         false},
        // The 4:3 still fitted into its 16:9 element, read from the show's media folder.
        {"/v1/stage/layout/Band/thumbnail?quality=320",
         320,
         180,
         {{0.25, 0.5, {0, 255, 0}},
          {0.7, 0.5, {255, 128, 0}},
          {0.85, 0.5, {0, 0, 255}},
          {0.75, 0.1, {0, 255, 0}}},
         false},
        // A mask's shapes over white.
        {"/v1/mask/Letterbox/thumbnail?quality=192",
         192,
         108,
         {{0.5, 0.05, {0, 0, 0}}, {0.5, 0.95, {0, 0, 0}}, {0.5, 0.5, {255, 255, 255}}},
         false},
        // A still fitted into the hall's 16:9, as a media item fills an output, nothing beside
        // it; by its item's, its cue's or its media's UUID.
        {"/v1/media/playlist/C1900000-0000-4000-8000-000000000001/thumbnail?quality=320",
         320,
         180,
         {{0.05, 0.5, {0, 0, 0}, 0}, {0.3, 0.5, {255, 128, 0}}, {0.7, 0.5, {0, 0, 255}}},
         false},
        {"/v1/media/playlist/c1c00000-0000-4000-8000-000000000001/thumbnail",
         480,
         270,
         {{0.95, 0.5, {0, 0, 0}, 0}, {0.3, 0.5, {255, 128, 0}}},
         false},
        // A file URL with a percent-encoded name, decoded as the engine decodes it.
        {"/v1/media/playlist/C1900000-0000-4000-8000-000000000003/thumbnail?quality=320",
         320,
         180,
         {{0.05, 0.5, {0, 0, 0}, 0}, {0.3, 0.5, {255, 128, 0}}, {0.7, 0.5, {0, 0, 255}}},
         false},
        // A slide wider than the renderer's largest texture keeps its aspect: the block near
        // its right edge stays there, green fills the rest.
        {"/v1/stage/layout/Wall/thumbnail?quality=576",
         576,
         108,
         {{0.95, 0.5, {255, 0, 0}},
          {0.95, 0.1, {0, 255, 0}},
          {0.5, 0.5, {0, 255, 0}},
          {0.02, 0.5, {0, 255, 0}},
          {0.995, 0.5, {0, 255, 0}}},
         false},
        // The ribbon's gradient across its whole width: at 90 % it is 90 % blue.
        {"/v1/stage/layout/Ribbon/thumbnail?quality=1920",
         1920,
         24,
         {{0.1, 0.5, {230, 0, 26}}, {0.5, 0.5, {128, 0, 128}}, {0.9, 0.5, {26, 0, 230}}},
         false},
        // The element no picture can hold is black; the blue block and green stay.
        {"/v1/stage/layout/Vast/thumbnail?quality=192",
         192,
         108,
         {{0.125, 0.125, {0, 0, 255}},
          {0.75, 0.5, {0, 0, 0}},
          {0.25, 0.5, {0, 255, 0}},
          {0.75, 0.1, {0, 255, 0}}},
         false},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer answer = AskPicture(host, c.path);
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200) << ReadText(host.output);
        EXPECT_EQ(answer.type, "image/png");
        PngFrame picture;
        ASSERT_TRUE(picture.Decode(answer.body));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        for (const Sample& sample : c.samples) {
            const auto rgb = picture.At(sample.x, sample.y);
            EXPECT_LE(Distance(rgb, sample.rgb), 8)
                << sample.x << "," << sample.y << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
            EXPECT_EQ(picture.AlphaAt(sample.x, sample.y), sample.alpha)
                << sample.x << "," << sample.y;
        }
        if (c.text) {
            // Letters are pixels off the background inside the text box (its edges a pixel
            // wider for the letters' smoothing), none outside it; at 480 pixels wide the
            // slide's small letters are a few pixels high.
            int inside = 0;
            int outside = 0;
            const double pixel = 1920.0 / picture.width;
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    const double sx = x * pixel;
                    const double sy = y * pixel;
                    const bool box = sx > 160 - 2 * pixel && sx < 1760 + pixel &&
                                     sy > 240 - 2 * pixel && sy < 840 + pixel;
                    if (Distance(picture.Pixel(x, y), kBackground) > 24) {
                        (box ? inside : outside) += 1;
                    }
                }
            }
            EXPECT_GE(inside, 20);
            EXPECT_EQ(outside, 0);
        }
    }

    // Elements the picture cannot fill show the hatch over their whole shape: black and the
    // hatch's olive lines, no green of the slide beneath; green stays beside them.
    {
        const Answer answer = AskPicture(host, "/v1/stage/layout/Frosted/thumbnail?quality=320");
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200) << ReadText(host.output);
        PngFrame picture;
        ASSERT_TRUE(picture.Decode(answer.body));
        ASSERT_EQ(picture.width, 320);
        ASSERT_EQ(picture.height, 180);
        const std::array<int, 3> green{0, 255, 0};
        for (const double left : {0.0, 0.5}) {
            SCOPED_TRACE(left == 0.0 ? "blur" : "no known fill");
            int olive = 0;
            int greenInside = 0;
            for (int y = 50; y < 130; ++y) {
                for (int x = static_cast<int>(left * 320) + 4;
                     x < static_cast<int>(left * 320) + 156; ++x) {
                    const auto rgb = picture.Pixel(x, y);
                    olive += Distance(rgb, {96, 96, 30}) <= 24 ? 1 : 0;
                    greenInside += Distance(rgb, green) <= 60 ? 1 : 0;
                }
            }
            EXPECT_GT(olive, 500);
            EXPECT_EQ(greenInside, 0);
        }
        EXPECT_LE(Distance(picture.At(0.5, 0.1), green), 8);
        EXPECT_LE(Distance(picture.At(0.25, 0.9), green), 8);
    }

    // JPEG when the client asks for it.
    const Answer jpeg =
        AskPicture(host, "/v1/presentation/Lantern%20Hymn/thumbnail/0?content_type=JPEG");
    EXPECT_EQ(jpeg.status, 200);
    EXPECT_EQ(jpeg.type, "image/jpeg");
    EXPECT_EQ(jpeg.body.rfind("\xFF\xD8\xFF", 0), 0u);
    JpegPicture decoded;
    ASSERT_TRUE(decoded.Decode(jpeg.body));
    EXPECT_EQ(decoded.width, 480);
    EXPECT_EQ(decoded.height, 270);
    // The slide's background, away from its letters (a JPEG's colours are a few levels off).
    for (const auto& [x, y] : {std::pair{0.02, 0.02}, std::pair{0.5, 0.95}}) {
        const auto rgb = decoded.At(x, y);
        EXPECT_LE(Distance(rgb, kBackground), 12)
            << x << "," << y << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
    }

    // A video, in an element of a slide or as a media item (without a render engine, which
    // would picture it itself: VideosArePicturedByTheEngine), shows its first picture: the bars.
    struct VideoCase {
        const char* path;
        double left;  // where the video's bars begin and end across the picture
        double right;
    };
    for (const VideoCase& c :
         {VideoCase{"/v1/stage/layout/Screen/thumbnail?quality=320", 0.5, 1.0},
          VideoCase{"/v1/media/playlist/C1A00000-0000-4000-8000-000000000002/thumbnail?quality=320",
                    0.0, 1.0}}) {
        SCOPED_TRACE(c.path);
        const Answer answer = AskPicture(host, c.path);
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200) << ReadText(host.output);
        PngFrame picture;
        ASSERT_TRUE(picture.Decode(answer.body));
        ASSERT_EQ(picture.width, 320);
        for (int32_t bar = 0; bar < 8; ++bar) {
            uint8_t rgb[3];
            zel::testing::BarColour(bar, rgb);
            const auto at = picture.At(c.left + (c.right - c.left) * (bar + 0.5) / 8, 0.5);
            EXPECT_LE(Distance(at, {rgb[0], rgb[1], rgb[2]}), 24)
                << "bar " << bar << ": " << at[0] << " " << at[1] << " " << at[2];
        }
        if (c.left > 0) {
            EXPECT_LE(Distance(picture.At(0.25, 0.5), {0, 255, 0}), 8);
            EXPECT_LE(Distance(picture.At(0.75, 0.1), {0, 255, 0}), 8);
        }
    }

    // A media item whose still or video cannot be read has no picture: not a transparent one. A
    // file above the show folder is none of the show's. The log says why.
    struct Missing {
        const char* path;
        const char* why;
    };
    for (const Missing& c :
         {Missing{"/v1/media/playlist/C1900000-0000-4000-8000-000000000004/thumbnail",
                  "no picture of the slide's media: no such still of the show"},
          Missing{"/v1/media/playlist/C1900000-0000-4000-8000-000000000005/thumbnail",
                  "no picture of the slide's media: no such still of the show"},
          Missing{"/v1/media/playlist/C1900000-0000-4000-8000-000000000006/thumbnail",
                  "no picture of the slide's media: no such video of the show"},
          Missing{"/v1/media/playlist/C1900000-0000-4000-8000-000000000007/thumbnail",
                  "no picture of the slide's media: a video: "}}) {
        SCOPED_TRACE(c.path);
        const Answer gone = AskPicture(host, c.path);
        EXPECT_EQ(gone.status, 404) << gone.body.substr(0, 200);
        EXPECT_NE(ReadText(host.output).find(c.why), std::string::npos) << ReadText(host.output);
    }

    // What the show lacks is not found.
    for (const char* path : {"/v1/presentation/Lantern%20Hymn/thumbnail/4",
                             "/v1/presentation/Morning%20Psalm/thumbnail/0",
                             "/v1/presentation/active/thumbnail/0", "/v1/prop/Curtain/thumbnail",
                             "/v1/stage/layout/Choir/thumbnail", "/v1/mask/Frame/thumbnail",
                             "/v1/media/playlist/C1700000-0000-4000-8000-000000000001/thumbnail",
                             "/v1/playlist/active/announcement/thumbnail"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AskPicture(host, path).status, 404);
    }

    // Once the psalm was fired, the library's playlist is on air: its items are the show's
    // presentations, and "active" names the psalm.
    ASSERT_EQ(Ask(host.port, "POST", "/v1/presentation/Evening%20Psalm/trigger").status, 200);
    for (const char* path : {"/v1/playlist/active/presentation/thumbnail?index=0&cue_index=2",
                             "/v1/presentation/active/thumbnail/1"}) {
        SCOPED_TRACE(path);
        const Answer answer = AskPicture(host, path);
        ASSERT_EQ(answer.status, 200);
        PngFrame picture;
        ASSERT_TRUE(picture.Decode(answer.body));
        EXPECT_EQ(picture.width, 480);
        EXPECT_LE(Distance(picture.At(0.02, 0.02), kBackground), 8);
    }
    EXPECT_EQ(
        AskPicture(host, "/v1/playlist/active/presentation/thumbnail?index=2&cue_index=0").status,
        404);
    const std::string log = ReadText(host.output);
    EXPECT_NE(log.find("zelhost: a picture of cue 0 of \"Lantern Hymn\""), std::string::npos);

    // Every picture came from the one tool process zelhost started with the API, which still
    // runs as its child.
    const std::vector<pid_t> started = ToolProcesses(log, "zelhost: the picture tool started");
    const std::vector<pid_t> drawers = ToolProcesses(log, "zelhost: a picture of");
    ASSERT_EQ(started.size(), 1u) << log;
    ASSERT_GE(drawers.size(), 11u) << log;
    EXPECT_EQ(std::set<pid_t>(drawers.begin(), drawers.end()), std::set<pid_t>{started[0]}) << log;
    const ProcessState tool = StateOf(started[0]);
    EXPECT_TRUE(tool.exists);
    EXPECT_EQ(tool.name, "zelthumb");
    EXPECT_EQ(tool.parent, host.pid);
    EXPECT_NE(tool.state, 'Z');
}

// With a render engine (--frames), a video of the media playlists is pictured by the engine: its
// first picture, fitted into the hall's 16:9 box.
TEST(HostApiPicturesTest, VideosArePicturedByTheEngine) {
    Served host("zelhost-video-picture", "", true);
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);
    const Answer answer = AskPicture(
        host, "/v1/media/playlist/C1900000-0000-4000-8000-000000000002/thumbnail?quality=320");
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200) << ReadText(host.output);
    EXPECT_EQ(answer.type, "image/png");
    PngFrame picture;
    ASSERT_TRUE(picture.Decode(answer.body));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 180);
    for (int32_t bar = 0; bar < 8; ++bar) {
        uint8_t rgb[3];
        zel::testing::BarColour(bar, rgb);
        const auto at = picture.At((bar + 0.5) / 8, 0.5);
        EXPECT_LE(Distance(at, {rgb[0], rgb[1], rgb[2]}), 24)
            << "bar " << bar << ": " << at[0] << " " << at[1] << " " << at[2];
    }
    EXPECT_NE(ReadText(host.output)
                  .find("zelhost: a picture of media \"Waves\" for a network "
                        "client (the engine's"),
              std::string::npos);

    // A prop on screen, paused and resumed: a pause the engine refuses (it pauses no prop while
    // prop updates are off) is no failure of the server, so the answers are the pause's and the
    // resume's whichever way the engine takes them.
    ASSERT_EQ(Ask(host.port, "POST", "/v1/prop/Banner/trigger").status, 200)
        << ReadText(host.output);
    bool active = false;
    for (int i = 0; i < 100 && !active; ++i) {
        std::string body = Ask(host.port, "GET", "/v1/prop/Banner").body;
        body.erase(std::remove(body.begin(), body.end(), ' '), body.end());
        active = body.find("\"is_active\":true") != std::string::npos;
        if (!active) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(active) << ReadText(host.output);
    for (const auto& [path, member] : {std::pair{"/v1/prop/Banner/pause", "pause_prop"},
                                       std::pair{"/v1/prop/0/resume", "resume_prop"},
                                       std::pair{"/v1/prop/Banner/clear", "clear_prop"}}) {
        SCOPED_TRACE(path);
        const Answer answer = Ask(host.port, "POST", path);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_NE(answer.body.find(member), std::string::npos) << answer.body;
    }
    EXPECT_EQ(Ask(host.port, "POST", "/v1/prop/Curtain/pause").status, 404);
}

// A burst of thumbnails (a remote loading a presentation's slide list) and a read at once: the
// engine hands its host one request at a time, so the read waits behind the pictures; it is still
// answered, never with the helper's timeout, and each picture is a picture or a clear error. The
// larger burst (just below the helper's connections) comes near what the helper waits for the
// read under the sanitizers; pictures pause after a long run of them, so that it gets through.
TEST(HostApiPicturesTest, ABurstOfPicturesLeavesTheApiAnswering) {
    Served host("zelhost-picture-burst");
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);
    ASSERT_EQ(AskPicture(host, "/v1/prop/Banner/thumbnail").status, 200) << ReadText(host.output);

    for (const size_t burst : {size_t{8}, size_t{30}}) {
        SCOPED_TRACE(burst);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        std::vector<Answer> pictures(burst);
        std::vector<double> seconds(pictures.size() + 1);
        const auto since = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        for (size_t i = 0; i < pictures.size(); ++i) {
            clients.emplace_back([&, i] {
                pictures[i] =
                    Ask(host.port, "GET",
                        "/v1/presentation/Lantern%20Hymn/thumbnail/" + std::to_string(i % 4) +
                            "?quality=" + std::to_string(100 + i + burst));
                seconds[i] = since();
            });
        }
        Answer read;
        clients.emplace_back([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            read = Ask(host.port, "GET", "/v1/status/screens");
            seconds.back() = since();
        });
        for (std::thread& client : clients) {
            client.join();
        }
        std::string times;
        for (size_t i = 0; i < seconds.size(); ++i) {
            times += (i + 1 == seconds.size() ? " read " : " ") + std::to_string(seconds[i]);
        }
        RecordProperty("answered_after_seconds", times);
        std::printf("burst answered after (s):%s\n", times.c_str());
        EXPECT_EQ(read.status, 200) << times << "\n" << ReadText(host.output);
        for (const Answer& picture : pictures) {
            EXPECT_TRUE(picture.status == 200 || picture.status == 503) << picture.status << times;
            if (picture.status == 200) {
                PngFrame decoded;
                EXPECT_TRUE(decoded.Decode(picture.body));
            }
        }
    }
}

// The tool started with the API said it was ready long before the first client asks (here past
// the 20 s its start may take): that first picture is drawn at once, by that tool.
TEST(HostApiPicturesTest, TheFirstPictureLongAfterStartUpFindsTheToolReady) {
    Served host("zelhost-picture-late");
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);
    std::this_thread::sleep_for(std::chrono::seconds(21));
    const Answer answer = Ask(host.port, "GET", "/v1/prop/Banner/thumbnail");
    ASSERT_EQ(answer.status, 200) << ReadText(host.output);
    PngFrame decoded;
    EXPECT_TRUE(decoded.Decode(answer.body));
    const std::string log = ReadText(host.output);
    EXPECT_EQ(log.find("not ready"), std::string::npos) << log;
}

// A burst of pictures a slow tool (0.3 s each) draws: all of them back to back would keep a read
// queued behind them past the helper's 5 s. Pictures pause after 2.5 s of them, so the read gets
// through, some pictures answer 200, the rest a refusal to ask again later (503, Retry-After),
// after which the same picture comes.
TEST(HostApiPicturesTest, ABurstOfSlowPicturesPausesForTheRequestsBehind) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-slow-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path slow = fs::path(pattern) / "slow-tool";
    // "ready", then for each request (a 32-bit count and that many bytes) a picture of 3 bytes.
    std::ofstream(slow) << "#!/bin/sh\n"
                        << "printf '\\001\\000\\000\\000\\002'\n"
                        << "while :; do\n"
                        << "  n=$(head -c 4 | od -An -tu4 | tr -d ' \\n')\n"
                        << "  [ -n \"$n\" ] || exit 0\n"
                        << "  head -c \"$n\" > /dev/null\n"
                        << "  sleep 0.3\n"
                        << "  printf '\\004\\000\\000\\000\\000PNG'\n"
                        << "done\n";
    chmod(slow.c_str(), 0700);
    Served host("zelhost-slow-burst", slow.string());
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);
    ASSERT_EQ(AskPicture(host, "/v1/prop/Banner/thumbnail").status, 200) << ReadText(host.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<Answer> pictures(20);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < pictures.size(); ++i) {
        clients.emplace_back([&, i] {
            pictures[i] = Ask(host.port, "GET",
                              "/v1/prop/Banner/thumbnail?quality=" + std::to_string(100 + i));
        });
    }
    Answer read;
    clients.emplace_back([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        read = Ask(host.port, "GET", "/v1/status/screens");
    });
    for (std::thread& client : clients) {
        client.join();
    }
    const std::string log = ReadText(host.output);
    EXPECT_EQ(read.status, 200) << log;
    size_t drawn = 0;
    size_t wholePause = 0;
    for (const Answer& picture : pictures) {
        EXPECT_TRUE(picture.status == 200 || picture.status == 503) << picture.status;
        if (picture.status == 503) {
            // One of the API's four kinds: a client knows no other. Retry-After says how long
            // the pause may still hold for a client that asks for nothing else: the refusal that
            // begins it says the whole 2 s.
            EXPECT_EQ(picture.body, R"({"error":"INTERNAL_ERROR"})");
            EXPECT_TRUE(picture.retryAfter == "1" || picture.retryAfter == "2")
                << picture.retryAfter;
            wholePause += picture.retryAfter == "2" ? 1 : 0;
        } else {
            EXPECT_TRUE(picture.retryAfter.empty()) << picture.retryAfter;
        }
        drawn += picture.status == 200 ? 1 : 0;
    }
    // How many fit in the 2.5 s depends on the machine's load (each takes the tool's 0.3 s and
    // its processes' start): some are drawn, not all.
    EXPECT_GE(drawn, 1u);
    EXPECT_LT(drawn, pictures.size());
    EXPECT_GE(wholePause, 1u);
    EXPECT_NE(log.find("too many pictures at once"), std::string::npos) << log;
    // Asked again after the pause, a refused picture comes (the read may have been answered before
    // the pause began: another ends it).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Ask(host.port, "GET", "/v1/status/screens").status, 200);
    EXPECT_EQ(Ask(host.port, "GET", "/v1/prop/Banner/thumbnail?quality=100").status, 200)
        << ReadText(host.output);

    // With nothing else asked, the pause outlasts its quarter of a second (on a loaded machine
    // refusing the pictures in front of a request can take longer), until a request other than
    // a picture was answered.
    std::vector<std::thread> burst;
    for (size_t i = 0; i < pictures.size(); ++i) {
        burst.emplace_back([&, i] {
            pictures[i] = Ask(host.port, "GET",
                              "/v1/prop/Banner/thumbnail?quality=" + std::to_string(200 + i));
        });
    }
    for (std::thread& client : burst) {
        client.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Ask(host.port, "GET", "/v1/prop/Banner/thumbnail?quality=100").status, 503)
        << ReadText(host.output);
    EXPECT_NE(ReadText(host.output).find("wait until a request queued behind them is answered"),
              std::string::npos);
    EXPECT_EQ(Ask(host.port, "GET", "/v1/status/screens").status, 200);
    EXPECT_EQ(Ask(host.port, "GET", "/v1/prop/Banner/thumbnail?quality=100").status, 200)
        << ReadText(host.output);
    fs::remove_all(pattern);
}

// A picture tool that is not there, never gets ready or fails leaves the client with an error at
// once (not the helper's 504), zelhost's log with the reason and the host serving; the tool is not
// handed the secrets of zelhost's environment.
TEST(HostApiPicturesTest, ABrokenPictureToolAnswersAnErrorNotATimeout) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-tools-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path tools = pattern;
    // One that never says it is ready: the picture is not waited for longer than a client may
    // wait (and once the start-up's limit is over, the tool is stopped).
    const fs::path hanging = tools / "hanging-tool";
    std::ofstream(hanging) << "#!/bin/sh\nexec sleep 600\n";
    chmod(hanging.c_str(), 0700);
    // One that fails, saying why, after noting the environment it was given.
    const fs::path failing = tools / "failing-tool";
    std::ofstream(failing) << "#!/bin/sh\nenv > '" << (tools / "env.txt").string()
                           << "'\necho 'no fonts here' >&2\nexit 3\n";
    chmod(failing.c_str(), 0700);
    // A tool still starting is a refusal to ask again later (503 with Retry-After); the others
    // are errors. Both carry one of the API's four kinds.
    struct ToolCase {
        fs::path tool;
        const char* logged;
        int status;
        const char* retryAfter;
    };
    const ToolCase cases[] = {
        {tools / "no-such-tool", "cannot be started", 500, ""},
        {hanging, "not ready", 503, "1"},
        {failing, "the picture tool failed (exit status 3): no fonts here", 500, ""},
    };
    // A join password given to zelhost in its environment stays with zelhost.
    setenv("ZELHOST_LINK_PASSWORD", "Lantern-Vestry-0417", 1);
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.tool.string());
        Served host("zelhost-broken-tool", c.tool.string());
        ASSERT_GT(host.pid, 0);
        ASSERT_NE(host.port, 0) << ReadText(host.output);
        const Answer answer = Ask(host.port, "GET", "/v1/presentation/Lantern%20Hymn/thumbnail/0");
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.body, R"({"error":"INTERNAL_ERROR"})");
        EXPECT_EQ(answer.retryAfter, c.retryAfter);
        const std::string log = ReadText(host.output);
        EXPECT_NE(log.find("zelhost: no picture of cue 0 of \"Lantern Hymn\" for a network client"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(Ask(host.port, "GET", "/v1/status/screens").status, 200);
    }
    unsetenv("ZELHOST_LINK_PASSWORD");
    const std::string environment = ReadText(tools / "env.txt");
    EXPECT_NE(environment.find("ZEL_PICTURE_TOOL="), std::string::npos) << environment;
    EXPECT_EQ(environment.find("Lantern-Vestry-0417"), std::string::npos);
    std::error_code ignored;
    fs::remove_all(tools, ignored);
}

// A tool slow on a picture (a loaded machine) is kept: its client is told to come back later,
// the next picture waits for the late answer, drops it, and is answered by the same process with
// its own answer, not the late one.
TEST(HostApiPicturesTest, ASlowPictureKeepsItsToolAndItsLateAnswerIsDropped) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-slow-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path tools = pattern;
    const fs::path slow = tools / "slow-tool";
    // Ready, then each request read whole (its count, then that many bytes, a byte at a time so
    // nothing of the next is taken) and answered with an error naming it (five letters each): the
    // first after 4 s.
    std::ofstream(slow) << "#!/bin/sh\n"
                        << "printf '\\001\\000\\000\\000\\002'\n"
                        << "for name in first again; do\n"
                        << "  n=$(dd bs=1 count=4 2>/dev/null | od -An -tu4 | tr -d ' ')\n"
                        << "  dd bs=1 count=$n of=/dev/null 2>/dev/null\n"
                        << "  [ $name = first ] && sleep 4\n"
                        << "  printf '\\006\\000\\000\\000\\001%s' $name\n"
                        << "done\n"
                        << "exec sleep 600\n";
    chmod(slow.c_str(), 0700);
    Served host("zelhost-slow-tool", slow.string());
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);
    const auto asked = std::chrono::steady_clock::now();
    const Answer first = Ask(host.port, "GET", "/v1/prop/Banner/thumbnail?quality=101");
    EXPECT_EQ(first.status, 503) << ReadText(host.output);
    EXPECT_EQ(first.retryAfter, "1");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4900));
    const std::vector<pid_t> refused =
        ToolProcesses(ReadText(host.output), "zelhost: no picture of");
    ASSERT_EQ(refused.size(), 1u) << ReadText(host.output);
    const pid_t tool = refused[0];
    EXPECT_TRUE(StateOf(tool).exists);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Answer second = Ask(host.port, "GET", "/v1/prop/Banner/thumbnail?quality=102");
    EXPECT_EQ(second.status, 500);
    const std::string log = ReadText(host.output);
    EXPECT_NE(log.find("drew nothing within 3000 ms; it goes on drawing"), std::string::npos)
        << log;
    EXPECT_NE(log.find("the picture tool drew none: again (picture tool process " +
                       std::to_string(tool) + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("drew none: first"), std::string::npos) << log;
    EXPECT_EQ(log.find("was stopped"), std::string::npos) << log;
    EXPECT_TRUE(StateOf(tool).exists);
    std::error_code ignored;
    fs::remove_all(tools, ignored);
}

// The tool's process lives through the pictures and is replaced when it goes wrong: one killed
// between pictures, one that ends in the middle of a picture, or one that never answers (killed
// once it was silent for 10 s) costs a picture; it is reaped, and the next picture starts a fresh
// tool. No tool is left a zombie, and when zelhost stops it ends its tool. The tool here is the
// real one, with runs that go wrong in between: a script that counts its runs and becomes zelthumb
// (exec: the same process) or misbehaves.
TEST(HostApiPicturesTest, APictureToolThatDiesOrHangsIsReplaced) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-flaky-tool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path tools = pattern;
    const fs::path flaky = tools / "flaky-tool";
    const std::string runs = (tools / "runs").string();
    // "ready" is a frame of one byte, kind 2.
    std::ofstream(flaky) << "#!/bin/sh\n"
                         << "n=$(cat '" << runs << "' 2>/dev/null || echo 0)\n"
                         << "n=$((n + 1))\necho $n > '" << runs << "'\n"
                         << "case $n in\n"
                         << "2) printf '\\001\\000\\000\\000\\002'; head -c 1 > /dev/null;"
                         << " echo 'lost my place' >&2; exit 4 ;;\n"
                         << "3) printf '\\001\\000\\000\\000\\002'; exec sleep 600 ;;\n"
                         << "*) exec '" << ZEL_ZELTHUMB << "' \"$@\" ;;\n"
                         << "esac\n";
    chmod(flaky.c_str(), 0700);

    Served host("zelhost-flaky-tool", flaky.string());
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.port, 0) << ReadText(host.output);
    // Each request its own width: the network helper may answer a request it has just answered
    // from what it keeps.
    int width = 190;
    const auto path = [&] {
        return "/v1/prop/Banner/thumbnail?quality=" + std::to_string(++width);
    };
    const auto drawn = [&](const char* when) {
        SCOPED_TRACE(when);
        const Answer answer = AskPicture(host, path());
        ASSERT_EQ(answer.status, 200) << ReadText(host.output);
        PngFrame picture;
        ASSERT_TRUE(picture.Decode(answer.body));
        EXPECT_EQ(picture.width, width);
        EXPECT_LE(Distance(picture.At(0.25, 0.25), {255, 0, 0}), 8);
    };
    // A picture asked after a pause longer than the pictures' gap (0.1 s) starts a run of its
    // own: on a loaded machine the pictures before it may have run back to back past the 2.5 s
    // after which pictures are refused for a moment, which is not what these cases are about.
    const auto askAfterAPause = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Ask(host.port, "GET", path());
    };
    const auto lastTool = [&](const std::string& line) {
        const std::vector<pid_t> named = ToolProcesses(ReadText(host.output), line);
        return named.empty() ? pid_t{0} : named.back();
    };

    // Run 1, started with the API, draws two pictures.
    drawn("the first tool");
    drawn("the first tool again");
    const pid_t first = lastTool("zelhost: a picture of");
    ASSERT_GT(first, 0);
    EXPECT_EQ(ToolProcesses(ReadText(host.output), "zelhost: a picture of"),
              (std::vector<pid_t>{first, first}));

    // It dies between pictures: the next picture finds it gone, answers an error and reaps it.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    for (int i = 0; i < 500 && StateOf(first).state != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(askAfterAPause().status, 500);
    std::string log = ReadText(host.output);
    EXPECT_NE(log.find("the picture tool failed (signal 9)"), std::string::npos) << log;
    EXPECT_EQ(lastTool("zelhost: no picture of"), first);
    EXPECT_FALSE(StateOf(first).exists);

    // The next starts run 2, which reads the request and ends without an answer.
    EXPECT_EQ(askAfterAPause().status, 500);
    log = ReadText(host.output);
    EXPECT_NE(log.find("the picture tool failed (exit status 4): lost my place"), std::string::npos)
        << log;
    const pid_t second = lastTool("zelhost: no picture of");
    EXPECT_NE(second, first);
    EXPECT_FALSE(StateOf(second).exists);

    // Run 3 takes the request and never answers. After the picture's 3 s its client is told to
    // come back later (the tool may only be slow); pictures asked while it stays silent are
    // refused the same way, each within what a client waits; once it was silent for 10 s the
    // next picture kills it, and it is reaped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    const Answer slow = Ask(host.port, "GET", path());
    EXPECT_EQ(slow.status, 503);
    EXPECT_EQ(slow.retryAfter, "1");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4900));
    log = ReadText(host.output);
    EXPECT_NE(log.find("drew nothing within 3000 ms; it goes on drawing"), std::string::npos)
        << log;
    const pid_t third = lastTool("zelhost: no picture of");
    EXPECT_NE(third, second);
    EXPECT_TRUE(StateOf(third).exists);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(askAfterAPause().status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(4900));
    EXPECT_NE(ReadText(host.output).find("is still drawing a picture asked"), std::string::npos);
    EXPECT_EQ(lastTool("zelhost: no picture of"), third);
    std::this_thread::sleep_until(asked + std::chrono::milliseconds(10500));
    EXPECT_EQ(askAfterAPause().status, 500);
    log = ReadText(host.output);
    EXPECT_NE(log.find("drew nothing within 10000 ms and was stopped"), std::string::npos) << log;
    EXPECT_EQ(lastTool("zelhost: no picture of"), third);
    EXPECT_FALSE(StateOf(third).exists);
    EXPECT_EQ(Zombies(host.pid), std::vector<pid_t>{});

    // Run 4 is zelthumb again, and serves what follows.
    drawn("a fresh tool");
    drawn("the fresh tool again");
    const std::vector<pid_t> served = ToolProcesses(ReadText(host.output), "zelhost: a picture of");
    ASSERT_EQ(served.size(), 4u);
    const pid_t fourth = served[3];
    EXPECT_EQ(served[2], fourth);
    EXPECT_NE(fourth, first);
    EXPECT_EQ(StateOf(fourth).parent, host.pid);
    EXPECT_EQ(ReadText(runs), "4\n");

    // zelhost stops: its tool ends with it and was reaped by it (not left to the machine).
    ASSERT_EQ(kill(host.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(host.pid, &status, 0), host.pid);
    host.pid = -1;
    const ProcessState after = StateOf(fourth);
    EXPECT_FALSE(after.exists && after.name == "zelthumb") << after.state;
    EXPECT_NE(ReadText(host.output).find("zelhost: done"), std::string::npos)
        << ReadText(host.output);
    std::error_code ignored;
    fs::remove_all(tools, ignored);
}

}  // namespace
