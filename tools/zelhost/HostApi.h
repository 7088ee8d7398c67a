// What zelhost answers of the network API requests the engine leaves to its host: a headless
// host with one loaded show and no operator. It answers from the show (its screens, its library,
// the groups and cues of its presentations, which it also hands the engine as the library's
// playlist), keeps the little state a remote may set (screens on or off, the transport of each
// layer) and the edits of the show's documents and the playlists a client makes for the run,
// follows what the engine reports on air (the layers in use, the slide shown and its build), has
// the engine clear a layer (or the layers of a clear group), fire or preroll a cue
// of the show or play a build, or capture a screen, answers the link status from its helper's
// reports and hands it a client's changes of the group, and answers what it has nothing for with
// a documented error (docs/http-api.md) so that no client waits for the helper's timeout. The
// answers live in a file per duty (HostApi*.cpp; docs/architecture.md has the map).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelcore/zelcore.h"

namespace kx::data {
class API_v1_Link_Request;
class API_v1_Link_Response;
class API_v1_Presentation_Request_TriggerMessage;
class NetworkAPI_v1_Action;
class SendData;
}  // namespace kx::data

namespace zelhost {

// The engine's layers that a clear of the API's layer (a kx.data.API_v1_LayerType) empties.
std::vector<int32_t> EngineLayersOf(int apiLayer);
// Whether two UUID texts name the same UUID: a UUID is a value, written in either case.
bool SameUUID(const std::string& a, const std::string& b);
// The index an id of a path gives as a decimal number; none when it is not one.
std::optional<size_t> IdIndex(const std::string& id);
// The show's clear groups: its *.cleargroups files (each a serialized kx.data.ClearGroupsDocument)
// in name order, their groups one serialized document; empty when it has none.
std::string ReadShowClearGroups(const std::filesystem::path& show);
// A fresh random UUID (version 4) in upper case, for an item a client creates or a capture's
// stream.
std::string NewUUID();

// The position of the item an id names in a document's list (by UUID, any case; by exact name;
// by a decimal index), as the engine's reads find it; -1 for none.
template <typename List, typename Uuid, typename Name>
int FindIn(const List& items, const std::string& id, Uuid uuid, Name name) {
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i) {
        if (!id.empty() && SameUUID(uuid(items[i]), id)) {
            return i;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!id.empty() && name(items[i]) == id) {
            return i;
        }
    }
    const std::optional<size_t> index = IdIndex(id);
    return index && *index < static_cast<size_t>(count) ? static_cast<int>(*index) : -1;
}

class HostApi {
public:
    HostApi();
    ~HostApi();
    HostApi(const HostApi&) = delete;
    HostApi& operator=(const HostApi&) = delete;

    using ClearLayerFn = ZelResult (*)(ZelCoreInstance, int32_t, int32_t, void*);
    using CancelAutoAdvanceFn = ZelResult (*)(ZelCoreInstance, int32_t);
    // Hands a cue file of the converted show to the engine as a trigger: the handle of the
    // operation it starts, 0 when the engine refused it. Called with no lock of HostApi held.
    using TriggerCueFn = std::function<uint64_t(const std::filesystem::path& file)>;

    // Reads the converted show (its *.senddata files and cues/): the workspace's screens and
    // library name, and the presentations of its cues.
    void LoadShow(const std::filesystem::path& show);
    // The engine a clear goes to; without one a clear answers an error.
    void SetEngine(ZelCoreInstance instance, ClearLayerFn clearLayer);
    // Where a client's DELETE of a layer's auto advance goes (zelCancelAutoAdvance); without
    // one only the answer's record of the layer changes.
    void SetAutoAdvanceCancel(CancelAutoAdvanceFn cancel);
    // Where library and group triggers go; without one they answer an error.
    void SetCueTrigger(TriggerCueFn trigger);
    // Hands a serialized kx.data.SendData the host built to the engine: a trigger cue (a
    // message, a look, a macro's actions) is fired as a cue file is, anything else (an edited
    // document) is sent as data. `what` names it in the log. False when the engine refused it.
    // Called with no lock of HostApi held.
    using SendDataFn = std::function<bool(const std::string& sendData, const std::string& what)>;
    void SetDataSender(SendDataFn send);
    // Shows (true) or hides the outputs of the screens in `flags` (1 audience, 2 stage) in the
    // engine; false when the engine refused. Called with no lock of HostApi held. Without one
    // the screens switches answer an error.
    using OutputSwitchFn = std::function<bool(int32_t flags, bool shown)>;
    void SetOutputSwitch(OutputSwitchFn outputSwitch);

