#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kx::data {
class API_v1_Presentation_Request;
class NetworkAPI_v1_Action;
class TriggerTransferRenderState_SlideState;
class TriggerTransferRenderState_TimelineState;
}  // namespace kx::data

// The presentation area of the version-1 network API: the presentation on the presentation
// destination with its slides, the current slide index and the timeline status, each with an
// update stream. Everything else about presentations is the host's.
namespace ipc_v1::presentation {

// False while the `core_networkapi_presentation` feature flag is off, and for kinds left to the
// host.
bool HandleRequest(kx::data::API_v1_Presentation_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply);

// The answers of the requests and of their update streams, from the render-state store's
// presentation slide state. They copy only the fields an answer needs under the store's lock and
// convert slide texts after it is gone.
void FillActiveResponse(kx::data::NetworkAPI_v1_Action& reply);
void FillSlideIndexResponse(kx::data::NetworkAPI_v1_Action& reply);
void FillTimelineStatusResponse(const kx::data::TriggerTransferRenderState_TimelineState& timeline,
                                kx::data::NetworkAPI_v1_Action& reply);

// RTF bytes to plain UTF-8 text, paragraphs joined by a line feed. Parses every time.
std::string RtfToPlainText(std::string_view rtf);

// The same through a process-wide cache keyed by the RTF bytes, so that a slide-state change
// re-reads only the slides whose text changed. Bounded; thread-safe.
std::string CachedPlainText(const std::string& rtf);

struct PlainTextCacheStats {
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::size_t parses = 0;  // conversions since the process started (or the last clear)
};
PlainTextCacheStats GetPlainTextCacheStats();
void ClearPlainTextCache();

inline constexpr const char* kActivePath = "/v1/presentation/active";
inline constexpr const char* kSlideIndexPath = "/v1/presentation/slide_index";
inline constexpr const char* kTimelinePath = "/v1/presentation/active/timeline";

}  // namespace ipc_v1::presentation
