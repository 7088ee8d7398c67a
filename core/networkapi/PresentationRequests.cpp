/*
 * Answers requests for the current presentation, its slide index and its timeline status from the
 * render-state store, and sets up an update monitor for each of the three. HandleRequest checks
 * the feature flag, fills the reply and then finds or creates the matching monitor. The
 * presentation and index answers are built in two stages: plain source structs are copied out of
 * the slide state under the store's shared lock, and the protobuf reply is filled from them once
 * the lock is released, with RTF converted through a process-wide cache. The monitors subscribe to
 * the same slide state and build their updates with the same fill functions. The timeline monitor
 * differs in that it keeps its own copy of the last timeline.
 */
#include "core/networkapi/PresentationRequests.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "ProtoUUID.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "groups.pb.h"
#include "kxtext/slidetext/TextDocumentReader.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"
#include "url.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Presentation.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace ipc_v1::presentation {

namespace {

using kx::data::TriggerTransferRenderState_SlideState;
using SlideState = std::optional<TriggerTransferRenderState_SlideState>;

// Bounds of the plain-text cache: past either, the oldest entries go first.
constexpr std::size_t kCacheMaxEntries = 8192;
// 32u << 20 is 33,554,432 bytes. It is compared with the summed sizes of the RTF keys and their
// converted texts, so the overhead of the containers is not counted.
constexpr std::size_t kCacheMaxBytes = 32u << 20;

// Maps RTF bytes to their plain text and evicts in insertion order. Under mutex_, order_ holds one
// pointer for each entry and bytes_ equals the summed key and text sizes, so code that adds or
// removes an entry must update all three together.
class PlainTextCache {
public:
    // Returns a copy, because a reference into the map could be invalidated by another thread's
    // Trim or Clear as soon as the lock is released. A hit does not move the entry back in the
    // eviction order.
    std::string Get(const std::string& rtf) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(rtf); it != entries_.end()) {
                return it->second;
            }
        }
        // Parsed outside the cache's lock: two threads may both parse a new text, which is
        // harmless, and nobody waits for a long document that is not theirs.
        std::string text = RtfToPlainText(rtf);
        std::lock_guard lock(mutex_);
        // Counts conversions, not entries: a text parsed by two threads at once adds two, and one
        // too large to be stored still adds one.
        ++parses_;
        // A pair larger than the whole budget is returned without being stored. If it were
        // inserted, Trim would have to evict every older entry and then this one as well.
        if (rtf.size() + text.size() > kCacheMaxBytes) {
            return text;
        }
        // Another thread may have stored the same text while this one was parsing. try_emplace
        // then leaves the existing entry alone, and skipping the bookkeeping keeps its bytes from
        // being counted twice and its key from being queued twice.
        auto [it, inserted] = entries_.try_emplace(rtf, text);
        if (inserted) {
            bytes_ += rtf.size() + text.size();
            order_.push_back(&it->first);
            Trim();
        }
        return text;
    }

    PlainTextCacheStats Stats() {
        std::lock_guard lock(mutex_);
        return {entries_.size(), bytes_, parses_};
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        order_.clear();
        bytes_ = 0;
        parses_ = 0;
    }

private:
    // The caller must hold mutex_. Entries leave from the oldest end until both bounds hold: with
    // 8193 small entries one is erased, while a large new text can push out several. The entry
    // just added is last in line and fits the budget by itself, so it survives.
    void Trim() {
        while (!order_.empty() && (entries_.size() > kCacheMaxEntries || bytes_ > kCacheMaxBytes)) {
            // The lookup has to come before the erase, since the queued pointer refers to the key
            // inside the map node and dangles once that node is gone.
            auto it = entries_.find(*order_.front());
            order_.pop_front();
            if (it != entries_.end()) {
                // The sizes are read while the node still exists. They are the same two sizes that
                // Get added on insertion, so bytes_ returns to zero when the map is empty.
                bytes_ -= it->first.size() + it->second.size();
                entries_.erase(it);
            }
        }
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::string> entries_;
    // Keys in insertion order; node-based map keys stay put until erased.
    std::deque<const std::string*> order_;
    std::size_t bytes_ = 0;
    std::size_t parses_ = 0;
};

