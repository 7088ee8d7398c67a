#pragma once

// Short names the trigger tests share, one home for all of them: the test files of one program
// are compiled together, so each name can be defined only once.
#include <cstdint>

#include "action.pb.h"
#include "common/Uuid.h"

namespace zel {

inline constexpr int32_t kMedia = kx::data::Action::ACTION_TYPE_MEDIA;
inline constexpr int32_t kAudio = kx::data::Action::ACTION_TYPE_AUDIO_INPUT;
inline constexpr int32_t kSlide = kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE;
inline constexpr int32_t kMessage = kx::data::Action::ACTION_TYPE_MESSAGE;
inline constexpr int32_t kProp = kx::data::Action::ACTION_TYPE_PROP;
inline constexpr int32_t kTimer = kx::data::Action::ACTION_TYPE_TIMER;
inline constexpr int32_t kClear = kx::data::Action::ACTION_TYPE_CLEAR;
inline constexpr int32_t kLook = kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK;
inline constexpr int32_t kMacro = kx::data::Action::ACTION_TYPE_MACRO;

inline constexpr int64_t kSecond = 1'000'000'000;  // nanoseconds

// The trigger loop's tick on the test clocks.
inline constexpr uint64_t kTickNs = 16'000'000;

// A fresh random UUID.
inline ZelUUID NewId() {
    ZelUUID id{};
    CreateUUID(&id);
    return id;
}

}  // namespace zel
