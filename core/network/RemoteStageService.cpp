/*
 * Serves stage displays over a JSON protocol: it answers their requests and pushes changes of the
 * show to them. Requests come in through the callbacks set in Attach, carry their action in "acn",
 * and get show data only after the connection has signed in. The Update, Set and Clear methods for
 * show content store the new state first, build a message from it and hand that to Broadcast.
 * lock_ guards the state all of these share and cannot be taken twice by one thread, so methods
 * ending in Locked expect the caller to hold it, while Broadcast, PushFields and PushSlideFields
 * take it themselves. Slide pictures are fetched from the host on request and cached until their
 * slide changes.
 */
#include "core/network/RemoteStageService.h"

#include "common/RapidJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/engine/HostCallbacks.h"
#include "core/http/JsonUtilities.h"
#include "base/logging/SendErrorToHost.h"
#include "core/network/StageEndpoints.h"
#include "stage.pb.h"

namespace zel {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Type = RemoteStageFieldType;

// Indexed by the kAuth constants below, so the order of both must match. The last entry is empty
// because a successful sign-in carries no error text.
constexpr const char* kAuthTexts[] = {"Invalid Request Received",
                                      "Your Stage Display application is out of date",
                                      "Your Password is incorrect", ""};
constexpr int kAuthInvalid = 0;
constexpr int kAuthOutOfDate = 1;
constexpr int kAuthWrongPassword = 2;
constexpr int kAuthOk = 3;
// Has every bit set and stands for all connections at once when passed to OnClientDisconnected.
constexpr uint64_t kAllClients = ~uint64_t{0};
constexpr const char kNoCountdown[] = "--:--:--";

// Copies the 16 bytes as they lie, without reordering them. The assertion stops the build if
// ZelUUID ever has another size, which would make the copy read or fill too much or too little.
ZelUUID FromBytes(const std::array<uint8_t, 16>& bytes) {
    ZelUUID uuid{};
    static_assert(sizeof uuid == 16, "a UUID is 16 bytes");
    std::memcpy(&uuid, bytes.data(), sizeof uuid);
    return uuid;
}

// Passes the length explicitly, so a NUL byte inside the text does not end it. The writer escapes
// such a byte, which is also why the finished buffers can be returned as C strings without being
// cut short.
void String(Writer& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Uuid(Writer& w, const ZelUUID& uuid) {
    String(w, UUIDToString(uuid));
}

// Takes exactly three numbers, so the format must consume three doubles. Output beyond 127
// characters is cut off rather than written past the buffer.
std::string Format(const char* format, double a, double b, double c) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

std::string ColorText(const std::array<float, 3>& c) {
    return Format("%f %f %f", c[0], c[1], c[2]);
}

// Both texts are read whole, so the time taken says nothing about where they first differ.
bool SameSecret(const std::string& given, const std::string& expected) {
    const size_t n = std::max(given.size(), expected.size());
    // Starts at 1 when the lengths differ, because bytes past the end of the shorter text are read
    // as 0 below. Without this, a text would equal the same text followed by a NUL byte.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        // Bits are only ever added, so one differing byte keeps the result nonzero through the
        // rest of the loop.
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

std::array<float, 3> Rgb(const kx::data::Color& color) {
    return {color.red(), color.green(), color.blue()};
}

}  // namespace

RemoteStageService::RemoteStageService() {
    // Starts with the same text that ClearVideoCountdown stores, so clearing before any video has
    // played counts as no change and sends nothing.
    Field(Type::kVideoCountdown).text = kNoCountdown;
    // Each slot keeps its field type for good. UpdateSlides and UpdateChordChart find their slot
    // by that type and replace the UUID, the cached bytes and the generation.
    images_[0] = SlideImage{static_cast<int32_t>(Type::kCurrentSlide), {}, 0, {}, 0};
    images_[1] = SlideImage{static_cast<int32_t>(Type::kNextSlide), {}, 1, {}, 0};
    images_[2] = SlideImage{static_cast<int32_t>(Type::kChordChart), {}, 2, {}, 0};
}

RemoteStageService::~RemoteStageService() = default;

void RemoteStageService::Attach(const std::shared_ptr<IRemoteInterface>& handler) {
    if (!handler) {
        return;
    }
    {
        // The lock ends before RegisterCallbacks runs, so a callback that fires during
        // registration can take lock_ itself.
        std::unique_lock lock(lock_);
        handler_ = handler;
    }
    // The callbacks hold a weak reference, so a handler that outlives the service does not keep it
    // alive; after that they do nothing and requests get an empty reply. The service must already
    // be owned by a shared_ptr when Attach is called, or this reference is empty from the start.
    std::weak_ptr<RemoteStageService> weak = weak_from_this();
    handler->RegisterCallbacks(
        [weak](uint64_t client) {
            if (auto self = weak.lock()) {
                self->OnClientConnected(client);
            }
        },
        [weak](uint64_t client) {
            if (auto self = weak.lock()) {
                self->OnClientDisconnected(client);
            }
        },
        [weak](uint64_t client, const ClientDataBuffer& bytes) {
            std::vector<char> reply;
            if (auto self = weak.lock()) {
                const std::string text = self->ProcessRequest(client, bytes.data, bytes.length);
                reply.assign(text.begin(), text.end());
            }
            return reply;
        });
}

void RemoteStageService::SetImageSource(ImageSource source) {
    std::unique_lock lock(lock_);
    // An empty source is allowed: HandleImageRequest then asks the host through
    // InvokeImageRequestCallback.
    imageSource_ = std::move(source);
}

void RemoteStageService::SetClock(Clock clock) {
    std::unique_lock lock(lock_);
    // An empty clock is allowed: CheckAuthRequest then reads steady_clock. The clock is called
    // with lock_ held, so it must not call back into this service.
    clock_ = std::move(clock);
}

// ---- settings and clients -------------------------------------------------------------------

void RemoteStageService::SetPassword(const std::string& password) {
    std::unique_lock lock(lock_);
    password_ = password;
}

void RemoteStageService::SetServiceConfig(const std::array<int32_t, 4>& config) {
    std::unique_lock lock(lock_);
    config_ = config;
}

bool RemoteStageService::HasPassword() const {
    std::shared_lock lock(lock_);
    return !password_.empty();
}

int32_t RemoteStageService::MinorVersion() const {
    std::shared_lock lock(lock_);
    // The first config value is what sign-in replies report as "minorVersion".
    return config_[0];
}

void RemoteStageService::Start() {
    std::unique_lock lock(lock_);
    enabled_ = true;
}

void RemoteStageService::Stop() {
    std::unique_lock lock(lock_);
    enabled_ = false;
    // Dropping the records also drops every sign-in. After a new Start a display must connect
    // again before it can sign in, because CheckAuthRequest refuses clients without a record.
    clients_.clear();
}

bool RemoteStageService::HasClients() const {
    std::shared_lock lock(lock_);
    // Counts connections that have not signed in as well.
    return !clients_.empty();
}

void RemoteStageService::OnClientConnected(uint64_t client) {
    std::unique_lock lock(lock_);
    // Assigns instead of inserting, so a client number that is used again starts with a fresh
    // record and does not inherit the sign-in or failure count of the earlier connection.
    clients_[client] = Client{};
}

void RemoteStageService::OnClientDisconnected(uint64_t client) {
    std::unique_lock lock(lock_);
    if (client == kAllClients) {
        clients_.clear();
    } else {
        clients_.erase(client);
    }
}

// ---- protocol -------------------------------------------------------------------------------

std::string RemoteStageService::ProcessRequest(uint64_t client, const char* data, size_t length) {
    if (data == nullptr) {
        return {};
    }
    // A UTF-8 byte order mark may precede the JSON and is skipped before parsing. The length is
    // tested first so that a shorter message is not read past its end.
    if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        length -= 3;
    }
    rapidjson::Document request;
    std::string acn;
    // Text that does not parse, is not an object or lacks "acn" gets an empty reply. The object
    // test also protects the member lookups further on, which RapidJSON allows on objects only.
    if (!ParseClientJson(request, data, length) || !request.IsObject() ||
        !GetJsonMember(request, "acn", acn)) {
        return {};
    }
    // Sign-in is handled before the shared lock below is taken, because CheckAuthRequest needs
    // lock_ exclusively and would wait forever on a lock its own thread holds.
    if (acn == "ath") {
        return BuildAuthReply(client, &request);
    }
    // Held until the function returns, which is what the three Locked builders below rely on.
    std::shared_lock lock(lock_);
    auto found = clients_.find(client);
    // A client that is unknown or not signed in gets the same empty reply as an unknown action.
    if (found == clients_.end() || !found->second.authenticated) {
        return {};
    }
    if (acn == "asl") {
        return BuildFrameFieldsLocked();
    }
    if (acn == "saa") {
        return BuildScreenAssignmentsLocked();
    }
    // Asks for the current values of one layout's fields. A missing or unreadable "uid" is
    // answered with the JSON text null, while a UUID that matches no layout yields an "fv" message
    // with an empty "ary".
    if (acn == "fv") {
        ZelUUID layout{};
        if (!GetJsonMember(request, "uid", layout)) {
            return "null";
        }
        return BuildFieldValuesLocked(layout);
    }
    return {};
}

int RemoteStageService::CheckAuthRequest(uint64_t client, const void* requestPointer) {
    // The pointer must refer to a rapidjson::Document whose root is an object; ProcessRequest has
    // checked that before passing it on.
    const auto& request = *static_cast<const rapidjson::Document*>(requestPointer);
    int version = 0;
    if (!GetJsonMember(request, "ptl", version)) {
        return kAuthInvalid;
    }
    // The version is compared before the password is looked at, so a display with another protocol
    // version is told it is out of date even if its password is wrong or absent.
    if (version != kProtocolVersion) {
        return kAuthOutOfDate;
    }
    const auto member = request.FindMember("pwd");
    if (member == request.MemberEnd() || !member->value.IsString()) {
        return kAuthInvalid;
    }
    // The received text ends at its first NUL byte.
    const std::string given(member->value.GetString());
    std::unique_lock lock(lock_);
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        return kAuthInvalid;  // only a connected client can sign in
    }
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    // Failures are counted in fixed windows. The first sign-in attempt at least kFailureWindow
    // after the window began opens a new one and resets the count. This count is shared by all
    // connections, so a reconnect, which brings a fresh record, does not reset it.
    if (now - windowStart_ >= kFailureWindow) {
        windowStart_ = now;
        windowFailures_ = 0;
    }
    Client& record = found->second;
    // Without a password the network helper lets only trusted peers (this machine) reach the
    // stage endpoint and tells every other display that a stage password must be set, so a
    // display that got here signs in. A connection that failed too often, or a service under a
    // burst of failures, is refused without a comparison.
    if (record.failures >= kMaxClientFailures || windowFailures_ >= kMaxFailuresPerWindow ||
        (!password_.empty() && !SameSecret(given, password_))) {
        // Attempts refused because of a limit are counted as well, so the counts keep rising while
        // a display retries. The shared count still falls back to zero with the next window, since
        // that depends on time alone.
        ++record.failures;
        ++windowFailures_;
        return kAuthWrongPassword;
    }
    record.authenticated = true;
    return kAuthOk;
}

