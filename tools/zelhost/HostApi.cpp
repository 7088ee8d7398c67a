#include "HostApi.h"

#include <macros.pb.h>
#include <messages.pb.h>
#include <presentation.pb.h>
#include <timedPlayback.pb.h>
#include <zelApi.pb.h>
#include <zelApiV1.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelCore.pb.h>
#include <zelworkspace.pb.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <tuple>

#include "HostAnswers.h"
#include "ReplaceUnderLock.h"
#include "kxtext/rtf/PlainTextReader.h"

namespace zelhost {

namespace {

namespace kd = kx::data;
using Action = kd::NetworkAPI_v1_Action;

std::string HostApiReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SetError(Action* reply, kd::API_v1_Error_Response::API_v1_Error_Type error) {
    reply->mutable_error_response()->set_error(error);
}

// What the engine refused, or an area this host does not know: a plain error, never silence.
void NotServed(Action* reply) {
    SetError(reply, kd::API_v1_Error_Response::INTERNAL_ERROR);
}

void SetIdentifier(kd::API_v1_Identifier* id, const std::string& uuid, const std::string& name,
                   uint32_t index) {
    id->set_uuid(uuid);
    id->set_name(name);
    id->set_index(index);
}

std::string HostApiUpper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The characters of slide RTF, a line for each paragraph.
std::string HostApiPlainText(const std::string& rtf) {
    if (rtf.empty()) {
        return {};
    }
    kxtext::rtf::PlainTextReader reader;
    std::string text;
    reader.Read(icu::UnicodeString::fromUTF8(rtf)).toUTF8String(text);
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// What a network client reads of a cue's slide: the text of its first slide action's text
// elements, a line each, and the slide's notes.
// The builds of a slide: build 0 runs with the slide; each build step that starts on click opens
// one more (whether or not the engine can run it), in the order of the slide's build order.
int32_t HostApiBuildCount(const kd::Slide& slide) {
    int32_t builds = 1;
    for (const auto& entry : slide.element_build_order()) {
        const std::string wanted = HostApiUpper(entry.string());
        for (const auto& element : slide.elements()) {
            const auto matches = [&](const kd::UUID& uuid) {
                return !wanted.empty() && HostApiUpper(uuid.string()) == wanted;
            };
            bool found = false;
            if (element.has_build_in() && matches(element.build_in().uuid())) {
                builds += element.build_in().start() == kd::Slide::Element::Build::START_ON_CLICK;
                found = true;
            } else if (element.has_build_out() && matches(element.build_out().uuid())) {
                builds += element.build_out().start() == kd::Slide::Element::Build::START_ON_CLICK;
                found = true;
            } else {
                for (const auto& child : element.childbuilds()) {
                    if (matches(child.uuid())) {
                        builds += child.start() == kd::Slide::Element::Build::START_ON_CLICK;
                        found = true;
                        break;
                    }
                }
            }
            if (found) {
                break;
            }
        }
    }
    return builds;
}

// With `withoutLinked` the texts of elements with data links are left out: a cue of no
// presentation goes to the engine without them (FiredCue), and its texts must agree with what
// the engine shows, never a live text frozen at its first value.
void HostApiSlideText(const kd::Cue& cue, std::string* text, std::string* notes,
                      std::string* notesRtf, int32_t* builds, bool withoutLinked = false) {
    for (const auto& action : cue.actions()) {
        if (!action.has_slide() || !action.slide().has_presentation()) {
            continue;
        }
        const auto& slide = action.slide().presentation();
        for (const auto& element : slide.base_slide().elements()) {
            if (!element.element().has_text() || (withoutLinked && element.data_links_size() > 0)) {
                continue;
            }
            const std::string line = HostApiPlainText(element.element().text().rtf_data());
            if (!line.empty()) {
                *text += text->empty() ? line : "\n" + line;
            }
        }
        *notes = HostApiPlainText(slide.notes().rtf_data());
        *notesRtf = slide.notes().rtf_data();
        *builds = HostApiBuildCount(slide.base_slide());
        return;
    }
}

// The UUID of the slide of a cue's first slide action, as the engine names the slide on air.
std::string HostApiSlideUUID(const kd::Cue& cue) {
    for (const auto& action : cue.actions()) {
        if (action.has_slide() && action.slide().has_presentation()) {
            return HostApiUpper(action.slide().presentation().base_slide().uuid().string());
        }
    }
    return {};
}

// An identifier of a request body names an item by its UUID, else its name, else its index.
std::string HostApiIdText(const kd::API_v1_Identifier& id) {
    return !id.uuid().empty()   ? id.uuid()
           : !id.name().empty() ? id.name()
                                : std::to_string(id.index());
}

// Cue files in the order of the arrangement: cues/<presentation>/<n>.senddata by n, which sorts
// 10 after 9.
std::tuple<std::string, uint64_t, std::string> HostApiCueOrder(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    const bool number =
        !stem.empty() && stem.size() < 10 &&
        std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
    return {file.parent_path().string(), number ? std::stoull(stem) : UINT64_MAX, stem};
}

// An id of a path names an item by its UUID (a value: either case), its name or its index.
template <typename Item>
const Item* FindItem(const std::vector<Item>& items, const std::string& id) {
    for (const Item& item : items) {
        if ((!id.empty() && SameUUID(item.uuid, id)) || item.name == id) {
            return &item;
        }
    }
    const std::optional<size_t> index = IdIndex(id);
    return index && *index < items.size() ? &items[*index] : nullptr;
}

// The engine's slide layer, whose slide status/slide names.
constexpr int32_t kSlideLayer = 2;

}  // namespace

// The engine's layers a clear of the API's layer empties: slide 2, messages 6, props 5,
// background media 1, audio 7, announcements both of theirs (media 3 and slide 4), video input 0.
bool SameUUID(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::optional<size_t> IdIndex(const std::string& id) {
    if (id.empty() || id.size() >= 9 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoul(id);
}

std::vector<int32_t> EngineLayersOf(int apiLayer) {
    switch (static_cast<kd::API_v1_LayerType>(apiLayer)) {
        case kd::slide:
            return {2};
        case kd::messages:
            return {6};
        case kd::props:
            return {5};
        case kd::media:
            return {1};
        case kd::audio:
            return {7};
        case kd::announcements:
            return {3, 4};
        case kd::video_input:
            return {0};
        default:
            return {};
    }
}

void HostApi::LoadShow(const std::filesystem::path& show) {
    std::vector<Screen> screens;
    std::string library;
    std::vector<Presentation> presentations;
    std::vector<Cue> singleCues;
    std::vector<Group> groups;
    std::string liveLook;
    std::error_code ec;
    std::string_view field;
    std::vector<kd::SendData> documents;
    for (const auto& entry : std::filesystem::directory_iterator(show, ec)) {
        if (entry.path().extension() != ".senddata" || !entry.is_regular_file(ec)) {
            continue;
        }
        const std::string message = HostApiReadFile(entry.path());
        // The documents whose items a client triggers by id: looks, messages, macros.
        kd::SendData document;
        if (document.ParseFromString(message)) {
            documents.push_back(std::move(document));
        }
        kd::QuorvaneWorkspace workspace;
        if (!FindField(message, {2}, &field) ||  // SendData.workspace
            !workspace.ParseFromArray(field.data(), static_cast<int>(field.size()))) {
            continue;
        }
        library = workspace.selected_library_name();
        liveLook = workspace.live_audience_look().uuid().string();
        for (const auto& screen : workspace.zel_screens()) {
            Screen out;
            out.uuid = screen.uuid().string();
            out.name = screen.name();
            out.stage = screen.screen_type() == kd::QuorvaneScreen::SCREEN_TYPE_STAGE;
            if (screen.has_arrangement_single() && screen.arrangement_single().screens_size() > 0) {
                const auto& size = screen.arrangement_single().screens(0).bounds().size();
                out.width = static_cast<int32_t>(size.width());
                out.height = static_cast<int32_t>(size.height());
            }
            screens.push_back(std::move(out));
        }
    }
    // A presentation's cues are one file each (cues/<name>/<n>.senddata): it is listed once,
    // with its cues in the order of their files.
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(show / "cues", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".senddata" && it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return HostApiCueOrder(a) < HostApiCueOrder(b); });
    std::map<std::string, size_t> presentationAt;
    std::set<std::string> seenGroups;
    std::map<std::string, int32_t> cueBuilds;
    for (const auto& file : files) {
        const std::string message = HostApiReadFile(file);
        // Every cue's builds, a presentation's or one of its own (SendData.trigger_cue (6) >
        // TriggerCue.cue (3)).
        if (kd::Cue any; FindField(message, {6, 3}, &field) &&
                         any.ParseFromArray(field.data(), static_cast<int>(field.size()))) {
            std::string text;
            std::string notes;
            std::string notesRtf;
            int32_t builds = 1;
            const bool ownFile = !FindField(message, {6, 4}, &field);
            HostApiSlideText(any, &text, &notes, &notesRtf, &builds, ownFile);
            cueBuilds[HostApiUpper(any.uuid().string())] = builds;
            // A cue of a file of its own (no presentation): its texts are kept all the same.
            if (ownFile) {
                Cue single;
                single.uuid = HostApiUpper(any.uuid().string());
                single.text = std::move(text);
                single.notes = std::move(notes);
                single.notesRtf = std::move(notesRtf);
                single.file = file;
                single.slideUuid = HostApiSlideUUID(any);
                single.enabled = any.isenabled();
                singleCues.push_back(std::move(single));
            }
        }
        kd::Presentation presentation;
        // SendData.trigger_cue (6) > TriggerCue.presentation (4) > PresentationCue.presentation
        if (!FindField(message, {6, 4, 1}, &field) ||
            !presentation.ParseFromArray(field.data(), static_cast<int>(field.size()))) {
            continue;
        }
        auto [at, added] =
            presentationAt.try_emplace(presentation.uuid().string(), presentations.size());
        if (added) {
            Presentation out{presentation.uuid().string(), presentation.name(), {}, {}, {}};
            for (const auto& cueGroup : presentation.cue_groups()) {
                std::vector<std::string> cues;
                for (const auto& cue : cueGroup.cue_identifiers()) {
                    cues.push_back(HostApiUpper(cue.string()));
                }
                const std::string& name = cueGroup.group().name();
                if (!name.empty() && std::find(out.groupNames.begin(), out.groupNames.end(),
                                               name) == out.groupNames.end()) {
                    out.groupNames.push_back(name);
                }
                for (const std::string& key :
                     {HostApiUpper(cueGroup.group().uuid().string()), cueGroup.group().name()}) {
                    if (!key.empty()) {
                        auto& list = out.groupCues[key];
                        list.insert(list.end(), cues.begin(), cues.end());
                    }
                }
            }
            presentations.push_back(std::move(out));
            for (const auto& cueGroup : presentation.cue_groups()) {
                const auto& group = cueGroup.group();
                if (group.name().empty() || !seenGroups.insert(group.name()).second) {
                    continue;
                }
                Group out;
                out.uuid = group.uuid().string();
                out.name = group.name();
                if (group.has_color()) {
                    out.red = group.color().red();
                    out.green = group.color().green();
                    out.blue = group.color().blue();
                    out.alpha = group.color().alpha();
                    out.coloured = true;
                }
                groups.push_back(std::move(out));
            }
        }
        // SendData.trigger_cue (6) > TriggerCue.cue (3): a file of the presentation alone is no
        // cue to fire.
        kd::Cue cue;
        if (FindField(message, {6, 3}, &field) &&
            cue.ParseFromArray(field.data(), static_cast<int>(field.size()))) {
            Cue out;
            out.uuid = HostApiUpper(cue.uuid().string());
            int32_t builds = 1;  // kept by cue UUID above
            HostApiSlideText(cue, &out.text, &out.notes, &out.notesRtf, &builds);
            out.file = file;
            out.slideUuid = HostApiSlideUUID(cue);
            out.enabled = cue.isenabled();
            out.completionTarget = cue.completion_target_type();
            out.completionTargetUuid = HostApiUpper(cue.completion_target_uuid().string());
            presentations[at->second].cues.push_back(std::move(out));
        }
    }
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
    library_ = std::move(library);
    presentations_ = std::move(presentations);
    singleCues_ = std::move(singleCues);
    groups_ = std::move(groups);
    cueBuilds_ = std::move(cueBuilds);
    liveLook_ = std::move(liveLook);
    LoadDocuments(documents);
    RefreshNamed();
}

void HostApi::SetDataSender(SendDataFn send) {
    ReplaceUnderLock(mutex_, sendData_, std::move(send));
}

void HostApi::SetPreroll(PrerollCueFn preroll, PrerollWaitFn wait, ActivateFn activate) {
    // Let go of after the lock: what they captured may take a lock of its own as it goes.
    PrerollCueFn previousCue;
    PrerollWaitFn previousWait;
    ActivateFn previousActivate;
    std::lock_guard lock(mutex_);
    previousCue = std::exchange(prerollCue_, std::move(preroll));
    previousWait = std::exchange(prerollWait_, std::move(wait));
    previousActivate = std::exchange(activatePrerolled_, std::move(activate));
}

void HostApi::StopPrerolls(const std::function<void()>& wake) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopPrerolls_.store(true);
    if (wake) {
        wake();
    }
    // Each preroll cut short answers its client (an error) on its own thread; none may still be
    // using this object, or the engine, once this returns.
    std::unique_lock lock(mutex_);
    prerollsEnded_.wait(lock, [this] { return prerollsRunning_ == 0; });
}

void HostApi::SetLinkAnswer(LinkAnswerFn answer) {
    std::lock_guard lock(mutex_);
    linkAnswer_ = std::move(answer);
}

void HostApi::SetEngine(ZelCoreInstance instance, ClearLayerFn clearLayer) {
    std::lock_guard lock(mutex_);
    instance_ = instance;
    clearLayer_ = clearLayer;
}

void HostApi::SetCueTrigger(TriggerCueFn trigger) {
    ReplaceUnderLock(mutex_, triggerCue_, std::move(trigger));
}

void HostApi::SetOutputSwitch(OutputSwitchFn outputSwitch) {
    ReplaceUnderLock(mutex_, outputSwitch_, std::move(outputSwitch));
}

void HostApi::ResourceState(int32_t layer, const std::string& key, const std::string& cue,
                            int32_t state) {
    std::lock_guard lock(mutex_);
    auto& layerOnAir = onAir_[layer];
    if (state == ZEL_RESOURCE_ACTIVATED || state == ZEL_RESOURCE_UPDATED) {
        layerOnAir[key] = HostApiUpper(cue);
        if (layer == kSlideLayer && state == ZEL_RESOURCE_ACTIVATED) {
            slideKey_ = key;
            slideCue_ = HostApiUpper(cue);
            lastSlideCue_ = slideCue_;
        }
    } else if (state == ZEL_RESOURCE_DEACTIVATED || state == ZEL_RESOURCE_RELEASED) {
        layerOnAir.erase(key);
        if (layer == kSlideLayer && key == slideKey_) {
            // Another slide of the layer (a slot of its own) may still be on air.
            slideKey_.clear();
            slideCue_.clear();
            if (!layerOnAir.empty()) {
                slideKey_ = layerOnAir.rbegin()->first;
                slideCue_ = layerOnAir.rbegin()->second;
            }
        }
    }
}

bool HostApi::SlidePosition(size_t* presentation, size_t* index) const {
    if (slideCue_.empty()) {
        return false;
    }
    if (firedPresentation_ < presentations_.size() &&
        firedIndex_ < presentations_[firedPresentation_].cues.size() &&
        presentations_[firedPresentation_].cues[firedIndex_].uuid == slideCue_) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    for (size_t p = 0; p < presentations_.size(); ++p) {
        const auto& cues = presentations_[p].cues;
        for (size_t i = 0; i < cues.size(); ++i) {
            if (cues[i].uuid == slideCue_) {
                *presentation = p;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

bool HostApi::FiredAhead() const {
    return firedAhead_ && firedPresentation_ < presentations_.size() &&
           firedIndex_ < presentations_[firedPresentation_].cues.size();
}

void HostApi::Fired(size_t presentation, size_t index, uint64_t handle) {
    firedPresentation_ = presentation;
    firedIndex_ = index;
    firedHandle_ = handle;
    firedAhead_ = true;
}

const HostApi::Cue* HostApi::SingleCue(const std::string& uuid) const {
    for (const Cue& cue : singleCues_) {
        if (!uuid.empty() && cue.uuid == uuid) {
            return &cue;
        }
    }
    return nullptr;
}

bool HostApi::ActivePosition(size_t* presentation, size_t* index) const {
    // A step sent right after a trigger, before the engine put the fired cue on air, counts from
    // the fired cue: it is the newer of the two.
    if (FiredAhead()) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    if (SlidePosition(presentation, index)) {
        return true;
    }
    if (firedPresentation_ < presentations_.size()) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    // A slide a script put on air and cleared: "next" goes on from it.
    for (size_t p = 0; !lastSlideCue_.empty() && p < presentations_.size(); ++p) {
        const auto& cues = presentations_[p].cues;
        for (size_t i = 0; i < cues.size(); ++i) {
            if (cues[i].uuid == lastSlideCue_) {
                *presentation = p;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

void HostApi::SlideResource(const ZelResourceInfo& resource, int32_t state,
                            const ZelResourceStateDetail* detail) {
    if (resource.contentKind == ZEL_CONTENT_AUDIENCE_LOOK && state == ZEL_RESOURCE_ACTIVATED) {
        // The look on air, whoever fired it: an edit of it goes on air again.
        std::lock_guard lock(mutex_);
        liveLook_ = UUIDText(resource.resourceUUID);
        return;
    }
    if (resource.layer != kSlideLayer || resource.contentKind != ZEL_CONTENT_SLIDE) {
        return;
    }
    std::lock_guard lock(mutex_);
    const bool same = slideBuilds_.handle == resource.context.triggerHandle &&
                      std::memcmp(&slideBuilds_.uuid, &resource.resourceUUID, sizeof(ZelUUID)) == 0;
    if (state == ZEL_RESOURCE_ACTIVATED) {
        // Handles count up: a slide of the fired cue's operation, or of one started after it
        // (a script's step, a completion target), is at least as new as the fired cue.
        if (resource.context.triggerHandle >= firedHandle_) {
            firedAhead_ = false;
        }
        slideBuilds_.handle = resource.context.triggerHandle;
        slideBuilds_.uuid = resource.resourceUUID;
        slideBuilds_.cue = UUIDText(resource.context.cueUUID);
        slideBuilds_.build = 0;
        slideBuilds_.onAir = true;
    } else if (state == ZEL_RESOURCE_UPDATED && same && detail != nullptr && detail->kind == 0) {
        slideBuilds_.build = std::max(slideBuilds_.build, detail->value);
    } else if ((state == ZEL_RESOURCE_DEACTIVATED || state == ZEL_RESOURCE_RELEASED) && same) {
        slideBuilds_.onAir = false;
    }
}

bool HostApi::NextBuild(uint64_t* handle, ZelUUID* slide, int32_t* index) const {
    std::lock_guard lock(mutex_);
    return NextBuildLocked(handle, slide, index);
}

bool HostApi::NextBuildLocked(uint64_t* handle, ZelUUID* slide, int32_t* index) const {
    if (!slideBuilds_.onAir || slideBuilds_.handle == 0) {
        return false;
    }
    const auto known = cueBuilds_.find(slideBuilds_.cue);
    const int32_t builds = known != cueBuilds_.end() ? known->second : 1;
    if (slideBuilds_.build + 1 >= builds) {
        return false;
    }
    *handle = slideBuilds_.handle;
    *slide = slideBuilds_.uuid;
    *index = slideBuilds_.build + 1;
    return true;
}

bool HostApi::PlayNextBuild() {
    uint64_t handle = 0;
    ZelUUID slide{};
    int32_t index = 0;
    BuildTriggerFn trigger;
    {
        std::lock_guard lock(mutex_);
        if (!NextBuildLocked(&handle, &slide, &index)) {
            return false;
        }
        trigger = buildTrigger_;
    }
    if (!trigger || !trigger(handle, slide, index)) {
        return false;
    }
    BuildPlayed(handle, index);
    return true;
}

void HostApi::BuildPlayed(uint64_t handle, int32_t index) {
    std::lock_guard lock(mutex_);
    if (slideBuilds_.handle == handle) {
        slideBuilds_.build = std::max(slideBuilds_.build, index);
    }
}

void HostApi::SetBuildTrigger(BuildTriggerFn trigger) {
    ReplaceUnderLock(mutex_, buildTrigger_, std::move(trigger));
}

bool HostApi::StepCue(size_t presentation, size_t current,
                      const kd::API_v1_Presentation_Request::TriggerMessage& step,
                      size_t* firePresentation, size_t* fireIndex) const {
    using Trigger = kd::API_v1_Presentation_Request::TriggerMessage;
    const auto& cues = presentations_[presentation].cues;
    size_t index = SIZE_MAX;
    switch (step.Cue_case()) {
        case Trigger::kNext:
            // Nothing of this presentation on air: its first cue.
            index = current == SIZE_MAX ? 0 : current + 1;
            break;
        case Trigger::kPrevious:
            index = current == SIZE_MAX || current == 0 ? SIZE_MAX : current - 1;
            break;
        case Trigger::kIndex:
            index = step.index().value();
            break;
        case Trigger::kGroup: {
            const auto& groups = presentations_[presentation].groupCues;
            auto group = groups.find(HostApiUpper(step.group().value()));
            if (group == groups.end()) {
                group = groups.find(step.group().value());
            }
            for (size_t i = 0; group != groups.end() && i < cues.size(); ++i) {
                if (std::find(group->second.begin(), group->second.end(), cues[i].uuid) !=
                    group->second.end()) {
                    index = i;
                    break;
                }
            }
            break;
        }
        default:  // first, or none named
            index = 0;
            break;
    }
    if (index >= cues.size()) {
        return false;
    }
    *firePresentation = presentation;
    *fireIndex = index;
    return true;
}

bool HostApi::FindGroupCue(const Group& group, size_t* presentation, size_t* index) const {
    std::vector<size_t> order;
    size_t onAir = 0;
    size_t ignored = 0;
    if (FiredAhead()) {
        order.push_back(firedPresentation_);
    } else if (SlidePosition(&onAir, &ignored)) {
        order.push_back(onAir);
    } else if (firedPresentation_ < presentations_.size()) {
        order.push_back(firedPresentation_);
    }
    for (size_t p = 0; p < presentations_.size(); ++p) {
        order.push_back(p);
    }
    for (size_t p : order) {
        const Presentation& candidate = presentations_[p];
        auto cues = candidate.groupCues.find(HostApiUpper(group.uuid));
        if (group.uuid.empty() || cues == candidate.groupCues.end()) {
            cues = candidate.groupCues.find(group.name);
        }
        if (cues == candidate.groupCues.end()) {
            continue;
        }
        for (size_t i = 0; i < candidate.cues.size(); ++i) {
            if (std::find(cues->second.begin(), cues->second.end(), candidate.cues[i].uuid) !=
                cues->second.end()) {
                *presentation = p;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

bool HostApi::FiredOrFirstPlace(const std::string& cueUUID, size_t* presentation,
                                size_t* index) const {
    // A cue repeated in the arrangement has several places: the one this host fired it at wins.
    if (firedPresentation_ < presentations_.size() &&
        firedIndex_ < presentations_[firedPresentation_].cues.size() &&
        presentations_[firedPresentation_].cues[firedIndex_].uuid == cueUUID) {
        *presentation = firedPresentation_;
        *index = firedIndex_;
        return true;
    }
    for (size_t at = 0; !cueUUID.empty() && at < presentations_.size(); ++at) {
        const auto& cues = presentations_[at].cues;
        for (size_t c = 0; c < cues.size(); ++c) {
            if (cues[c].uuid == cueUUID) {
                *presentation = at;
                *index = c;
                return true;
            }
        }
    }
    return false;
}

bool HostApi::RemoteStageSlideData(ZelTransferRemoteStageSlideData* request,
                                   void* (*allocate)(uint32_t)) const {
    if (request == nullptr || request->slide == nullptr || allocate == nullptr) {
        return false;
    }
    const std::string cueUUID = UUIDText(request->slide->context.cueUUID);
    std::lock_guard lock(mutex_);
    size_t p = SIZE_MAX;
    size_t i = 0;
    FiredOrFirstPlace(cueUUID, &p, &i);
    const Cue* single = p == SIZE_MAX ? SingleCue(cueUUID) : nullptr;
    if (p == SIZE_MAX && single == nullptr) {
        return false;
    }
    const auto copy = [allocate](const std::string& text) {
        char* out = text.size() < UINT32_MAX
                        ? static_cast<char*>(allocate(static_cast<uint32_t>(text.size() + 1)))
                        : nullptr;
        if (out != nullptr) {
            std::memcpy(out, text.c_str(), text.size() + 1);
        }
        return out;
    };
    if (single != nullptr) {
        // A cue of no presentation: nothing comes after it.
        request->text1 = copy(single->text);
        request->text2 = copy(single->notes);
        request->text3 = copy(single->notesRtf);
        request->text4 = copy("");
        request->text5 = copy("");
        request->text6 = copy("");
        return true;
    }
    const auto& cues = presentations_[p].cues;
    request->text1 = copy(cues[i].text);
    request->text2 = copy(cues[i].notes);
    request->text3 = copy(cues[i].notesRtf);
    if (i + 1 < cues.size()) {
        const Cue& next = cues[i + 1];
        request->text4 = copy(next.text);
        request->text5 = copy(next.notes);
        request->text6 = copy(next.notesRtf);
        const ZelUUID uuid = UUIDOfText(next.slideUuid);
        static_assert(sizeof uuid == sizeof request->data, "a UUID is 16 bytes");
        std::memcpy(request->data, &uuid, sizeof uuid);
    } else {
        // After the last slide of its presentation nothing comes next.
        request->text4 = copy("");
        request->text5 = copy("");
        request->text6 = copy("");
    }
    return true;
}

bool HostApi::FocusRequested(std::string_view bytes) {
    kd::SendDataResponse response;
    if (bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return false;
    }
    kd::SendData focus;
    if (response.has_library_playlist_focus_uuid()) {
        *focus.mutable_library_playlist_focus_uuid() = response.library_playlist_focus_uuid();
    } else if (response.has_library_playlist_item_focus_uuid()) {
        *focus.mutable_library_playlist_item_focus_uuid() =
            response.library_playlist_item_focus_uuid();
    } else {
        return false;
    }
    SendDataFn send;
    {
        std::lock_guard lock(mutex_);
        if (focus.has_library_playlist_item_focus_uuid()) {
            const std::string wanted = focus.library_playlist_item_focus_uuid().string();
            if (const auto* found = wanted.empty() ? nullptr : FindItem(presentations_, wanted)) {
                focused_ = static_cast<size_t>(found - presentations_.data());
            }
        }
        send = sendData_;
    }
    return send && send(focus.SerializeAsString(), "the focus the engine asked for");
}

std::optional<HostApi::ServerState> HostApi::WaitForServerState(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    serverStateChanged_.wait_for(lock, limit, [this] { return serverState_.has_value(); });
    return serverState_;
}

std::string HostApi::Answer(std::string_view in) {
    kd::ZelApiIn envelope;
    if (in.size() > static_cast<size_t>(INT32_MAX) ||
        !envelope.ParseFromArray(in.data(), static_cast<int>(in.size()))) {
        return {};
    }
    if (envelope.has_handler_in() && envelope.handler_in().has_server_state()) {
        const auto& state = envelope.handler_in().server_state();
        {
            std::lock_guard lock(mutex_);
            serverState_ = ServerState{state.success(), state.port()};
        }
        serverStateChanged_.notify_all();
        return {};
    }
    if (!envelope.has_network_api_v1() || !envelope.network_api_v1().has_action()) {
        return {};
    }
    const Action& request = envelope.network_api_v1().action();
    kd::ZelApiOut out;
    Action* reply = out.mutable_network_api_v1()->mutable_action();
    // An answer carries the response alone (and the update path of a stream), as the engine's.
    if (request.has_update_identifier()) {
        reply->set_update_identifier(request.update_identifier());
    }
    // A clear goes to the engine after the lock is let go: the engine may call back.
    std::vector<int32_t> clearLayers;
    ZelCoreInstance instance = nullptr;
    ClearLayerFn clear = nullptr;
    // So does a cue fired.
    size_t firePresentation = SIZE_MAX;
    size_t fireIndex = 0;
    std::filesystem::path fireFile;
    TriggerCueFn trigger;
    // And a message the host built for the engine.
    std::string sendBytes;
    std::string sendWhat;
    SendDataFn send;
    std::string appliedLook;  // the look that goes on air with it
    // And the outputs shown or hidden (flags 1 audience, 2 stage).
    int32_t switchFlags = 0;
    bool switchOn = true;
    OutputSwitchFn outputSwitch;
    // And a build played.
    struct {
        uint64_t handle = 0;
        ZelUUID slide{};
        int32_t index = 0;
    } build;
    BuildTriggerFn playBuild;
    // And the documents a client edited, with what an edit fires.
    std::vector<std::pair<std::string, std::string>> editSends;
    // And a question about the link group.
    LinkAnswerFn linkAnswer;
    // And a cue prerolled (fired kept prepared) under a client's id, or one activated.
    bool preroll = false;
    uint64_t prerollId = 0;
    uint64_t prerollKept = 0;
    PrerollCueFn prerollCue;
    PrerollWaitFn prerollWait;
    Prerolled activated;
    ActivateFn activate;
    // And a picture a client asked for, drawn by a process of its own.
    PictureJob picture;
    PictureFn makePicture;
    MediaPictureFn makeMediaPicture;
    // And a capture started or stopped.
    CaptureJob captureJob;
    {
        std::lock_guard lock(mutex_);
        Edit edit;
        const bool pictured = AnswerPicture(request, reply, &picture);
        if (pictured && picture.fill != nullptr) {
            makePicture = pictureMaker_;
            makeMediaPicture = mediaPictureMaker_;
        }
        const bool edited = !pictured && AnswerEdit(request, reply, &edit);
        if (edited) {
            std::string what;
            if (edit.document != 0) {
                std::string bytes = DocumentMessage(edit.document, &what);
                editSends.emplace_back(std::move(bytes), what);
                RefreshNamed();
            }
            if (!edit.extra.empty()) {
                editSends.emplace_back(std::move(edit.extra), std::move(edit.extraWhat));
            }
            if (!edit.cue.empty()) {
                editSends.emplace_back(std::move(edit.cue), std::move(edit.cueWhat));
            }
            send = sendData_;
        }
        switch (edited || pictured ? Action::REQUEST_NOT_SET : request.Request_case()) {
            case Action::REQUEST_NOT_SET:
                if (!edited && !pictured) {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                }
                break;
            case Action::kStatusRequest: {
                const auto& status = request.status_request();
                auto* response = reply->mutable_status_response();
                if (status.has_get_screens()) {
                    auto* screens = response->mutable_get_screens();
                    for (size_t i = 0; i < screens_.size(); ++i) {
                        auto* screen = screens->add_screens();
                        SetIdentifier(screen->mutable_id(), screens_[i].uuid, screens_[i].name,
                                      static_cast<uint32_t>(i));
                        screen->mutable_size()->set_width(static_cast<uint32_t>(screens_[i].width));
                        screen->mutable_size()->set_height(
                            static_cast<uint32_t>(screens_[i].height));
                        screen->set_screen_type(screens_[i].stage ? kd::stage : kd::audience);
                    }
                } else if (status.has_get_audience_screens()) {
                    response->mutable_get_audience_screens()->set_enabled(audienceScreens_);
                } else if (status.has_put_audience_screens()) {
                    switchFlags = 1;
                    switchOn = status.put_audience_screens().enabled();
                    outputSwitch = outputSwitch_;
                    response->mutable_put_audience_screens();
                } else if (status.has_get_stage_screens()) {
                    response->mutable_get_stage_screens()->set_enabled(stageScreens_);
                } else if (status.has_put_stage_screens()) {
                    switchFlags = 2;
                    switchOn = status.put_stage_screens().enabled();
                    outputSwitch = outputSwitch_;
                    response->mutable_put_stage_screens();
                } else if (status.has_get_layers()) {
                    // The engine's layers: video input 0, media 1, slide 2, announcements 3
                    // (media) and 4 (slide), props 5, messages 6, audio 7.
                    auto on = [this](int32_t layer) {
                        const auto it = onAir_.find(layer);
                        return it != onAir_.end() && !it->second.empty();
                    };
                    auto* layers = response->mutable_get_layers();
                    layers->set_video_input(on(0));
                    layers->set_media(on(1));
                    layers->set_slide(on(2));
                    layers->set_announcements(on(3) || on(4));
                    layers->set_props(on(5));
                    layers->set_messages(on(6));
                    layers->set_audio(on(7));
                } else if (status.has_get_slide()) {
                    auto* slide = response->mutable_get_slide();
                    size_t p = 0;
                    size_t i = 0;
                    auto fill = [](kd::API_v1_SlideDisplayDetails* details, const Cue& cue) {
                        details->set_text(cue.text);
                        details->set_notes(cue.notes);
                        details->set_uuid(cue.uuid);
                    };
                    if (SlidePosition(&p, &i)) {
                        const auto& cues = presentations_[p].cues;
                        fill(slide->mutable_current(), cues[i]);
                        if (i + 1 < cues.size()) {
                            fill(slide->mutable_next(), cues[i + 1]);
                        }
                    } else if (const Cue* single = SingleCue(slideCue_)) {
                        // A cue of no presentation: nothing comes after it.
                        fill(slide->mutable_current(), *single);
                    } else if (!slideCue_.empty()) {
                        // A slide of no cue of the show: only its cue is known.
                        slide->mutable_current()->set_uuid(slideCue_);
                    }
                } else {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                }
                break;
            }
            case Action::kClearingRequest: {
                const auto& clearing = request.clearing_request();
                if (clearing.has_clear_layer()) {
                    clearLayers = EngineLayersOf(clearing.clear_layer().layer());
                    instance = instance_;
                    clear = clearLayer_;
                    if (clearLayers.empty() || clear == nullptr) {
                        NotServed(reply);
                    }
                } else {
                    // The show carries no clear groups; a client makes them for the run.
                    AnswerClearGroup(request, reply, &clearLayers);
                    if (!clearLayers.empty()) {
                        instance = instance_;
                        clear = clearLayer_;
                        if (clear == nullptr) {
                            reply->clear_clearing_response();
                            NotServed(reply);
                        }
                    }
                }
                break;
            }
            case Action::kTransportRequest: {
                const auto& transport = request.transport_request();
                auto* response = reply->mutable_transport_response();
                switch (transport.Request_case()) {
                    case kd::API_v1_Transport_Request::kPlay:
                        transport_[transport.play().layer()].playing = true;
                        response->mutable_play();
                        break;
                    case kd::API_v1_Transport_Request::kPause:
                        transport_[transport.pause().layer()].playing = false;
                        response->mutable_pause();
                        break;
                    case kd::API_v1_Transport_Request::kSkipBackward: {
                        auto& state = transport_[transport.skip_backward().layer()];
                        state.seconds =
                            std::max(0.0, state.seconds - transport.skip_backward().seconds());
                        response->mutable_skip_backward();
                        break;
                    }
                    case kd::API_v1_Transport_Request::kSkipForward:
                        transport_[transport.skip_forward().layer()].seconds +=
                            std::max(0.0, transport.skip_forward().seconds());
                        response->mutable_skip_forward();
                        break;
                    case kd::API_v1_Transport_Request::kGoToEnd:
                        response->mutable_go_to_end();
                        break;
                    case kd::API_v1_Transport_Request::kGetTime:
                        response->mutable_get_time()->set_seconds(
                            transport_[transport.get_time().layer()].seconds);
                        break;
                    case kd::API_v1_Transport_Request::kPutTime:
                        if (!(transport.put_time().seconds() >= 0.0)) {
                            SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                            break;
                        }
                        transport_[transport.put_time().layer()].seconds =
                            transport.put_time().seconds();
                        response->mutable_put_time();
                        break;
                    case kd::API_v1_Transport_Request::kGetAutoAdvance:
                        response->mutable_get_auto_advance()->set_auto_advance(
                            transport_[transport.get_auto_advance().layer()].autoAdvance);
                        break;
                    case kd::API_v1_Transport_Request::kDeleteAutoAdvance:
                        transport_[transport.delete_auto_advance().layer()].autoAdvance = false;
                        response->mutable_delete_auto_advance();
                        break;
                    case kd::API_v1_Transport_Request::kGetCurrentMedia:
                        response->mutable_get_current_media()->set_is_playing(
                            transport_[transport.get_current_media().layer()].playing);
                        break;
                    default:
                        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                        break;
                }
                break;
            }
            case Action::kThemeRequest:
                // The show carries no themes.
                if (request.theme_request().has_get_all()) {
                    reply->mutable_theme_response()->mutable_get_all();
                } else {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                }
                break;
            case Action::kLibraryRequest: {
                const auto& library = request.library_request();
                if (library.has_libraries()) {
                    auto* libraries = reply->mutable_library_response()->mutable_libraries();
                    if (!library_.empty()) {
                        SetIdentifier(libraries->add_libraries(), "", library_, 0);
                    }
                } else if (library.has_library()) {
                    const std::string& id = library.library().id();
                    if (library_.empty() || (id != library_ && id != "0")) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                    auto* items = reply->mutable_library_response()->mutable_library();
                    for (size_t i = 0; i < presentations_.size(); ++i) {
                        SetIdentifier(items->add_items(), presentations_[i].uuid,
                                      presentations_[i].name, static_cast<uint32_t>(i));
                    }
                } else if (library.has_trigger()) {
                    // A cue of a presentation of the library: the presentation by UUID, name or
                    // index, the cue by its place in the arrangement (from 0).
                    const auto& trigger = library.trigger();
                    const Presentation* presentation =
                        library_.empty() ||
                                (trigger.library_id() != library_ && trigger.library_id() != "0")
                            ? nullptr
                            : FindItem(presentations_, trigger.presentation_id());
                    if (presentation == nullptr || trigger.index() >= presentation->cues.size()) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                    firePresentation = static_cast<size_t>(presentation - presentations_.data());
                    fireIndex = trigger.index();
                    reply->mutable_library_response()->mutable_triggger();
                } else {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                }
                break;
            }
            case Action::kGroupsRequest: {
                const auto& groups = request.groups_request();
                if (groups.has_groups_request()) {
                    auto* list = reply->mutable_groups_response()->mutable_groups();
                    for (size_t i = 0; i < groups_.size(); ++i) {
                        auto* group = list->add_groups();
                        SetIdentifier(group->mutable_id(), groups_[i].uuid, groups_[i].name,
                                      static_cast<uint32_t>(i));
                        if (groups_[i].coloured) {
                            group->mutable_color()->set_red(groups_[i].red);
                            group->mutable_color()->set_green(groups_[i].green);
                            group->mutable_color()->set_blue(groups_[i].blue);
                            group->mutable_color()->set_alpha(groups_[i].alpha);
                        }
                    }
                } else if (groups.has_trigger_group()) {
                    const Group* group = FindItem(groups_, groups.trigger_group().id());
                    if (group == nullptr || !FindGroupCue(*group, &firePresentation, &fireIndex)) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                    reply->mutable_groups_response()->mutable_trigger_group();
                } else {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                }
                break;
            }
            case Action::kPlaylistRequest:
                AnswerPlaylist(request, reply, &firePresentation);
                fireIndex = 0;
                break;
            case Action::kPresentationRequest: {
                // The engine answers the reads of the presentation on air; the other reads, the
                // triggers and focus are the host's, served over the show's presentations in
                // their arrangement.
                using Presentation = kd::API_v1_Presentation_Request;
                const auto& presentation = request.presentation_request();
                if (AnswerPresentationRead(request, reply)) {
                    break;
                }
                if (presentation.has_focus()) {
                    const auto& focus = presentation.focus();
                    size_t at = SIZE_MAX;
                    size_t ignored = 0;
                    if (focus.has_next() || focus.has_previous()) {
                        const size_t from = focused_ < presentations_.size() ? focused_ : 0;
                        if (!presentations_.empty()) {
                            at = focus.has_next() ? std::min(from + 1, presentations_.size() - 1)
                                                  : (from == 0 ? 0 : from - 1);
                        }
                    } else if (focus.has_active()) {
                        if (!ActivePosition(&at, &ignored)) {
                            at = SIZE_MAX;
                        }
                    } else if (const auto* found = FindItem(presentations_, focus.uuid())) {
                        at = static_cast<size_t>(found - presentations_.data());
                    }
                    if (at >= presentations_.size()) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                    focused_ = at;
                    // The engine's playlist reads report the same focus: the library's playlist
                    // and the presentation, its item.
                    for (const bool item : {false, true}) {
                        kd::SendData focus;
                        (item ? focus.mutable_library_playlist_item_focus_uuid()
                              : focus.mutable_library_playlist_focus_uuid())
                            ->set_string(item ? presentations_[at].uuid : playlistUUID_);
                        editSends.emplace_back(focus.SerializeAsString(), "the focus");
                    }
                    send = sendData_;
                    reply->mutable_presentation_response()->mutable_focus();
                    break;
                }
                if (!presentation.has_trigger()) {
                    NotServed(reply);
                    break;
                }
                const auto& trigger = presentation.trigger();
                size_t p = SIZE_MAX;
                size_t current = SIZE_MAX;  // the cue on air (or fired last) of presentation p
                size_t activeP = SIZE_MAX;
                size_t activeI = SIZE_MAX;
                const bool active = ActivePosition(&activeP, &activeI);
                if (trigger.Presentation_case() == Presentation::TriggerMessage::kUuid) {
                    if (const auto* found = FindItem(presentations_, trigger.uuid().value())) {
                        p = static_cast<size_t>(found - presentations_.data());
                    }
                } else if (trigger.Presentation_case() == Presentation::TriggerMessage::kFocused &&
                           focused_ < presentations_.size()) {
                    p = focused_;
                } else if (active) {
                    p = activeP;
                }
                if (active && activeP == p) {
                    current = activeI;
                }
                // "Next" in the presentation on air plays its slide's next build first.
                size_t onAirP = SIZE_MAX;
                size_t onAirI = 0;
                if (trigger.Cue_case() == Presentation::TriggerMessage::kNext && !FiredAhead() &&
                    SlidePosition(&onAirP, &onAirI) && onAirP == p &&
                    NextBuildLocked(&build.handle, &build.slide, &build.index)) {
                    playBuild = buildTrigger_;
                    reply->mutable_presentation_response()->mutable_trigger();
                    break;
                }
                if (p >= presentations_.size() ||
                    !StepCue(p, current, trigger, &firePresentation, &fireIndex)) {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                reply->mutable_presentation_response()->mutable_trigger();
                break;
            }
            case Action::kTriggerRequest: {
                // The presentation steps and the cue by index, in the presentation on air (or
                // fired last); the media and audio steps are the engine's, playlists and the
                // library the host's that has them.
                const auto& trigger = request.trigger_request();
                // "Next" plays the next build of the slide on air before it moves on (unless a
                // cue fired since is on its way: the step counts from that one).
                if (trigger.has_next() && !FiredAhead() &&
                    NextBuildLocked(&build.handle, &build.slide, &build.index)) {
                    playBuild = buildTrigger_;
                    reply->mutable_trigger_response()->mutable_next();
                    break;
                }
                size_t p = SIZE_MAX;
                size_t current = SIZE_MAX;
                const bool active = ActivePosition(&p, &current);
                kd::API_v1_Presentation_Request::TriggerMessage step;
                if (trigger.has_cue()) {
                    step.mutable_index()->set_value(trigger.cue().index());
                } else if (trigger.has_next()) {
                    step.mutable_next();
                } else if (trigger.has_previous()) {
                    step.mutable_previous();
                } else if (trigger.has_playlist() || trigger.has_library()) {
                    // The show's playlist (its first presentation), or a presentation of its
                    // library, from its first cue.
                    const std::string& id =
                        trigger.has_playlist() ? trigger.playlist().id() : trigger.library().id();
                    const Presentation* found = nullptr;
                    if (trigger.has_library()) {
                        found = FindItem(presentations_, id);
                    } else if (!playlistUUID_.empty() &&
                               (HostApiUpper(id) == playlistUUID_ || id == library_ || id == "0")) {
                        found = presentations_.data();
                    } else if (std::vector<size_t> made;
                               KeptPlaylistItems(id, &made) && !made.empty()) {
                        found = &presentations_[made.front()];
                    }
                    if (found == nullptr || found->cues.empty()) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                    firePresentation = static_cast<size_t>(found - presentations_.data());
                    fireIndex = 0;
                    auto* response = reply->mutable_trigger_response();
                    if (trigger.has_playlist()) {
                        response->mutable_playlist();
                    } else {
                        response->mutable_library();
                    }
                    break;
                } else {
                    // Media, audio and video input items: the show has none.
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                if (!active || !StepCue(p, current, step, &firePresentation, &fireIndex)) {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                auto* response = reply->mutable_trigger_response();
                if (trigger.has_cue()) {
                    response->mutable_cue();
                } else if (trigger.has_next()) {
                    response->mutable_next();
                } else {
                    response->mutable_previous();
                }
                break;
            }
            case Action::kLooksRequest: {
                // Triggering a look (or putting it as the current one) makes it the live look;
                // the engine answers the reads.
                const auto& looks = request.looks_request();
                const Named* look = nullptr;
                if (looks.has_trigger_look()) {
                    look = FindItem(looks_, looks.trigger_look().id());
                } else if (looks.has_put_current_look()) {
                    const auto& wanted = looks.put_current_look().look().id();
                    look = FindItem(looks_, HostApiIdText(wanted));
                    if (look == nullptr && !wanted.uuid().empty() && !wanted.name().empty()) {
                        look = FindItem(looks_, wanted.name());
                    }
                } else {
                    NotServed(reply);
                    break;
                }
                if (look == nullptr) {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                // A cue of one audience-look action, as a script's look cue: the engine applies
                // a look it triggers; a live look sent as data is only stored.
                kd::SendData cue;
                auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
                triggered->mutable_uuid()->set_string(look->uuid);
                triggered->set_name(look->name);
                auto* action = triggered->add_actions();
                action->mutable_uuid()->set_string(look->uuid);
                action->set_name(look->name);
                action->set_isenabled(true);
                action->set_type(kd::Action::ACTION_TYPE_AUDIENCE_LOOK);
                auto* identification = action->mutable_audience_look()->mutable_identification();
                identification->mutable_parameter_uuid()->set_string(look->uuid);
                identification->set_parameter_name(look->name);
                sendBytes = cue.SerializeAsString();
                sendWhat = "look \"" + look->name + "\"";
                send = sendData_;
                appliedLook = look->uuid;
                if (looks.has_trigger_look()) {
                    reply->mutable_looks_response()->mutable_trigger_look();
                } else {
                    reply->mutable_looks_response()->mutable_put_current_look();
                }
                break;
            }
            case Action::kMessageRequest: {
                // Showing a message is a cue of one message action, as an operator's host fires it.
                const auto& messages = request.message_request();
                if (!messages.has_trigger_message()) {
                    NotServed(reply);
                    break;
                }
                const Named* found = FindItem(messages_, messages.trigger_message().id());
                if (found == nullptr) {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                kd::SendData cue;
                auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
                triggered->mutable_uuid()->set_string(found->uuid);
                triggered->set_name(found->name);
                auto* action = triggered->add_actions();
                action->mutable_uuid()->set_string(found->uuid);
                action->set_name(found->name);
                action->set_isenabled(true);
                action->set_type(kd::Action::ACTION_TYPE_MESSAGE);
                auto* identification = action->mutable_message()->mutable_message_identificaton();
                identification->mutable_parameter_uuid()->set_string(found->uuid);
                identification->set_parameter_name(found->name);
                sendBytes = cue.SerializeAsString();
                sendWhat = "message \"" + found->name + "\"";
                send = sendData_;
                reply->mutable_message_response()->mutable_trigger_message();
                break;
            }
            case Action::kMacroRequest: {
                // The engine runs a macro itself unless it holds an action only the host can
                // run; such a macro comes here (its id rewritten to its UUID) and its actions go
                // to the engine as one cue.
                const auto& macros = request.macro_request();
                if (!macros.has_trigger_macro()) {
                    NotServed(reply);
                    break;
                }
                const Named* found = FindItem(macros_, macros.trigger_macro().id());
                kd::MacrosDocument::Macro macro;
                if (found == nullptr || !macro.ParseFromString(found->message)) {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                kd::SendData cue;
                auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
                *triggered->mutable_uuid() = macro.uuid();
                triggered->set_name(macro.name());
                *triggered->mutable_actions() = macro.actions();
                sendBytes = cue.SerializeAsString();
                sendWhat = "macro \"" + macro.name() + "\"";
                send = sendData_;
                reply->mutable_macro_response()->mutable_trigger_macro();
                break;
            }
            case Action::kMasksRequest:
            case Action::kMediaRequest:
            case Action::kAudioRequest:
            case Action::kVideoInputsRequest:
                // What the engine leaves to its host of these areas beside the pictures
                // (AnswerPicture) are video inputs, which a headless host has none of.
                SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                break;
            case Action::kAnnouncementRequest:
                // The show's presentations all play on the presentation layer: there is no
                // announcement presentation to step through or trigger.
                SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                break;
            case Action::kLinkRequest:
                linkAnswer = linkAnswer_;
                break;
            case Action::kPrerollRequest: {
                // A cue prerolled is the cue the same trigger names, fired and kept prepared
                // until the client activates it (a build is no cue: "next" steps to the next
                // cue). Media, audio and video inputs: the show has none.
                using Preroll = kd::API_v1_Preroll_Request;
                const auto& asked = request.preroll_request();
                if (asked.has_activate_preroll_item()) {
                    const auto it = prerolled_.find(asked.activate_preroll_item().id());
                    if (it == prerolled_.end() || it->second.handle == 0) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                    activated = it->second;
                    prerolled_.erase(it);
                    activate = activatePrerolled_;
                    break;
                }
                if (asked.has_cancel_preroll_item()) {
                    // The client lets go of it: nothing activates it under that id any more.
                    // The engine gives its host no call that releases a prepared operation, so
                    // it is kept for the next preroll of the same cue.
                    const auto it = prerolled_.find(asked.cancel_preroll_item().id());
                    if (it == prerolled_.end()) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    } else if (it->second.handle == 0) {
                        // Still being prepared: its own request answers it first.
                        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                    } else {
                        letGo_.emplace(std::make_pair(it->second.presentation, it->second.index),
                                       it->second.handle);
                        prerolled_.erase(it);
                        reply->mutable_preroll_response()
                            ->mutable_cancel_preroll_item()
                            ->set_success(true);
                    }
                    break;
                }
                size_t p = SIZE_MAX;
                size_t current = SIZE_MAX;
                const bool active = ActivePosition(&p, &current);
                kd::API_v1_Presentation_Request::TriggerMessage step;
                const Presentation* presentation = nullptr;
                size_t index = 0;
                switch (asked.Request_case()) {
                    case Preroll::kPrerollCue:
                        prerollId = asked.preroll_cue().preroll_id();
                        step.mutable_index()->set_value(asked.preroll_cue().index());
                        break;
                    case Preroll::kPrerollNext:
                        prerollId = asked.preroll_next().preroll_id();
                        step.mutable_next();
                        break;
                    case Preroll::kPrerollPrevious:
                        prerollId = asked.preroll_previous().preroll_id();
                        step.mutable_previous();
                        break;
                    case Preroll::kPrerollLibraryItem: {
                        // The library, the presentation and (else the first) the cue.
                        const auto& item = asked.preroll_library_item();
                        prerollId = item.preroll_id();
                        const auto& path = item.path();
                        const std::string library =
                            path.size() >= 1 ? HostApiIdText(path[0]) : std::string();
                        if (path.size() >= 2 && !library_.empty() &&
                            (library == library_ || library == "0")) {
                            presentation = FindItem(presentations_, HostApiIdText(path[1]));
                            index = path.size() >= 3 ? path[2].index() : 0;
                        }
                        break;
                    }
                    case Preroll::kPrerollPlaylistItem: {
                        // The playlist (the library's or one made for the run) and its item,
                        // from its first cue.
                        const auto& item = asked.preroll_playlist_item();
                        prerollId = item.preroll_id();
                        const auto& path = item.path();
                        if (path.size() < 2) {
                            break;
                        }
                        const std::string id = HostApiIdText(path[0]);
                        std::vector<size_t> items;
                        if (!playlistUUID_.empty() &&
                            (HostApiUpper(id) == playlistUUID_ || id == library_ || id == "0")) {
                            for (size_t i = 0; i < presentations_.size(); ++i) {
                                items.push_back(i);
                            }
                        } else if (!KeptPlaylistItems(id, &items)) {
                            break;
                        }
                        const std::string wanted = HostApiIdText(path[1]);
                        for (size_t i = 0; i < items.size() && presentation == nullptr; ++i) {
                            const Presentation& candidate = presentations_[items[i]];
                            if (HostApiUpper(candidate.uuid) == HostApiUpper(wanted) ||
                                candidate.name == wanted || std::to_string(i) == wanted) {
                                presentation = &candidate;
                            }
                        }
                        break;
                    }
                    default:
                        break;
                }
                // An id still waiting names one preroll only.
                if (prerollId != 0 && prerolled_.count(prerollId) != 0) {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                    break;
                }
                const bool stepped = asked.has_preroll_cue() || asked.has_preroll_next() ||
                                     asked.has_preroll_previous();
                if (stepped) {
                    if (!active || !StepCue(p, current, step, &firePresentation, &fireIndex)) {
                        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                        break;
                    }
                } else if (presentation != nullptr && index < presentation->cues.size()) {
                    firePresentation = static_cast<size_t>(presentation - presentations_.data());
                    fireIndex = index;
                } else {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                    break;
                }
                // Each operation the engine holds prepared keeps its slides there, so a client
                // gets a few at a time, not without end: those still being prepared count (with
                // an id of their client's they are held in prerolled_ already, the others are
                // counted apart until they are), and so do those no client names any more,
                // which the engine cannot be asked to release. One of those for this cue is
                // taken over rather than one more prepared, so it needs no room of its own.
                constexpr size_t kWaitingPrerolls = 32;
                const auto kept = letGo_.find(std::make_pair(firePresentation, fireIndex));
                if (kept == letGo_.end() &&
                    prerolled_.size() + unnamedPrerolls_ + letGo_.size() >= kWaitingPrerolls) {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                    firePresentation = SIZE_MAX;
                    break;
                }
                if (stopping_ || !prerollCue_ || !prerollWait_) {
                    // The engine is about to go, or has no render engine to prepare a cue
                    // with: nothing is prepared for a client, and waiting for it would only
                    // hold every client's requests back.
                    NotServed(reply);
                    firePresentation = SIZE_MAX;
                    break;
                }
                if (kept != letGo_.end()) {
                    prerollKept = kept->second;
                    letGo_.erase(kept);
                }
                preroll = true;
                ++prerollsRunning_;
                if (prerollId != 0) {
                    // Held while the engine prerolls, so that a second request under the same
                    // id is refused.
                    prerolled_[prerollId] = Prerolled{};
                } else {
                    ++unnamedPrerolls_;
                }
                break;
            }
            case Action::kCaptureRequest:
                AnswerCapture(request, reply, &captureJob);
                break;
            case Action::kMiscellaneousRequest:
                // Finding the mouse shows where the pointer is on the operator's screens: a
                // headless host has neither.
                SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                break;
            default:
                // Any area the engine left to the host that this one does not know.
                NotServed(reply);
                break;
        }
        if (firePresentation < presentations_.size()) {
            fireFile = presentations_[firePresentation].cues[fireIndex].file;
            trigger = triggerCue_;
            prerollCue = prerollCue_;
            prerollWait = prerollWait_;
        }
    }
    if (picture.fill != nullptr) {
        std::string drawn;
        NoPicture why = NoPicture::kFailed;
        const bool made =
            picture.action.empty()
                ? makePicture && makePicture(picture.preview, picture.width, picture.jpeg,
                                             picture.mediaRequired, picture.what, &drawn, &why)
                : makeMediaPicture &&
                      makeMediaPicture(picture.action, picture.width, picture.height, picture.cut,
                                       picture.what, &drawn);
        if (made) {
            picture.fill(reply, std::move(drawn), picture);
        } else if (why == NoPicture::kNoMedia) {
            // The item's file is missing or unreadable: there is nothing of it to picture.
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        } else if (why == NoPicture::kLater) {
            SetError(reply, kd::API_v1_Error_Response::UNAVAILABLE);
        } else {
            NotServed(reply);
        }
    }
    if (preroll) {
        // Answered once the engine prepared the cue (or gave up): the client's answer is this
        // thread's return, so the engine's next request waits behind it meanwhile.
        return RunPreroll(PrerollJob{fireFile, firePresentation, fireIndex, prerollId, prerollKept,
                                     std::chrono::steady_clock::now(), std::move(prerollCue),
                                     std::move(prerollWait)});
    }
    if (!fireFile.empty()) {
        const uint64_t fired = trigger ? trigger(fireFile) : 0;
        if (fired == 0) {
            NotServed(reply);
        } else {
            std::lock_guard lock(mutex_);
            Fired(firePresentation, fireIndex, fired);
        }
    }
    if (build.handle != 0) {
        if (!playBuild || !playBuild(build.handle, build.slide, build.index)) {
            reply->clear_trigger_response();
            reply->clear_presentation_response();
            NotServed(reply);
        } else {
            BuildPlayed(build.handle, build.index);
        }
    }
    for (const auto& [bytes, what] : editSends) {
        if (!send || !send(bytes, what)) {
            // The edit stays in the host's copy; the engine refused it.
            reply->clear_Response();
            NotServed(reply);
            break;
        }
    }
    if (!sendBytes.empty() && (!send || !send(sendBytes, sendWhat))) {
        reply->clear_looks_response();
        reply->clear_message_response();
        reply->clear_macro_response();
        NotServed(reply);
    } else if (!appliedLook.empty()) {
        std::lock_guard lock(mutex_);
        liveLook_ = appliedLook;
    }
    if (switchFlags != 0) {
        // The screens are what the engine shows: the switch is on or off as the engine took it.
        if (!outputSwitch || !outputSwitch(switchFlags, switchOn)) {
            NotServed(reply);
        } else {
            std::lock_guard lock(mutex_);
            (switchFlags == 1 ? audienceScreens_ : stageScreens_) = switchOn;
        }
    }
    if (activated.handle != 0) {
        const bool on = activate && activate(activated.handle);
        reply->mutable_preroll_response()->mutable_activate_preroll_item()->set_success(on);
        std::lock_guard lock(mutex_);
        if (on) {
            Fired(activated.presentation, activated.index, activated.handle);
        } else {
            // Refused, the operation stays prepared in the engine: the next preroll of the cue
            // takes it.
            letGo_.emplace(std::make_pair(activated.presentation, activated.index),
                           activated.handle);
        }
    }
    RunCapture(captureJob, reply);
    if (request.has_link_request()) {
        // Adding or removing a member is the helper's business with the other machines: the
        // answer says the helper was asked.
        const int error = linkAnswer
                              ? linkAnswer(request.link_request(), reply->mutable_link_response())
                              : kd::API_v1_Error_Response::INTERNAL_ERROR;
        if (error != kLinkAnswered) {
            reply->clear_link_response();
            SetError(reply, static_cast<kd::API_v1_Error_Response::API_v1_Error_Type>(error));
        }
    }
    if (!clearLayers.empty() && clear != nullptr) {
        ZelResult result = 0;
        for (const int32_t layer : clearLayers) {
            result = std::min(result, clear(instance, 0, layer, nullptr));
        }
        if (result < 0) {
            reply->clear_clearing_response();
            NotServed(reply);
        } else if (!reply->clearing_response().has_trigger_group()) {
            reply->mutable_clearing_response()->mutable_clear_layer();
        }
    }
    return out.SerializeAsString();
}

std::string HostApi::RunPreroll(const PrerollJob& job) {
    kd::ZelApiOut out;
    Action* reply = out.mutable_network_api_v1()->mutable_action();
    // One taken over is waited for as well: it may be one that was not ready in time (one that
    // was answers at once).
    const uint64_t handle = job.kept != 0 ? job.kept : job.start ? job.start(job.file) : 0;
    const PrerollWait state =
        handle != 0 && job.wait ? job.wait(handle, stopPrerolls_) : PrerollWait::kDropped;
    const bool ready = state == PrerollWait::kReady;
    std::lock_guard lock(mutex_);
    if (state == PrerollWait::kPending) {
        // The engine still prepares it: kept for the next preroll of the cue, not lost.
        letGo_.emplace(std::make_pair(job.presentation, job.index), handle);
    }
    // Counted until its answer is known; StopPrerolls may go on once none is left (notified under
    // the lock, which it takes before this object can go).
    --prerollsRunning_;
    if (job.id == 0) {
        --unnamedPrerolls_;
    }
    prerollsEnded_.notify_all();
    if (!ready) {
        // Refused, dropped, not prepared in time, or the host is stopping.
        if (job.id != 0) {
            prerolled_.erase(job.id);
        }
        NotServed(reply);
        return out.SerializeAsString();
    }
    // The client names it by its own id (held since the request), else by the operation's
    // handle, moved past an id a client chose that is still waiting.
    uint64_t id = job.id != 0 ? job.id : handle;
    while (job.id == 0 && prerolled_.count(id) != 0) {
        id += uint64_t{1} << 32;
    }
    prerolled_[id] = Prerolled{handle, job.presentation, job.index};
    auto* answer = reply->mutable_preroll_response()->mutable_preroll_ready();
    answer->set_id(id);
    answer->set_latency(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - job.asked)
                                                  .count()));
    return out.SerializeAsString();
}

void HostApi::AnswerPlaylist(const Action& request, Action* reply, size_t* fire) {
    using Playlist = kd::API_v1_Playlist_Request;
    const auto& playlist = request.playlist_request();
    auto* response = reply->mutable_playlist_response();
    const size_t count = presentations_.size();
    // The item on air (or fired last), and the one a client focused (else the first).
    size_t active = SIZE_MAX;
    size_t ignored = 0;
    if (!ActivePosition(&active, &ignored)) {
        active = SIZE_MAX;
    }
    const size_t focused = focused_ < count ? focused_ : 0;
    // The show's one playlist, by its UUID, its name or index 0.
    const auto ours = [this](const std::string& id) {
        return !playlistUUID_.empty() &&
               (HostApiUpper(id) == playlistUUID_ || id == library_ || id == "0");
    };
    size_t item = SIZE_MAX;
    const auto after = [](size_t from) { return from == SIZE_MAX ? 0 : from + 1; };
    const auto before = [](size_t from) {
        return from == SIZE_MAX || from == 0 ? SIZE_MAX : from - 1;
    };
    switch (playlist.Request_case()) {
        case Playlist::kFocusedTrigger:
            item = focused;
            response->mutable_focused_trigger();
            break;
        case Playlist::kFocusedNextTrigger:
            // Nothing focused: the first item is, so "next" is the second and "previous" none.
            item = after(focused);
            response->mutable_focused_next_trigger();
            break;
        case Playlist::kFocusedPreviousTrigger:
            item = before(focused);
            response->mutable_focused_previous_trigger();
            break;
        case Playlist::kFocusedIndexTrigger:
            item = playlist.focused_index_trigger().index();
            response->mutable_focused_index_trigger();
            break;
        case Playlist::kActivePresentationTrigger:
            item = active;
            response->mutable_active_presentation_trigger();
            break;
        case Playlist::kActivePresentationNextTrigger:
            item = active == SIZE_MAX ? SIZE_MAX : after(active);
            response->mutable_active_presentation_next_trigger();
            break;
        case Playlist::kActivePresentationPreviousTrigger:
            item = before(active);
            response->mutable_active_presentation_previous_trigger();
            break;
        case Playlist::kActivePresentationIndexTrigger:
            item = active == SIZE_MAX ? SIZE_MAX
                                      : playlist.active_presentation_index_trigger().index();
            response->mutable_active_presentation_index_trigger();
            break;
        case Playlist::kIdTrigger:
        case Playlist::kIdNextTrigger:
        case Playlist::kIdPreviousTrigger: {
            const int step = playlist.has_id_trigger()        ? 0
                             : playlist.has_id_next_trigger() ? 1
                                                              : -1;
            const std::string& id = step == 0   ? playlist.id_trigger().id()
                                    : step == 1 ? playlist.id_next_trigger().id()
                                                : playlist.id_previous_trigger().id();
            std::vector<size_t> made;
            if (ours(id)) {
                item = step == 0 ? 0 : step == 1 ? after(active) : before(active);
            } else if (KeptPlaylistItems(id, &made)) {
                // A playlist a client made: its items from the one on air (or fired last).
                const auto on = std::find(made.begin(), made.end(), active);
                const size_t at = on == made.end() ? SIZE_MAX : size_t(on - made.begin());
                const size_t position = step == 0 ? 0 : step == 1 ? after(at) : before(at);
                item = position < made.size() ? made[position] : SIZE_MAX;
            }
            if (step == 0) {
                response->mutable_id_trigger();
            } else if (step == 1) {
                response->mutable_id_next_trigger();
            } else {
                response->mutable_id_previous_trigger();
            }
            break;
        }
        default:
            // The announcements' playlist: there is none (the thumbnails are AnswerPicture's).
            reply->clear_playlist_response();
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
    }
    if (item >= count || presentations_[item].cues.empty()) {
        reply->clear_playlist_response();
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    *fire = item;
}

bool HostApi::AnswerPresentationRead(const Action& request, Action* reply) const {
    using Presentation = kd::API_v1_Presentation_Request;
    const auto& presentation = request.presentation_request();
    auto* response = reply->mutable_presentation_response();
    size_t active = SIZE_MAX;
    size_t ignored = 0;
    if (!ActivePosition(&active, &ignored)) {
        active = SIZE_MAX;
    }
    const size_t focused = focused_ < presentations_.size() ? focused_ : active;
    const auto notFound = [reply] {
        reply->clear_presentation_response();
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return true;
    };
    switch (presentation.Request_case()) {
        case Presentation::kFocused:
            if (focused >= presentations_.size()) {
                return notFound();
            }
            SetIdentifier(response->mutable_focused()->mutable_id(), presentations_[focused].uuid,
                          presentations_[focused].name, static_cast<uint32_t>(focused));
            return true;
        case Presentation::kPresentation: {
            const auto* found =
                FindItem(presentations_, presentation.presentation().uuid().string());
            if (found == nullptr) {
                return notFound();
            }
            auto* out = response->mutable_presentation()->mutable_presentation();
            SetIdentifier(out->mutable_id(), found->uuid, found->name,
                          static_cast<uint32_t>(found - presentations_.data()));
            out->set_presentation_path(library_.empty() ? found->name
                                                        : library_ + "/" + found->name);
            // The slides in the order of the arrangement, a group for each run of its cues.
            std::string current;
            kd::API_v1_Presentation::SlideGroup* group = nullptr;
            for (const Cue& cue : found->cues) {
                std::string name;
                for (const std::string& candidate : found->groupNames) {
                    const auto& cues = found->groupCues.at(candidate);
                    if (std::find(cues.begin(), cues.end(), cue.uuid) != cues.end()) {
                        name = candidate;
                        break;
                    }
                }
                if (group == nullptr || name != current) {
                    group = out->add_groups();
                    group->set_name(name);
                    current = name;
                    for (const Group& known : groups_) {
                        if (known.name == name && known.coloured) {
                            group->mutable_color()->set_red(known.red);
                            group->mutable_color()->set_green(known.green);
                            group->mutable_color()->set_blue(known.blue);
                            group->mutable_color()->set_alpha(known.alpha);
                        }
                    }
                }
                auto* slide = group->add_slides();
                slide->set_enabled(cue.enabled);
                slide->set_text(cue.text);
                slide->set_notes(cue.notes);
            }
            return true;
        }
        case Presentation::kFocusedPresentationTimelineStatus:
            // The show's presentations have no timeline: none runs.
            if (focused >= presentations_.size()) {
                return notFound();
            }
            response->mutable_focused_presentation_timeline_status()->set_is_running(false);
            return true;
        case Presentation::kDeletePresentation:
            // The presentations are the show's as loaded.
            reply->clear_presentation_response();
            SetError(reply, FindItem(presentations_,
                                     presentation.delete_presentation().uuid().string()) == nullptr
                                ? kd::API_v1_Error_Response::NOT_FOUND
                                : kd::API_v1_Error_Response::BAD_REQUEST);
            return true;
        case Presentation::kChordChart:
        case Presentation::kChordChartUpdates:
        case Presentation::kTimelineOperation:
        case Presentation::kActivePresentationTimelineOperation:
        case Presentation::kFocusedPresentationTimelineOperation:
            // No chord chart and no timeline to run (the thumbnails are AnswerPicture's).
            return notFound();
        case Presentation::kFocus:
        case Presentation::kTrigger:
            reply->clear_presentation_response();
            return false;
        default:
            reply->clear_presentation_response();
            SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
            return true;
    }
}

bool HostApi::CompletionTarget(const ZelClientContext& operation,
                               ZelTransferCompletionTargetCue* request,
                               void* (*allocate)(uint32_t)) {
    if (request == nullptr || allocate == nullptr) {
        return false;
    }
    const std::string cueUUID = UUIDText(operation.cueUUID);
    std::lock_guard lock(mutex_);
    size_t p = SIZE_MAX;
    size_t i = 0;
    FiredOrFirstPlace(cueUUID, &p, &i);
    if (p == SIZE_MAX) {
        return false;
    }
    const auto& cues = presentations_[p].cues;
    const Cue& completed = cues[i];
    size_t targetP = p;
    size_t targetI = SIZE_MAX;
    switch (completed.completionTarget) {
        case kd::Cue::COMPLETION_TARGET_TYPE_NEXT:
            targetI = i + 1 < cues.size() ? i + 1 : SIZE_MAX;
            break;
        case kd::Cue::COMPLETION_TARGET_TYPE_RANDOM:
            // Another cue of the arrangement, when it has another.
            if (cues.size() > 1) {
                std::uniform_int_distribution<size_t> pick(0, cues.size() - 2);
                targetI = pick(random_);
                targetI += targetI >= i ? 1 : 0;
            }
            break;
        case kd::Cue::COMPLETION_TARGET_TYPE_CUE: {
            // Its own presentation first, then the others in the show's order.
            std::vector<size_t> order{p};
            for (size_t q = 0; q < presentations_.size(); ++q) {
                if (q != p) {
                    order.push_back(q);
                }
            }
            for (size_t q : order) {
                const auto& candidates = presentations_[q].cues;
                for (size_t c = 0; c < candidates.size() && targetI == SIZE_MAX; ++c) {
                    if (!completed.completionTargetUuid.empty() &&
                        candidates[c].uuid == completed.completionTargetUuid) {
                        targetP = q;
                        targetI = c;
                    }
                }
            }
            break;
        }
        case kd::Cue::COMPLETION_TARGET_TYPE_FIRST:
            targetI = 0;
            break;
        default:
            break;
    }
    kd::SendData fired;
    if (targetI == SIZE_MAX || !CueWithSource(targetP, targetI, &fired)) {
        return false;
    }
    const std::string cue = fired.trigger_cue().SerializeAsString();
    const std::string options = fired.trigger_cue().trigger_options().SerializeAsString();
    const auto handOver = [allocate](const std::string& bytes, int32_t* length) -> uint8_t* {
        auto* out = bytes.size() <= static_cast<size_t>(INT32_MAX)
                        ? static_cast<uint8_t*>(allocate(static_cast<uint32_t>(bytes.size())))
                        : nullptr;
        if (out != nullptr) {
            std::memcpy(out, bytes.data(), bytes.size());
            *length = static_cast<int32_t>(bytes.size());
        }
        return out;
    };
    request->cue = handOver(cue, &request->cueLength);
    if (request->cue == nullptr) {
        request->cueLength = 0;
        return false;
    }
    request->options = handOver(options, &request->optionsLength);
    // The host's word for the follower is the one it gave the cue that completed.
    request->clientData = operation.clientData;
    // Its place stands for the cue once its slide is on air (a cue repeated in the arrangement
    // has several). It is fetched ahead of its time and may be withdrawn before it shows, so
    // until it shows the steps still count from the slide on air (or from a cue a client fired
    // that is still on its way, which keeps its place).
    if (!firedAhead_) {
        firedPresentation_ = targetP;
        firedIndex_ = targetI;
    }
    return true;
}

bool HostApi::CueWithSource(size_t presentation, size_t index, kd::SendData* cue) const {
    if (presentation >= presentations_.size() ||
        index >= presentations_[presentation].cues.size()) {
        return false;
    }
    const Presentation& owner = presentations_[presentation];
    const std::string bytes = HostApiReadFile(owner.cues[index].file);
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !cue->ParseFromString(bytes) || !cue->has_trigger_cue()) {
        return false;
    }
    // The library, the presentation and the cue's place in the arrangement: the path a member
    // of a link group finds the same cue by in its own copy of the show.
    auto* options = cue->mutable_trigger_cue()->mutable_trigger_options();
    auto* path = options->mutable_network_identifier();
    path->Clear();
    path->add_identifiers()->set_name(library_);
    path->add_identifiers()->set_name(owner.uuid.empty() ? owner.name : owner.uuid);
    path->add_identifiers()->set_index(static_cast<int32_t>(index));
    // A cue file that names the playlist item it plays from, with its copy of the playlist,
    // goes from there (a song of a playlist of the show's own, fired from its item).
    if (cue->trigger_cue().has_playlist() && options->trigger_source().has_playlist_location()) {
        return true;
    }
    // The presentation is an item of the library's one playlist: the cue names the playlist and
    // the item and carries a copy of the playlist, as a host fires a cue of a playlist, so that
    // the engine reports them as the active playlist, item and presentation.
    auto* location = options->mutable_trigger_source()->mutable_playlist_location();
    location->mutable_identifier()->set_string(playlistUUID_);
    location->mutable_item_identifier()->set_string(owner.uuid);
    auto* playlist = cue->mutable_trigger_cue()->mutable_playlist();
    playlist->mutable_uuid()->set_string(playlistUUID_);
    playlist->set_name(library_.empty() ? std::string("Show") : library_);
    playlist->set_type(kd::Playlist::TYPE_PLAYLIST);
    for (const Presentation& member : presentations_) {
        auto* item = playlist->mutable_items()->add_items();
        item->mutable_uuid()->set_string(member.uuid);
        item->set_name(member.name);
        item->mutable_presentation();
    }
    return true;
}

std::string HostApi::FiredCue(const std::filesystem::path& file) const {
    std::lock_guard lock(mutex_);
    for (size_t p = 0; p < presentations_.size(); ++p) {
        for (size_t i = 0; i < presentations_[p].cues.size(); ++i) {
            if (presentations_[p].cues[i].file == file) {
                kd::SendData cue;
                return CueWithSource(p, i, &cue) ? cue.SerializeAsString() : std::string();
            }
        }
    }
    const auto single = std::find_if(singleCues_.begin(), singleCues_.end(),
                                     [&](const Cue& cue) { return cue.file == file; });
    if (single == singleCues_.end() || single->slideUuid.empty()) {
        return {};
    }
    // A slide of no presentation goes to the engine as the one cue of a presentation of its
    // own (the cue's name and UUID): the engine follows the slide on air, and the stage's
    // current and next slide show its texts, only through the presentation a slide comes with.
    const std::string bytes = HostApiReadFile(file);
    kd::SendData data;
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !data.ParseFromString(bytes) || !data.has_trigger_cue() || !data.trigger_cue().has_cue() ||
        data.trigger_cue().has_presentation()) {
        return {};
    }
    auto* trigger = data.mutable_trigger_cue();
    auto* own = trigger->mutable_presentation()->mutable_presentation();
    *own->mutable_uuid() = trigger->cue().uuid();
    own->set_name(trigger->cue().name());
    kd::Cue* listed = own->add_cues();
    *listed = trigger->cue();
    *own->add_cue_groups()->add_cue_identifiers() = trigger->cue().uuid();
    // The stage reads a slide's texts from its presentation once, as the slide goes up: a live
    // text there (the announcement's countdown) would stand still on the stage while it runs on
    // the audience. The presentation's copy of the cue leaves such elements out, so the stage
    // shows the slide's own texts, as remotes read them; the slide itself is drawn whole.
    for (auto& action : *listed->mutable_actions()) {
        if (!action.has_slide() || !action.slide().has_presentation()) {
            continue;
        }
        auto* elements = action.mutable_slide()
                             ->mutable_presentation()
                             ->mutable_base_slide()
                             ->mutable_elements();
        elements->erase(std::remove_if(elements->begin(), elements->end(),
                                       [](const kd::Slide::Element& element) {
                                           return element.data_links_size() > 0;
                                       }),
                        elements->end());
    }
    return data.SerializeAsString();
}

bool HostApi::TriggerData(int32_t requestType, std::string_view identifier,
                          std::string* item) const {
    kd::NetworkIdentifier path;
    if ((requestType != kLibraryPresentationRequest &&
         requestType != kPlaylistPresentationRequest) ||
        identifier.size() > static_cast<size_t>(INT32_MAX) ||
        !path.ParseFromArray(identifier.data(), static_cast<int>(identifier.size())) ||
        path.identifiers_size() != 3) {
        return false;
    }
    const auto& library = path.identifiers(0);
    const auto& named = path.identifiers(1);
    const auto& place = path.identifiers(2);
    std::lock_guard lock(mutex_);
    const bool ourLibrary = library.has_name() ? library.name() == library_ : library.index() == 0;
    if (!ourLibrary || !place.has_index() || place.index() < 0) {
        return false;
    }
    size_t presentation = SIZE_MAX;
    for (size_t p = 0; p < presentations_.size() && presentation == SIZE_MAX; ++p) {
        const bool match =
            named.has_name()
                ? (HostApiUpper(presentations_[p].uuid) == HostApiUpper(named.name()) ||
                   presentations_[p].name == named.name())
                : named.index() >= 0 && static_cast<size_t>(named.index()) == p;
        if (match) {
            presentation = p;
        }
    }
    kd::SendData cue;
    if (!CueWithSource(presentation, static_cast<size_t>(place.index()), &cue)) {
        return false;
    }
    kd::NetworkTriggerDataItem answer;
    *answer.mutable_cue() = cue.trigger_cue().cue();
    *answer.mutable_trigger_options() = cue.trigger_cue().trigger_options();
    *answer.mutable_trigger_cue() = cue.trigger_cue();
    *item = answer.SerializeAsString();
    return true;
}

}  // namespace zelhost
