// The capture area of the network API: zelhost records a screen of the show to disk through the
// engine's screen capture (the software engine encodes the screen's output as its frames are
// made), one file a capture, into the folder its host gave and nowhere else.
#include <recording.pb.h>
#include <zelApiV1.pb.h>
#include <zelApiV1Capture.pb.h>
#include <zelCore.pb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

namespace {

namespace kd = kx::data;
using Stream = kd::Recording_Stream;

// The names a client picks a codec by, by host codec number (zelEnumerateAvailableCodecs).
constexpr const char* kCaptureCodecNames[] = {
    "H.264",         "H.264 (software)", "H.265",         "H.265 (software)", "ProRes 422 Proxy",
    "ProRes 422 LT", "ProRes 422",       "ProRes 422 HQ", "ProRes 4444",      "ProRes 4444 XQ",
    "HAP",           "HAP Alpha",        "HAP Q",         "HAP Q Alpha",      "Notch"};
constexpr int32_t kCaptureCodecCount =
    static_cast<int32_t>(sizeof kCaptureCodecNames / sizeof kCaptureCodecNames[0]);

// The host codec number of a name a client gave (either case); -1 for none.
int32_t CaptureCodecOfName(const std::string& name) {
    for (int32_t i = 0; i < kCaptureCodecCount; ++i) {
        const std::string known = kCaptureCodecNames[i];
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return i;
        }
    }
    return -1;
}

// The engine's frame rate nearest to `rate` frames a second (30 for none).
Stream::FrameRate CaptureFrameRate(double rate) {
    const std::pair<double, Stream::FrameRate> rates[] = {
        {24.0, Stream::FRAME_RATE_24},     {25.0, Stream::FRAME_RATE_25},
        {29.97, Stream::FRAME_RATE_29_97}, {30.0, Stream::FRAME_RATE_30},
        {50.0, Stream::FRAME_RATE_50},     {59.94, Stream::FRAME_RATE_59_94},
        {60.0, Stream::FRAME_RATE_60}};
    if (!(rate > 0.0)) {
        return Stream::FRAME_RATE_30;
    }
    Stream::FrameRate best = Stream::FRAME_RATE_30;
    double distance = 1e9;
    for (const auto& [value, named] : rates) {
        if (std::abs(value - rate) < distance) {
            distance = std::abs(value - rate);
            best = named;
        }
    }
    return best;
}

// A file:// URL of `path` that reads back as the same path: the engine decodes %xx and takes a
// '+' for a space, so everything but the plain characters and the separators is escaped.
std::string FileUrlOf(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0xF]);
        }
    }
    return url;
}

}  // namespace

void HostApi::SetCapture(CaptureCalls calls, std::filesystem::path folder) {
    CaptureCalls previous;  // let go of after the lock
    std::lock_guard lock(mutex_);
    previous = std::exchange(capture_, std::move(calls));
    captureFolder_ = std::move(folder);
}

void HostApi::CaptureReported(const std::string& stream, int32_t status, int32_t diskLevel) {
    std::lock_guard lock(mutex_);
    if (captureStream_.empty() || !SameUUID(stream, captureStream_)) {
        return;  // one a client stopped already, or none of this host's
    }
    if (status == 0) {
        captureStream_.clear();
        captureText_ = diskLevel == 2 ? "the engine ended the capture: the disk is full"
                                      : "the engine ended the capture";
        return;
    }
    captureEngineStatus_ = status;
    if (status == 3) {
        captureText_ = "the engine reports an error of the capture";
    } else if (diskLevel == 1) {
        captureText_ = "the disk is running out of space";
    }
}