// Both calls below take lock_ themselves, one after the other, so the caller must not hold it. The
// versions are sent with a refusal too, which lets an outdated display see what the service
// speaks.
std::string RemoteStageService::BuildAuthReply(uint64_t client, const void* request) {
    const int index = CheckAuthRequest(client, request);
    const int32_t minor = MinorVersion();
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("acn");
    w.String("ath");
    w.Key("ath");
    w.Bool(index == kAuthOk);
    w.Key("majorVersion");
    w.Int(kMajorVersion);
    w.Key("minorVersion");
    w.Int(minor);
    w.Key("err");
    w.String(kAuthTexts[index]);
    w.EndObject();
    return buffer.GetString();
}

void RemoteStageService::Broadcast(const std::string& push) const {
    // PushFields returns an empty text for a type it cannot build, and that ends here instead of
    // reaching displays as an empty message.
    if (push.empty()) {
        return;
    }
    std::shared_lock lock(lock_);
    if (!enabled_) {
        return;
    }
    // The service keeps only a weak reference to its handler, so a handler that has been destroyed
    // ends the push quietly. The local shared pointer keeps it alive for the whole loop.
    auto handler = handler_.lock();
    if (!handler) {
        return;
    }
    for (const auto& [client, record] : clients_) {
        if (record.authenticated) {
            // Runs with the shared lock held, so the handler must not call back on this thread
            // into a method that takes lock_ exclusively, such as OnClientDisconnected. The buffer
            // points into push and is valid only while push exists.
            handler->SendToClient(client, ClientDataBuffer{push.data(), push.size()});
        }
    }
}

