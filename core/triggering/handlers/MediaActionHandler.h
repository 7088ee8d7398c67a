#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/ActionHandler.h"

namespace kx::analytics {
class Event;
}
namespace kx::data {
class Action_MediaType;
class Cue;
class Effect;
class Playlist;
class TriggerCue;
class UUID;
}  // namespace kx::data

namespace zel {

// Puts the one media of a media action (audio, image, video, live input, web page) on its layer:
// tunes 7, sounds 8 (a slot per action), background and foreground 1 (3 for announcements),
// inputs 0. At execute it triggers the media and writes what now plays to the render state.
class MediaActionHandler final : public ActionHandler {
public:
    MediaActionHandler();
    ~MediaActionHandler() override;

    int32_t GetExecutionOrder() const override { return 3; }
    bool HasTransition() const override { return transition_.has_value(); }
    double GetTransitionDuration() const override {
        return transition_ ? transition_->duration : 0.0;
    }
    int32_t Layer() const { return layer_; }

    // The playlist of a tree that the cue's UUID text names by the playlist identifier rule: the
    // playlist with that UUID (or name), else the leaf holding the cue as an item (`holdsCue`).
    struct CuePlaylist {
        ZelUUID uuid;
        std::string name;
        bool holdsCue = false;
    };
    static std::optional<CuePlaylist> FindPlaylistOfCue(const kx::data::Playlist& root,
                                                        const std::string& cueUUID);

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnPreroll(ActionPrerollContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    // The layer whose transition applies: a foreground media takes its slide layer's.
    int32_t TransitionLayer() const;
    void BuildAnalytics(ActionCreateContext* context);
    void UpdateRenderState();

    MediaHandle media_{};
    std::optional<rendering::RenderTransition> transition_;
    std::vector<const kx::data::Effect*> effects_;
    int32_t layer_ = 1;
    bool foreground_ = false;
    bool autoStart_ = true;
    bool forceRetrigger_ = false;
    double startPosition_ = 0.0;
    std::unique_ptr<kx::analytics::Event> analyticsEvent_;
    std::unique_ptr<kx::data::Action_MediaType> mediaAction_;
    ZelUUID playlistUUID_{};
    std::unique_ptr<kx::data::UUID> cueUUID_;
    std::string playlistName_;
    std::optional<int32_t> playlistIndex_;
    std::shared_ptr<kx::data::TriggerCue> triggerCue_;
};

}  // namespace zel
