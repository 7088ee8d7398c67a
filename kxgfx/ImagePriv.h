#pragma once

// Inside of images, shared by the files of this folder only.

#include <atomic>
#include <mutex>

#include "kxgfx/Image.h"

namespace kxgfx {

struct Image::Impl {
    ImageInfo info;  // what the image reports
    uint32_t id = 0;

    // Raster images: the pixels as stored (their own true format) and what keeps them alive.
    DataPtr storage;
    Pixmap stored;

    // Lazy images.
    std::unique_ptr<ImageGenerator> generator;
    DataPtr encoded;

    // Premultiplied BGRA pixels for drawing, made once on first need.
    std::once_flag drawOnce;
    DataPtr drawStorage;
    Pixmap drawPixmap;
    bool drawOk = false;
};

uint32_t NextImageID();

// Image over pixels the caller hands over (already premultiplied BGRA or any stored format),
// reporting `reported` as its info.
ImagePtr MakeImageFromStorage(const ImageInfo& reported, DataPtr storage, const Pixmap& stored);

}  // namespace kxgfx
