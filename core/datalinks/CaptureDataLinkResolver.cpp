/*
 * Shows the state of the capture in a slide element, as text or as a fill colour. Each resolve
 * call first checks that the link is of its own kind, then works on one copy of the capture state
 * from the render-state store, so the status and time it combines belong together. The placeholder
 * calls leave the store alone and write fixed samples instead.
 */
#include "core/datalinks/CaptureDataLinkResolver.h"

#include <cmath>
#include <shared_mutex>

#include "core/datalinks/ResolverText.h"
#include "base/runtime/RenderStateStore.h"
#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "shared/core/ZelProto/TimerText.h"
#include "slide.pb.h"
#include "timers.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using CaptureState = kx::data::TriggerTransferRenderState_CaptureState;

constexpr std::int64_t kSampleMilliseconds = 45296780;

CaptureState ReadCaptureState() {
    return zel_data::GetRenderStateStore().CaptureState().Snapshot();
}

// Whole milliseconds from seconds, so 1.5 gives 1500. The product is formed in double, since a
// float holds only about seven digits and would lose milliseconds in long captures.
std::int64_t RoundedMilliseconds(float seconds) {
    const double ms = std::round(static_cast<double>(seconds) * 1000.0);
    // The negated comparison is also true for NaN, which a plain ">=" test would let through to
    // the cast. Out-of-range values become 0 here rather than the nearest limit.
    if (!(std::fabs(ms) < 9.2e18)) {
        return 0;
    }
    return static_cast<std::int64_t>(ms);
}

}  // namespace

bool CaptureDataLinkResolver::ResolveText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (link.PropertyType_case() != Link::kCaptureStatusText || !doc) {
        return false;
    }
    const auto& member = link.capture_status_text();
    const CaptureState state = ReadCaptureState();
    switch (member.TextType_case()) {
        case kx::data::Slide_Element_DataLink_CaptureStatusText::kElapsedTime: {
            // The time in the state is ignored once the capture has stopped. Zero is formatted in
            // its place, so that each digit is a "0" the replacement below can find: "0:00:00"
            // becomes "–:––:––".
            const bool stopped = state.status() == CaptureState::Stopped;
            std::string text = FormatDuration(member.elapsed_time().timer_format(),
                                              stopped ? 0 : RoundedMilliseconds(state.time()));
            if (stopped) {
                // A stopped capture shows the shape of the format in dashes.
                StringReplaceAll(text, "0", "\u2013");
            }
            SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, !stopped);
            return true;
        }
        case kx::data::Slide_Element_DataLink_CaptureStatusText::kStatusText: {
            const char* key = nullptr;
            switch (state.status()) {
                case CaptureState::Stopped:
                    key = "TEXT_LINK_CAPTURE_STATUS_INACTIVE_title";
                    break;
                case CaptureState::Active:
                    key = "TEXT_LINK_CAPTURE_STATUS_ACTIVE_title";
                    break;
                case CaptureState::Caution:
                    key = "TEXT_LINK_CAPTURE_STATUS_CAUTION_title";
                    break;
                case CaptureState::Error:
                    key = "TEXT_LINK_CAPTURE_STATUS_ERROR_title";
                    break;
                // A status outside the four known ones leaves the key null. The text is then
                // cleared and still reported as resolved, so no earlier status word remains.
                default:
                    break;
            }
            if (key != nullptr) {
                SetLocalizedDocumentText(*doc, key);
            } else {
                SetDocumentText(*doc, icu::UnicodeString(), std::nullopt, false);
            }
            return true;
        }
        // With no text type chosen in the link the document stays untouched and the caller learns
        // that nothing was resolved.
        default:
            return false;
    }
}

void CaptureDataLinkResolver::PlaceholderText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (!doc) {
        return;
    }
    // The link's kind is not checked here. Protobuf getters return default messages for unset
    // fields, so a link without a status text gets the sample duration in a default or chosen
    // format.
    const auto& member = link.capture_status_text();
    if (member.has_status_text()) {
        SetLocalizedDocumentText(*doc, "TEXT_LINK_CAPTURE_STATUS_PLACEHOLDER_title");
        return;
    }
    const std::string text =
        FormatDuration(member.elapsed_time().timer_format(), kSampleMilliseconds);
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, true);
}

bool CaptureDataLinkResolver::ResolveFill(const Link& link, kx::data::Graphics_Fill& fill) {
    if (link.PropertyType_case() != Link::kCaptureStatusColor) {
        return false;
    }
    const int status = ReadCaptureState().status();
    // These zeros are the result for a stopped or unknown status: fully transparent, so the alpha
    // of 1 in the cases below is what makes a colour visible.
    float r = 0, g = 0, b = 0, a = 0;
    switch (status) {
        case CaptureState::Active:
            r = 0.149f, g = 0.647f, b = 0.11f, a = 1;
            break;
        case CaptureState::Caution:
            r = 0.647f, g = 0.525f, b = 0.11f, a = 1;
            break;
        case CaptureState::Error:
            r = 0.816f, g = 0.122f, b = 0.122f, a = 1;
            break;
        default:
            break;
    }
    auto* color = fill.mutable_color();
    color->set_red(r);
    color->set_green(g);
    color->set_blue(b);
    color->set_alpha(a);
    return true;
}

void CaptureDataLinkResolver::PlaceholderFill(const Link& link, kx::data::Graphics_Fill& fill) {
    if (link.PropertyType_case() != Link::kCaptureStatusColor) {
        return;
    }
    auto* color = fill.mutable_color();
    // Opaque black, unlike the transparent result of a stopped capture, so the element can be seen
    // while it has no live state.
    color->set_red(0);
    color->set_green(0);
    color->set_blue(0);
    color->set_alpha(1);
}

}  // namespace zel
