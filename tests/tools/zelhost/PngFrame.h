// A frame zelhost wrote, read back for tests: straight RGBA pixels of a PNG file.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zelhost::testing {

struct PngFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // rows of width x 4

    bool Read(const std::string& path) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        return png_image_begin_read_from_file(&image, path.c_str()) && Finish(image);
    }
    // The same of a PNG file's bytes (a picture an answer carries).
    bool Decode(const std::string& bytes) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        return png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) &&
               Finish(image);
    }
    // Straight RGBA rows of width x 4 into a PNG file (pictures a test puts in a show).
    bool Write(const std::string& path) const {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGBA;
        return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    }
    // The pixel at (x, y); {-1, -1, -1} outside the frame.
    std::array<int, 3> Pixel(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return {-1, -1, -1};
        }
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // At a fraction of the width and height, so one sample point fits outputs of any size.
    std::array<int, 3> At(double fx, double fy) const {
        const int x = static_cast<int>(fx * (width - 1));
        const int y = static_cast<int>(fy * (height - 1));
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
        if (rgba.size() < i + 4) {
            return {-1, -1, -1};
        }
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // The alpha there (-1 outside the picture).
    int AlphaAt(double fx, double fy) const {
        const int x = static_cast<int>(fx * (width - 1));
        const int y = static_cast<int>(fy * (height - 1));
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
        return rgba.size() < i + 4 ? -1 : rgba[i + 3];
    }

private:
    // The pixels of an image whose header was read, as straight RGBA.
    bool Finish(png_image& image) {
        image.format = PNG_FORMAT_RGBA;
        rgba.assign(PNG_IMAGE_SIZE(image), 0);
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
            png_image_free(&image);
            return false;
        }
        width = static_cast<int>(image.width);
        height = static_cast<int>(image.height);
        return true;
    }
};

}  // namespace zelhost::testing