const char* RemoteStageService::ActionName(int32_t type) {
    static constexpr const char* kNames[] = {"cs",
                                             "ns",
                                             "csn",
                                             "nsn",
                                             "msg",
                                             "sys",
                                             "tmr",
                                             "vid",
                                             "cc",
                                             "pco",
                                             "currentRTFNotes",
                                             "nextRTFNotes"};
    // Field types count from 1 and the table from 0, so type 1 gives "cs" and type 12 gives
    // "nextRTFNotes". The limit must grow with the table.
    if (type < 1 || type > 12) {
        throw std::out_of_range("No supported type");
    }
    return kNames[type - 1];
}

// Splits the absolute value into hours, minutes and seconds, drops fractions and puts the sign in
// front: 3725.9 gives "01:02:05" and -5.5 gives "-00:00:05". Hours are not wrapped at 24, so 90000
// gives "25:00:00".
std::string RemoteStageService::FormatCountdown(double seconds) {
    const double a = std::fabs(seconds);
    // Infinity and NaN show as an empty countdown, since converting them to integers below would
    // be undefined.
    if (!std::isfinite(a)) {
        return kNoCountdown;
    }
    const auto hours = static_cast<long long>(std::floor(a / 3600));
    const int minutes = static_cast<int>(std::floor(std::fmod(a / 60, 60)));
    const int secs = static_cast<int>(std::floor(std::fmod(a, 60)));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%02lld:%02d:%02d", seconds < 0 ? "-" : "", hours,
                  minutes, secs);
    return buffer;
}

