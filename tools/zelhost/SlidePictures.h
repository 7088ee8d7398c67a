// The pictures of slides zelhost answers a network client's thumbnail requests with. zelhost
// cannot link the engine's slide renderer (it would bring a second copy of the schema into the
// process), so a small program of the build, zelthumb, draws each picture: zelhost runs it with
// no shell, hands it the slide on a pipe, reads the encoded picture from another and gives it a
// few seconds before it ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zelhost {

class SlidePictures {
public:
    // `tool` is zelthumb's path; `show` the folder the show's media resolve below (may be empty).
    SlidePictures(std::filesystem::path tool, std::filesystem::path show,
                  std::chrono::milliseconds limit);

    struct Picture {
        bool ok = false;
        std::string bytes;  // the encoded picture
        std::string error;  // why there is none, for the log
    };
    // The picture of a serialized kx.data.SlidePreview, `width` pixels wide (the slide's aspect),
    // PNG or JPEG. Waits for the tool (at most the limit, then it is killed); holds no lock.
    Picture Draw(const std::string& preview, int32_t width, bool jpeg) const;

    const std::filesystem::path& Tool() const { return tool_; }

private:
    std::filesystem::path tool_;
    std::filesystem::path show_;
    std::chrono::milliseconds limit_;
};

}  // namespace zelhost