    // A preroll: fires the cue file `file` of the show (as the cue trigger does) kept prepared,
    // so that nothing activates it but ActivateFn: the operation's handle, 0 when the engine
    // refused the cue. Never waits for the engine. Called with no lock of HostApi held.
    using PrerollCueFn = std::function<uint64_t(const std::filesystem::path& file)>;
    // Waits (bounded) for the engine to report the operation of `handle` prepared: kReady once
    // it did (at once when it had already), kDropped when the engine dropped it, kPending when
    // the time ran out or `stop` was set (StopPrerolls) while the engine still holds it. Called
    // with no lock of HostApi held, on the thread that asked Answer.
    enum class PrerollWait { kReady, kDropped, kPending };
    using PrerollWaitFn =
        std::function<PrerollWait(uint64_t handle, const std::atomic<bool>& stop)>;
    // Puts a prerolled operation on air (zelTriggerActivateWithHandle); false when the engine
    // refused. Called with no lock of HostApi held.
    using ActivateFn = std::function<bool(uint64_t handle)>;
    // Without them the preroll routes answer an error.
    void SetPreroll(PrerollCueFn preroll, PrerollWaitFn wait, ActivateFn activate);
    // Before the engine goes: no preroll starts any more, and every one still waiting for the
    // engine is cut short (`wake` wakes what PrerollWaitFn waits on); returns once each of them
    // has its answer (an error) and no longer uses this object. Called with no lock of HostApi
    // held, on another thread than the ones asking Answer.
    void StopPrerolls(const std::function<void()>& wake);

    // The capture area: zelhost records a screen of the show (its first audience screen
    // unless a client's settings name another) to disk through the engine, one file a capture
    // into `folder` (HostApiCapture.cpp). Called with no lock of HostApi held. Without `start`
    // (no render engine) there is nothing to capture.
    struct CaptureCalls {
        // zelStartScreenCapture with a serialized kx.data.RecordRequest: 0 when it started.
        std::function<int32_t(const std::string& recordRequest)> start;
        // zelStopScreenCapture of the stream named by its UUID text.
        std::function<int32_t(const std::string& stream)> stop;
        // The host codec numbers the engine records with (zelEnumerateAvailableCodecs).
        std::function<std::vector<int32_t>()> codecs;
    };
    void SetCapture(CaptureCalls calls, std::filesystem::path folder);
    // What the engine reports of a capture (ScreenCaptureStatusChanged): its stream's UUID
    // text, its status (0 stopped, 1 active, 2 caution, 3 error) and its disk level (2: out of
    // space). A capture the engine ended itself is no longer the one running.
    void CaptureReported(const std::string& stream, int32_t status, int32_t diskLevel);

    // Answers a client's request about the link group (HostLink::AnswerApi): kLinkAnswered,
    // else the kx.data.API_v1_Error_Response error to answer. Called with no lock of HostApi
    // held. Without one the link area answers an error.
    static constexpr int kLinkAnswered = -1;
    using LinkAnswerFn = std::function<int(const kx::data::API_v1_Link_Request& request,
                                           kx::data::API_v1_Link_Response* response)>;
    void SetLinkAnswer(LinkAnswerFn answer);

    // Draws a picture of a slide for a client's thumbnail request: the serialized
    // kx.data.SlidePreview, the width in pixels (the height follows the slide), JPEG rather than
    // PNG, and what it shows for the log. The encoded picture goes to *picture; false when none
    // was drawn, and *why says why. With `mediaRequired` (a media item's thumbnail, whose whole
    // content is its still) a still that cannot be read leaves no picture (kNoMedia). Called
    // with no lock of HostApi held. Without one the thumbnails answer an error. A refusal for
    // now (kLater) sets *retryAfter to the seconds it holds at most.
    enum class NoPicture {
        kFailed,
        kNoMedia,
        kLater,  // refused for now: the client asks again a little later
    };
    using PictureFn =
        std::function<bool(const std::string& preview, int32_t width, bool jpeg, bool mediaRequired,
                           const std::string& what, std::string* picture, NoPicture* why,
                           int* retryAfter)>;
    void SetPictureMaker(PictureFn maker);
    // How a media item's picture is cut and turned: the insets of its drawing (left, right,
    // top, bottom; all 0 when it crops nothing), counted on the picture as turned by `rotation`
    // (clockwise degrees).
    struct MediaCut {
        std::array<float, 4> crop{};
        int32_t rotation = 0;
    };
    // Takes a picture of a media item through the engine, for the media the picture maker
    // cannot decode (a video): the serialized kx.data.Action that plays it, the box the picture
    // fits in (width, height), its drawing's cut, what it shows for the log. The encoded PNG goes
    // to *picture; false when the engine gave none. Called with no lock of HostApi held. Without
    // one (no render engine) a video has no picture.
    using MediaPictureFn =
        std::function<bool(const std::string& action, int32_t width, int32_t height,
                           const MediaCut& cut, const std::string& what, std::string* picture)>;
    void SetMediaPictureMaker(MediaPictureFn maker);

