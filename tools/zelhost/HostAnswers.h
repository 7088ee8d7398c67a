// What zelhost answers when the engine asks its host (TriggerTransfer): the pictures and slides
// a real host draws or keeps. zelhost carries no schema, so the slides come from the converted
// show and are read with a small protobuf wire reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/zelcore.h"

namespace zelhost {

// The first length-delimited field along `path` (field numbers, outermost first) of a serialized
// protobuf message; false when a field is missing or the bytes do not scan.
bool FindField(std::string_view message, std::initializer_list<uint32_t> path,
               std::string_view* field);

// A serialized kx.data.SendData whose preferences hold one enabled search path: `folder` for the
// show root (URL.LocalRelativePath.ROOT_SHOW). Appended to the show's own preferences message it
// merges into them when the engine parses it (protobuf appends repeated fields), so the show's
// media URLs written relative to the show resolve below `folder`.
std::string ShowSearchPathMessage(std::string_view folder);

// Seven vertical colour bars (white, yellow, cyan, green, magenta, red, blue) over the top two
// thirds and a grey ramp below, as straight BGRA rows `stride` bytes apart.
void DrawColourBars(uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

// The text form of a UUID (upper case, 8-4-4-4-12 digits); empty for the all-zero UUID.
std::string UUIDText(const ZelUUID& uuid);
// The UUID of its text form (8-4-4-4-12 hexadecimal digits, either case); the nil UUID for
// any other text.
ZelUUID UUIDOfText(std::string_view text);

class HostAnswers {
public:
    using Allocator = void* (*)(uint32_t);
    static HostAnswers& Instance();

    // Answers are handed over in buffers from the library's zelDataTransferAlloc (looked up by
    // the host, which loads the library at run time); without one nothing is answered that needs
    // a buffer.
    void SetAllocator(Allocator allocate);
    // Reads what the host keeps of the show: the message template (the base slide of the first
    // action of <show>/cues/message-template.senddata) and the stage document (the
    // stage_document of a top-level message). Missing ones stay unanswered. Every cue file under
    // <show>/cues also gives the base slide of its first action, which answers the screens'
    // alternate slides of that cue. Returns a warning for each two files that share a cue's or
    // an action's UUID with a slide of its own (until one is fired, the later file by name answers
    // for them; files that repeat a cue unchanged, as a playlist's items do, share it rightly).
    std::vector<std::string> LoadShow(const std::filesystem::path& show);
    // A cue message zelhost hands the engine: its slides answer for its UUIDs from now on, so a
    // file that shares them with another shows its own slide on every screen.
    // `triggerCue`: the message is a kx.data.TriggerCue itself (a completion target's answer).
    void NoteCueSent(std::string_view message, bool triggerCue = false);
    // Fills what the host can answer of `request`; false when it leaves the request unanswered.
    bool Answer(ZelTriggerTransferRequest* request);

private:
    std::mutex mutex_;
    std::string messageSlide_;   // a serialized kx.data.Slide
    std::string stageDocument_;  // a serialized kx.data.Stage.Document
    // Serialized kx.data.Slide by the upper-case text of its cue's UUID and of its action's.
    std::map<std::string, std::string> cueSlides_;
    Allocator allocate_ = nullptr;
};

}  // namespace zelhost