// ---- layouts, assignments and field values --------------------------------------------------

RemoteStageLayout RemoteStageService::BuildLayout(const kx::data::Stage_Layout& source) {
    RemoteStageLayout layout;
    // The result is not checked here because UpdateStageLayouts has already parsed the same text
    // and skips layouts where that fails.
    ParseUUIDString(source.uuid().string(), &layout.uuid);
    layout.name = source.name();
    const auto& slide = source.slide();
    const double width = slide.size().width();
    const double height = slide.size().height();
    for (const auto& element : slide.elements()) {
        if (!element.has_element()) {
            continue;
        }
        RemoteStageFrame frame;
        bool decided = false;
        bool ended = false;
        // The first link that can be shown decides what the frame displays. Inside the switch,
        // continue moves on to the next link, while break leaves only the switch, so the two flags
        // carry the outcome to the check after it.
        for (const auto& link : element.data_links()) {
            using Link = kx::data::Slide_Element_DataLink;
            switch (link.PropertyType_case()) {
                case Link::kTimerText: {
                    ZelUUID timer{};
                    // Parsed before the frame is touched, so a link with a bad UUID leaves no
                    // partial settings behind for the next link.
                    if (!ParseUUIDString(link.timer_text().timer_uuid().string(), &timer)) {
                        continue;
                    }
                    // The numbers given to frame.type are the ones ActionName translates, here 7
                    // for "tmr".
                    frame.type = 7;
                    frame.mode = 1;
                    frame.uuid = timer;
                    const auto& format = link.timer_text().timer_format();
                    RemoteStageTimerFormat timerFormat;
                    timerFormat.hour = format.hour();
                    timerFormat.minute = format.minute();
                    timerFormat.second = format.second();
                    timerFormat.millisecond = format.millisecond();
                    timerFormat.twentyFourHour = format.is_24_hour_time();
                    timerFormat.wallClock = format.is_wall_clock_time();
                    timerFormat.millisecondsUnderMinuteOnly =
                        format.show_milliseconds_under_minute_only();
                    for (const auto& trigger : link.timer_text().color_triggers()) {
                        timerFormat.colorTriggers.push_back({trigger.time(), Rgb(trigger.color())});
                    }
                    frame.timerFormat = std::move(timerFormat);
                    decided = true;
                    break;
                }
                case Link::kClockText: {
                    frame.type = 6;
                    frame.mode = 1;
                    const auto& format = link.clock_text().format();
                    frame.clockFormat = RemoteStageClockFormat{
                        format.date_type(), format.time_format(), format.military_time_enabled()};
                    decided = true;
                    break;
                }
                case Link::kChordChart:
                    frame.type = 9;
                    frame.mode = 0;
                    decided = true;
                    break;
                case Link::kOutputScreen: {
                    ZelUUID screen{};
                    if (!ParseUUIDString(link.output_screen().screen_id().string(), &screen)) {
                        continue;
                    }
                    // Types 1 and 2 are shared by several kinds of link, and the mode tells them
                    // apart: 2 for an output screen, 1 for slide text and 0 for a slide image.
                    frame.type = 1;
                    frame.mode = 2;
                    frame.uuid = screen;
                    decided = true;
                    break;
                }
                case Link::kPcoLive:
                    frame.type = 10;
                    frame.mode = 0;
                    decided = true;
                    break;
                case Link::kSlideText: {
                    const auto& text = link.slide_text();
                    const int source = text.source_slide();
                    const bool next = source == 1;
                    if (source != 0 && source != 1) {
                        ended = true;  // a slide this service has no text of
                        break;
                    }
                    // Option 0 is the slide's text and option 1 its notes; the source slide then
                    // picks current or next. Notes of the next slide, for example, give type 4,
                    // which ActionName turns into "nsn".
                    if (text.source_option() == 0) {
                        frame.type = next ? 2 : 1;
                    } else if (text.source_option() == 1) {
                        frame.type = next ? 4 : 3;
                        frame.preserveNotesFormat = text.preserve_notes_format();
                    } else {
                        ended = true;
                        break;
                    }
                    frame.mode = 1;
                    decided = true;
                    break;
                }
                case Link::kStageMessage:
                    frame.type = 5;
                    frame.mode = 1;
                    frame.flash = link.stage_message().should_flash();
                    frame.flashColor = Rgb(link.stage_message().flash_color());
                    decided = true;
                    break;
                case Link::kVideoCountdown:
                    frame.type = 8;
                    frame.mode = 1;
                    decided = true;
                    break;
                case Link::kSlideImage: {
                    const int source = link.slide_image().source_slide();
                    if (source != 0 && source != 1) {
                        ended = true;
                        break;
                    }
                    frame.type = source == 1 ? 2 : 1;
                    frame.mode = 0;
                    decided = true;
                    break;
                }
                default:
                    continue;
            }
            if (decided || ended) {
                break;
            }
        }
        // An element with no usable link, or one whose link ended the search, gets no frame at
        // all, even if a later link could have been shown.
        if (!decided || ended) {
            continue;
        }
        const auto& graphics = element.element();
        frame.name = graphics.name();
        const auto& bounds = graphics.bounds();
        // A layout slide without a size has no frame geometry: its frames keep zero bounds
        // instead of dividing by zero.
        if (width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height)) {
            const double x = bounds.origin().x();
            const double y = bounds.origin().y();
            const double w = bounds.size().width();
            const double h = bounds.size().height();
            // Bounds become fractions of the slide, with y turned over so that it measures from
            // the opposite edge to the frame's far side. On a 1920 by 1080 slide, origin (192,
            // 108) and size 960 by 540 give x 0.1, y 1 - (0.1 + 0.5) = 0.4, width 0.5 and height
            // 0.5.
            frame.bounds = {x / width, 1.0 - (y / height + h / height), w / width, h / height};
        }
        const auto& attributes = graphics.text().attributes();
        const double size = attributes.font().size();
        // Converting a double outside the int32_t range is undefined, so such sizes and NaN become
        // 0. Other sizes lose their fraction: 48.7 becomes 48.
        frame.fontSize =
            std::isfinite(size) && std::fabs(size) < 2147483647.0 ? static_cast<int32_t>(size) : 0;
        if (attributes.has_text_solid_fill()) {
            // A solid fill wins over a gradient, which is reduced to the colour of its first stop.
            // With neither, the frame keeps its default text colour.
            frame.textColor = Rgb(attributes.text_solid_fill());
        } else if (attributes.has_text_gradient_fill() &&
                   attributes.text_gradient_fill().gradient().stops_size() > 0) {
            frame.textColor = Rgb(attributes.text_gradient_fill().gradient().stops(0).color());
        }
        const int scale = graphics.text().scale_behavior();
        frame.scaleUp = scale == 3 || scale == 4;
        const int alignment = attributes.paragraph_style().alignment();
        frame.alignment = alignment >= 0 && alignment <= 4 ? alignment : 0;
        layout.frames.push_back(std::move(frame));
    }
    return layout;
}

