// The pictures a network client asks of the show: a slide of a presentation (by the
// presentation, or of the playlist on air), a prop, a stage layout, a mask and a still of the
// media playlists. zelhost finds the slide and sends it to its picture maker (SlidePictures:
// the engine's slide preview renderer in a process of its own) once its lock is let go.
#include <action.pb.h>
#include <cue.pb.h>
#include <kx2d.pb.h>
#include <presentationSlide.pb.h>
#include <slide.pb.h>
#include <zelApi.pb.h>
#include <zelApiV1.pb.h>
#include <zelMask.pb.h>

#include <algorithm>

#include "ErrorRetryAfter.h"
#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"
#include "ReplaceUnderLock.h"

namespace zelhost {

namespace {

// A client's `quality` is the picture's width in pixels; none (0 or less) asks for the width a
// remote's list of slides shows.
constexpr int32_t kDefaultWidth = 480;
constexpr int32_t kMinWidth = 16;
constexpr int32_t kMaxWidth = 1920;

int32_t PictureWidth(int32_t quality) {
    return quality <= 0 ? kDefaultWidth : std::clamp(quality, kMinWidth, kMaxWidth);
}

void Refuse(Action* reply, Error::API_v1_Error_Type error) {
    reply->clear_Response();
    reply->mutable_error_response()->set_error(error);
}

kd::Color Colour(float red, float green, float blue, float alpha) {
    kd::Color colour;
    colour.set_red(red);
    colour.set_green(green);
    colour.set_blue(blue);
    colour.set_alpha(alpha);
    return colour;
}

// The cue of one presentation-slide action showing `slide`: how a stage layout or a mask, each a
// slide of its own, is drawn as a cue's slide.
kd::Cue SlideCue(const kd::Slide& slide) {
    kd::Cue cue;
    auto* action = cue.add_actions();
    action->set_type(kd::Action::ACTION_TYPE_PRESENTATION_SLIDE);
    action->set_isenabled(true);
    *action->mutable_slide()->mutable_presentation()->mutable_base_slide() = slide;
    return cue;
}

// The media action of a media playlist's item whose item, cue or media UUID is `id`, searched
// through the playlists below `node`.
const kd::Action* FindMedia(const kd::Playlist& node, const std::string& id) {
    if (node.has_items()) {
        for (const auto& item : node.items().items()) {
            if (!item.has_cue()) {
                continue;
            }
            const bool named =
                SameUUID(item.uuid().string(), id) || SameUUID(item.cue().uuid().string(), id);
            for (const auto& action : item.cue().actions()) {
                if (action.type() == kd::Action::ACTION_TYPE_MEDIA && action.has_media() &&
                    (named || SameUUID(action.media().element().uuid().string(), id))) {
                    return &action;
                }
            }
        }
    }
    if (node.has_playlists()) {
        for (const auto& child : node.playlists().playlists()) {
            if (const kd::Action* found = FindMedia(child, id)) {
                return found;
            }
        }
    }
    for (const auto& child : node.children()) {
        if (const kd::Action* found = FindMedia(child, id)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

void HostApi::SetPictureMaker(PictureFn maker) {
    ReplaceUnderLock(mutex_, pictureMaker_, std::move(maker));
}

void HostApi::SetMediaPictureMaker(MediaPictureFn maker) {
    ReplaceUnderLock(mutex_, mediaPictureMaker_, std::move(maker));
}

namespace {

// The preview of the cue `cue` carries.
bool PreviewOfCue(const kd::SendData& cue, std::string* preview) {
    kd::SlidePreview out;
    *out.mutable_cue() = cue.trigger_cue().cue();
    // Behind a slide without a background of its own: the black of an output showing nothing,
    // unless the cue plays media as well, which the preview would draw that colour over.
    const auto& actions = out.cue().actions();
    const bool media = std::any_of(actions.begin(), actions.end(), [](const kd::Action& action) {
        return action.type() == kd::Action::ACTION_TYPE_MEDIA;
    });
    *out.mutable_background() = media ? Colour(0, 0, 0, 0) : Colour(0, 0, 0, 1);
    *preview = out.SerializeAsString();
    return true;
}

}  // namespace

bool HostApi::CuePreview(size_t presentation, size_t index, std::string* preview) const {
    if (presentation >= presentations_.size() ||
        index >= presentations_[presentation].cues.size()) {
        return false;
    }
    // As the library fires it (a song held only as playlist items' cue files: its own cue).
    kd::SendData cue;
    if (!CueWithSource(presentation, index, &cue)) {
        return false;
    }
    return PreviewOfCue(cue, preview);
}

bool HostApi::CueFilePreview(const std::filesystem::path& file, std::string* preview) {
    const std::string bytes = ReadFileText(file);
    kd::SendData cue;
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !cue.ParseFromString(bytes) || !cue.has_trigger_cue()) {
        return false;
    }
    return PreviewOfCue(cue, preview);
}

bool HostApi::AnswerPicture(const Action& request, Action* reply, PictureJob* job) const {
    kd::SlidePreview preview;
    *preview.mutable_background() = Colour(0, 0, 0, 1);
    switch (request.Request_case()) {
        case Action::kPresentationRequest: {
            if (!request.presentation_request().has_thumbnail()) {
                return false;
            }
            // The presentation by UUID, name or index, or "active" (on air, or fired last) or
            // "focused" (else the active one) when none of the show is named so.
            const auto& asked = request.presentation_request().thumbnail();
            const std::string& id = asked.uuid().string();
            size_t active = SIZE_MAX;
            size_t ignored = 0;
            if (!ActivePosition(&active, &ignored)) {
                active = SIZE_MAX;
            }
            size_t at = SIZE_MAX;
            const int named = FindIn(
                presentations_, id, [](const Presentation& p) { return p.uuid; },
                [](const Presentation& p) { return p.name; });
            // A cue of no presentation (a cue file of its own) goes on air as the one cue of a
            // presentation of its own, named by the cue's UUID: the engine's active presentation
            // while its slide is on air.
            const Cue* single = nullptr;
            if (named >= 0) {
                at = static_cast<size_t>(named);
            } else if (id == "active") {
                single = FiredAhead() ? nullptr : SingleCue(slideCue_);
                at = single != nullptr ? SIZE_MAX : active;
            } else if (id == "focused") {
                at = focused_ < presentations_.size() ? focused_ : active;
            } else {
                single = SingleCue(UpperAscii(id));
            }
            const bool found = single != nullptr ? asked.cue_index() == 0 &&
                                                       CueFilePreview(single->file, &job->preview)
                                                 : CuePreview(at, asked.cue_index(), &job->preview);
            if (!found) {
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            job->width = PictureWidth(asked.quality());
            job->jpeg = asked.content_type() == kd::JPEG;
            job->what = single != nullptr ? "cue " + single->uuid
                                          : "cue " + std::to_string(asked.cue_index()) + " of \"" +
                                                presentations_[at].name + "\"";
            job->fill = [](Action* reply, std::string picture, const PictureJob& job) {
                auto* out = reply->mutable_presentation_response()->mutable_thumbnail();
                out->set_data(std::move(picture));
                out->set_content_type(job.jpeg ? kd::JPEG : kd::PNG);
            };
            return true;
        }
        case Action::kPlaylistRequest: {
            const auto& playlist = request.playlist_request();
            if (playlist.has_active_announcement_thumbnail()) {
                // The show's presentations all play on the presentation layer.
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            if (!playlist.has_active_presentation_thumbnail()) {
                return false;
            }
            // The playlist on air: while the cue fired last came from a cue file of a playlist
            // item, that item's playlist (as the engine reports it), each item's cue drawn from
            // the item's own file where it has one (in the item's key); else the library's,
            // which every other cue this host fires names as where it comes from, its items the
            // show's presentations.
            const auto& asked = playlist.active_presentation_thumbnail();
            size_t active = SIZE_MAX;
            size_t ignored = 0;
            size_t presentation = asked.index();
            bool drawn = false;
            if (std::vector<PlaylistEntry> items;
                firedItem_ < itemCues_.size() &&
                PlaylistEntries(itemCues_[firedItem_].playlist, &items)) {
                presentation = asked.index() < items.size() ? items[asked.index()].presentation
                                                            : SIZE_MAX;
                const auto own = std::find_if(
                    itemCues_.begin(), itemCues_.end(), [&](const ItemCueFile& file) {
                        return presentation != SIZE_MAX &&
                               file.playlist == itemCues_[firedItem_].playlist &&
                               file.item == items[asked.index()].item &&
                               file.index == asked.cue_index();
                    });
                drawn = own != itemCues_.end() ? CueFilePreview(own->file, &job->preview)
                                               : CuePreview(presentation, asked.cue_index(),
                                                            &job->preview);
            } else {
                drawn = ActivePosition(&active, &ignored) &&
                        CuePreview(presentation, asked.cue_index(), &job->preview);
            }
            if (!drawn) {
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            job->width = PictureWidth(asked.quality());
            job->jpeg = asked.content_type() == kd::JPEG;
            job->what = "cue " + std::to_string(asked.cue_index()) + " of \"" +
                        presentations_[presentation].name + "\"";
            job->fill = [](Action* reply, std::string picture, const PictureJob& job) {
                auto* out =
                    reply->mutable_playlist_response()->mutable_active_presentation_thumbnail();
                out->set_data(std::move(picture));
                out->set_content_type(job.jpeg ? kd::JPEG : kd::PNG);
            };
            return true;
        }
        case Action::kPropRequest: {
            if (!request.prop_request().has_get_thumbnail()) {
                return false;
            }
            // The engine names the prop by its UUID; a prop is a cue of the props document whose
            // action shows its prop slide.
            const auto& asked = request.prop_request().get_thumbnail();
            const auto& props = documents_->props.cues();
            const int at = FindIn(
                props, asked.id(), [](const kd::Cue& cue) { return cue.uuid().string(); },
                [](const kd::Cue& cue) { return cue.name(); });
            if (at < 0) {
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            *preview.mutable_cue() = props.Get(at);
            job->width = PictureWidth(asked.quality());
            job->what = "prop \"" + props.Get(at).name() + "\"";
            job->fill = [](Action* reply, std::string picture, const PictureJob& job) {
                reply->mutable_prop_response()->mutable_get_thumbnail()->set_data(
                    std::move(picture));
            };
            break;
        }
        case Action::kStageRequest: {
            if (!request.stage_request().has_get_layout_thumbnail()) {
                return false;
            }
            const auto& asked = request.stage_request().get_layout_thumbnail();
            const auto& layouts = documents_->stage.layouts();
            const int at = FindIn(
                layouts, asked.id(),
                [](const kd::Stage_Layout& layout) { return layout.uuid().string(); },
                [](const kd::Stage_Layout& layout) { return layout.name(); });
            if (at < 0) {
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            *preview.mutable_cue() = SlideCue(layouts.Get(at).slide());
            job->width = PictureWidth(asked.quality());
            job->what = "stage layout \"" + layouts.Get(at).name() + "\"";
            job->fill = [](Action* reply, std::string picture, const PictureJob& job) {
                reply->mutable_stage_response()->mutable_get_layout_thumbnail()->set_data(
                    std::move(picture));
            };
            break;
        }
        case Action::kMasksRequest: {
            if (!request.masks_request().has_get_thumbnail()) {
                return false;
            }
            // The show's masks, as the engine lists them: the masks message's, else the
            // workspace's. A mask is known by its base slide's UUID.
            const auto& asked = request.masks_request().get_thumbnail();
            const google::protobuf::RepeatedPtrField<kd::ZelMask>* masks =
                &documents_->workspace.masks();
            for (const kd::SendData& part : documents_->workspaceParts) {
                if (part.has_masks()) {
                    masks = &part.masks().collection();
                }
            }
            const int at = FindIn(
                *masks, asked.id(),
                [](const kd::ZelMask& mask) { return mask.base_slide().uuid().string(); },
                [](const kd::ZelMask& mask) { return mask.name(); });
            if (at < 0) {
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            *preview.mutable_cue() = SlideCue(masks->Get(at).base_slide());
            // A mask hides what lies behind its shapes: they are drawn over white, so that what
            // it hides and what it lets through tell apart.
            *preview.mutable_background() = Colour(1, 1, 1, 1);
            job->width = PictureWidth(asked.quality());
            job->what = "mask \"" + masks->Get(at).name() + "\"";
            job->fill = [](Action* reply, std::string picture, const PictureJob& job) {
                reply->mutable_masks_response()->mutable_get_thumbnail()->set_data(
                    std::move(picture));
            };
            break;
        }
        case Action::kMediaRequest: {
            if (!request.media_request().has_get_thumbnail()) {
                return false;
            }
            // A media item of the show's media playlists, by its item's, cue's or media's UUID.
            const auto& asked = request.media_request().get_thumbnail();
            const kd::Action* media =
                documents_->hasMedia
                    ? FindMedia(documents_->media.root_node(), asked.uuid().string())
                    : nullptr;
            if (media == nullptr) {
                Refuse(reply, Error::NOT_FOUND);
                return true;
            }
            // The picture fills a slide of the first screen's shape, as the media fills an
            // output.
            kd::Slide slide;
            const Screen* screen = screens_.empty() ? nullptr : &screens_.front();
            slide.mutable_size()->set_width(screen != nullptr && screen->width > 0 ? screen->width
                                                                                   : 1920);
            slide.mutable_size()->set_height(
                screen != nullptr && screen->height > 0 ? screen->height : 1080);
            job->width = PictureWidth(asked.quality());
            job->what = "media \"" + media->name() + "\"";
            job->media = asked.uuid().string();
            job->fill = [](Action* reply, std::string picture, const PictureJob& job) {
                auto* out = reply->mutable_media_response()->mutable_get_thumbnail();
                out->mutable_uuid()->set_string(job.media);
                out->set_thumbnail_data(std::move(picture));
            };
            const auto& element = media->media().element();
            // A video's picture is the engine's to take when there is a render engine (its
            // first picture, as it shows it); without one the picture tool decodes it as well.
            if (!element.has_image() && (mediaPictureMaker_ || !element.has_video())) {
                if (!mediaPictureMaker_) {
                    job->fill = nullptr;
                    Refuse(reply, Error::INTERNAL_ERROR);
                    return true;
                }
                job->action = media->SerializeAsString();
                // The engine takes the picture as decoded: it is cut and turned as the media's
                // drawing says.
                const auto& drawing = element.has_video() ? element.video().drawing()
                                                          : element.live_video().drawing();
                if (drawing.crop_enable()) {
                    const auto& insets = drawing.crop_insets();
                    job->cut.crop = {float(insets.left()), float(insets.right()),
                                     float(insets.top()), float(insets.bottom())};
                }
                job->cut.rotation = static_cast<int32_t>(drawing.native_rotation());
                job->height = std::max<int32_t>(
                    1, static_cast<int32_t>(static_cast<double>(job->width) *
                                            slide.size().height() / slide.size().width()));
                return true;
            }
            job->mediaRequired = true;
            kd::Cue cue = SlideCue(slide);
            *cue.add_actions() = *media;
            *preview.mutable_cue() = std::move(cue);
            // Around a still of another shape: nothing (the preview would paint a colour over
            // the still).
            *preview.mutable_background() = Colour(0, 0, 0, 0);
            break;
        }
        default:
            return false;
    }
    job->preview = preview.SerializeAsString();
    return true;
}

void HostApi::DrawPicture(const Pending& pending, Action* reply) {
    const PictureJob& picture = pending.picture;
    std::string drawn;
    NoPicture why = NoPicture::kFailed;
    int retryAfter = 1;
    const bool made =
        picture.action.empty()
            ? pending.makePicture &&
                  pending.makePicture(picture.preview, picture.width, picture.jpeg,
                                      picture.mediaRequired, picture.what, &drawn, &why,
                                      &retryAfter)
            : pending.makeMediaPicture &&
                  pending.makeMediaPicture(picture.action, picture.width, picture.height,
                                           picture.cut, picture.what, &drawn);
    if (made) {
        picture.fill(reply, std::move(drawn), picture);
    } else if (why == NoPicture::kNoMedia) {
        // The item's file is missing or unreadable: there is nothing of it to picture.
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
    } else if (why == NoPicture::kLater) {
        // Not a failure: the client is to ask again once the refusal no longer holds (503 and
        // Retry-After).
        zel::api_v1::SetRetryLater(reply->mutable_error_response(),
                                   kd::API_v1_Error_Response::INTERNAL_ERROR,
                                   static_cast<uint32_t>(std::max(retryAfter, 1)));
    } else {
        NotServed(reply);
    }
}

}  // namespace zelhost