    // What the engine reports of a resource (ResourceStateChanged): `key` tells resources apart,
    // `cue` is the text of the cue UUID of the operation that made it (empty for none).
    void ResourceState(int32_t layer, const std::string& key, const std::string& cue,
                       int32_t state);

    // The serialized ZelApiOut answering a serialized ZelApiIn; empty when the message is not a
    // version-1 request (the helper's own messages need no answer). A preroll is answered once
    // the engine prepared its cue (PrerollWaitFn, bounded), so the caller's thread waits that
    // long.
    std::string Answer(std::string_view in);

    // The cue file `file` of the show as the host fires it: the serialized SendData with the
    // trigger options that tell where the cue comes from (the show's playlist and the
    // presentation, its item, with a copy of the playlist; the path of the library, the
    // presentation and the cue's place in its arrangement, which is how the machines of a link
    // group name it to each other). A slide cue of no presentation comes as the one cue of a
    // presentation of its own (the cue's name and UUID). Empty when the file cannot be read or
    // is neither.
    std::string FiredCue(const std::filesystem::path& file) const;
    // The cue file a script's "next" (delta 1) or "previous" (-1) fires after the cue file
    // `file`: in the same playlist item for an item's cue file, and past the item's end (before
    // its start) the next item's first cue file (the previous item's last); else in the same
    // presentation. Empty when there is none.
    std::filesystem::path StepFile(const std::filesystem::path& file, int delta) const;

    // The engine asks for the item a linked machine named (a kind 20 transfer): for a cue of a
    // playlist's presentation (request type 7, as FiredCue's cues come) or of a library
    // presentation (request type 6), the serialized kx.data.NetworkTriggerDataItem of the cue
    // the serialized kx.data.NetworkIdentifier path names (library, presentation, cue index), as
    // FiredCue names it. False when the show has no such item.
    static constexpr int32_t kLibraryPresentationRequest = 6;
    static constexpr int32_t kPlaylistPresentationRequest = 7;
    bool TriggerData(int32_t requestType, std::string_view identifier, std::string* item) const;

    // The show's presentations as the library's playlist (a serialized kx.data.SendData with
    // library_playlist_doc), followed by the playlists and groups a client made for the run: the
    // host feeds it after the show and after each such edit, so that the engine answers the
    // playlist reads; its triggers come back here. Empty without presentations.
    std::string LibraryPlaylistMessage() const;

    // What the engine reports of a resource, for the builds of the slide on air: its slide
    // layer's slide (the operation's handle, the slide's UUID) and the build it reached
    // (ZEL_RESOURCE_UPDATED, detail kind 0); and the look it put on air.
    void SlideResource(const ZelResourceInfo& resource, int32_t state,
                       const ZelResourceStateDetail* detail);
    // The next build of the slide on air, when its slide has one: the handle, slide and build
    // index to hand to zelTriggerBuildIndex. False when no slide is on air or it shows its last
    // build.
    bool NextBuild(uint64_t* handle, ZelUUID* slide, int32_t* index) const;
    // Plays a build of a slide on air (zelTriggerBuildIndex); false when the engine refused.
    // Called with no lock of HostApi held. Without one "next" never plays a build.
    using BuildTriggerFn =
        std::function<bool(uint64_t handle, const ZelUUID& slide, int32_t index)>;
    void SetBuildTrigger(BuildTriggerFn trigger);
    // Plays the next build of the slide on air (a script's "next build"); false when there is
    // none or the engine refused it.
    bool PlayNextBuild();