void RemoteStageService::UpdateStageLayouts(const kx::data::Stage_Document& document) {
    // The new list is built completely before the lock is taken, so readers wait only for the move
    // and see either the old layouts or the new ones, never a mixture.
    std::vector<RemoteStageLayout> layouts;
    for (const auto& layout : document.layouts()) {
        ZelUUID uuid{};
        if (!layout.has_slide() || !ParseUUIDString(layout.uuid().string(), &uuid)) {
            continue;
        }
        layouts.push_back(BuildLayout(layout));
    }
    std::string push;
    {
        std::unique_lock lock(lock_);
        layouts_ = std::move(layouts);
    }
    {
        // The exclusive lock is given up first so that requests can be answered while the message
        // is built. If another update slips in between, the push describes that newer list.
        // Broadcast locks again, so this scope must end before it.
        std::shared_lock lock(lock_);
        push = BuildFrameFieldsLocked();
    }
    Broadcast(push);
}

void RemoteStageService::UpdateScreenAssignments(const std::vector<ScreenAssignment>& assignments) {
    {
        std::unique_lock lock(lock_);
        assignments_ = assignments;
    }
    std::string push;
    {
        std::shared_lock lock(lock_);
        push = BuildScreenAssignmentsLocked();
    }
    Broadcast(push);
}

