// How zelhost reads the converted show for its answers: the workspace's screens and library, the
// presentations in the order of their cue files, the cues of no presentation, the groups, each
// cue's texts and builds, and the documents a client may edit.
#include <playlist.pb.h>
#include <presentation.pb.h>
#include <zelCore.pb.h>
#include <zelworkspace.pb.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "HostAnswers.h"
#include "HostApi.h"
#include "HostApiAnswer.h"
#include "kxtext/rtf/PlainTextReader.h"

namespace zelhost {

namespace {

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

// The builds of a slide: build 0 runs with the slide; each build step that starts on click opens
// one more (whether or not the engine can run it), in the order of the slide's build order.
int32_t HostApiBuildCount(const kd::Slide& slide) {
    int32_t builds = 1;
    for (const auto& entry : slide.element_build_order()) {
        const std::string wanted = UpperAscii(entry.string());
        for (const auto& element : slide.elements()) {
            const auto matches = [&](const kd::UUID& uuid) {
                return !wanted.empty() && UpperAscii(uuid.string()) == wanted;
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

// What a network client reads of a cue's slide: the text of its first slide action's text
// elements, a line each, and the slide's notes. With `withoutLinked` the texts of elements with
// data links are left out: the engine's stage texts of a cue of no presentation leave them out
// (FiredCue), and its texts must agree with what the engine shows, never a live text frozen at
// its first value.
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

// Whether a cue puts a slide of its own on air (a look's or a media cue does not).
bool HostApiCueHasSlide(const kd::Cue& cue) {
    return std::any_of(cue.actions().begin(), cue.actions().end(), [](const kd::Action& action) {
        return action.has_slide() && action.slide().has_presentation();
    });
}

// The UUID of the slide of a cue's first slide action, as the engine names the slide on air.
std::string HostApiSlideUUID(const kd::Cue& cue) {
    for (const auto& action : cue.actions()) {
        if (action.has_slide() && action.slide().has_presentation()) {
            return UpperAscii(action.slide().presentation().base_slide().uuid().string());
        }
    }
    return {};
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

}  // namespace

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
        const std::string message = ReadFileText(entry.path());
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
    // The cue files of playlist items, and a copy of each presentation they play (a song the
    // show may hold only that way).
    std::vector<ItemCueFile> itemCues;
    std::vector<std::string> showPlaylists;
    std::map<size_t, kd::Presentation> itemPresentations;
    std::map<size_t, std::string> itemCueUUIDs;  // by index of itemCues
    std::set<std::string> seenGroups;
    std::map<std::string, int32_t> cueBuilds;
    for (const auto& file : files) {
        const std::string message = ReadFileText(file);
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
            if (HostApiCueHasSlide(any)) {
                cueBuilds[UpperAscii(any.uuid().string())] = builds;
            }
            // A cue of a file of its own (no presentation): its texts are kept all the same.
            if (ownFile) {
                Cue single;
                single.uuid = UpperAscii(any.uuid().string());
                single.text = std::move(text);
                single.notes = std::move(notes);
                single.notesRtf = std::move(notesRtf);
                single.file = file;
                single.slideUuid = HostApiSlideUUID(any);
                single.enabled = any.isenabled();
                single.completionTarget = any.completion_target_type();
                single.completionTargetUuid = UpperAscii(any.completion_target_uuid().string());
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
                    cues.push_back(UpperAscii(cue.string()));
                }
                const std::string& name = cueGroup.group().name();
                if (!name.empty() && std::find(out.groupNames.begin(), out.groupNames.end(),
                                               name) == out.groupNames.end()) {
                    out.groupNames.push_back(name);
                }
                for (const std::string& key :
                     {UpperAscii(cueGroup.group().uuid().string()), cueGroup.group().name()}) {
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
        // A top-level cue file that names the playlist item it plays from (with a copy of the
        // playlist) is that item's cue, not one more cue of the song: the song keeps its own
        // arrangement, and the item its key.
        if (kd::SendData item;
            file.parent_path() == show / "cues" && FindField(message, {6, 5}, &field) &&
            item.ParseFromString(message) &&
            item.trigger_cue().trigger_options().trigger_source().has_playlist_location()) {
            const auto& location =
                item.trigger_cue().trigger_options().trigger_source().playlist_location();
            const auto& playlist = item.trigger_cue().playlist();
            ItemCueFile entry;
            entry.file = file;
            entry.playlist = UpperAscii(location.identifier().string());
            entry.item = UpperAscii(location.item_identifier().string());
            entry.presentation = at->second;
            itemCueUUIDs[itemCues.size()] = UpperAscii(item.trigger_cue().cue().uuid().string());
            itemCues.push_back(std::move(entry));
            itemPresentations.try_emplace(at->second, presentation);
            const bool known = std::any_of(
                showPlaylists.begin(), showPlaylists.end(), [&](const std::string& bytes) {
                    kd::Playlist seen;
                    return seen.ParseFromString(bytes) &&
                           SameUUID(seen.uuid().string(), playlist.uuid().string());
                });
            if (!known && !playlist.uuid().string().empty()) {
                showPlaylists.push_back(playlist.SerializeAsString());
            }
            continue;
        }
        // SendData.trigger_cue (6) > TriggerCue.cue (3): a file of the presentation alone is no
        // cue to fire.
        kd::Cue cue;
        if (FindField(message, {6, 3}, &field) &&
            cue.ParseFromArray(field.data(), static_cast<int>(field.size()))) {
            Cue out;
            out.uuid = UpperAscii(cue.uuid().string());
            int32_t builds = 1;  // kept by cue UUID above
            HostApiSlideText(cue, &out.text, &out.notes, &out.notesRtf, &builds);
            out.file = file;
            out.source = file;
            out.slideUuid = HostApiSlideUUID(cue);
            out.enabled = cue.isenabled();
            out.completionTarget = cue.completion_target_type();
            out.completionTargetUuid = UpperAscii(cue.completion_target_uuid().string());
            presentations[at->second].cues.push_back(std::move(out));
        }
    }
    // A song the show holds only as cue files of playlist items: its cues as its arrangement
    // lists them (every group in order), each fired from the library through an item's file
    // without the item.
    for (const auto& [p, song] : itemPresentations) {
        if (!presentations[p].cues.empty()) {
            continue;
        }
        std::filesystem::path source;
        for (const ItemCueFile& entry : itemCues) {
            if (entry.presentation == p) {
                source = entry.file;
                break;
            }
        }
        for (const auto& cueGroup : song.cue_groups()) {
            for (const auto& id : cueGroup.cue_identifiers()) {
                const auto found = std::find_if(
                    song.cues().begin(), song.cues().end(),
                    [&](const kd::Cue& c) { return SameUUID(c.uuid().string(), id.string()); });
                if (found == song.cues().end()) {
                    continue;
                }
                Cue out;
                out.uuid = UpperAscii(found->uuid().string());
                int32_t builds = 1;
                HostApiSlideText(*found, &out.text, &out.notes, &out.notesRtf, &builds);
                if (HostApiCueHasSlide(*found)) {
                    cueBuilds[out.uuid] = builds;
                }
                // A name of its own, which no file of the show has: the cue is read from `source`.
                out.file =
                    show / "cues" /
                    (presentations[p].uuid + "#" + std::to_string(presentations[p].cues.size()));
                out.source = source;
                out.viaItem = true;
                out.slideUuid = HostApiSlideUUID(*found);
                out.enabled = found->isenabled();
                out.completionTarget = found->completion_target_type();
                out.completionTargetUuid = UpperAscii(found->completion_target_uuid().string());
                presentations[p].cues.push_back(std::move(out));
            }
        }
    }
    // Each item cue's place in its song's arrangement (its first).
    for (size_t k = 0; k < itemCues.size(); ++k) {
        const auto& cues = presentations[itemCues[k].presentation].cues;
        for (size_t i = 0; i < cues.size() && itemCues[k].index == SIZE_MAX; ++i) {
            if (cues[i].uuid == itemCueUUIDs[k]) {
                itemCues[k].index = i;
            }
        }
    }
    const std::string clearGroups = ReadShowClearGroups(show);
    std::lock_guard lock(mutex_);
    SetShowClearGroupsLocked(clearGroups);
    itemCues_ = std::move(itemCues);
    showPlaylists_ = std::move(showPlaylists);
    firedItem_ = SIZE_MAX;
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

}  // namespace zelhost