    // Transfer kind 9: what a remote stage display shows of the slide the engine puts on air
    // (`slide` names its cue) and of the cue after it in its presentation's arrangement: texts
    // 1 to 3 the slide's text, notes and notes RTF, texts 4 to 6 the same of the next cue, and
    // `data` the UUID of the next cue's slide (as the current slide is named by its own). The
    // texts come from `allocate` (the library's zelDataTransferAlloc; the engine frees them).
    // False, and nothing filled, when the slide is no cue of the show or there is no allocator.
    bool RemoteStageSlideData(ZelTransferRemoteStageSlideData* request,
                              void* (*allocate)(uint32_t)) const;

    // Transfer kind 8: the cue that follows the cue of `operation` (a cue of one of the show's
    // presentations) when it completed, by the cue's completion target: the next cue of the
    // arrangement (none after the last), a random other cue, the cue the target names (in the
    // same presentation, else anywhere in the show) or the first cue. The reply is that cue as
    // this host fires it (a serialized kx.data.TriggerCue, with its trigger options beside it),
    // in buffers from `allocate`; once its slide is on air the API's steps go on from its place.
    // False, and nothing filled, when no cue follows.
    bool CompletionTarget(const ZelClientContext& operation,
                          ZelTransferCompletionTargetCue* request, void* (*allocate)(uint32_t));

    // The engine asks its host to focus a playlist or an item of the library's playlists (a
    // serialized kx.data.SendDataResponse with library_playlist_focus_uuid or
    // library_playlist_item_focus_uuid): the host takes the focus and hands it back (SendData
    // of the same focus), so that the engine's playlist reads report it. An item that is a
    // presentation of the show becomes the focused presentation of the host's routes. A media
    // or audio playlist's focus (media_playlist_focus_uuid, audio_playlist_focus_uuid) is handed
    // back the same way, for the engine's media and audio reads. False for any other response.
    // Called with no lock of HostApi held.
    bool FocusRequested(std::string_view response);

    // The clear groups as the engine is handed them (zelUpdateClearGroups): a serialized
    // kx.data.ClearGroupsDocument of the show's groups and those a client made, in their order
    // (a show's group a client left unchanged as the show has it).
    std::string ClearGroupsDocument() const;
    // Where the clear groups go after a client changed them (zelUpdateClearGroups); false when
    // the engine refused. Called with no lock of HostApi held. Without one the groups stay
    // zelhost's alone.
    using ClearGroupsUpdateFn = std::function<bool(const std::string& document)>;
    void SetClearGroupsUpdate(ClearGroupsUpdateFn update);

    // What the network helper last reported of its listener (handler_in.server_state).
    struct ServerState {
        bool listening = false;
        uint32_t port = 0;
    };
    // Waits (bounded) for the helper's first report; empty when none came in time.
    std::optional<ServerState> WaitForServerState(std::chrono::milliseconds limit);
    // How many requests other than pictures Answer took: a pause of the pictures lasts until the
    // requests queued behind them got through.
    uint64_t OtherAnswers() const { return otherAnswers_.load(std::memory_order_relaxed); }

    struct Screen {
        std::string uuid;
        std::string name;
        bool stage = false;
        int32_t width = 0;
        int32_t height = 0;
    };
    struct Cue {
        std::string uuid;
        std::string text;   // the slide's text, its text elements a line each
        std::string notes;  // the slide's notes as plain text
        std::string notesRtf;
        std::filesystem::path file;
        // The file read to fire it: its own file, or for a song the show holds only as the
        // cue files of playlist items, an item's file (`viaItem`: its playlist and item, and the
        // key the item asks, are left out when the cue is fired from the library).
        std::filesystem::path source;
        bool viaItem = false;
        std::string slideUuid;  // of its slide (base slide), which a stage display names it by
        bool enabled = true;    // as the cue says
        // What follows the cue when it completed (kx.data.Cue.CompletionTargetType), and the
        // UUID of the cue a target of type "cue" names.
        int32_t completionTarget = 0;
        std::string completionTargetUuid;
    };
    struct Presentation {
        std::string uuid;
        std::string name;
        std::vector<Cue> cues;  // in the order of the arrangement, a cue again where it repeats
        // The cue UUIDs of each group, by group UUID and by group name.
        std::map<std::string, std::vector<std::string>> groupCues;
        // The groups' names in the presentation's order (a name once).
        std::vector<std::string> groupNames;
    };
    struct Group {
        std::string uuid;
        std::string name;
        bool coloured = false;  // a group without a colour is listed without one
        float red = 0, green = 0, blue = 0, alpha = 1;
    };
    // A look, message or macro of the show's documents: the document's own message, serialized.
    struct Named {
        std::string uuid;
        std::string name;
        std::string message;
    };
    struct Transport {
        bool playing = false;
        double seconds = 0;
        bool autoAdvance = false;
    };

private:
    // The types an answer works with, private to the files of the answers (HostApiAnswer.h).
    struct Edit;
    struct PictureJob;
    struct CaptureJob;
    struct Pending;
    using Action = kx::data::NetworkAPI_v1_Action;