void HostApi::AnswerCapture(const kd::NetworkAPI_v1_Action& request,
                            kd::NetworkAPI_v1_Action* reply, CaptureJob* job) {
    const auto& capture = request.capture_request();
    auto* response = reply->mutable_capture_response();
    kd::API_v1_CaptureSettings settings;
    if (!settings.ParseFromString(captureSettings_)) {
        settings.Clear();
    }
    // The folder is the host's: whatever a client named, the files go here.
    settings.mutable_disk()->set_file_location(captureFolder_.string());
    const auto error = [reply](kd::API_v1_Error_Response::API_v1_Error_Type type) {
        reply->clear_capture_response();
        reply->mutable_error_response()->set_error(type);
    };
    switch (capture.Request_case()) {
        case kd::API_v1_Capture_Request::kGetStatus: {
            auto* status = response->mutable_get_status();
            if (captureStream_.empty()) {
                status->set_status(kd::inactive);
                status->set_capture_time("00:00:00");
            } else {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - captureStarted_)
                                         .count();
                char time[32];
                std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld",
                              static_cast<long long>(seconds / 3600),
                              static_cast<long long>(seconds / 60 % 60),
                              static_cast<long long>(seconds % 60));
                status->set_status(captureEngineStatus_ == 2   ? kd::caution
                                   : captureEngineStatus_ == 3 ? kd::error
                                                               : kd::active);
                status->set_capture_time(time);
            }
            status->set_status_text(captureText_);
            return;
        }
        case kd::API_v1_Capture_Request::kGetSettings:
            *response->mutable_get_settings()->mutable_settings() = settings;
            return;
        case kd::API_v1_Capture_Request::kSetSettings: {
            const auto& asked = capture.set_settings().settings();
            // To disk only: a stream to a server or a service goes out with a key this host
            // would have to keep, and to places no operator chose.
            if (asked.has_rtmp() || asked.has_resi()) {
                error(kd::API_v1_Error_Response::BAD_REQUEST);
                return;
            }
            const auto& disk = asked.disk();
            const bool sized = disk.resolution().width() != 0 || disk.resolution().height() != 0;
            if ((!disk.codec().empty() && CaptureCodecOfName(disk.codec()) < 0) ||
                (sized &&
                 (disk.resolution().width() < 16 || disk.resolution().height() < 16 ||
                  disk.resolution().width() > 8192 || disk.resolution().height() > 8192 ||
                  disk.resolution().width() % 2 != 0 || disk.resolution().height() % 2 != 0)) ||
                !(disk.frame_rate() >= 0.0 && disk.frame_rate() <= 240.0)) {  // NaN too
                error(kd::API_v1_Error_Response::BAD_REQUEST);
                return;
            }
            if (asked.has_source()) {
                const auto screen = std::find_if(
                    screens_.begin(), screens_.end(), [&asked](const Screen& candidate) {
                        return SameUUID(candidate.uuid, asked.source().string());
                    });
                if (screen == screens_.end()) {
                    error(kd::API_v1_Error_Response::NOT_FOUND);
                    return;
                }
            }
            kd::API_v1_CaptureSettings kept = asked;
            kept.mutable_disk()->clear_file_location();
            response->mutable_set_settings();
            if (!disk.codec().empty()) {
                // Only a codec the engine records with (the list GET encodings gives), asked
                // once the lock is let go; kept then.
                job->codecs = capture_.codecs;
                job->settingsCodec = CaptureCodecOfName(disk.codec());
                job->settings = kept.SerializeAsString();
                return;
            }
            captureSettings_ = kept.SerializeAsString();
            return;
        }
        case kd::API_v1_Capture_Request::kGetEncodings:
            response->mutable_get_encodings();
            // Disk captures only: the engine's codecs, asked once the lock is let go.
            if (capture.get_encodings().type() == kd::disk) {
                job->codecs = capture_.codecs;
            }
            return;
        case kd::API_v1_Capture_Request::kOperation: {
            if (capture.operation().operation() == kd::API_v1_Capture_Request_Operation::stop) {
                response->mutable_operation();
                // Nothing running: nothing to stop.
                if (!captureStream_.empty()) {
                    job->stop = capture_.stop;
                    job->stream = captureStream_;
                    captureStream_.clear();
                    captureText_.clear();
                }
                return;
            }
            if (!capture_.start) {
                // No render engine: there is no picture to capture.
                error(kd::API_v1_Error_Response::NOT_FOUND);
                return;
            }
            if (!captureStream_.empty()) {
                error(kd::API_v1_Error_Response::BAD_REQUEST);  // one capture at a time
                return;
            }
            // The screen named, else the show's first audience screen.
            const Screen* screen = nullptr;
            for (const Screen& candidate : screens_) {
                if (settings.has_source() ? SameUUID(candidate.uuid, settings.source().string())
                                          : !candidate.stage) {
                    screen = &candidate;
                    break;
                }
            }
            if (screen == nullptr) {
                error(kd::API_v1_Error_Response::NOT_FOUND);
                return;
            }
            const auto& disk = settings.disk();
            kd::RecordRequest record;
            Stream* stream = record.mutable_stream();
            job->stream = NewUUID();
            stream->mutable_id()->set_string(job->stream);
            stream->mutable_output_screen()->mutable_screen_id()->set_string(screen->uuid);
            stream->mutable_output_screen()->set_screen_name(screen->name);
            const int32_t hostCodec = disk.codec().empty() ? -1 : CaptureCodecOfName(disk.codec());
            stream->mutable_encoder()->set_codec(
                static_cast<Stream::Codec>(zelRecordingCodecOfHostCodec(hostCodec)));
            stream->mutable_encoder()->set_video_width(disk.resolution().width());
            stream->mutable_encoder()->set_video_height(disk.resolution().height());
            stream->mutable_encoder()->set_framerate(CaptureFrameRate(disk.frame_rate()));
            stream->mutable_encoder()->set_video_bitrate(8000000);
            auto* destination = stream->add_destinations()->mutable_disk();
            destination->mutable_location()->set_absolute_string(
                FileUrlOf(captureFolder_.string()));
            // ProRes, HAP and Notch live in QuickTime files; H.264 and H.265 in MP4.
            destination->set_container(hostCodec >= 4 ? Stream::CONTAINER_MOV
                                                      : Stream::CONTAINER_MP4);
            job->record = record.SerializeAsString();
            job->start = capture_.start;
            job->screen = screen->name;
            // Held while the engine starts it, so that a second start is refused.
            captureStream_ = job->stream;
            captureStarted_ = std::chrono::steady_clock::now();
            captureEngineStatus_ = 1;
            captureText_ = "capturing screen \"" + screen->name + "\"";
            response->mutable_operation();
            return;
        }
        default:
            error(kd::API_v1_Error_Response::BAD_REQUEST);
            return;
    }
}