// Allocated once and never destroyed, so threads or static destructors still running at process
// exit can go on using it. The function-local static makes the first call safe from several
// threads.
PlainTextCache& Cache() {
    static auto* cache = new PlainTextCache();
    return *cache;
}

// Only the first action of a cue is looked at; a slide in a later action is ignored. The fallback
// is protobuf's shared default instance, so callers can read empty notes and elements without a
// null check. Otherwise the reference points into the cue and lives no longer than it does.
const kx::data::PresentationSlide& SlideOf(const kx::data::Cue& cue) {
    if (cue.actions_size() > 0 && cue.actions(0).has_slide() &&
        cue.actions(0).slide().has_presentation()) {
        return cue.actions(0).slide().presentation();
    }
    return kx::data::PresentationSlide::default_instance();
}

// Gives an empty string whenever a link in the chain is missing. With three items, indexes 0 to 2
// are accepted, while -1 and 3 yield no path.
std::string PresentationPath(const TriggerTransferRenderState_SlideState& state) {
    if (!state.has_playlist()) {
        return {};
    }
    const auto& playlist = state.playlist();
    const int index = state.current_playlist_index();
    // The index comes from the trigger side and may lie outside this copy of the playlist.
    if (!playlist.has_items() || index < 0 || index >= playlist.items().items_size()) {
        return {};
    }
    const auto& item = playlist.items().items(index);
    if (!item.has_presentation() || !item.presentation().has_document_path()) {
        return {};
    }
    return item.presentation().document_path().absolute_string();
}

// What the slide-index answer needs of a slide state. Taken field by field under the store's
// shared lock: a copy of the whole state (every slide's elements and the playlist) cost more
// than the rest of the request together.
struct SlideIndexSource {
    int32_t cueIndex = 0;
    std::string uuid;
    std::string name;
};

// Unset submessages read as protobuf defaults, so a state without a presentation still gives its
// cue index, with an empty id and name.
SlideIndexSource SlideIndexSourceOf(const TriggerTransferRenderState_SlideState& state) {
    return {state.current_cue_index(), state.presentation().uuid().string(),
            state.presentation().name()};
}

// What the active-presentation answer needs of a slide state: per slide its flags, label and the
// RTF of its notes and text elements, which are converted after the lock is gone.
struct ActiveSlideSource {
    std::optional<ZelUUID> uuid;
    bool enabled = false;
    std::string label;
    std::string notesRtf;
    std::vector<std::string> elementRtfs;
};

// Holds cue ids instead of slides, so a cue listed by several groups has its texts copied only
// once. FillActive resolves the ids later.
struct ActiveGroupSource {
    std::string name;
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
    std::vector<std::optional<ZelUUID>> cueIds;
};

struct ActiveSource {
    std::string uuid;
    std::string name;
    int32_t playlistIndex = 0;
    bool hasTimeline = false;
    std::string path;
    std::vector<ActiveGroupSource> groups;
    std::vector<ActiveSlideSource> slides;
};

