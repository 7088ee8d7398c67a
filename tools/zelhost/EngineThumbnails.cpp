// The engine's requests for media pictures, answered with the picture tool's (EngineThumbnails.h).
#include "EngineThumbnails.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <vector>

#include "HostFiles.h"
#include "HostMessages.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// How long a request waits for a tool that is still starting (as long as its start may take).
constexpr std::chrono::seconds kToolStartWait{20};

std::mutex g_currentMutex;
std::shared_ptr<EngineThumbnails> g_current;

}  // namespace

EngineThumbnails::EngineThumbnails(std::shared_ptr<SlidePictures> tool, ZelCoreInstance instance,
                                   SendDataFn sendData)
    : tool_(std::move(tool)), instance_(instance), sendData_(sendData) {
    thread_ = std::thread([this] { Run(); });
}

EngineThumbnails::~EngineThumbnails() {
    Stop();
}

bool EngineThumbnails::Take(std::string_view response) {
    int32_t messageId = 0;
    std::string request;
    if (!MediaThumbnailAsked(response, &messageId, &request)) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return true;
        }
        asked_.emplace_back(messageId, std::move(request));
    }
    wake_.notify_one();
    return true;
}

void EngineThumbnails::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        asked_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool EngineThumbnails::Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void EngineThumbnails::Run() {
    for (;;) {
        std::pair<int32_t, std::string> asked;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
            if (stopping_) {
                return;
            }
            asked = std::move(asked_.front());
            asked_.pop_front();
        }
        const auto start = std::chrono::steady_clock::now();
        SlidePictures::Picture picture;
        if (tool_) {
            // A tool still starting is waited for: the engine keeps an answer that comes after
            // its wait for its next picture of the slide, while one without a picture would
            // leave that media out of its previews for good.
            picture = tool_->DrawMedia(asked.second);
            while (!picture.ok && picture.later && !Stopping() &&
                   std::chrono::steady_clock::now() - start < kToolStartWait) {
                picture = tool_->DrawMedia(asked.second);
            }
        } else {
            picture.error = "no picture tool";
        }
        // Answered even without a picture: the engine then draws the slide without it at once
        // rather than waiting its full time for an answer.
        int32_t width = 0;
        int32_t height = 0;
        const std::string answer = MediaThumbnailAnswer(
            asked.first, picture.ok ? picture.bytes : std::string(), &width, &height);
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
        ZelResult result = -1;
        if (sendData_ != nullptr &&
            answer.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            result = sendData_(instance_, reinterpret_cast<const uint8_t*>(answer.data()),
                               static_cast<int32_t>(answer.size()));
        }
        if (picture.ok) {
            const std::string size = width > 0
                                         ? std::to_string(width) + "x" + std::to_string(height)
                                         : std::string("a file");
            Print(
                "zelhost: a media picture for the engine (request %d, %s, %zu byte(s), %lld ms) "
                "-> %d\n",
                asked.first, size.c_str(), picture.bytes.size(), took, result);
        } else {
            Print("zelhost: no media picture for the engine (request %d): %s -> %d\n", asked.first,
                  picture.error.c_str(), result);
        }
    }
}

bool ShowPreviewsSlides(const fs::path& show) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(show, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::vector<uint8_t> bytes;
        if (it->path().extension() == ".senddata" && ReadFileBytes(it->path(), &bytes) &&
            PreviewsSlides(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
            return true;
        }
    }
    return false;
}

void SetEngineThumbnails(std::shared_ptr<EngineThumbnails> thumbnails) {
    std::shared_ptr<EngineThumbnails> previous;
    {
        std::lock_guard lock(g_currentMutex);
        previous = std::exchange(g_current, std::move(thumbnails));
    }
    // The one let go of is destroyed (and stopped) here, under no lock.
}

std::shared_ptr<EngineThumbnails> CurrentEngineThumbnails() {
    std::lock_guard lock(g_currentMutex);
    return g_current;
}

}  // namespace zelhost
