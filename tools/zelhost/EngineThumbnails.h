// The engine's requests for pictures of media (a slide preview on a stage layout shows the
// media of the slide it previews, a cue's background or an element's video fill): zelhost
// answers each with the picture the slide picture tool takes of it, on a thread of its own, so
// that the engine's thread that asked is never held up and its preview waits only as long as
// the picture takes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "HostCommon.h"
#include "SlidePictures.h"

namespace zelhost {

class EngineThumbnails {
public:
    // Pictures come from `tool`; answers go to `instance` through `sendData`.
    EngineThumbnails(std::shared_ptr<SlidePictures> tool, ZelCoreInstance instance,
                     SendDataFn sendData);
    // Stops (Stop).
    ~EngineThumbnails();
    EngineThumbnails(const EngineThumbnails&) = delete;
    EngineThumbnails& operator=(const EngineThumbnails&) = delete;

    // A message the engine sent its host (a serialized kx.data.SendDataResponse): true when it
    // asks for a media picture, which is then answered on the thumbnails' thread. Any thread;
    // never waits for a picture.
    bool Take(std::string_view response);

    // Answers nothing more: the picture in hand is finished and answered, the ones queued are
    // dropped, and the thread is joined. Call it before the instance is destroyed, under no lock.
    void Stop();

private:
    void Run();
    bool Stopping();

    const std::shared_ptr<SlidePictures> tool_;
    const ZelCoreInstance instance_;
    const SendDataFn sendData_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<int32_t, std::string>> asked_;  // message id, GetMediaThumbnail
    bool stopping_ = false;
    std::thread thread_;
};

// Whether a stage layout of the show in `show` previews a slide (a slide-image link).
bool ShowPreviewsSlides(const std::filesystem::path& show);

// The thumbnails the instance's callbacks hand the engine's requests to; none before the
// instance is made and after it is stopped.
void SetEngineThumbnails(std::shared_ptr<EngineThumbnails> thumbnails);
std::shared_ptr<EngineThumbnails> CurrentEngineThumbnails();

}  // namespace zelhost