    // Where the show stands (HostApiPlaces.cpp), under mutex_ (BuildPlayed takes it itself).
    // The first cue of a group: in the presentation on air (or fired last) when it has the
    // group, else in the first presentation that has it. False when no cue is in the group.
    bool FindGroupCue(const Group& group, size_t* presentation, size_t* index) const;
    // Where in its presentation the slide on air stands: false when it is none of the show's.
    bool SlidePosition(size_t* presentation, size_t* index) const;
    // Where the cue with that UUID stands: where this host fired it, else its first place in the
    // show; false when it is in no presentation.
    bool FiredOrFirstPlace(const std::string& cueUUID, size_t* presentation, size_t* index) const;
    // The cue of no presentation with that UUID (upper case); null for none.
    const Cue* SingleCue(const std::string& uuid) const;
    // The cue this host fired last while it is not on air yet, else the slide on air, else the
    // cue fired last: false when there is none of them.
    bool ActivePosition(size_t* presentation, size_t* index) const;
    // The cue this host fired last is newer than the slide on air: no slide of its operation or
    // of a later one went on air since.
    bool FiredAhead() const;
    // A cue fired: steps count from it until a slide of its operation (or a later one) is on air.
    void Fired(size_t presentation, size_t index, uint64_t handle);
    // The cue a presentation trigger names in `presentation` (first, next or previous of
    // `current`, which is SIZE_MAX when none of it is on air; an index; a group's first cue):
    // false when there is none.
    bool StepCue(size_t presentation, size_t current,
                 const kx::data::API_v1_Presentation_Request_TriggerMessage& step,
                 size_t* firePresentation, size_t* fireIndex) const;
    bool NextBuildLocked(uint64_t* handle, ZelUUID* slide, int32_t* index) const;
    // A "next" ("previous") in `presentation`, standing at `current`, that found no cue there:
    // when the cue fired last came from an item cue file of that presentation, the next item's
    // first cue file (the previous item's last) goes into *pending. False when there is none.
    bool StepPastItem(size_t presentation, size_t current, bool next, bool previous,
                      Pending* pending) const;
    // A build the engine took: "next" goes on from it before the engine reports it.
    void BuildPlayed(uint64_t handle, int32_t index);

    // The areas of the API this host answers, under mutex_, each in the file of its area: the
    // answer goes to *reply, what is left for the engine and the host's calls to *pending.
    // The screens, the layers and the slide on air, the clears and the transport
    // (HostApiStatus.cpp).
    void AnswerStatus(const Action& request, Action* reply, Pending* pending);
    void AnswerClearing(const Action& request, Action* reply, Pending* pending);
    void AnswerTransport(const Action& request, Action* reply, Pending* pending);
    // The library and the groups of the show's presentations (HostApiLibrary.cpp).
    void AnswerLibrary(const Action& request, Action* reply, Pending* pending);
    void AnswerGroups(const Action& request, Action* reply, Pending* pending);
    // The looks, messages and macros a client fires by id (HostApiNamedTriggers.cpp).
    void AnswerLookTrigger(const Action& request, Action* reply, Pending* pending);
    void AnswerMessageTrigger(const Action& request, Action* reply, Pending* pending);
    void AnswerMacroTrigger(const Action& request, Action* reply, Pending* pending);
    // The presentations' focus and triggers, and the trigger area's steps
    // (HostApiPresentations.cpp).
    void AnswerPresentation(const Action& request, Action* reply, Pending* pending);
    void AnswerTrigger(const Action& request, Action* reply, Pending* pending);
    // Answers a presentation read the engine leaves to the host (the focused one, one by UUID,
    // timelines, chord charts, thumbnails); false for a focus or a trigger.
    bool AnswerPresentationRead(const Action& request, Action* reply) const;
    // Answers a playlist request the engine leaves to the host (its triggers, edits and
    // thumbnails); the item to fire goes to *presentation (its first cue), and for an item the
    // show holds as cue files, the index in itemCues_ of its first cue's file to *itemCue
    // (HostApiPlaylists.cpp).
    void AnswerPlaylist(const Action& request, Action* reply, size_t* presentation,
                        size_t* itemCue);
    // A preroll asked, let go of or activated (HostApiPreroll.cpp).
    void AnswerPreroll(const Action& request, Action* reply, Pending* pending);
    // No lock held: does what the answer left for after the lock, in its order (HostApi.cpp).
    void FinishAnswer(const Action& request, const Pending& pending, Action* reply);
    // No lock held: activates the preroll an answer took (HostApiPreroll.cpp).
    void ActivatePrerolled(const Pending& pending, Action* reply);

