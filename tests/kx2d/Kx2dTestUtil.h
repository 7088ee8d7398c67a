#pragma once
// Shared fixtures of the slide renderer tests: a facade without system fonts whose fault reports
// are collected, and temporary folders.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kx2d/IKX2DInternal.h"
#include "kx2d/KX2D.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Image.h"

namespace kx2d::test {

// Fault reports (logReport) and host log lines (logInfo) of every facade made by MakeLibrary.
std::vector<std::string> Reports();
std::vector<std::string> InfoLines();
std::vector<std::string> WarningLines();
void ClearLogs();

std::unique_ptr<IKX2DInternal> MakeLibrary(int32_t renderEngineType = 0, LibraryConfig config = {});

// A copy of a frame a renderer handed out, read with the alpha kind the frame says it has.
std::shared_ptr<const kxgfx::Image> ImageOfFrame(const Texture& frame);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace kx2d::test
