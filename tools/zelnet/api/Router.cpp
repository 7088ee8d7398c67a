/*
 * Turns an HTTP method, target and body into a protobuf request for the engine, and an engine
 * reply into a status, content type and body. BuildRequest decodes the target, FindRoute picks an
 * entry of kRoutes, and the names in that entry are resolved by protobuf reflection, so table and
 * schema must agree. Body, query, fixed fields and path variables are applied in that order, and a
 * later source overrides an earlier one. BuildRawRequest takes a complete action as JSON and uses
 * the same table only to decide the access it needs. AnswerFromReply handles the way back and
 * redacts before it prints.
 */
#include "tools/zelnet/api/Router.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "common/PercentDecode.h"
#include "common/RapidJson.h"
#include "common/Utf8.h"
#include "shared/core/ZelProto/ErrorRetryAfter.h"
#include "zelApiV1.pb.h"

namespace zelnet::api {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// kControlRead: a GET whose answer may hold a secret of the show (a stream key), so it needs
// control like a change would.
enum RouteFlags : unsigned { kNone = 0, kRaw = 1, kRawBody = 2, kControlRead = 4 };

// One REST route. `pattern` segments are literals or `{field.path}` (a field of the request
// member, filled from the decoded segment). `sets` lists fields the route fixes: "a.b" selects an
// (empty) message, "a=v" sets a value.
struct Route {
    // HEAD has no entries of its own; FindRoute lets it match the GET ones.
    const char* method;
    const char* pattern;
    // The field of the action that holds this group of requests. BuildRequest uses the looked-up
    // field without a test, so the name must be a message field in the schema.
    const char* area;
    // The field inside the area message, under the same condition. Body, query, `sets` and path
    // variables all fill this one message, and BuildRawRequest compares the name with the field a
    // client has set.
    const char* member;
    // Items are separated by commas and applied from left to right, so "focused,next" selects two
    // members. An entry with a non-empty list does not earn a raw request observe access in
    // BuildRawRequest.
    const char* sets;
    // Bits of RouteFlags. kRaw asks for the bytes inside the reply instead of JSON, and kRawBody
    // takes the request body as the image itself instead of JSON.
    unsigned flags;
};

// clang-format off
const Route kRoutes[] = {
    // timers
    {"GET", "/v1/timers", "timer_request", "timers", "", kNone},
    {"POST", "/v1/timers", "timer_request", "create_timer", "", kNone},
    {"GET", "/v1/timers/current", "timer_request", "current_times", "", kNone},
    {"POST", "/v1/timers/{operation}", "timer_request", "all_timers_operation", "", kNone},
    {"GET", "/v1/timer/system_time", "timer_request", "system_time", "", kNone},
    {"GET", "/v1/timer/video_countdown", "timer_request", "video_countdown", "", kNone},
    {"GET", "/v1/timer/{id}", "timer_request", "get_timer", "", kNone},
    {"PUT", "/v1/timer/{id}", "timer_request", "put_timer", "", kNone},
    {"DELETE", "/v1/timer/{id}", "timer_request", "delete_timer", "", kNone},
    {"POST", "/v1/timer/{id}/{operation}", "timer_request", "timer_operation", "", kNone},
    {"PUT", "/v1/timer/{id}/{operation}", "timer_request", "put_timer_operation", "", kNone},
    {"POST", "/v1/timer/{id}/increment", "timer_request", "timer_increment", "", kNone},
    // messages
    {"GET", "/v1/messages", "message_request", "messages", "", kNone},
    {"POST", "/v1/messages", "message_request", "create_message", "", kNone},
    {"GET", "/v1/message/{id}", "message_request", "get_message", "", kNone},
    {"PUT", "/v1/message/{id}", "message_request", "put_message", "", kNone},
    {"DELETE", "/v1/message/{id}", "message_request", "delete_message", "", kNone},
    {"POST", "/v1/message/{id}/trigger", "message_request", "trigger_message", "", kNone},
    {"POST", "/v1/message/{id}/clear", "message_request", "clear_message", "", kNone},
    // looks
    {"GET", "/v1/looks", "looks_request", "looks", "", kNone},
    {"POST", "/v1/looks", "looks_request", "create_look", "", kNone},
    {"GET", "/v1/look/current", "looks_request", "get_current_look", "", kNone},
    {"PUT", "/v1/look/current", "looks_request", "put_current_look", "", kNone},
    {"GET", "/v1/look/{id}", "looks_request", "get_look", "", kNone},
    {"PUT", "/v1/look/{id}", "looks_request", "put_look", "", kNone},
    {"DELETE", "/v1/look/{id}", "looks_request", "delete_look", "", kNone},
    {"POST", "/v1/look/{id}/trigger", "looks_request", "trigger_look", "", kNone},
    // macros
    {"GET", "/v1/macros", "macro_request", "macros", "", kNone},
    {"GET", "/v1/macro/{id}", "macro_request", "get_macro", "", kNone},
    {"PUT", "/v1/macro/{id}", "macro_request", "put_macro", "", kNone},
    {"DELETE", "/v1/macro/{id}", "macro_request", "delete_macro", "", kNone},
    {"POST", "/v1/macro/{id}/trigger", "macro_request", "trigger_macro", "", kNone},
    {"GET", "/v1/macro/{id}/icon", "macro_request", "macro_icon", "", kRaw},
    {"PUT", "/v1/macro/{id}/icon", "macro_request", "put_macro_icon", "", kRawBody},
    {"GET", "/v1/macro_collections", "macro_request", "macro_collections", "", kNone},
    {"POST", "/v1/macro_collections", "macro_request", "post_macro_collections", "", kNone},
    {"GET", "/v1/macro_collection/{id}", "macro_request", "get_macro_collection", "", kNone},
    {"PUT", "/v1/macro_collection/{id}", "macro_request", "put_macro_collection", "", kNone},
    {"DELETE", "/v1/macro_collection/{id}", "macro_request", "delete_macro_collection", "", kNone},
    // masks
    {"GET", "/v1/masks", "masks_request", "masks", "", kNone},
    {"GET", "/v1/mask/{id}", "masks_request", "get_mask", "", kNone},
    {"GET", "/v1/mask/{id}/thumbnail", "masks_request", "get_thumbnail", "", kRaw},
    // media
    {"GET", "/v1/media/playlists", "media_request", "playlists", "", kNone},
    {"GET", "/v1/media/playlist/focused", "media_request", "playlist_focused", "", kNone},
    {"GET", "/v1/media/playlist/active", "media_request", "playlist_active", "", kNone},
    {"GET", "/v1/media/playlist/{id}", "media_request", "get_playlist", "", kNone},
    {"GET", "/v1/media/playlist/{id}/updates", "media_request", "get_playlist_updates", "", kNone},
    {"GET", "/v1/media/playlist/{uuid.string}/thumbnail", "media_request", "get_thumbnail", "", kRaw},
    {"POST", "/v1/media/playlist/next/focus", "media_request", "focus", "next", kNone},
    {"POST", "/v1/media/playlist/previous/focus", "media_request", "focus", "previous", kNone},
    {"POST", "/v1/media/playlist/active/focus", "media_request", "focus", "active", kNone},
    {"POST", "/v1/media/playlist/{id}/focus", "media_request", "focus", "", kNone},
    {"POST", "/v1/media/playlist/focused/start/trigger", "media_request", "trigger", "focused,start", kNone},
    {"POST", "/v1/media/playlist/focused/next/trigger", "media_request", "trigger", "focused,next", kNone},
    {"POST", "/v1/media/playlist/focused/previous/trigger", "media_request", "trigger", "focused,previous", kNone},
    {"POST", "/v1/media/playlist/focused/{media_id}/trigger", "media_request", "trigger", "focused", kNone},
    {"POST", "/v1/media/playlist/active/start/trigger", "media_request", "trigger", "active,start", kNone},
    {"POST", "/v1/media/playlist/active/next/trigger", "media_request", "trigger", "active,next", kNone},
    {"POST", "/v1/media/playlist/active/previous/trigger", "media_request", "trigger", "active,previous", kNone},
    {"POST", "/v1/media/playlist/active/{media_id}/trigger", "media_request", "trigger", "active", kNone},
    {"POST", "/v1/media/playlist/{playlist_id}/start/trigger", "media_request", "trigger", "start", kNone},
    {"POST", "/v1/media/playlist/{playlist_id}/next/trigger", "media_request", "trigger", "next", kNone},
    {"POST", "/v1/media/playlist/{playlist_id}/previous/trigger", "media_request", "trigger", "previous", kNone},
    {"POST", "/v1/media/playlist/{playlist_id}/{media_id}/trigger", "media_request", "trigger", "", kNone},
    // audio
    {"GET", "/v1/audio/playlists", "audio_request", "playlists", "", kNone},
    {"GET", "/v1/audio/playlist/focused", "audio_request", "playlist_focused", "", kNone},
    {"GET", "/v1/audio/playlist/active", "audio_request", "playlist_active", "", kNone},
    {"GET", "/v1/audio/playlist/{id}", "audio_request", "playlist", "", kNone},
    {"GET", "/v1/audio/playlist/{id}/updates", "audio_request", "playlist_updates", "", kNone},
    {"POST", "/v1/audio/playlist/next/focus", "audio_request", "playlist_next_focus", "", kNone},
    {"POST", "/v1/audio/playlist/previous/focus", "audio_request", "playlist_previous_focus", "", kNone},
    {"POST", "/v1/audio/playlist/active/focus", "audio_request", "playlist_active_focus", "", kNone},
    {"POST", "/v1/audio/playlist/{id}/focus", "audio_request", "playlist_id_focus", "", kNone},
    {"POST", "/v1/audio/playlist/focused/trigger", "audio_request", "playlist_focused_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/active/trigger", "audio_request", "playlist_active_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/{id}/trigger", "audio_request", "playlist_id_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/focused/next/trigger", "audio_request", "playlist_focused_next_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/focused/previous/trigger", "audio_request", "playlist_focused_previous_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/active/next/trigger", "audio_request", "playlist_active_next_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/active/previous/trigger", "audio_request", "playlist_active_previous_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/{id}/next/trigger", "audio_request", "playlist_id_next_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/{id}/previous/trigger", "audio_request", "playlist_id_previous_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/focused/{id}/trigger", "audio_request", "playlist_focused_id_trigger", "", kNone},
    {"POST", "/v1/audio/playlist/active/{id}/trigger", "audio_request", "playlist_active_id_trigger", "", kNone},
    // playlists
    {"GET", "/v1/playlists", "playlist_request", "playlists", "", kNone},
    {"POST", "/v1/playlists", "playlist_request", "create_playlist", "", kNone},
    {"GET", "/v1/playlist/active", "playlist_request", "get_active_playlist", "", kNone},
    {"GET", "/v1/playlist/focused", "playlist_request", "focused", "", kNone},
    {"GET", "/v1/playlist/{id}", "playlist_request", "get_playlist", "", kNone},
    {"PUT", "/v1/playlist/{id}", "playlist_request", "put_playlist", "", kNone},
    {"POST", "/v1/playlist/{id}", "playlist_request", "post_playlist", "", kNone},
    {"GET", "/v1/playlist/{id}/updates", "playlist_request", "id_updates", "", kNone},
    {"GET", "/v1/playlist/active/presentation/thumbnail", "playlist_request", "active_presentation_thumbnail", "", kRaw},
    {"GET", "/v1/playlist/active/announcement/thumbnail", "playlist_request", "active_announcement_thumbnail", "", kRaw},
    {"POST", "/v1/playlist/next/focus", "playlist_request", "next_focus", "", kNone},
    {"POST", "/v1/playlist/previous/focus", "playlist_request", "previous_focus", "", kNone},
    {"POST", "/v1/playlist/{id}/focus", "playlist_request", "id_focus", "", kNone},
    {"POST", "/v1/playlist/active/presentation/focus", "playlist_request", "active_presentation_focus", "", kNone},
    {"POST", "/v1/playlist/active/announcement/focus", "playlist_request", "active_announcement_focus", "", kNone},
    {"POST", "/v1/playlist/focused/trigger", "playlist_request", "focused_trigger", "", kNone},
    {"POST", "/v1/playlist/{id}/trigger", "playlist_request", "id_trigger", "", kNone},
    {"POST", "/v1/playlist/active/presentation/trigger", "playlist_request", "active_presentation_trigger", "", kNone},
    {"POST", "/v1/playlist/active/announcement/trigger", "playlist_request", "active_announcement_trigger", "", kNone},
    {"POST", "/v1/playlist/focused/next/trigger", "playlist_request", "focused_next_trigger", "", kNone},
    {"POST", "/v1/playlist/focused/previous/trigger", "playlist_request", "focused_previous_trigger", "", kNone},
    {"POST", "/v1/playlist/{id}/next/trigger", "playlist_request", "id_next_trigger", "", kNone},
    {"POST", "/v1/playlist/{id}/previous/trigger", "playlist_request", "id_previous_trigger", "", kNone},
    {"POST", "/v1/playlist/active/presentation/next/trigger", "playlist_request", "active_presentation_next_trigger", "", kNone},
    {"POST", "/v1/playlist/active/presentation/previous/trigger", "playlist_request", "active_presentation_previous_trigger", "", kNone},
    {"POST", "/v1/playlist/active/announcement/next/trigger", "playlist_request", "active_announcement_next_trigger", "", kNone},
    {"POST", "/v1/playlist/active/announcement/previous/trigger", "playlist_request", "active_announcement_previous_trigger", "", kNone},
    {"POST", "/v1/playlist/focused/{index}/trigger", "playlist_request", "focused_index_trigger", "", kNone},
    {"POST", "/v1/playlist/active/presentation/{index}/trigger", "playlist_request", "active_presentation_index_trigger", "", kNone},
    {"POST", "/v1/playlist/active/announcement/{index}/trigger", "playlist_request", "active_announcement_index_trigger", "", kNone},
    // presentations
    {"GET", "/v1/presentation/active", "presentation_request", "active", "", kNone},
    {"GET", "/v1/presentation/focused", "presentation_request", "focused", "", kNone},
    {"GET", "/v1/presentation/slide_index", "presentation_request", "slide_index", "", kNone},
    {"GET", "/v1/presentation/chord_chart", "presentation_request", "chord_chart", "", kRaw},
    {"GET", "/v1/presentation/chord_chart/updates", "presentation_request", "chord_chart_updates", "", kNone},
    {"GET", "/v1/presentation/active/timeline", "presentation_request", "active_presentation_timeline_status", "", kNone},
    {"GET", "/v1/presentation/focused/timeline", "presentation_request", "focused_presentation_timeline_status", "", kNone},
    {"GET", "/v1/presentation/{uuid.string}", "presentation_request", "presentation", "", kNone},
    {"DELETE", "/v1/presentation/{uuid.string}", "presentation_request", "delete_presentation", "", kNone},
    {"GET", "/v1/presentation/{uuid.string}/thumbnail/{cue_index}", "presentation_request", "thumbnail", "", kRaw},
    {"POST", "/v1/presentation/{uuid.string}/timeline/{operation}", "presentation_request", "timeline_operation", "", kNone},
    {"POST", "/v1/presentation/active/timeline/{operation}", "presentation_request", "active_presentation_timeline_operation", "", kNone},
    {"POST", "/v1/presentation/focused/timeline/{operation}", "presentation_request", "focused_presentation_timeline_operation", "", kNone},
    {"POST", "/v1/presentation/next/focus", "presentation_request", "focus", "next", kNone},
    {"POST", "/v1/presentation/previous/focus", "presentation_request", "focus", "previous", kNone},
    {"POST", "/v1/presentation/active/focus", "presentation_request", "focus", "active", kNone},
    {"POST", "/v1/presentation/{uuid}/focus", "presentation_request", "focus", "", kNone},
    {"POST", "/v1/presentation/focused/trigger", "presentation_request", "trigger", "focused", kNone},
    {"POST", "/v1/presentation/active/trigger", "presentation_request", "trigger", "active", kNone},
    {"POST", "/v1/presentation/{uuid}/trigger", "presentation_request", "trigger", "", kNone},
    {"POST", "/v1/presentation/focused/next/trigger", "presentation_request", "trigger", "focused,next", kNone},
    {"POST", "/v1/presentation/focused/previous/trigger", "presentation_request", "trigger", "focused,previous", kNone},
    {"POST", "/v1/presentation/focused/{index}/trigger", "presentation_request", "trigger", "focused", kNone},
    {"POST", "/v1/presentation/active/next/trigger", "presentation_request", "trigger", "active,next", kNone},
    {"POST", "/v1/presentation/active/previous/trigger", "presentation_request", "trigger", "active,previous", kNone},
    {"POST", "/v1/presentation/active/{index}/trigger", "presentation_request", "trigger", "active", kNone},
    // props
    {"GET", "/v1/props", "prop_request", "props", "", kNone},
    {"GET", "/v1/prop/{id}", "prop_request", "get_prop", "", kNone},
    {"PUT", "/v1/prop/{id}", "prop_request", "put_prop", "", kNone},
    {"DELETE", "/v1/prop/{id}", "prop_request", "delete_prop", "", kNone},
    {"POST", "/v1/prop/{id}/trigger", "prop_request", "trigger_prop", "", kNone},
    {"POST", "/v1/prop/{id}/clear", "prop_request", "clear_prop", "", kNone},
    {"POST", "/v1/prop/{id}/pause", "prop_request", "pause_prop", "", kNone},
    {"POST", "/v1/prop/{id}/resume", "prop_request", "resume_prop", "", kNone},
    {"GET", "/v1/prop/{id}/thumbnail", "prop_request", "get_thumbnail", "", kRaw},
    {"GET", "/v1/prop_collections", "prop_request", "get_prop_collections", "", kNone},
    {"POST", "/v1/prop_collections", "prop_request", "post_prop_collections", "", kNone},
    {"GET", "/v1/prop_collection/{id}", "prop_request", "get_prop_collection", "", kNone},
    {"PUT", "/v1/prop_collection/{id}", "prop_request", "put_prop_collection", "", kNone},
    {"DELETE", "/v1/prop_collection/{id}", "prop_request", "delete_prop_collection", "", kNone},
    // stage
    {"GET", "/v1/stage/layout_map", "stage_request", "get_layout_map", "", kNone},
    {"PUT", "/v1/stage/layout_map", "stage_request", "set_layout_map", "", kNone},
    {"GET", "/v1/stage/message", "stage_request", "get_message", "", kNone},
    {"PUT", "/v1/stage/message", "stage_request", "put_message", "", kNone},
    {"DELETE", "/v1/stage/message", "stage_request", "delete_message", "", kNone},
    {"GET", "/v1/stage/screens", "stage_request", "get_screens", "", kNone},
    {"GET", "/v1/stage/layouts", "stage_request", "get_layouts", "", kNone},
    {"GET", "/v1/stage/screen/{id}/layout", "stage_request", "get_screen_layout", "", kNone},
    {"PUT", "/v1/stage/screen/{id}/layout/{layout}", "stage_request", "set_screen_layout", "", kNone},
    {"DELETE", "/v1/stage/layout/{id}", "stage_request", "delete_layout", "", kNone},
    {"GET", "/v1/stage/layout/{id}/thumbnail", "stage_request", "get_layout_thumbnail", "", kRaw},
    // triggers
    {"POST", "/v1/trigger/cue", "trigger_request", "cue", "", kNone},
    {"POST", "/v1/trigger/playlist", "trigger_request", "playlist", "", kNone},
    {"POST", "/v1/trigger/media", "trigger_request", "media", "", kNone},
    {"POST", "/v1/trigger/audio", "trigger_request", "audio", "", kNone},
    {"POST", "/v1/trigger/video_input", "trigger_request", "video_input", "", kNone},
    {"POST", "/v1/trigger/library", "trigger_request", "library", "", kNone},
    {"POST", "/v1/trigger/next", "trigger_request", "next", "", kNone},
    {"POST", "/v1/trigger/previous", "trigger_request", "previous", "", kNone},
    {"POST", "/v1/trigger/media/next", "trigger_request", "media_next", "", kNone},
    {"POST", "/v1/trigger/media/previous", "trigger_request", "media_previous", "", kNone},
    {"POST", "/v1/trigger/audio/next", "trigger_request", "audio_next", "", kNone},
    {"POST", "/v1/trigger/audio/previous", "trigger_request", "audio_previous", "", kNone},
    // video inputs
    {"GET", "/v1/video_inputs", "video_inputs_request", "get_all", "", kNone},
    {"POST", "/v1/video_input/{id}/trigger", "video_inputs_request", "trigger", "", kNone},
    // --- the areas the host answers (the engine passes them on) ---
    // announcements
    {"GET", "/v1/announcement/active", "announcement_request", "active", "", kNone},
    {"GET", "/v1/announcement/slide_index", "announcement_request", "slide_index", "", kNone},
    {"GET", "/v1/announcement/active/timeline", "announcement_request", "active_timeline_status", "", kNone},
    {"POST", "/v1/announcement/active/timeline/{operation}", "announcement_request", "active_timeline_operation", "", kNone},
    {"POST", "/v1/announcement/active/focus", "announcement_request", "active_focus", "", kNone},
    {"POST", "/v1/announcement/active/trigger", "announcement_request", "active_trigger", "", kNone},
    {"POST", "/v1/announcement/active/next/trigger", "announcement_request", "active_next_trigger", "", kNone},
    {"POST", "/v1/announcement/active/previous/trigger", "announcement_request", "active_previous_trigger", "", kNone},
    {"POST", "/v1/announcement/active/{index}/trigger", "announcement_request", "active_index_trigger", "", kNone},
    // capture
    {"GET", "/v1/capture/status", "capture_request", "get_status", "", kNone},
    {"POST", "/v1/capture/{operation}", "capture_request", "operation", "", kNone},
    {"GET", "/v1/capture/settings", "capture_request", "get_settings", "", kControlRead},
    {"PUT", "/v1/capture/settings", "capture_request", "set_settings", "", kNone},
    {"GET", "/v1/capture/encodings/{type}", "capture_request", "get_encodings", "", kNone},
    // clear
    {"POST", "/v1/clear/layer/{layer}", "clearing_request", "clear_layer", "", kNone},
    {"GET", "/v1/clear/groups", "clearing_request", "get_groups", "", kNone},
    {"POST", "/v1/clear/groups", "clearing_request", "create_group", "", kNone},
    {"GET", "/v1/clear/group/{id}", "clearing_request", "get_group", "", kNone},
    {"PUT", "/v1/clear/group/{id}", "clearing_request", "put_group", "", kNone},
    {"DELETE", "/v1/clear/group/{id}", "clearing_request", "delete_group", "", kNone},
    {"GET", "/v1/clear/group/{id}/icon", "clearing_request", "get_group_icon", "", kRaw},
    {"PUT", "/v1/clear/group/{id}/icon", "clearing_request", "put_group_icon", "", kRawBody},
    {"POST", "/v1/clear/group/{id}/trigger", "clearing_request", "trigger_group", "", kNone},
    // groups
    {"GET", "/v1/groups", "groups_request", "groups_request", "", kNone},
    {"POST", "/v1/group/{id}/trigger", "groups_request", "trigger_group", "", kNone},
    // libraries
    {"GET", "/v1/libraries", "library_request", "libraries", "", kNone},
    {"GET", "/v1/library/{id}", "library_request", "library", "", kNone},
    {"POST", "/v1/library/{library_id}/{presentation_id}/trigger", "library_request", "trigger", "", kNone},
    {"POST", "/v1/library/{library_id}/{presentation_id}/{index}/trigger", "library_request", "trigger", "", kNone},
    // linked machines
    {"GET", "/v1/link/status", "link_request", "status", "", kNone},
    {"POST", "/v1/link/heartbeat", "link_request", "heartbeat", "", kNone},
    {"POST", "/v1/link/add_member", "link_request", "add_member", "", kNone},
    {"POST", "/v1/link/remove_member", "link_request", "remove_member", "", kNone},
    // miscellaneous
    {"POST", "/v1/find_my_mouse", "miscellaneous_request", "find_my_mouse", "", kNone},
    // preroll
    {"POST", "/v1/preroll/cue", "preroll_request", "preroll_cue", "", kNone},
    {"POST", "/v1/preroll/playlist", "preroll_request", "preroll_playlist_item", "", kNone},
    {"POST", "/v1/preroll/media", "preroll_request", "preroll_media_item", "", kNone},
    {"POST", "/v1/preroll/audio", "preroll_request", "preroll_audio_item", "", kNone},
    {"POST", "/v1/preroll/video_input", "preroll_request", "preroll_video_input", "", kNone},
    {"POST", "/v1/preroll/library", "preroll_request", "preroll_library_item", "", kNone},
    {"POST", "/v1/preroll/next", "preroll_request", "preroll_next", "", kNone},
    {"POST", "/v1/preroll/previous", "preroll_request", "preroll_previous", "", kNone},
    {"POST", "/v1/preroll/{id}/activate", "preroll_request", "activate_preroll_item", "", kNone},
    {"DELETE", "/v1/preroll/{id}", "preroll_request", "cancel_preroll_item", "", kNone},
    // status
    {"GET", "/v1/status/layers", "status_request", "get_layers", "", kNone},
    {"GET", "/v1/status/stage_screens", "status_request", "get_stage_screens", "", kNone},
    {"PUT", "/v1/status/stage_screens", "status_request", "put_stage_screens", "", kNone},
    {"GET", "/v1/status/audience_screens", "status_request", "get_audience_screens", "", kNone},
    {"PUT", "/v1/status/audience_screens", "status_request", "put_audience_screens", "", kNone},
    {"GET", "/v1/status/screens", "status_request", "get_screens", "", kNone},
    {"GET", "/v1/status/slide", "status_request", "get_slide", "", kNone},
    // themes
    {"GET", "/v1/themes", "theme_request", "get_all", "", kNone},
    {"GET", "/v1/theme/{id}", "theme_request", "get_theme", "", kNone},
    {"DELETE", "/v1/theme/{id}", "theme_request", "delete_theme", "", kNone},
    {"GET", "/v1/theme/{id}/name", "theme_request", "get_theme_name", "", kNone},
    {"PUT", "/v1/theme/{id}/name", "theme_request", "put_theme_name", "", kNone},
    {"GET", "/v1/theme/{id}/slides/{theme_slide}", "theme_request", "get_theme_slide", "", kNone},
    {"PUT", "/v1/theme/{id}/slides/{theme_slide}", "theme_request", "put_theme_slide", "", kNone},
    {"DELETE", "/v1/theme/{id}/slides/{theme_slide}", "theme_request", "delete_theme_slide", "", kNone},
    {"GET", "/v1/theme/{id}/slides/{theme_slide}/thumbnail", "theme_request", "get_theme_slide_thumbnail", "", kRaw},
    // transport
    {"POST", "/v1/transport/{layer}/play", "transport_request", "play", "", kNone},
    {"POST", "/v1/transport/{layer}/pause", "transport_request", "pause", "", kNone},
    {"POST", "/v1/transport/{layer}/skip_backward/{seconds}", "transport_request", "skip_backward", "", kNone},
    {"POST", "/v1/transport/{layer}/skip_forward/{seconds}", "transport_request", "skip_forward", "", kNone},
    {"POST", "/v1/transport/{layer}/go_to_end/{seconds}", "transport_request", "go_to_end", "", kNone},
    {"GET", "/v1/transport/{layer}/time", "transport_request", "get_time", "", kNone},
    {"PUT", "/v1/transport/{layer}/time", "transport_request", "put_time", "", kNone},
    {"GET", "/v1/transport/{layer}/auto_advance", "transport_request", "get_auto_advance", "", kNone},
    {"DELETE", "/v1/transport/{layer}/auto_advance", "transport_request", "delete_auto_advance", "", kNone},
    {"GET", "/v1/transport/{layer}/current", "transport_request", "get_current_media", "", kNone},
};
// clang-format on

// Routes that read. Everything else changes the show and needs control.
bool IsRead(std::string_view method) {
    // Callers pass the method of the route, not that of the request, so a HEAD served by a GET
    // route counts as a read.
    return method == "GET";
}

// Cuts a pattern at its slashes: "/v1/timer/{id}" gives "v1", "timer" and "{id}". The results are
// views into the pattern, which stay valid because the patterns in kRoutes are string literals.
std::vector<std::string_view> PatternSegments(std::string_view pattern) {
    std::vector<std::string_view> out;
    size_t start = 1;  // patterns begin with "/"
    // With `<=` a pattern that ends in a slash would yield a last empty segment, the same way
    // SplitPath cuts a request path.
    while (start <= pattern.size()) {
        size_t end = pattern.find('/', start);
        if (end == std::string_view::npos) {
            end = pattern.size();
        }
        out.push_back(pattern.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The size test keeps a bare "{}" from counting as a variable, since it would leave no field name
// to fill.
bool IsVariable(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The route table split once, and filed by segment count and area name (the literal after
// "/v1/" that every pattern has): a request is matched against a handful of routes, not all.
struct CompiledRoute {
    // Points into kRoutes, which lives as long as the program.
    const Route* route;
    std::vector<std::string_view> segments;
    // One flag for each segment. FindRoute ranks routes by comparing these vectors, which works
    // place by place because routes in one bucket have equally many segments.
    std::vector<bool> variable;
};

struct RouteIndex {
    std::vector<CompiledRoute> routes;
    // Positions in `routes`, in table order. Positions, unlike pointers, would survive a
    // reallocation of that vector.
    std::unordered_map<std::string, std::vector<size_t>> buckets;

    // "/v1/timer/{id}" is filed under "3:timer", together with "/v1/timer/system_time". FindRoute
    // must build its key from a request in exactly the same form, so both go through this
    // function.
    static std::string Key(size_t count, std::string_view area) {
        std::string key = std::to_string(count);
        key.push_back(':');
        key.append(area);
        return key;
    }
};

// The index is built on the first call. C++ has other threads wait while one initialises a static
// local, and afterwards the index is const, so lookups need no lock.
const RouteIndex& Index() {
    static const RouteIndex index = [] {
        RouteIndex built;
        for (const auto& route : kRoutes) {
            CompiledRoute compiled{&route, PatternSegments(route.pattern), {}};
            for (const auto segment : compiled.segments) {
                compiled.variable.push_back(IsVariable(segment));
            }
            built.routes.push_back(std::move(compiled));
        }
        for (size_t i = 0; i < built.routes.size(); ++i) {
            const auto& segments = built.routes[i].segments;
            // The fallback keeps segments[1] from being read past the end for a pattern with a
            // single segment.
            built.buckets[RouteIndex::Key(segments.size(), segments.size() > 1 ? segments[1] : "")]
                .push_back(i);
        }
        return built;
    }();
    return index;
}

// What FindRoute hands to BuildRequest. The values are copies of the decoded segments in path
// order, so the match does not depend on the caller's segment list afterwards.
struct Match {
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> values;  // field path, value
};

// Literal segments win over variables: among the routes that fit, the one with a literal at the
// first place where they differ is chosen.
std::optional<Match> FindRoute(std::string_view method, const std::vector<std::string>& segments,
                               bool& pathKnown) {
    // Lets the caller tell a path that no route has (404) from one that exists only under other
    // methods (405).
    pathKnown = false;
    // The bucket key needs segments[1], so a path such as "/" or "/v1" ends here as unknown.
    if (segments.size() < 2) {
        return std::nullopt;
    }
    const RouteIndex& index = Index();
    // The first segment is not part of the key. A path that begins with something other than "v1"
    // can therefore find a bucket, and is then refused by the literal comparison below.
    const auto bucket = index.buckets.find(RouteIndex::Key(segments.size(), segments[1]));
    if (bucket == index.buckets.end()) {
        return std::nullopt;
    }
    const CompiledRoute* best = nullptr;
    // Each route in the bucket has as many segments as the request, which is why the loop below
    // can index both lists with the same `s`.
    for (const size_t i : bucket->second) {
        const CompiledRoute& candidate = index.routes[i];
        bool fits = true;
        // A variable accepts text of one byte or more, but not an empty segment:
        // "/v1/timer//increment" fits no route, as its id would be empty.
        for (size_t s = 0; s < segments.size() && fits; ++s) {
            fits =
                candidate.variable[s] ? !segments[s].empty() : candidate.segments[s] == segments[s];
        }
        if (!fits) {
            continue;
        }
        // Set before the methods are compared, so a path that fits under the wrong method still
        // counts as known.
        pathKnown = true;
        const std::string_view routeMethod = candidate.route->method;
        // Routes of other methods drop out before the ranking. POST /v1/timers/current therefore
        // reaches "/v1/timers/{operation}", even though the GET route with the literal "current"
        // would rank higher.
        if (method != routeMethod && !(method == "HEAD" && routeMethod == "GET")) {
            continue;
        }
        // GET /v1/timer/system_time fits both "/v1/timer/{id}" and its own literal route. Their
        // flags are 0,0,1 and 0,0,0, and the smaller vector wins, whatever the order in the table.
        // The comparison is strict, so on equal flags the earlier entry stays.
        if (best == nullptr || candidate.variable < best->variable) {
            best = &candidate;  // a literal (false) sorts before a variable (true)
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    Match match;
    match.route = best->route;
    for (size_t s = 0; s < segments.size(); ++s) {
        // Strips the braces, so "{uuid.string}" becomes the path "uuid.string", which SetField
        // walks one name at a time.
        if (best->variable[s]) {
            const std::string_view name = best->segments[s];
            match.values.emplace_back(std::string(name.substr(1, name.size() - 2)), segments[s]);
        }
    }
    return match;
}

// Reads one whole decimal number between `low` and `high`, both included. `value` may have been
// written even when the result is false, so a caller must test the result first. strtoll skips
// leading white space and takes a sign, so "+7" is read as 7.
bool ParseInteger(const std::string& text, long long low, long long high, long long& value) {
    // The longest 64-bit value has 20 characters with its sign, so 24 is enough for ordinary
    // spellings. The empty text needs its own test, because strtoll reads nothing there and yields
    // 0.
    if (text.empty() || text.size() > 24) {
        return false;
    }
    char* end = nullptr;
    // strtoll reports overflow through errno and does not reset it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    // `end` must have reached the terminator, so "12abc" is refused instead of being read as 12.
    return errno == 0 && end != nullptr && *end == '\0' && value >= low && value <= high;
}

// Sets one field of `message` named by a dotted path. Without a value the path's message is
// merely selected (an empty member of a oneof). Wrapper messages take the value in their "value".
bool SetField(Message* message, std::string_view path, const std::string* value) {
    // Works through descriptors alone, so one function serves the messages of all routes without
    // generated accessors.
    const Descriptor* descriptor = message->GetDescriptor();
    const Reflection* reflection = message->GetReflection();
    // Without a dot `dot` is npos, and substr then takes the whole path as the name.
    const size_t dot = path.find('.');
    const std::string name(path.substr(0, dot));
    const FieldDescriptor* field = descriptor->FindFieldByName(name);
    // A repeated field has no single place for the value, so it is refused like a name the schema
    // lacks.
    if (field == nullptr || field->is_repeated()) {
        return false;
    }
    // For "uuid.string" this call opens the message `uuid`, and the recursive call sets `string`
    // inside it. A dot after a scalar has nothing to open and fails.
    if (dot != std::string_view::npos) {
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
            return false;
        }
        return SetField(reflection->MutableMessage(message, field), path.substr(dot + 1), value);
    }
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        // MutableMessage marks the child as present even if nothing is written into it, and in a
        // oneof it replaces the member chosen before. That is all a `sets` item such as "next"
        // needs, so the null value returns right after it.
        Message* child = reflection->MutableMessage(message, field);
        if (value == nullptr) {
            return true;
        }
        // A wrapper such as google.protobuf.StringValue holds its content in `value`, so the text
        // is passed on to that field. For other message types a text has no obvious target, and
        // the route has to name the inner field, as "{uuid.string}" does.
        if (child->GetDescriptor()->file()->package() == "google.protobuf" &&
            child->GetDescriptor()->FindFieldByName("value") != nullptr) {
            return SetField(child, "value", value);
        }
        return false;
    }
    // Only messages can be selected without a value; a scalar needs one to be set.
    if (value == nullptr) {
        return false;
    }
    long long number = 0;
    // Each case tests the text before it writes, so a refused value leaves this field as it was.
    // Parent messages opened on the way down stay in place, though, so the caller should discard
    // the request after a failure.
    switch (field->cpp_type()) {
        // Fields of type bytes arrive here too, since protobuf gives string and bytes the same C++
        // type.
        case FieldDescriptor::CPPTYPE_STRING:
            reflection->SetString(message, field, *value);
            return true;
        case FieldDescriptor::CPPTYPE_INT32:
            // The number is parsed as 64 bits and held to the 32-bit range, so the cast below
            // cannot cut it: "2147483648" is refused.
            if (!ParseInteger(*value, INT32_MIN, INT32_MAX, number))
                return false;
            reflection->SetInt32(message, field, static_cast<int32_t>(number));
            return true;
        case FieldDescriptor::CPPTYPE_UINT32:
            // The lower bound of 0 makes "-1" fail here instead of wrapping to 4294967295 in the
            // cast.
            if (!ParseInteger(*value, 0, UINT32_MAX, number))
                return false;
            reflection->SetUInt32(message, field, static_cast<uint32_t>(number));
            return true;
        case FieldDescriptor::CPPTYPE_INT64:
            if (!ParseInteger(*value, INT64_MIN, INT64_MAX, number))
                return false;
            reflection->SetInt64(message, field, number);
            return true;
        case FieldDescriptor::CPPTYPE_UINT64:
            // The upper bound is that of the signed type ParseInteger works in, so text above
            // 9223372036854775807 is refused.
            if (!ParseInteger(*value, 0, INT64_MAX, number))
                return false;
            reflection->SetUInt64(message, field, static_cast<uint64_t>(number));
            return true;
        case FieldDescriptor::CPPTYPE_BOOL:
            // Only these two spellings count; "1", "0" and "True" are refused.
            if (*value != "true" && *value != "false")
                return false;
            reflection->SetBool(message, field, *value == "true");
            return true;
        case FieldDescriptor::CPPTYPE_DOUBLE: {
            char* end = nullptr;
            const double d = std::strtod(value->c_str(), &end);
            // For an empty text strtod reads nothing and `end` already stands at the terminator,
            // so the empty test is needed to refuse it. Text left over after the number, as in
            // "1.5s", also fails.
            if (value->empty() || *end != '\0')
                return false;
            reflection->SetDouble(message, field, d);
            return true;
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
            // An enum value is given by its name, spelled as in the schema; its number is not
            // accepted here.
            const auto* v = field->enum_type()->FindValueByName(*value);
            if (v == nullptr)
                return false;
            reflection->SetEnum(message, field, v);
            return true;
        }
        // Types without a case, float among them, cannot be filled from a path or a query.
        default:
            return false;
    }
}

// Used for the body of a REST route and for a complete raw request. False means the text is nested
// too deeply, is not valid JSON or does not fit the message type; `message` may then be partly
// filled.
bool ParseJsonInto(std::string_view body, Message* message) {
    // An empty body leaves the message empty and counts as success, so a GET or a plain trigger
    // needs no "{}".
    if (body.empty()) {
        return true;
    }
    // Nesting is tested on the text itself, before the protobuf parser descends into it.
    if (!zel::JsonNestingWithin(body.data(), body.size())) {
        return false;
    }
    google::protobuf::util::JsonParseOptions options;
    // A key the schema lacks fails the whole body, so a misspelt field is reported instead of
    // being silently lost. Query names are treated differently: BuildRequest ignores unknown ones.
    options.ignore_unknown_fields = false;
    return google::protobuf::util::JsonStringToMessage(
               google::protobuf::StringPiece(body.data(), body.size()), message, options)
        .ok();
}

// Works on the schema's own field names, so "library_id" counts however the JSON spelled it. The
// size test asks for something in front of the suffix; "_id" by itself does not count.
bool IsIdName(const std::string& name) {
    return name == "id" || name == "uuid" ||
           (name.size() > 3 && name.compare(name.size() - 3, 3, "_id") == 0);
}

// Ids in a body obey the bound of ids in a path: every string of a field named "id", "uuid" or
// "…_id" (inside such a field too: the wrapped ids) is at most `kMaxSegment` bytes.
bool IdsWithinBounds(const Message& message, bool inId = false, int depth = 0) {
    // Ids further down would go unchecked, so running out of depth counts as a failure and not as
    // a pass.
    if (depth > 32) {
        return false;
    }
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // ListFields returns only fields that are present, so neither unset members nor empty lists
    // are visited.
    reflection->ListFields(message, &fields);
    // Protobuf may return a reference to this buffer instead of one to the field, so it has to
    // outlive each use of `text` below.
    std::string scratch;
    for (const FieldDescriptor* field : fields) {
        // The mark is inherited. In a field `uuid` that wraps a field `string`, the inner name is
        // no id name, but its text is still held to the bound.
        const bool id = inId || IsIdName(field->name());
        // A singular field counts as a list of one, so the same loop serves both kinds.
        const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
        for (int i = 0; i < count; ++i) {
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                const Message& child = field->is_repeated()
                                           ? reflection->GetRepeatedMessage(message, field, i)
                                           : reflection->GetMessage(message, field);
                if (!IdsWithinBounds(child, id, depth + 1)) {
                    return false;
                }
            } else if (id && field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
                const std::string& text =
                    field->is_repeated()
                        ? reflection->GetRepeatedStringReference(message, field, i, &scratch)
                        : reflection->GetStringReference(message, field, &scratch);
                // The length is in bytes, and a text of exactly kMaxSegment bytes still passes, as
                // it does in SplitPath.
                if (text.size() > kMaxSegment) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Clears every field named "secret" or "password" before a reply reaches a client.
void Redact(Message* message, int depth = 0) {
    if (depth > 32) {
        return;
    }
    const Reflection* reflection = message->GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // The list of fields is taken before the loop, so clearing one of them does not disturb the
    // iteration.
    reflection->ListFields(*message, &fields);
    for (const FieldDescriptor* field : fields) {
        // The name alone decides, whatever the field's type: a text, a list or a whole message
        // goes in one step.
        if (field->name() == "secret" || field->name() == "password") {
            reflection->ClearField(message, field);
            // Going on would reach the mutable calls below, and MutableMessage would bring a
            // cleared message back as an empty one.
            continue;
        }
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
            continue;
        }
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
                Redact(reflection->MutableRepeatedMessage(message, field, i), depth + 1);
            }
        } else {
            // The field came from ListFields and is present, so asking for mutable access does not
            // create it.
            Redact(reflection->MutableMessage(message, field), depth + 1);
        }
    }
}

std::string ToJson(const Message& message) {
    google::protobuf::util::JsonPrintOptions options;
    // Otherwise the printer would turn a name such as `media_id` into "mediaId", and clients would
    // see names that differ from the schema.
    options.preserve_proto_field_names = true;
    // By default the printer leaves out plain fields that hold zero, false or an empty text. With
    // this option they appear, so a client can read a counter that stands at 0 without a special
    // case.
    options.always_print_primitive_fields = true;
    std::string out;
    if (!google::protobuf::util::MessageToJsonString(message, &out, options).ok()) {
        // Whatever a failed print left in `out` is replaced, so the caller still gets valid JSON.
        out = "{}";
    }
    return out;
}

// Finds the member set in the Response oneof without naming the types. Null means that nothing is
// set or that the reply is an error. The result points into `reply` and must not be used after it
// is gone.
const Message* ResponseMember(const kx::data::NetworkAPI_v1_Action& reply) {
    const auto* oneof = reply.GetDescriptor()->FindOneofByName("Response");
    const FieldDescriptor* field = reply.GetReflection()->GetOneofFieldDescriptor(reply, oneof);
    if (field == nullptr || field->name() == "error_response") {
        return nullptr;
    }
    return &reply.GetReflection()->GetMessage(reply, field);
}

// The first bytes field (and a content type beside it) within a few levels of a response.
bool FindBytes(const Message& message, std::string& bytes, std::string& type, int depth = 0) {
    // The response itself is depth 0, so five levels are searched at most.
    if (depth > 4) {
        return false;
    }
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields) {
        // type() is needed here, because cpp_type() is the same for string and bytes and an
        // ordinary text would pass for an image.
        if (field->is_repeated() || field->type() != FieldDescriptor::TYPE_BYTES) {
            continue;
        }
        bytes = reflection->GetString(message, field);
        // A content type beside the bytes; an enum's first value (PNG) is its default, so it
        // is read whether or not it was set.
        const FieldDescriptor* typeField = message.GetDescriptor()->FindFieldByName("content_type");
        // A text is taken as it stands. From an enum the name is lowered and prefixed, so PNG
        // becomes "image/png". Without such a field `type` stays as the caller passed it, and
        // AnswerFromReply then looks at the bytes.
        if (typeField != nullptr && !typeField->is_repeated()) {
            if (typeField->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
                type = reflection->GetString(message, typeField);
            } else if (typeField->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
                std::string name = reflection->GetEnum(message, typeField)->name();
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                type = "image/" + name;
            }
        }
        return true;
    }
    // A second pass, so bytes at this level win over bytes inside a child, whatever the order of
    // the fields. Among the children the search stops at the first that has some.
    for (const FieldDescriptor* field : fields) {
        if (!field->is_repeated() && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
            FindBytes(reflection->GetMessage(message, field), bytes, type, depth + 1)) {
            return true;
        }
    }
    return false;
}

RouteResult Fail(int status, std::string error) {
    RouteResult r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

}  // namespace

bool PercentDecode(std::string_view in, std::string& out) {
    // A path or query is decoded strictly: a bad escape fails it, '+' stays.
    std::optional<std::string> decoded = common::PercentDecode(in, common::PercentRules{});
    // On failure `out` is emptied, so no earlier content is left in it.
    out = decoded ? std::move(*decoded) : std::string();
    return decoded.has_value();
}

bool IsUtf8(std::string_view text) {
    return common::IsValidUtf8(text);
}

// Cuts at the slashes first and decodes each piece afterwards, so an escaped slash stays inside
// its segment: "/v1/look/a%2Fb" gives "v1", "look" and "a/b". When the result is false, `segments`
// may hold the pieces read so far.
bool SplitPath(std::string_view path, std::vector<std::string>& segments) {
    segments.clear();
    if (path.empty() || path.front() != '/' || path.size() > kMaxTarget) {
        return false;
    }
    size_t start = 1;
    // A path that ends in a slash yields a last empty segment here, which the step after the loop
    // removes.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string decoded;
        // An escape spends three bytes on one, so a segment within the bound is at most three
        // times kMaxSegment long before decoding. Anything longer is refused without being
        // decoded, and the exact bound is tested on the result.
        if (end - start > kMaxSegment * 3 ||
            !PercentDecode(path.substr(start, end - start), decoded) ||
            decoded.size() > kMaxSegment || decoded.find('\0') != std::string::npos ||
            !IsUtf8(decoded)) {
            // A NUL is refused because number parsing stops at it, and bad UTF-8 because protobuf
            // text fields must hold valid UTF-8. Both tests run on the decoded text, so "%00" is
            // caught as well.
            return false;
        }
        segments.push_back(std::move(decoded));
        start = end + 1;
    }
    // A trailing slash names the same resource as the path without it.
    if (segments.size() > 1 && segments.back().empty()) {
        // One empty segment is dropped and no more: "/v1/timers//" keeps an empty third segment
        // and matches no route. The size test leaves "/" as a single empty segment.
        segments.pop_back();
    }
    return true;
}

// Collects decoded pairs in the order given. A repeated key is kept twice, and when BuildRequest
// applies the pairs the last one stands. When the result is false, `out` may hold the pairs read
// so far.
bool SplitQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view item = query.substr(start, end - start);
        const size_t eq = item.find('=');
        std::string key;
        std::string value;
        // Without "=" `eq` is npos and the whole item is the key, so "stream" and "stream=" both
        // give an empty value. A second "=" belongs to the value: "a=b=c" is key "a" with value
        // "b=c".
        if (!PercentDecode(item.substr(0, eq), key) ||
            (eq != std::string_view::npos && !PercentDecode(item.substr(eq + 1), value)) ||
            key.size() > 64 || value.size() > kMaxQueryValue || !IsUtf8(key) || !IsUtf8(value) ||
            out.size() >= 32) {
            // One bad item fails the whole query. The length limits apply to the decoded text, and
            // once 32 pairs are stored any further item fails.
            return false;
        }
        // Items without a key are passed over, such as the empty one in the middle of "a=1&&b=2".
        if (!key.empty()) {
            out.emplace_back(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

// Fills `request` for one REST call and returns the access and body handling it needs, or a status
// with a short error name. Until a route is found `request` is untouched; a later failure can
// leave it partly filled, so it must not be sent unless the call succeeded.
RouteResult BuildRequest(std::string_view method, std::string_view target, std::string_view body,
                         std::string_view contentType, kx::data::NetworkAPI_v1& request) {
    // The whole target counts here, query included. SplitPath tests only the path against the same
    // limit, and would report it as a bad path instead.
    if (target.size() > kMaxTarget) {
        return Fail(414, "uri_too_long");
    }
    const size_t question = target.find('?');
    // Without a "?" `question` is npos, and substr takes the whole target as the path.
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    std::vector<std::string> segments;
    std::vector<std::pair<std::string, std::string>> queryValues;
    if (!SplitPath(path, segments) || !SplitQuery(query, queryValues)) {
        return Fail(400, "bad_path");
    }
    bool pathKnown = false;
    const auto match = FindRoute(method, segments, pathKnown);
    if (!match) {
        // Both cases come back as an empty match; only pathKnown tells them apart. DELETE
        // /v1/timers is a 405, while GET /v1/nothing is a 404.
        return pathKnown ? Fail(405, "method_not_allowed") : Fail(404, "no_route");
    }
    const Route& route = *match->route;
    request.Clear();
    // From here on the route's names are resolved in two steps: the area is a field of the action,
    // and the member is a field of that area.
    auto* action = request.mutable_action();
    const FieldDescriptor* areaField = action->GetDescriptor()->FindFieldByName(route.area);
    Message* area = action->GetReflection()->MutableMessage(action, areaField);
    const FieldDescriptor* memberField = area->GetDescriptor()->FindFieldByName(route.member);
    // MutableMessage marks the member as present even when nothing fills it, so a GET without
    // parameters still tells the engine what is asked.
    Message* member = area->GetReflection()->MutableMessage(area, memberField);

    RouteResult result;
    // Observe access is enough only for a GET route without kControlRead. GET /v1/capture/status
    // passes with it, while GET /v1/capture/settings needs control.
    result.access = IsRead(route.method) && (route.flags & kControlRead) == 0 ? Access::kObserve
                                                                              : Access::kControl;
    result.raw = (route.flags & kRaw) != 0;
    result.rawBody = (route.flags & kRawBody) != 0;
    if (result.rawBody) {
        // An icon upload: the body is the image itself, its type the Content-Type.
        const std::string type(contentType.substr(0, contentType.find(';')));
        // Parameters after the semicolon have been cut off, so "image/png; x=1" is passed on as
        // "image/png". The upload is refused if the field cannot take that text.
        if (!SetField(member, "content_type", &type)) {
            return Fail(400, "bad_request");
        }
        // The copy takes its length from the view, so zero bytes inside the image are kept.
        const std::string bytes(body);
        if (!SetField(member, "icon", &bytes)) {
            return Fail(400, "bad_request");
        }
    } else if (!ParseJsonInto(body, member)) {
        return Fail(400, "bad_json");
    }
    // Runs after the body, so a query value replaces the same field from the JSON.
    for (const auto& [name, value] : queryValues) {
        // This name is kept out of the request, even if a member should have a field called that.
        if (name == "stream") {
            continue;
        }
        // Query values fill fields of the request (start, quality, index...); unknown names are
        // ignored, since browsers and proxies add their own.
        if (member->GetDescriptor()->FindFieldByName(name) != nullptr &&
            !SetField(member, name, &value)) {
            // A name the member does have must carry a fitting value; a text where a number is due
            // is an error and is not ignored.
            return Fail(400, "bad_value");
        }
    }
    // Fixed fields come after body and query. If a client selected another member of the same
    // oneof, the route's own choice replaces it, so a ".../next/focus" address keeps its meaning.
    std::string_view sets = route.sets;
    // Takes one item per round: "focused,next" first selects `focused`, leaves "next" for the
    // second round and then ends with an empty view.
    while (!sets.empty()) {
        const size_t comma = sets.find(',');
        const std::string_view item = sets.substr(0, comma);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            SetField(member, item, nullptr);
        } else {
            const std::string v(item.substr(eq + 1));
            SetField(member, item.substr(0, eq), &v);
        }
        sets = comma == std::string_view::npos ? std::string_view() : sets.substr(comma + 1);
    }
    // Path variables come last, so the id in the address wins over one in the body: a PUT to
    // "/v1/look/{id}" carries the id from its URL.
    for (const auto& [field, value] : match->values) {
        if (!SetField(member, field, &value)) {
            return Fail(400, "bad_value");
        }
    }
    // Path segments were bounded in SplitPath, but ids can also come in through the body or the
    // query, so the finished member is tested as a whole.
    if (!IdsWithinBounds(*member)) {
        return Fail(400, "id_too_long");
    }
    return result;
}

// Access starts at control and is lowered only when the table shows that the request is a plain
// read, so a request the table does not know stays at the stricter level.
RouteResult BuildRawRequest(std::string_view body, kx::data::NetworkAPI_v1& request) {
    request.Clear();
    // ParseJsonInto accepts an empty body, so it is has_action that refuses one.
    if (!ParseJsonInto(body, &request) || !request.has_action()) {
        return Fail(400, "bad_json");
    }
    auto* action = request.mutable_action();
    // A client sends requests; answers and update paths are the engine's to write.
    action->clear_Response();
    action->clear_StreamingUpdateIdentifier();
    // Tested after the clearing, so an action that carried nothing but a Response is refused here.
    if (action->Request_case() == kx::data::NetworkAPI_v1_Action::REQUEST_NOT_SET) {
        return Fail(400, "bad_request");
    }
    if (!IdsWithinBounds(*action)) {
        return Fail(400, "id_too_long");
    }
    RouteResult result;
    result.access = Access::kControl;
    // A request that one of our GET routes would build is a read; any other kind (the host's
    // areas and members we do not know) needs control.
    const Reflection* reflection = action->GetReflection();
    // Not null, since an action without a request was refused above.
    const FieldDescriptor* areaField = reflection->GetOneofFieldDescriptor(
        *action, action->GetDescriptor()->FindOneofByName("Request"));
    const Message& area = reflection->GetMessage(*action, areaField);
    const auto* areaOneof = area.GetDescriptor()->FindOneofByName("Request");
    // Null when the area has no oneof of that name or nothing is chosen in it. The loop below is
    // then skipped and control access stays required.
    const FieldDescriptor* memberField =
        areaOneof != nullptr ? area.GetReflection()->GetOneofFieldDescriptor(area, areaOneof)
                             : nullptr;
    if (memberField != nullptr) {
        // Goes through kRoutes itself, because the index is keyed by path and a raw request has
        // none.
        for (const auto& route : kRoutes) {
            // Both names must agree, as members repeat between areas: "playlists" is found under
            // media, audio and playlist requests. Any one matching GET entry is enough.
            if (areaField->name() == route.area && memberField->name() == route.member &&
                IsRead(route.method) && (route.flags & kControlRead) == 0 &&
                route.sets[0] == '\0') {
                result.access = Access::kObserve;
                // Stays off even if the REST route for this member has kRaw, so a thumbnail asked
                // for this way is not marked for a bytes-only answer.
                result.raw = false;
                break;
            }
        }
    }
    return result;
}

// Needs only method and target, so the limit can be known before there is a body. A target that is
// malformed or unknown gets the ordinary limit here and its proper error from BuildRequest.
size_t BodyLimit(std::string_view method, std::string_view target) {
    std::vector<std::string> segments;
    if (target.size() > kMaxTarget || !SplitPath(target.substr(0, target.find('?')), segments)) {
        return kMaxBody;
    }
    bool known = false;
    const auto match = FindRoute(method, segments, known);
    // PUT /v1/macro/{id}/icon gets kMaxIconBody; a GET of the same path finds the route without
    // kRawBody and gets kMaxBody.
    return match && (match->route->flags & kRawBody) != 0 ? kMaxIconBody : kMaxBody;
}

// Tells whether a GET route fits the path, whatever method the request itself has. A path with
// only POST routes gives false. Routes with kControlRead count too, so true does not mean that
// observe access is enough.
bool IsReadRoute(std::string_view target) {
    std::vector<std::string> segments;
    const std::string_view path = target.substr(0, target.find('?'));
    if (!SplitPath(path, segments)) {
        return false;
    }
    bool known = false;
    return FindRoute("GET", segments, known).has_value();
}

// Takes the cases in a fixed order: an error, a reply without a member, raw bytes if asked for,
// and otherwise JSON. With `raw` set, an error still goes out as JSON.
Answer AnswerFromReply(const kx::data::NetworkAPI_v1_Action& reply, bool raw) {
    Answer answer;
    // An identifier with control characters is left out entirely, not repaired; the answer itself
    // still goes out.
    if (reply.has_update_identifier() && HeaderValueSafe(reply.update_identifier())) {
        answer.updatePath = reply.update_identifier();
    }
    if (reply.has_error_response()) {
        switch (reply.error_response().error()) {
            case kx::data::API_v1_Error_Response::NOT_FOUND:
                answer.status = 404;
                break;
            case kx::data::API_v1_Error_Response::BAD_REQUEST:
                answer.status = 400;
                break;
            case kx::data::API_v1_Error_Response::UNAUTHORIZED:
                answer.status = 403;
                break;
            // Kinds without a case of their own, including ones added to the schema later, are
            // reported as 500.
            default:
                answer.status = 500;
                break;
        }
        // A host's "not now": the client hears the kind with 503 and when to ask again.
        if (const auto seconds = zel::api_v1::RetryAfter(reply.error_response())) {
            // Overrides the status chosen in the switch, while the body below still names the kind
            // of error.
            answer.status = 503;
            answer.retryAfter = static_cast<int>(*seconds);
        }
        answer.body = ErrorBody(kx::data::API_v1_Error_Response::API_v1_Error_Type_Name(
            reply.error_response().error()));
        return answer;
    }
    const Message* response = ResponseMember(reply);
    // Status 204 has no body, so the content type is removed as well.
    if (response == nullptr) {
        answer.status = 204;
        answer.contentType.clear();
        return answer;
    }
    // `reply` is const and redacting changes the message, so the work is done on a copy. New()
    // makes an empty message of the same concrete type, which need not be known here.
    std::unique_ptr<Message> copy(response->New());
    copy->CopyFrom(*response);
    // Has to run before the branches below, since both the bytes and the JSON are taken from this
    // copy.
    Redact(copy.get());
    if (raw) {
        std::string bytes;
        std::string type;
        // If the response holds no bytes field that is set, even a raw route falls through to the
        // JSON below.
        if (FindBytes(*copy, bytes, type)) {
            // The bytes are looked at only when the message named no type. rfind with position 0
            // compares just the start, so it does not search through the image.
            if (type.empty() && bytes.rfind("\x89PNG", 0) == 0) {
                type = "image/png";
            } else if (type.empty() && bytes.rfind("\xFF\xD8\xFF", 0) == 0) {
                type = "image/jpeg";
            }
            // A type that is still empty, or holds control characters, is replaced by the general
            // binary type, because the text is meant for a header.
            answer.body = std::move(bytes);
            answer.contentType =
                type.empty() || !HeaderValueSafe(type) ? "application/octet-stream" : type;
            return answer;
        }
    }
    answer.body = ToJson(*copy);
    return answer;
}

// Uses only the body of the answer, so status, content type and update path are lost here. An
// error reply gives its error object, secrets are removed as for any other answer, and bytes
// fields stay in the JSON as base64 text.
std::string ResponseJson(const kx::data::NetworkAPI_v1_Action& reply) {
    // A reply without a member (an emptied library's playlists) still makes a JSON line.
    std::string body = AnswerFromReply(reply, false).body;
    return body.empty() ? std::string("{}") : body;
}

bool HeaderValueSafe(std::string_view value) {
    // A CR or LF would end the header and let the rest be read as headers or a body of its
    // own; other controls have no place in a header either (a tab does).
    for (const unsigned char c : value) {
        // `c` is unsigned, so bytes from 0x80 up are large numbers and pass; with a signed char
        // they would be negative and fail the first test.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Builds the JSON by hand, which works because the filter lets no quote or backslash through: "bad
// value!" would come out as "badvalue". An empty name gives an empty text in "error".
std::string ErrorBody(std::string_view name) {
    std::string out = "{\"error\":\"";
    for (char c : name) {
        // Our error names are plain identifiers; anything else is dropped rather than escaped.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_') {
            out.push_back(c);
        }
    }
    out += "\"}";
    return out;
}

}  // namespace zelnet::api