    // Under mutex_: a thumbnail request of a slide of a presentation (or of the playlist on
    // air), a prop, a stage layout, a mask or a media still: the picture to draw goes to *job,
    // or an error to *reply. False when `request` asks for no picture (HostApiPictures.cpp).
    bool AnswerPicture(const Action& request, Action* reply, PictureJob* job) const;
    // No lock held: draws the picture AnswerPicture left and puts it (or the error) in *reply.
    static void DrawPicture(const Pending& pending, Action* reply);
    // Under mutex_: the serialized kx.data.SlidePreview of cue `index` of `presentation` (the
    // cue as its file holds it); false when there is no such cue or it cannot be read.
    bool CuePreview(size_t presentation, size_t index, std::string* preview) const;
    // The same of the cue file `file`.
    static bool CueFilePreview(const std::filesystem::path& file, std::string* preview);

    // The documents of the show a client may edit (HostApiEdits.cpp and the HostApiEdit*.cpp
    // of each kind), as the show gave them and changed since; `has` flags the ones the show
    // holds (the bits below).
    struct Documents;
    enum : int {
        kTimers = 1,
        kMessages = 2,
        kLooks = 4,
        kMacros = 8,
        kProps = 16,
        kStage = 32,
        kPlaylists = 64
    };
    // Under mutex_: the documents of the show's messages, kept for the edits (those kept before
    // are dropped).
    void LoadDocuments(const std::vector<kx::data::SendData>& show);
    void LoadDocument(const kx::data::SendData& document);
    // Under mutex_: the looks, messages and macros a client names, again from the documents.
    void RefreshNamed();
    // Under mutex_: the serialized SendData of the document `which`, named in `what`.
    std::string DocumentMessage(int which, std::string* what) const;
    // Under mutex_: the show's playlist document (LibraryPlaylistMessage), empty for none.
    std::string PlaylistMessageLocked() const;
    // Under mutex_: the presentations of a playlist a client made for the run (by UUID, name or
    // index among the playlists, the library's being 0), in its order; false for none or a group.
    bool KeptPlaylistItems(const std::string& id, std::vector<size_t>* presentations) const;
    // An item of a playlist other than the library's: its UUID, the presentation it plays and,
    // for an item the show holds as cue files, the index in itemCues_ of the file of its first
    // cue (SIZE_MAX for an item a client made).
    struct PlaylistEntry {
        std::string item;
        size_t presentation = SIZE_MAX;
        size_t itemCue = SIZE_MAX;
    };
    // Under mutex_: the items of the playlist `uuid` (upper case) in their order, of one a client
    // made or one the show's item cue files carry; false for the library's, a group or none.
    bool PlaylistEntries(const std::string& uuid, std::vector<PlaylistEntry>* entries) const;
    // Under mutex_: the UUID (upper case) of the playlist a show's item cue files carry that an
    // id names (by UUID, any case; by name; by index among all the playlists, the library's
    // first, then those a client made); empty for none.
    std::string ItemPlaylistUUID(const std::string& id) const;
    // Under mutex_: the item cue file (an index of itemCues_) that follows (delta 1) or comes
    // before (-1) the item of item cue file `itemCue` in its playlist: the next item's first cue,
    // the previous item's last; SIZE_MAX for none.
    size_t NeighbourItemCue(size_t itemCue, int delta) const;
    // Whether an id names the show's one playlist: by its UUID (any case), its name or index 0.
    bool IsShowPlaylistLocked(const std::string& id) const;
    // Under mutex_: answers an edit of a document (or a read the engine leaves to the host that
    // this host answers from one); false when `request` is none of them. Each kind of document
    // has its own.
    bool AnswerEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerTimerEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerMessageEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerLookEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerMacroEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerPropEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerStageEdit(const Action& request, Action* reply, Edit* edit);
    bool AnswerPlaylistEdit(const Action& request, Action* reply, Edit* edit);