void HostApi::RunCapture(const CaptureJob& job, kd::NetworkAPI_v1_Action* reply) {
    if (job.settingsCodec >= 0) {
        const std::vector<int32_t> codecs = job.codecs ? job.codecs() : std::vector<int32_t>{};
        if (std::find(codecs.begin(), codecs.end(), job.settingsCodec) == codecs.end()) {
            reply->clear_capture_response();
            reply->mutable_error_response()->set_error(kd::API_v1_Error_Response::BAD_REQUEST);
            return;
        }
        std::lock_guard lock(mutex_);
        captureSettings_ = job.settings;
        return;
    }
    if (job.codecs) {
        auto* encodings = reply->mutable_capture_response()->mutable_get_encodings();
        for (const int32_t codec : job.codecs()) {
            if (codec >= 0 && codec < kCaptureCodecCount) {
                encodings->add_encodings(kCaptureCodecNames[codec]);
            }
        }
    }
    if (job.start) {
        const int32_t result = job.start(job.record);
        if (result != 0) {
            std::lock_guard lock(mutex_);
            if (captureStream_ == job.stream) {
                captureStream_.clear();
            }
            captureText_ = "the engine refused to capture screen \"" + job.screen + "\" (" +
                           std::to_string(result) + ")";
            reply->clear_capture_response();
            reply->mutable_error_response()->set_error(kd::API_v1_Error_Response::INTERNAL_ERROR);
        }
    }
    if (job.stop) {
        job.stop(job.stream);  // 2: it had ended already, which is as good
    }
}

}  // namespace zelhost