// Runs as the reader under the store's shared lock, so it only copies fields and leaves RTF
// conversion to FillSlide. An absent state and a state without a presentation both give nullopt.
std::optional<ActiveSource> ActiveSourceOf(const SlideState& state) {
    if (!state || !state->has_presentation()) {
        return std::nullopt;
    }
    const kx::data::Presentation& presentation = state->presentation();
    ActiveSource source;
    source.uuid = presentation.uuid().string();
    source.name = presentation.name();
    source.playlistIndex = state->current_playlist_index();
    source.hasTimeline = presentation.timeline().cues_size() > 0;
    source.path = PresentationPath(*state);
    source.slides.reserve(static_cast<std::size_t>(presentation.cues_size()));
    for (const auto& cue : presentation.cues()) {
        ActiveSlideSource& slide = source.slides.emplace_back();
        slide.uuid = zel::ParseOptionalUUID(cue.uuid());
        slide.enabled = cue.isenabled();
        // The label comes from the first action whatever its kind, so a cue can have a label even
        // when SlideOf finds no slide in it.
        if (cue.actions_size() > 0) {
            slide.label = cue.actions(0).label().text();
        }
        const kx::data::PresentationSlide& content = SlideOf(cue);
        slide.notesRtf = content.notes().rtf_data();
        slide.elementRtfs.reserve(static_cast<std::size_t>(content.base_slide().elements_size()));
        for (const auto& element : content.base_slide().elements()) {
            slide.elementRtfs.push_back(element.element().text().rtf_data());
        }
    }
    source.groups.reserve(static_cast<std::size_t>(presentation.cue_groups_size()));
    for (const auto& entry : presentation.cue_groups()) {
        ActiveGroupSource& group = source.groups.emplace_back();
        group.name = entry.group().name();
        const auto& color = entry.group().color();
        group.red = color.red();
        group.green = color.green();
        group.blue = color.blue();
        group.alpha = color.alpha();
        group.cueIds.reserve(static_cast<std::size_t>(entry.cue_identifiers_size()));
        for (const auto& identifier : entry.cue_identifiers()) {
            group.cueIds.push_back(zel::ParseOptionalUUID(identifier));
        }
    }
    return source;
}

// Joins the element texts with a carriage return: "A" and "B" become "A\rB". An empty element
// keeps its place, so "A", "" and "B" become "A\r\rB".
void FillSlide(const ActiveSlideSource& source,
               kx::data::API_v1_Presentation_SlideGroup_Slide* slide) {
    slide->set_enabled(source.enabled);
    slide->set_notes(CachedPlainText(source.notesRtf));
    std::string text;
    for (const std::string& rtf : source.elementRtfs) {
        text += CachedPlainText(rtf);
        text += '\r';
    }
    // Drops the separator after the last element. The check covers slides without elements, where
    // pop_back on an empty string would be undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    slide->set_text(std::move(text));
    slide->set_label(source.label);
}

// Slides are sent only through their groups: a cue that no group lists is left out, and one listed
// twice is sent twice. Slides follow the order of the group's ids, not the order of the
// presentation's cues.
void FillActive(const std::optional<ActiveSource>& source, kx::data::NetworkAPI_v1_Action& reply) {
    // Creating the active part and setting the identifier before the source check means that a
    // reply with no presentation still has its type and path, just with no content.
    auto* active = reply.mutable_presentation_response()->mutable_active();
    SetUpdateIdentifier(reply, kActivePath);
    if (!source) {
        return;
    }
    auto* presentation = active->mutable_presentation();
    // The cast wraps negative playlist indexes: -1 is passed on as 4294967295.
    FillIdentifier(presentation->mutable_id(), source->uuid,
                   static_cast<uint32_t>(source->playlistIndex), source->name);
    for (const ActiveGroupSource& entry : source->groups) {
        auto* group = presentation->add_groups();
        group->set_name(entry.name);
        auto* color = group->mutable_color();
        color->set_red(entry.red);
        color->set_green(entry.green);
        color->set_blue(entry.blue);
        color->set_alpha(entry.alpha);
        for (const std::optional<ZelUUID>& wanted : entry.cueIds) {
            if (!wanted) {
                continue;
            }
            for (const ActiveSlideSource& slide : source->slides) {
                // Ids that match no slide are skipped silently. If several slides share an id, the
                // break makes the first one win.
                if (slide.uuid && *slide.uuid == *wanted) {
                    FillSlide(slide, group->add_slides());
                    break;
                }
            }
        }
    }
    presentation->set_has_timeline(source->hasTimeline);
    presentation->set_presentation_path(source->path);
    presentation->set_destination(kx::data::API_v1_Presentation::presentation);
}

// As in FillActive, the answer's type and path are set before the source check, so an absent state
// gives an empty slide index instead of an error.
void FillSlideIndex(const std::optional<SlideIndexSource>& source,
                    kx::data::NetworkAPI_v1_Action& reply) {
    auto* slideIndex = reply.mutable_presentation_response()->mutable_slide_index();
    SetUpdateIdentifier(reply, kSlideIndexPath);
    if (!source) {
        return;
    }
    auto* index = slideIndex->mutable_presentation_index();
    index->set_index(static_cast<uint32_t>(source->cueIndex));
    FillIdentifier(index->mutable_presentation_id(), source->uuid, 0xFFFFFFFFu, source->name);
}