// The caller must hold lock_, for which a shared lock is enough. The same message answers an "asl"
// request and is pushed after a layout update, so both paths stay alike.
std::string RemoteStageService::BuildFrameFieldsLocked() const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("acn");
    w.String("asl");
    w.Key("ary");
    w.StartArray();
    for (const auto& layout : layouts_) {
        w.StartObject();
        w.Key("acn");
        w.String("sl");
        w.Key("uid");
        Uuid(w, layout.uuid);
        w.Key("nme");
        String(w, layout.name);
        w.Key("brd");
        w.Bool(true);
        w.Key("zro");
        w.Int(0);
        w.Key("ovr");
        w.Bool(false);
        w.Key("oCl");
        w.String("0.000000 0.000000 0.000000");
        w.Key("fme");
        w.StartArray();
        // Frames are sent in reverse, so the last element of the layout slide comes first in
        // "fme".
        for (auto it = layout.frames.rbegin(); it != layout.frames.rend(); ++it) {
            const auto& f = *it;
            w.StartObject();
            w.Key("nme");
            String(w, f.name);
            w.Key("ufr");
            char rect[256];
            // The bounds travel as one string, not as numbers: the frame worked out in BuildLayout
            // reads "{{0.100000, 0.400000}, {0.500000, 0.500000}}".
            std::snprintf(rect, sizeof rect, "{{%f, %f}, {%f, %f}}", f.bounds[0], f.bounds[1],
                          f.bounds[2], f.bounds[3]);
            w.String(rect);
            w.Key("mde");
            w.Int(f.mode);
            w.Key("typ");
            w.Int(f.type);
            w.Key("fCh");
            w.Bool(f.flash);
            w.Key("preserveNotesFormat");
            w.Bool(f.preserveNotesFormat);
            w.Key("fCl");
            String(w, ColorText(f.flashColor));
            w.Key("tSz");
            w.Int(f.fontSize);
            w.Key("tCl");
            String(w, ColorText(f.textColor));
            w.Key("tAl");
            w.Int(f.alignment);
            w.Key("textShouldScaleUp");
            w.Bool(f.scaleUp);
            w.Key("uid");
            Uuid(w, f.uuid);
            // Clock and timer keys appear only in frames of that kind, so their absence is
            // meaningful to the reader of the message.
            if (f.clockFormat) {
                w.Key("cfD");
                w.Int(f.clockFormat->dateStyle);
                w.Key("cfT");
                w.Int(f.clockFormat->timeStyle);
                w.Key("cf24");
                w.Bool(f.clockFormat->twentyFourHour);
            }
            if (f.timerFormat) {
                const auto& t = *f.timerFormat;
                w.Key("tfH");
                w.Int(t.hour);
                w.Key("tfM");
                w.Int(t.minute);
                w.Key("tfS");
                w.Int(t.second);
                w.Key("tfMS");
                w.Int(t.millisecond);
                w.Key("tf24");
                w.Bool(t.twentyFourHour);
                w.Key("tfWC");
                w.Bool(t.wallClock);
                w.Key("tfMUM");
                w.Bool(t.millisecondsUnderMinuteOnly);
                if (!t.colorTriggers.empty()) {
                    w.Key("tCT");
                    w.StartArray();
                    for (const auto& trigger : t.colorTriggers) {
                        w.StartObject();
                        w.Key("tctT");
                        char time[64];
                        // The trigger time is sent as text with six decimals: 90 becomes
                        // "90.000000".
                        std::snprintf(time, sizeof time, "%f", trigger.time);
                        w.String(time);
                        w.Key("tctC");
                        String(w, ColorText(trigger.color));
                        w.EndObject();
                    }
                    w.EndArray();
                }
            }
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

// The caller must hold lock_. Assignments are kept as raw UUID bytes and turned into text only
// here.
std::string RemoteStageService::BuildScreenAssignmentsLocked() const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("acn");
    w.String("saa");
    w.Key("asgns");
    w.StartArray();
    for (const auto& a : assignments_) {
        w.StartObject();
        w.Key("scnnme");
        String(w, a.screenName);
        w.Key("scnuid");
        Uuid(w, FromBytes(a.screen));
        w.Key("lytnme");
        String(w, a.layoutName);
        w.Key("lytuid");
        Uuid(w, FromBytes(a.layout));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

std::string RemoteStageService::BuildFieldValuesLocked(const ZelUUID& uuid) const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("acn");
    w.String("fv");
    w.Key("ary");
    w.StartArray();
    for (const auto& layout : layouts_) {
        if (!(layout.uuid == uuid)) {
            continue;
        }
        // Types 1 to 12 index this array directly, which is why it has 13 slots. The range check
        // below must come before the lookup and also keeps ActionName from throwing.
        bool seen[13] = {};
        for (const auto& frame : layout.frames) {
            if (frame.type < 1 || frame.type > 12 || seen[frame.type]) {
                continue;
            }
            seen[frame.type] = true;
            w.StartObject();
            w.Key("acn");
            w.String(ActionName(frame.type));
            if (frame.type == static_cast<int32_t>(Type::kTimer)) {
                // Timer texts are stored by timer UUID and not in fields_. A timer that has not
                // reported a value yet is listed with an empty text.
                auto found = timerTexts_.find(frame.uuid);
                w.Key("uid");
                Uuid(w, frame.uuid);
                w.Key("txt");
                String(w, found != timerTexts_.end() ? found->second : std::string());
            } else {
                const auto& field = fields_[static_cast<size_t>(frame.type)];
                w.Key("uid");
                Uuid(w, field.uuid);
                w.Key("txt");
                String(w, field.text);
            }
            w.EndObject();
        }
        break;
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

// ---- live fields ----------------------------------------------------------------------------

std::string RemoteStageService::PushFields(Type type) const {
    // There is one text for each timer, so a type alone does not say which is meant. SetTimer
    // builds its own message, and the empty result here is dropped by Broadcast.
    if (type == Type::kTimer) {
        SendErrorToHost("Building a timer field response is not supported with this method");
        return {};
    }
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    std::shared_lock lock(lock_);
    const auto& field = Field(type);
    w.StartObject();
    w.Key("acn");
    w.String(ActionName(static_cast<int32_t>(type)));
    w.Key("uid");
    Uuid(w, field.uuid);
    w.Key("txt");
    String(w, field.text);
    w.EndObject();
    return buffer.GetString();
}

// Puts several fields in one "fv" message, the same form that answers a value request. All of them
// are read under one lock, so a display does not get the text of one slide with the notes of
// another.
std::string RemoteStageService::PushSlideFields(std::initializer_list<Type> types) const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    std::shared_lock lock(lock_);
    w.StartObject();
    w.Key("acn");
    w.String("fv");
    w.Key("ary");
    w.StartArray();
    for (const Type type : types) {
        const auto& field = Field(type);
        w.StartObject();
        w.Key("acn");
        w.String(ActionName(static_cast<int32_t>(type)));
        w.Key("uid");
        Uuid(w, field.uuid);
        w.Key("txt");
        String(w, field.text);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

void RemoteStageService::UpdateSlides(std::array<std::string, 3> current,
                                      const std::array<uint8_t, 16>& nextSlide,
                                      std::array<std::string, 3> next) {
    // Passes zero bytes as the UUID of the current slide, for callers that supply none.
    UpdateSlides(std::array<uint8_t, 16>{}, std::move(current), nextSlide, std::move(next));
}

void RemoteStageService::UpdateSlides(const std::array<uint8_t, 16>& currentSlide,
                                      std::array<std::string, 3> current,
                                      const std::array<uint8_t, 16>& nextSlide,
                                      std::array<std::string, 3> next) {
    {
        std::unique_lock lock(lock_);
        // Both arrays hold the slide text at 0, the notes at 1 and the RTF notes at 2. Only the
        // two slide fields get a UUID; the notes fields have just their text replaced.
        Field(Type::kCurrentSlide) = {FromBytes(currentSlide), std::move(current[0])};
        Field(Type::kCurrentNotes).text = std::move(current[1]);
        Field(Type::kNextSlide) = {FromBytes(nextSlide), std::move(next[0])};
        Field(Type::kNextNotes).text = std::move(next[1]);
        Field(Type::kCurrentRtfNotes).text = std::move(current[2]);
        Field(Type::kNextRtfNotes).text = std::move(next[2]);
        // The pictures follow their slides: each slot takes the new UUID and loses its cached
        // bytes. Raising the generation makes HandleImageRequest discard a picture the host was
        // still drawing for the previous slide, and this happens even when the UUID stays the
        // same.
        for (const Type type : {Type::kNextSlide, Type::kCurrentSlide}) {
            for (auto& image : images_) {
                if (image.type == static_cast<int32_t>(type)) {
                    image.uuid = Field(type).uuid;
                    image.bytes.clear();
                    ++image.generation;
                    break;
                }
            }
        }
    }
    Broadcast(PushSlideFields({Type::kCurrentSlide, Type::kCurrentNotes, Type::kNextSlide,
                               Type::kNextNotes, Type::kCurrentRtfNotes, Type::kNextRtfNotes}));
}

void RemoteStageService::ClearSlides() {
    {
        std::unique_lock lock(lock_);
        Field(Type::kCurrentSlide).uuid = ZelUUID{};
        Field(Type::kNextSlide).uuid = ZelUUID{};
        for (const Type type : {Type::kCurrentSlide, Type::kCurrentNotes, Type::kNextSlide,
                                Type::kNextNotes, Type::kCurrentRtfNotes, Type::kNextRtfNotes}) {
            Field(type).text.clear();
        }
    }
    Broadcast(PushSlideFields({Type::kCurrentSlide, Type::kCurrentNotes, Type::kNextSlide,
                               Type::kNextNotes, Type::kCurrentRtfNotes, Type::kNextRtfNotes}));
}

void RemoteStageService::ClearCurrentSlide() {
    {
        std::unique_lock lock(lock_);
        Field(Type::kCurrentSlide).uuid = ZelUUID{};
        // The fields of the next slide are neither changed nor sent, so displays keep showing
        // them.
        for (const Type type : {Type::kCurrentSlide, Type::kCurrentNotes, Type::kCurrentRtfNotes}) {
            Field(type).text.clear();
        }
    }
    Broadcast(PushSlideFields({Type::kCurrentSlide, Type::kCurrentNotes, Type::kCurrentRtfNotes}));
}

bool RemoteStageService::UpdateFieldText(RemoteStageFieldType type, std::string text) {
    std::unique_lock lock(lock_);
    auto& field = Field(type);
    // Compares and stores under one lock and reports whether anything changed, so callers
    // broadcast real changes only. The lock is released on return, which the following PushFields
    // needs.
    if (field.text == text) {
        return false;
    }
    field.text = std::move(text);
    return true;
}

void RemoteStageService::SetMessage(const std::string& text) {
    if (UpdateFieldText(Type::kMessage, text)) {
        Broadcast(PushFields(Type::kMessage));
    }
}

void RemoteStageService::SetSystemTime(uint64_t seconds) {
    {
        std::unique_lock lock(lock_);
        // Stored as a plain decimal number, not as a formatted time, and sent on every call
        // without a comparison.
        Field(Type::kSystemClock).text = std::to_string(seconds);
    }
    Broadcast(PushFields(Type::kSystemClock));
}

void RemoteStageService::ClearVideoCountdown() {
    if (UpdateFieldText(Type::kVideoCountdown, kNoCountdown)) {
        Broadcast(PushFields(Type::kVideoCountdown));
    }
}

void RemoteStageService::SetVideoCountdown(double seconds) {
    // The comparison is made on the formatted text, so 12.9 followed by 12.1 gives "00:00:12"
    // twice and the second call sends nothing.
    if (UpdateFieldText(Type::kVideoCountdown, FormatCountdown(seconds))) {
        Broadcast(PushFields(Type::kVideoCountdown));
    }
}

void RemoteStageService::SetTimer(const std::array<uint8_t, 16>& timer, double seconds,
                                  int32_t mode) {
    std::string text = FormatCountdown(seconds);
    const ZelUUID uuid = FromBytes(timer);
    {
        // Called for every running timer on every engine update: the common case, an unchanged
        // second, leaves under the shared lock.
        std::shared_lock lock(lock_);
        auto found = timerTexts_.find(uuid);
        if (found != timerTexts_.end() && found->second == text) {
            return;
        }
    }
    {
        std::unique_lock lock(lock_);
        auto& stored = timerTexts_[uuid];
        // Checked again because another thread may have stored the same text between the two
        // locks. A new timer starts with an empty entry here, which never equals a formatted
        // countdown, so its first value is always sent.
        if (stored == text) {
            return;
        }
        stored = text;
    }
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("acn");
    w.String("tmr");
    w.Key("uid");
    Uuid(w, uuid);
    w.Key("txt");
    String(w, text);
    w.Key("timerMode");
    w.Int(mode);
    w.EndObject();
    Broadcast(buffer.GetString());
}

void RemoteStageService::UpdateChordChart() {
    ZelUUID uuid{};
    CreateUUID(&uuid);
    {
        std::unique_lock lock(lock_);
        // A fresh UUID on every call tells displays that the chart has changed. Requests for the
        // earlier UUID no longer match this slot.
        Field(Type::kChordChart).uuid = uuid;
        for (auto& image : images_) {
            if (image.type == static_cast<int32_t>(Type::kChordChart)) {
                image.uuid = uuid;
                image.bytes.clear();
                ++image.generation;
                break;
            }
        }
    }
    Broadcast(PushFields(Type::kChordChart));
}

// ---- images ---------------------------------------------------------------------------------

std::string RemoteStageService::HandleImageRequest(const std::string& text) {
    rapidjson::Document request;
    ZelUUID wanted{};
    if (!ParseClientJson(request, text.data(), text.size()) || !request.IsObject() ||
        !GetJsonMember(request, "id", wanted)) {
        return {};
    }
    // Two slots can carry the same UUID, for instance when a slide follows itself. If the host has
    // no picture for the first match, the next one is tried.
    for (size_t index = 0; index < images_.size(); ++index) {
        int32_t kind = 0;
        uint64_t generation = 0;
        ImageSource source;
        {
            std::shared_lock lock(lock_);
            const auto& image = images_[index];
            if (!(image.uuid == wanted)) {
                continue;
            }
            if (!image.bytes.empty()) {
                return image.bytes;
            }
            kind = image.kind;
            generation = image.generation;
            // Copied under the lock because SetImageSource may replace the function while this
            // call is using it.
            source = imageSource_;
        }
        // The host is asked with no lock held: a slow answer holds up no update of the show.
        ZelImageRequest asked{};
        asked.imageKind = kind;
        if (source) {
            source(&asked);
        } else {
            InvokeImageRequestCallback(&asked);
        }
        std::string bytes;
        // The bytes are copied out before the host's buffer is released. A null pointer or a
        // length of zero counts as no picture.
        if (asked.data != nullptr && asked.length > 0) {
            bytes.assign(reinterpret_cast<const char*>(asked.data),
                         static_cast<size_t>(asked.length));
        }
        // This side owns the returned buffer, so the source must allocate it with malloc or leave
        // it null. It is released even when its length was zero.
        std::free(asked.data);
        if (bytes.empty()) {
            continue;
        }
        std::unique_lock lock(lock_);
        auto& image = images_[index];
        // The generation was read before the host was asked. If it was 4 then and is 5 now, the
        // slot belongs to new content, and storing these bytes would cache the old picture under
        // it.
        if (image.generation != generation) {
            return {};  // the slide changed while the host drew: that image is not the one asked
        }
        image.bytes = bytes;
        return bytes;
    }
    return {};
}

}  // namespace zel