    // Under mutex_: answers a request about clear groups (HostApiClearGroups.cpp), the show's
    // and those a client makes for the run; a group's trigger puts the engine layers to clear
    // into *layers, and an edit of the groups sets *changed.
    void AnswerClearGroup(const Action& request, Action* reply, std::vector<int32_t>* layers,
                          bool* changed);
    // Under mutex_: the show's clear groups (a serialized kx.data.ClearGroupsDocument, empty for
    // none) become the groups a client lists, edits and triggers.
    void SetShowClearGroupsLocked(const std::string& document);
    // Under mutex_: ClearGroupsDocument.
    std::string ClearGroupsDocumentLocked() const;

    // Under mutex_: answers a capture request, or fills `job` with what the engine is to do
    // (HostApiCapture.cpp).
    void AnswerCapture(const Action& request, Action* reply, CaptureJob* job);
    // No lock held: does what AnswerCapture left and completes `reply`.
    void RunCapture(const CaptureJob& job, Action* reply);

    // Reads the cue file of `presentation`'s `index` with its trigger options set; false when
    // it is unreadable or holds no trigger cue. Under mutex_ (HostApiTransfers.cpp).
    bool CueWithSource(size_t presentation, size_t index, kx::data::SendData* cue) const;
    // FiredCue under mutex_.
    std::string FiredCueLocked(const std::filesystem::path& file) const;
    // Under mutex_: the cue file that fires cue `index` of `presentation`; with `inItem`, that
    // of the playlist item the cue fired last came from when it plays this presentation and
    // holds the cue (a step goes on in the item, in its key).
    std::filesystem::path FireFileLocked(size_t presentation, size_t index, bool inItem) const;
    // A cue file of a playlist item (a top-level cue file with the presentation, the cue, a copy
    // of the playlist and the item it plays from): the playlist, the item, the presentation and
    // the cue's place in its arrangement.
    struct ItemCueFile {
        std::filesystem::path file;
        std::string playlist;
        std::string item;
        size_t presentation = SIZE_MAX;
        size_t index = SIZE_MAX;
    };
    std::vector<ItemCueFile> itemCues_;
    // The playlists those files carry (the first copy of each), handed to the engine with the
    // library's, so that its playlist reads know them.
    std::vector<std::string> showPlaylists_;  // serialized kx.data.Playlist
    // The item cue file fired last (an index of itemCues_), SIZE_MAX when the cue fired last came
    // from no item: the steps after it go on in its item.
    mutable size_t firedItem_ = SIZE_MAX;