// Runs `read` over the presentation slide state under its shared lock; `read` copies what the
// answer needs and calls nothing outside this file.
template <typename Reader>
auto ReadPresentationSlideState(Reader&& read) {
    return zel_data::GetRenderStateStore().PresentationSlideState().Read(
        std::forward<Reader>(read));
}

constexpr std::chrono::milliseconds kCoalesceInterval{100};

// Monitors subscribe only once they are owned by a shared pointer: a change arriving during
// construction would arm a timer that cannot reach its monitor and would block later sends.
template <typename Monitor>
std::shared_ptr<Monitor> Started(std::shared_ptr<Monitor> monitor) {
    monitor->Subscribe();
    return monitor;
}
constexpr std::chrono::milliseconds kTimelineInterval{1000};

// The active presentation and the slide index follow every change of the slide state.
class ActiveMonitor final : public memory_monitor::SourceMonitor {
public:
    // Takes the reply already filled for the request as its first sent message. The constructor
    // does not subscribe; Started does that afterwards.
    explicit ActiveMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kCoalesce, kCoalesceInterval) {}
    void Subscribe() {
        // The callback ignores the state it is given, since FillResponse reads the store again and
        // so reports the state at the time of sending. It captures a bare this, which is why the
        // destructor removes the subscription.
        subscription_ = zel_data::GetRenderStateStore().PresentationSlideState().Subscribe(
            [this](const SlideState&) { OnSourceChanged(); });
    }
    ~ActiveMonitor() override { subscription_.Remove(); }

    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override { FillActiveResponse(reply); }

private:
    zel_data::EventId subscription_;
};

class SlideIndexMonitor final : public memory_monitor::SourceMonitor {
public:
    explicit SlideIndexMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kCoalesce, kCoalesceInterval) {}
    void Subscribe() {
        subscription_ = zel_data::GetRenderStateStore().PresentationSlideState().Subscribe(
            [this](const SlideState&) { OnSourceChanged(); });
    }
    ~SlideIndexMonitor() override { subscription_.Remove(); }

    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override {
        FillSlideIndexResponse(reply);
    }

private:
    zel_data::EventId subscription_;
};

// Follows only present slide states whose timeline moved; sends at most once a second.
class TimelineStatusMonitor final : public memory_monitor::SourceMonitor {
public:
    explicit TimelineStatusMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kAtMostEvery, kTimelineInterval) {}
    void Subscribe() {
        subscription_ = zel_data::GetRenderStateStore().PresentationSlideState().Subscribe(
            [this](const SlideState& state) { OnStateChanged(state); });
    }
    ~TimelineStatusMonitor() override { subscription_.Remove(); }

    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override {
        // Copies under the lock and fills the reply after it, so a state change arriving on
        // another thread waits only for the copy.
        kx::data::TriggerTransferRenderState_TimelineState timeline;
        {
            std::lock_guard lock(mutex_);
            timeline = timeline_;
        }
        FillTimelineStatusResponse(timeline, reply);
    }

private:
    // An absent state leaves the last timeline in place. Comparing with the stored copy filters
    // out slide-state changes that did not touch the timeline, such as an edited label.
    void OnStateChanged(const SlideState& state) {
        if (!state) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (zel_data::MessagesEqual(state->timeline_state(), timeline_)) {
                return;
            }
            timeline_ = state->timeline_state();
        }
        // Called after the lock is released, because FillResponse takes the same non-recursive
        // mutex and would deadlock if it were reached from here with the lock held.
        OnSourceChanged();
    }

    std::mutex mutex_;
    // Starts as a default message, so a first state whose timeline equals the defaults does not
    // count as a change.
    kx::data::TriggerTransferRenderState_TimelineState timeline_;
    zel_data::EventId subscription_;
};

