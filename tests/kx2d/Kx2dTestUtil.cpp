/*
 * Gives tests a library whose log output can be read back, temporary folders that remove
 * themselves, and rendered frames as images. MakeLibrary plugs the collectors into the config;
 * they append to process-wide lists that the getters copy out, so a test that counts lines calls
 * ClearLogs first.
 */
#include "Kx2dTestUtil.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace kx2d::test {
namespace {

// Guards the three lists below, since libraries may log from several threads.
std::mutex logMutex;
std::vector<std::string> reports;
std::vector<std::string> infoLines;
std::vector<std::string> warningLines;

bool CollectReport(const std::string& text) {
    std::lock_guard lock(logMutex);
    reports.push_back(text);
    return true;
}

// Formats before taking the lock. A message longer than 1023 characters is cut.
void CollectInfo(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard lock(logMutex);
    infoLines.emplace_back(buffer);
}

void CollectWarning(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard lock(logMutex);
    warningLines.emplace_back(buffer);
}

}  // namespace

// Returns a copy, so the caller can read it while logging goes on.
std::vector<std::string> Reports() {
    std::lock_guard lock(logMutex);
    return reports;
}

std::vector<std::string> InfoLines() {
    std::lock_guard lock(logMutex);
    return infoLines;
}

std::vector<std::string> WarningLines() {
    std::lock_guard lock(logMutex);
    return warningLines;
}

void ClearLogs() {
    std::lock_guard lock(logMutex);
    reports.clear();
    infoLines.clear();
    warningLines.clear();
}

std::unique_ptr<IKX2DInternal> MakeLibrary(int32_t renderEngineType, LibraryConfig config) {
    config.renderEngineType = renderEngineType;
    config.logReport = &CollectReport;
    config.logInfo = &CollectInfo;
    config.logWarning = &CollectWarning;
    LibraryOptions options;
    // Keeps results independent of the fonts installed on the machine.
    options.useSystemFontFolders = false;
    return CreateLibraryInternal(config, options);
}

TempDir::TempDir() {
    // The process id separates parallel runs, the counter folders within one run.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kx2d-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code, remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return file.string();
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
}

std::shared_ptr<const kxgfx::Image> ImageOfFrame(const Texture& frame) {
    // The frame's own flag decides how its alpha is read.
    const auto info = kxgfx::ImageInfo::Make(
        frame.width, frame.height, kxgfx::ColorType::BGRA8888,
        frame.premultiplied ? kxgfx::AlphaType::Premul : kxgfx::AlphaType::Unpremul);
    return kxgfx::Image::MakeRasterCopy(kxgfx::Pixmap(info, frame.pixels, size_t(frame.stride)));
}

}  // namespace kx2d::test
