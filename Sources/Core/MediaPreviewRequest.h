#pragma once

namespace kx::data {
class MediaPreview;
}
namespace kx2d {
class IMediaPreview;
}

namespace zel {

// The renderer library's media preview request: asks the host for a thumbnail of the preview's
// media (or action) as a numbered request; the answer is handed to `target`, which the request
// owns and deletes once answered. Always true: the answer comes later, if at all.
bool MediaPreviewCallback(const kx::data::MediaPreview& preview, kx2d::IMediaPreview* target);

}  // namespace zel