// Read from the store for each request instead of being remembered, so a changed flag takes effect
// with the next request.
bool FeatureEnabled() {
    return zel_data::GetWorkspaceStore().FeatureFlags().Read(
        [](const kx::data::ResolvedFeatureFlags& flags) {
            return flags.core_networkapi_presentation();
        });
}

}  // namespace

// Gives an empty string when the reader returns no document. The cache stores that result like any
// other, so such a text is not parsed again while its entry lasts.
std::string RtfToPlainText(std::string_view rtf) {
    kxtext::TextDocumentReader reader;
    const std::unique_ptr<kxtext::TextDocument> document = reader.Read(
        icu::UnicodeString::fromUTF8(icu::StringPiece(rtf.data(), static_cast<int32_t>(rtf.size()))));
    std::string text;
    if (document) {
        document->GetAllText().toUTF8String(text);
    }
    return text;
}

std::string CachedPlainText(const std::string& rtf) {
    // Empty RTF, which is what slides without notes give, returns before the cache lock is taken
    // and is not counted as a parse.
    if (rtf.empty()) {
        return {};
    }
    return Cache().Get(rtf);
}

PlainTextCacheStats GetPlainTextCacheStats() {
    return Cache().Stats();
}

void ClearPlainTextCache() {
    Cache().Clear();
}

void FillActiveResponse(kx::data::NetworkAPI_v1_Action& reply) {
    FillActive(ReadPresentationSlideState(ActiveSourceOf), reply);
}

void FillSlideIndexResponse(kx::data::NetworkAPI_v1_Action& reply) {
    FillSlideIndex(ReadPresentationSlideState([](const SlideState& state) {
                       return state ? std::optional(SlideIndexSourceOf(*state)) : std::nullopt;
                   }),
                   reply);
}

// True means the reply has been filled here, possibly with an error; false leaves it untouched.
// The reply must be complete before the monitor lookup, because a new monitor is constructed from
// it.
bool HandleRequest(kx::data::API_v1_Presentation_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply) {
    using Request = kx::data::API_v1_Presentation_Request;
    if (!FeatureEnabled()) {
        return false;
    }
    switch (request.Request_case()) {
        case Request::kActive:
            FillActiveResponse(reply);
            MonitorRegistry::FindOrCreate<ActiveMonitor>(
                [&] { return Started(std::make_shared<ActiveMonitor>(reply)); });
            return true;
        case Request::kSlideIndex:
            FillSlideIndexResponse(reply);
            MonitorRegistry::FindOrCreate<SlideIndexMonitor>(
                [&] { return Started(std::make_shared<SlideIndexMonitor>(reply)); });
            return true;
        case Request::kActivePresentationTimelineStatus: {
            const auto timeline = ReadPresentationSlideState(
                [](const SlideState& state)
                    -> std::optional<kx::data::TriggerTransferRenderState_TimelineState> {
                    if (!state || !state->has_presentation()) {
                        return std::nullopt;
                    }
                    return state->timeline_state();
                });
            if (timeline) {
                FillTimelineStatusResponse(*timeline, reply);
            } else {
                // Unlike the other two requests, a missing presentation is reported as an error
                // here. The monitor is still set up below, so a timeline that starts later can be
                // followed.
                SetError(reply, ErrorKind::NotFound);
            }
            MonitorRegistry::FindOrCreate<TimelineStatusMonitor>(
                [&] { return Started(std::make_shared<TimelineStatusMonitor>(reply)); });
            return true;
        }
        default:
            return false;
    }
}

// Works only on the timeline passed in and takes no lock, so the request can pass its copy from
// the store and the monitor its own.
void FillTimelineStatusResponse(const kx::data::TriggerTransferRenderState_TimelineState& timeline,
                                kx::data::NetworkAPI_v1_Action& reply) {
    SetUpdateIdentifier(reply, kTimelinePath);
    auto* status = reply.mutable_presentation_response()->mutable_active_presentation_timeline_status();
    status->set_is_running(timeline.active());
    status->set_current_time(static_cast<double>(timeline.current_time()));
}

}  // namespace ipc_v1::presentation