    mutable std::mutex mutex_;
    std::unique_ptr<Documents> documents_;
    std::condition_variable serverStateChanged_;
    std::optional<ServerState> serverState_;
    std::vector<Screen> screens_;
    std::string library_;
    std::vector<Presentation> presentations_;
    // The cues of no presentation (a cue file of its own, such as a notice or an announcement),
    // whose texts remotes and the stage read like a presentation's.
    std::vector<Cue> singleCues_;
    std::vector<Group> groups_;
    std::vector<Named> looks_;
    std::vector<Named> messages_;
    std::vector<Named> macros_;
    SendDataFn sendData_;
    size_t focused_ = SIZE_MAX;  // the presentation a client focused
    // The playlist a client focused when it is not the library's (upper-case UUID; empty for
    // the library's), and the position of the item focused in it (SIZE_MAX: its first).
    std::string focusedPlaylist_;
    size_t focusedAt_ = SIZE_MAX;
    std::string liveLook_;       // the UUID of the look on air, as this host last applied it
    std::string playlistUUID_;   // of the library's one playlist
    bool audienceScreens_ = true;
    bool stageScreens_ = true;
    std::map<int, Transport> transport_;  // by API layer
    ZelCoreInstance instance_ = nullptr;
    ClearLayerFn clearLayer_ = nullptr;
    CancelAutoAdvanceFn cancelAutoAdvance_ = nullptr;
    TriggerCueFn triggerCue_;
    OutputSwitchFn outputSwitch_;
    LinkAnswerFn linkAnswer_;
    PictureFn pictureMaker_;
    MediaPictureFn mediaPictureMaker_;
    PrerollCueFn prerollCue_;
    PrerollWaitFn prerollWait_;
    ActivateFn activatePrerolled_;
    // The cues prerolled and not yet activated, by the id their client names them by (handle 0
    // while the engine prepares it).
    struct Prerolled {
        uint64_t handle = 0;
        size_t presentation = 0;
        size_t index = 0;
    };
    std::map<uint64_t, Prerolled> prerolled_;
    // Operations the engine holds prepared (or still prepares) that no client names: let go of
    // (DELETE), not ready in time or cut short, or whose activation the engine refused. The
    // engine gives its host no call to release one, so each stays for the next preroll of the
    // same cue (by presentation and place) instead of one more being prepared beside it, and
    // counts among the prerolls held.
    std::multimap<std::pair<size_t, size_t>, uint64_t> letGo_;
    // A preroll taken on: the cue, the client's id (0 for none), when it was asked for.
    struct PrerollJob {
        std::filesystem::path file;
        size_t presentation = 0;
        size_t index = 0;
        uint64_t id = 0;
        uint64_t kept = 0;  // an operation of letGo_ for the same cue, taken over
        std::chrono::steady_clock::time_point asked;
        PrerollCueFn start;
        PrerollWaitFn wait;
    };
    // Prepares the cue (or takes one let go of), waits for the engine and keeps it under its
    // id: the serialized ZelApiOut that answers the client. No lock held; ends the preroll
    // counted in prerollsRunning_.
    std::string RunPreroll(const PrerollJob& job);
    // The prerolls taken on and not yet answered (StopPrerolls waits for none to be left), and
    // those of them without an id of their client's (those with one are held in prerolled_).
    size_t prerollsRunning_ = 0;
    size_t unnamedPrerolls_ = 0;
    std::condition_variable prerollsEnded_;
    bool stopping_ = false;                  // StopPrerolls began: no preroll starts any more
    std::atomic<bool> stopPrerolls_{false};  // cuts the engine waits short
    std::atomic<uint64_t> otherAnswers_{0};
    // The capture: how the engine is asked, the folder its files go to, the settings a client
    // put (serialized kx.data.API_v1_CaptureSettings), the stream of the one running (empty
    // for none), since when, and what the status says of it.
    CaptureCalls capture_;
    std::filesystem::path captureFolder_;
    std::string captureSettings_;
    std::string captureStream_;
    std::chrono::steady_clock::time_point captureStarted_;
    int32_t captureEngineStatus_ = 1;  // as the engine last reported the one running
    std::string captureText_;
    // The clear groups, the show's then those a client made (serialized
    // kx.data.API_v1_ClearGroup), in their order, and the show's own document of them.
    std::vector<std::string> clearGroups_;
    std::string showClearGroups_;
    ClearGroupsUpdateFn updateClearGroups_;
    // The pictures a client put for its clear groups (content type, bytes), by group UUID.
    std::map<std::string, std::pair<std::string, std::string>> clearGroupIcons_;
    // The resources on air on each engine layer (by key, the cue that made each), and the cue
    // of the slide last put on air on the slide layer.
    std::map<int32_t, std::map<std::string, std::string>> onAir_;
    std::string slideKey_;
    std::string slideCue_;
    // The cue of the slide seen on air last, kept after a clear: "next" goes on from it.
    std::string lastSlideCue_;
    // The slide on the slide layer for its builds: its operation, its UUID, the build shown.
    struct SlideBuilds {
        uint64_t handle = 0;
        ZelUUID uuid{};
        std::string cue;
        int32_t build = 0;
        bool onAir = false;
    };
    SlideBuilds slideBuilds_;
    // The operation of the look on air: the slides it puts on the screens are the alternates of
    // the slide on air, not a slide of their own.
    uint64_t lookOperation_ = 0;
    std::map<std::string, int32_t> cueBuilds_;  // the builds of every cue's slide, by cue UUID;
                                                // a cue without a slide has no entry
    BuildTriggerFn buildTrigger_;
    // The cue this host fired last (a repeated cue stands for its place in the arrangement).
    size_t firedPresentation_ = SIZE_MAX;
    size_t firedIndex_ = 0;
    // Its operation, and whether no slide of it (or of a later operation) went on air yet.
    uint64_t firedHandle_ = 0;
    bool firedAhead_ = false;
    // Picks the cue a completion target of type "random" goes to.
    std::minstd_rand random_{std::random_device{}()};
};

}  // namespace zelhost
