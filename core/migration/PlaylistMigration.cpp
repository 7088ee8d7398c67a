/*
 * Converts an old XML playlist document into a PlaylistDocument message. Migrate creates that
 * message before handing over to the base class; ConvertChildNodes then routes the root playlist
 * and the tag list into it, and WriteDocument writes it out. Below the root, the type of each
 * playlist node selects folder, item, smart playlist or planned service conversion, and folders
 * recurse through ConvertPlaylistNode, which counts the depth. The document's tag list is shared:
 * tag records and playlist items both reach it through FindOrAddTag. A playlist item that fails is
 * dropped alone, while a failing nested playlist also stops the folders around it.
 */
#include "core/migration/PlaylistMigration.h"

#include "PlanningCenterIds.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/ClockMigration.h"
#include "core/migration/ValueFormats.h"
#include "core/migration/XmlAttribute.h"
#include "cue.pb.h"
#include "planningCenter.pb.h"
#include "playlist.pb.h"
#include "quorvane.pb.h"
#include "timers.pb.h"

namespace zel {
namespace {

using kx::data::Playlist;
using kx::data::PlaylistItem;
using PlanItem = kx::data::PlanningCenterPlan_PlanItem;

// Gives the generated item types plain int values, because ConvertPCOItemKind takes an int and
// casts it back to PlanItemType. The values must stay equal to the generated ones for that cast to
// hold.
enum PlanItemKind : int {
    kPlanItem = PlanItem::PLAN_ITEM_TYPE_ITEM,
    kPlanSong = PlanItem::PLAN_ITEM_TYPE_SONG,
    kPlanMedia = PlanItem::PLAN_ITEM_TYPE_MEDIA,
    kPlanHeader = PlanItem::PLAN_ITEM_TYPE_HEADER,
};

// Readers of the converted document parse it with protobuf's default nesting limit of 100
// messages; each folder level takes two and an item up to a dozen more. Deeper folders would give
// a document that converts but cannot be opened.
constexpr int kMaxPlaylistDepth = 32;

// ConvertItemArray skips nodes whose name is not in this list. Keep it in step with the branches
// of ConvertPlaylistItem: a name added only here would fall through to the last branch and be
// converted as a presentation script cue.
constexpr const char* kItemNodeNames[] = {
    "KXPCOPlanSongItemCue",
    "KXPCOPlanMediaItemCue",
    "KXPCOPlanHeaderItemCue",
    "KXPCOPlanItemCue",
    "KXMediaCue",
    "KXAudioCue",
    "KXDocumentCue",
    "KXHeaderCue",
    "KXPresentationScriptCue",
};

// Text children of the planned service records: `visit` gets each element that has text.
template <typename Visit>
void ForEachTextChild(const xmlNode* node, Visit&& visit) {
    // Only the first child of each element is looked at. For <id>42</id> the visitor gets the id
    // node and "42". An empty element is skipped, and so is one that starts with another element,
    // because libxml2 keeps no content on element nodes.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        const xmlNode* text = child->children;
        if (text == nullptr || text->content == nullptr) {
            continue;
        }
        visit(child, std::string(reinterpret_cast<const char*>(text->content)));
    }
}

}  // namespace

// Sorts a path into the absolute or the relative field of the URL without changing its text.
// "C:\Songs\a" and "/Songs/a" are absolute; "Songs/a" and an empty path are relative.
void SetPlaylistPath(kx::data::URL* url, const std::string& path) {
    // Old playlists come from Windows as well: a drive-letter or network path names one file
    // wherever the document is opened, so storing it as relative would point somewhere else.
    const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    // Compares plain ASCII ranges, so the result does not depend on the locale and bytes above 127
    // do not count as letters.
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // The separator is required: "C:\a" names a fixed place, while "C:a" depends on the current
    // folder of that drive and stays relative. The size test comes first and guards the three
    // index reads.
    const bool driveLetter =
        path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2]);
    const bool network = path.size() > 2 && path[0] == '\\' && path[1] == '\\';
    const bool absolute = (!path.empty() && path[0] == '/') ||
                          (path.size() > 8 && path.compare(0, 8, "file:///") == 0) || driveLetter ||
                          network;
    if (absolute) {
        url->set_absolute_string(path);
    } else {
        url->set_relative_path(path);
    }
}

Zel6Zel7PlaylistDocumentMigration::Zel6Zel7PlaylistDocumentMigration() = default;

Zel6Zel7PlaylistDocumentMigration::~Zel6Zel7PlaylistDocumentMigration() {
    Close();
}

// Starts each run with a fresh message, so a second call does not inherit playlists or tags from
// the first. It has to exist before the base class runs, because ConvertChildNodes and
// WriteDocument use playlist_ without a null check.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::Migrate(const char* inputPath,
                                                              const char* outputPath,
                                                              const IEffectCatalog* effects,
                                                              MessageLog* log) {
    playlist_ = std::make_unique<kx::data::PlaylistDocument>();
    FillApplicationInfo(playlist_->mutable_application_info(), log);
    return Zel6Zel7DocumentMigration::Migrate(inputPath, outputPath, effects, log);
}

ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::WriteDocument(MessageLog* log) {
    playlist_->set_type(kx::data::PlaylistDocument::TYPE_PRESENTATION);
    return WriteMessage(*playlist_, log);
}

// Handles the two node kinds that matter to playlists and leaves other non-array nodes to the base
// class. Named arrays other than "tags" are ignored, but an array without a name is an error.
// Every KXPlaylistNode that arrives here is written into the same root node.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertChildNodes(const xmlNode* node,
                                                                        MessageLog* log) {
    if (NodeNameIs(node, "KXPlaylistNode")) {
        return ConvertPlaylistNode(node, playlist_->mutable_root_node(), log);
    }
    if (!NodeNameIs(node, "array")) {
        return Zel6Zel7DocumentMigration::ConvertChildNodes(node, log);
    }
    const XmlAttribute name(node, "kxXMLIvarName");
    if (!name.HasValue()) {
        LogError("Found an array without a kxXMLIvarName %s", NodeName(node));
        return kMigrationContentMalformed;
    }
    if (!name.Equals("tags")) {
        return 0;
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXTag")) {
            continue;
        }
        if (const ZelMigrationResult result = ConvertTag(child, log); result != 0) {
            return result;
        }
    }
    return 0;
}

// Looks a tag up by its exact name, case included, and adds it with a new UUID if it is not there.
// This keeps one tag per name, whichever comes first: an item can create the tag without a colour,
// and ConvertTag later finds the same entry and fills the colour in, so the UUID already stored in
// the item stays valid. The returned tag belongs to playlist_.
kx::data::Playlist_Tag* Zel6Zel7PlaylistDocumentMigration::FindOrAddTag(const std::string& name) {
    for (auto& tag : *playlist_->mutable_tags()) {
        if (tag.name() == name) {
            return &tag;
        }
    }
    auto* tag = playlist_->add_tags();
    tag->mutable_uuid()->set_string(NewUUIDString());
    tag->set_name(name);
    return tag;
}

// Records with the same name share one tag, and a later colour is parsed into the same field. The
// tag is added before the colour is checked, so it stays in the list even when this returns an
// error.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertTag(const xmlNode* node, MessageLog*) {
    const XmlAttribute name(node, "name");
    if (!name.HasValue()) {
        LogError("Found a KXTag without a name");
        return kMigrationContentMalformed;
    }
    auto* tag = FindOrAddTag(name.Value());
    const XmlAttribute color(node, "color");
    if (!color.HasValue()) {
        LogError("Missing attribute color for KXTag");
        return kMigrationContentMalformed;
    }
    // An empty colour is allowed and leaves the tag's colour as it is, whereas a missing attribute
    // above is an error.
    if (color.Value().empty()) {
        return 0;
    }
    return ParseColor(tag->mutable_color(), color.Value());
}

// Wraps ConvertPlaylistNodeContent with the depth count. Folders come back through here for each
// child, so depth_ is the number of playlists currently open.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPlaylistNode(const xmlNode* node,
                                                                          Playlist* playlist,
                                                                          MessageLog* log) {
    // The root enters with depth_ at 0 and the 32nd level with 31; the 33rd is refused. At two
    // messages a level, 32 levels take 64, and a dozen more for an item gives 76, which stays
    // under the limit of 100.
    if (depth_ >= kMaxPlaylistDepth) {
        LogError("Playlist folders nest deeper than %d levels", kMaxPlaylistDepth);
        return kMigrationContentMalformed;
    }
    ++depth_;
    const ZelMigrationResult result = ConvertPlaylistNodeContent(node, playlist, log);
    // The content method has many early returns, and all of them come back to this one decrement.
    // If a return skipped it, later sibling folders would be refused too early.
    --depth_;
    return result;
}

// Fills the fields that all playlists share, then lets the type decide how the children are read.
// The order matters, because some of the branches replace the name set here.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPlaylistNodeContent(
    const xmlNode* node, Playlist* playlist, MessageLog* log) {
    // An empty UUID is treated like a missing one, so each playlist gets an identifier.
    if (const XmlAttribute uuid(node, "UUID"); uuid.HasValue() && !uuid.Value().empty()) {
        playlist->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Invalid or missing attribute UUID on KXPlaylistNode. Will generate a new UUID.");
        playlist->mutable_uuid()->set_string(NewUUIDString());
    }
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        playlist->set_name(name.Value());
    }
    playlist->set_expanded(XmlAttribute(node, "isExpanded").AsBool());
    // A type outside 0 to 8 other than 9 is not an error: the playlist keeps its UUID, name and
    // expanded state, but its children are not read.
    switch (XmlAttribute(node, "type").AsInt()) {
        case 0:
        case 1:
        case 2:
            return ConvertPlaylistFolder(node, playlist, log);
        case 3:
        case 5:
        case 9:
            return ConvertPlaylistItems(node, playlist, log);
        case 4:
            return ConvertSmartPlaylist(node, playlist, log);
        case 6:
        case 7: {
            const ZelMigrationResult result = ConvertPlaylistItems(node, playlist, log);
            // Types 6 and 7 have fixed names, which replace any displayName. The name is set even
            // if the items failed, and the items' result is still what gets returned.
            playlist->set_name(XmlAttribute(node, "type").AsInt() == 6 ? "Background"
                                                                       : "Foreground");
            return result;
        }
        case 8:
            return ConvertPCOPlaylist(node, playlist, log);
        default:
            return 0;
    }
}

// Converts nested playlists by recursion. The first child that fails ends the loop, and since each
// parent returns the error in turn, it travels up to the root. This is stricter than
// ConvertItemArray, which drops a failing item and goes on.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPlaylistFolder(const xmlNode* node,
                                                                            Playlist* playlist,
                                                                            MessageLog* log) {
    // This call creates the folder message even when no child follows, so an empty folder is still
    // stored as a folder.
    auto* folder = playlist->mutable_playlists();
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "array")) {
            continue;
        }
        const XmlAttribute name(child, "kxXMLIvarName");
        if (!name.HasValue()) {
            LogError("Found an array of elements without a property IvarName");
            return kMigrationContentMalformed;
        }
        if (!name.Equals("children")) {
            continue;
        }
        for (const xmlNode* entry = child->children; entry != nullptr; entry = entry->next) {
            if (!NodeNameIs(entry, "KXPlaylistNode") && !NodeNameIs(entry, "KXPCOPlaylistNode")) {
                continue;
            }
            if (const ZelMigrationResult result =
                    ConvertPlaylistNode(entry, folder->add_playlists(), log);
                result != 0) {
                // The failed child is the last entry here, because deeper calls add to their own
                // folder's list and not to this one. Siblings converted earlier stay.
                folder->mutable_playlists()->RemoveLast();
                return result;
            }
        }
    }
    return 0;
}

// Appends the items of one array to the playlist and has no result to report, because a bad item
// costs only itself. Both ordinary playlists and planned services use it.
void Zel6Zel7PlaylistDocumentMigration::ConvertItemArray(const xmlNode* array, Playlist* playlist,
                                                         MessageLog* log) {
    auto* items = playlist->mutable_items();
    for (const xmlNode* entry = array->children; entry != nullptr; entry = entry->next) {
        if (!IsPlaylistItemNode(entry)) {
            continue;
        }
        // The item is filled in place, so a failed one has to be removed again. Tags that it added
        // to the document through FindOrAddTag remain.
        if (ConvertPlaylistItem(entry, items->add_items(), log) != 0) {
            items->mutable_items()->RemoveLast();
        }
    }
}

ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPlaylistItems(const xmlNode* node,
                                                                           Playlist* playlist,
                                                                           MessageLog* log) {
    // Creates the item list up front, so a playlist without children is still stored with an empty
    // list.
    playlist->mutable_items();
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "array")) {
            continue;
        }
        const XmlAttribute name(child, "kxXMLIvarName");
        if (!name.HasValue()) {
            LogError("Found an array of elements without a property IvarName");
            return kMigrationContentMalformed;
        }
        // Several "children" arrays would add up in one list, since ConvertItemArray only appends.
        if (name.Equals("children")) {
            ConvertItemArray(child, playlist, log);
        }
    }
    return 0;
}

// A smart playlist needs a folder to watch, so a missing or an empty URL is an error and nothing
// is stored for it. Items saved in the node are converted too, after the directory.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertSmartPlaylist(const xmlNode* node,
                                                                           Playlist* playlist,
                                                                           MessageLog* log) {
    const XmlAttribute directory(node, "smartDirectoryURL");
    if (!directory.HasValue()) {
        LogError("Couldn't find the smart directory URL on a smart KXPlaylistNode");
        return kMigrationContentMalformed;
    }
    if (directory.Value().empty()) {
        LogError(
            "Smart Directory on KXPlaylistNode is empty which can't work for a smart "
            "playlist");
        return kMigrationContentMalformed;
    }
    playlist->mutable_smart_directory()->mutable_smart_directory()->set_absolute_string(
        directory.Value());
    return ConvertPlaylistItems(node, playlist, log);
}

// Uses only the first KXPCOPlanCue, since the loop returns with it. The cue's displayName replaces
// the name taken from the playlist node. Without such a cue the playlist keeps just its shared
// fields, and the result is 0.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPCOPlaylist(const xmlNode* node,
                                                                         Playlist* playlist,
                                                                         MessageLog* log) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXPCOPlanCue")) {
            continue;
        }
        if (const XmlAttribute name(child, "displayName"); name.HasValue()) {
            playlist->set_name(name.Value());
        }
        return ConvertPCOPlan(child, playlist, log);
    }
    return 0;
}

// Splits a planned service over two places: its cues go into the playlist's own item list, and the
// titles, identifier and dates go into pco_plan. The two kinds of child may come in either order.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPCOPlan(const xmlNode* node,
                                                                     Playlist* playlist,
                                                                     MessageLog* log) {
    auto* plan = playlist->mutable_pco_plan();
    if (const XmlAttribute updated(node, "lastUpdated");
        updated.HasValue() && !updated.Value().empty()) {
        plan->mutable_update_date()->set_seconds(ParseIsoDate(updated.Value()));
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "array")) {
            const XmlAttribute name(child, "kxXMLIvarName");
            if (!name.HasValue()) {
                LogError("Found an array of elements without a property IvarName");
                return kMigrationContentMalformed;
            }
            // Arrays with other names are skipped, but an array without a name fails the whole
            // plan.
            if (name.Equals("itemCues")) {
                ConvertItemArray(child, playlist, log);
            }
        } else if (NodeNameIs(child, "plan")) {
            // The visitor holds a plain pointer to the plan, which is enough because
            // ForEachTextChild calls it before returning and does not keep it.
            ForEachTextChild(child, [plan](const xmlNode* entry, const std::string& text) {
                if (NodeNameIs(entry, "series_title")) {
                    plan->set_series_title(text);
                } else if (NodeNameIs(entry, "plan_title")) {
                    plan->set_plan_title(text);
                } else if (NodeNameIs(entry, "id")) {
                    // The identifier is stored both as a number and as the original text, so the
                    // text form survives whatever the conversion to a number yields.
                    plan->set_plan_id_num(PlanningCenterIdNumber(text));
                    plan->set_plan_id_str(text);
                } else if (NodeNameIs(entry, "dates")) {
                    plan->set_date_list(text);
                }
            });
        }
    }
    return 0;
}

bool Zel6Zel7PlaylistDocumentMigration::IsPlaylistItemNode(const xmlNode* node) {
    for (const char* name : kItemNodeNames) {
        if (NodeNameIs(node, name)) {
            return true;
        }
    }
    return false;
}

// Fills tags, UUID and name first and then converts by node name. The cue kinds outside the
// planned service go through ConvertCueItemCommon, which gives the item a new UUID in place of the
// one set here; the planned kinds keep it. Any result other than 0 makes ConvertItemArray remove
// the item.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPlaylistItem(const xmlNode* node,
                                                                          PlaylistItem* item,
                                                                          MessageLog* log) {
    if (const XmlAttribute tags(node, "tags"); tags.HasValue() && !tags.Value().empty()) {
        // Pieces are taken as they stand: an empty piece names a tag with an empty name, and a
        // trailing comma adds nothing.
        const std::string& text = tags.Value();
        std::size_t start = 0;
        // For "A,,B," the pieces are "A", "" and "B": start moves from 0 to 2, 3 and 5, and 5 is
        // the length, so the loop ends. When no comma follows, the piece runs to the end of the
        // text and start lands one past it.
        while (start < text.size()) {
            std::size_t comma = text.find(',', start);
            if (comma == std::string::npos) {
                comma = text.size();
            }
            // The item refers to the tag by UUID, not by name, so the tag must exist in the
            // document first.
            item->add_tags()->set_string(
                FindOrAddTag(text.substr(start, comma - start))->uuid().string());
            start = comma + 1;
        }
    }
    if (const XmlAttribute uuid(node, "UUID"); uuid.HasValue() && !uuid.Value().empty()) {
        item->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Found a playlist child item without a UUID. Generating a new one.");
        item->mutable_uuid()->set_string(NewUUIDString());
    }
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        item->set_name(name.Value());
    } else {
        LogError("Found a playlist child item without a displayName");
    }
    // For a song, ConvertPCOItemKind enters neither of the branches that can produce an error, so
    // its result needs no check.
    if (NodeNameIs(node, "KXPCOPlanSongItemCue")) {
        ConvertPCOItemKind(node, item, kPlanSong, log);
        return 0;
    }
    if (NodeNameIs(node, "KXPCOPlanMediaItemCue")) {
        return ConvertPCOItemKind(node, item, kPlanMedia, log);
    }
    if (NodeNameIs(node, "KXPCOPlanHeaderItemCue")) {
        return ConvertPCOItemKind(node, item, kPlanHeader, log);
    }
    if (NodeNameIs(node, "KXPCOPlanItemCue")) {
        return ConvertPCOItemKind(node, item, kPlanItem, log);
    }
    if (NodeNameIs(node, "KXMediaCue")) {
        return ConvertMediaCueItem(node, item, log);
    }
    if (NodeNameIs(node, "KXAudioCue")) {
        return ConvertAudioCueItem(node, item, log);
    }
    if (NodeNameIs(node, "KXDocumentCue")) {
        ConvertDocumentCueItem(node, item, log);
        return 0;
    }
    if (NodeNameIs(node, "KXHeaderCue")) {
        return ConvertHeaderCueItem(node, item, log);
    }
    // Callers let in only names from kItemNodeNames, so what remains here is
    // KXPresentationScriptCue.
    return ConvertPresentationScriptCueItem(node, item, log);
}

// Builds two parts: the planned item as the service describes it, and linked data, which is itself
// a playlist item holding the local content. The linked part is filled by the same converters as
// an ordinary item. The kind decides which children count: a header takes only a KXHeaderCue, a
// song only a KXDocumentCue, and media and plain items take a document or a media cue.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPCOItemKind(const xmlNode* node,
                                                                         PlaylistItem* item,
                                                                         int itemType,
                                                                         MessageLog* log) {
    auto* planned = item->mutable_planning_center();
    planned->mutable_item()->set_item_type(static_cast<PlanItem::PlanItemType>(itemType));
    auto* linked = planned->mutable_linked_data();
    if (itemType == kPlanSong) {
        // Runs before the children are read, so a KXDocumentCue child with a filePath sets the
        // path after this and its value stands.
        if (const XmlAttribute path(node, "filePath"); path.HasValue() && !path.Value().empty()) {
            SetPlaylistPath(linked->mutable_presentation()->mutable_document_path(), path.Value());
        }
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        ZelMigrationResult result = 0;
        if (NodeNameIs(child, "item")) {
            ConvertPCOPlanItem(child, planned->mutable_item());
        } else if (NodeNameIs(child, "KXDocumentCue") && itemType != kPlanHeader) {
            // ConvertDocumentCueItem has no failing path, so only the media and header branches
            // feed the result.
            ConvertDocumentCueItem(child, linked, log);
        } else if (NodeNameIs(child, "KXMediaCue") &&
                   (itemType == kPlanMedia || itemType == kPlanItem)) {
            result = ConvertMediaCueItem(child, linked, log);
        } else if (NodeNameIs(child, "KXHeaderCue") && itemType == kPlanHeader) {
            result = ConvertHeaderCueItem(child, linked, log);
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Works in two passes, because attachments are nested elements while the remaining values are
// plain text. The text pass may also see the attachments element if it starts with whitespace, but
// that name matches none of its branches.
void Zel6Zel7PlaylistDocumentMigration::ConvertPCOPlanItem(const xmlNode* node, PlanItem* item) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "attachments")) {
            continue;
        }
        for (const xmlNode* entry = child->children; entry != nullptr; entry = entry->next) {
            if (NodeNameIs(entry, "attachment")) {
                ConvertPCOAttachment(entry, item->add_attachments());
            }
        }
    }
    ForEachTextChild(node, [item](const xmlNode* entry, const std::string& text) {
        if (NodeNameIs(entry, "title")) {
            item->set_name(text);
        } else if (NodeNameIs(entry, "id")) {
            item->set_pco_id_num(PlanningCenterIdNumber(text));
            item->set_pco_id_str(text);
        } else if (NodeNameIs(entry, "song_id")) {
            // The linked song is created by the first of song_id or arrangement_id that has text,
            // and the other one adds to the same message. An item with neither has no linked song.
            item->mutable_linked_song()->set_pco_id_num(PlanningCenterIdNumber(text));
            item->mutable_linked_song()->set_pco_id_str(text);
        } else if (NodeNameIs(entry, "arrangement_id")) {
            item->mutable_linked_song()->set_arrangement_id_num(PlanningCenterIdNumber(text));
            item->mutable_linked_song()->set_arrangement_id_str(text);
        }
    });
}

// Copies the text children of one attachment. Children that are absent or empty leave their fields
// unset and are not reported.
void Zel6Zel7PlaylistDocumentMigration::ConvertPCOAttachment(const xmlNode* node,
                                                             PlanItem::Attachment* attachment) {
    ForEachTextChild(node, [attachment](const xmlNode* entry, const std::string& text) {
        if (NodeNameIs(entry, "url")) {
            attachment->mutable_url()->set_absolute_string(text);
        } else if (NodeNameIs(entry, "id")) {
            attachment->set_pco_id_num(PlanningCenterIdNumber(text));
            attachment->set_pco_id_str(text);
        } else if (NodeNameIs(entry, "filename")) {
            attachment->set_name(text);
        } else if (NodeNameIs(entry, "updated_at")) {
            attachment->mutable_update_date()->set_seconds(ParseIsoDate(text));
        } else if (NodeNameIs(entry, "created_at")) {
            attachment->mutable_created_date()->set_seconds(ParseIsoDate(text));
        }
    });
}

// Gives the playlist item its own new UUID, because the callers that build a cue put the UUID from
// the file on that cue. For linked data inside a planned item, this is also where the UUID and
// name come from.
void Zel6Zel7PlaylistDocumentMigration::ConvertCueItemCommon(const xmlNode* node,
                                                             PlaylistItem* item) {
    item->mutable_uuid()->set_string(NewUUIDString());
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        item->set_name(name.Value());
    } else {
        LogError("Missing a displayName for KXCue in a playlist");
    }
}

// Wraps a media cue as a playlist item holding one enabled cue with one action. The file's UUID
// goes to the cue, while the item and the action get new ones.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertMediaCueItem(const xmlNode* node,
                                                                          PlaylistItem* item,
                                                                          MessageLog* log) {
    ConvertCueItemCommon(node, item);
    auto* cue = item->mutable_cue();
    cue->set_isenabled(true);
    if (const XmlAttribute uuid(node, "UUID"); uuid.HasValue()) {
        cue->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Missing a UUID for KXMediaCue in a playlist");
        cue->mutable_uuid()->set_string(NewUUIDString());
    }
    auto* action = cue->add_actions();
    // A header that does not convert is not fatal: the cue then gets no name here, and conversion
    // goes on. The name is copied after the call because ConvertCueHeader is handed the action to
    // fill.
    if (ConvertCueHeader(node, action, log) == 0) {
        action->mutable_uuid()->set_string(NewUUIDString());
        cue->set_name(action->name());
    }
    // The follow-up cue is optional, while the completion type below is set with or without one.
    if (const XmlAttribute next(node, "nextCueUUID"); next.HasValue() && !next.Value().empty()) {
        cue->mutable_completion_target_uuid()->set_string(next.Value());
    }
    cue->set_completion_action_type(kx::data::Cue::COMPLETION_ACTION_TYPE_LAST);
    // This result alone decides whether the item is kept, since the earlier steps only log their
    // problems.
    return ConvertMediaCue(node, action, cue, log);
}

// Builds the same item, cue and action layout as ConvertMediaCueItem, but sets no completion
// target or completion type here. An empty UUID is replaced by a new one.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertAudioCueItem(const xmlNode* node,
                                                                          PlaylistItem* item,
                                                                          MessageLog* log) {
    ConvertCueItemCommon(node, item);
    auto* cue = item->mutable_cue();
    cue->set_isenabled(true);
    if (const XmlAttribute uuid(node, "UUID"); uuid.HasValue() && !uuid.Value().empty()) {
        cue->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Missing a UUID for KXMediaCue in a playlist. Will generate a new UUID.");
        cue->mutable_uuid()->set_string(NewUUIDString());
    }
    auto* action = cue->add_actions();
    if (ConvertCueHeader(node, action, log) == 0) {
        action->mutable_uuid()->set_string(NewUUIDString());
        cue->set_name(action->name());
    }
    return ConvertAudioCue(node, action, cue, log);
}

// Stores a script cue as an external presentation action. It depends on filePath: without that
// attribute the item is reported as malformed and dropped, even though the cue has already been
// filled.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertPresentationScriptCueItem(
    const xmlNode* node, PlaylistItem* item, MessageLog* log) {
    ConvertCueItemCommon(node, item);
    auto* cue = item->mutable_cue();
    cue->set_isenabled(true);
    if (const XmlAttribute uuid(node, "UUID"); uuid.HasValue() && !uuid.Value().empty()) {
        cue->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Missing a UUID for KXPresentationScriptCue in a playlist");
        cue->mutable_uuid()->set_string(NewUUIDString());
    }
    auto* action = cue->add_actions();
    action->set_type(kx::data::Action::ACTION_TYPE_EXTERNAL_PRESENTATION);
    if (ConvertCueHeader(node, action, log) == 0) {
        action->mutable_uuid()->set_string(NewUUIDString());
        cue->set_name(action->name());
    }
    const XmlAttribute path(node, "filePath");
    if (!path.HasValue()) {
        LogError("Found a KXPresentationScriptCue without a filePath");
        return kMigrationContentMalformed;
    }
    // An empty filePath passes the check above and is stored as an empty relative path.
    SetPlaylistPath(action->mutable_external_presentation()->mutable_url(), path.Value());
    return 0;
}

// Reads the path and the chosen arrangement, and returns 0 in every case. The presentation message
// is created by whichever of the two is found first, so a cue with neither has only its UUID and
// name.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertDocumentCueItem(const xmlNode* node,
                                                                             PlaylistItem* item,
                                                                             MessageLog*) {
    ConvertCueItemCommon(node, item);
    if (const XmlAttribute path(node, "filePath"); path.HasValue()) {
        item->mutable_presentation()->mutable_document_path()->set_absolute_string(path.Value());
    }
    if (const XmlAttribute arrangement(node, "selectedArrangementID");
        arrangement.HasValue() && !arrangement.Value().empty()) {
        item->mutable_presentation()->mutable_arrangement()->set_string(arrangement.Value());
    }
    return 0;
}

// Converts a section header with its colour and, if one is linked, a timer action. It serves both
// plain playlists and the linked data of planned headers.
ZelMigrationResult Zel6Zel7PlaylistDocumentMigration::ConvertHeaderCueItem(const xmlNode* node,
                                                                           PlaylistItem* item,
                                                                           MessageLog*) {
    ConvertCueItemCommon(node, item);
    auto* header = item->mutable_header();
    // Only a missing or empty colour falls back to "1 1 1 1". A colour that is there but cannot be
    // parsed fails the header, so the item is dropped.
    if (const XmlAttribute color(node, "color"); color.HasValue() && !color.Value().empty()) {
        if (const ZelMigrationResult result = ParseColor(header->mutable_color(), color.Value());
            result != 0) {
            return result;
        }
    } else {
        LogError("Missing attribute color for KXHeaderCue");
        ParseColor(header->mutable_color(), "1 1 1 1");
    }
    // A header without a timer is complete at this point and gets no actions.
    const XmlAttribute timerUUID(node, "timerUUID");
    if (!timerUUID.HasValue() || timerUUID.Value().empty()) {
        return 0;
    }
    auto* action = header->add_actions();
    action->mutable_uuid()->set_string(NewUUIDString());
    action->set_type(kx::data::Action::ACTION_TYPE_TIMER);
    action->set_isenabled(true);
    auto* timer = action->mutable_timer();
    // The timer is referred to by its UUID alone; this code does not check that such a timer
    // exists.
    timer->mutable_timer_identification()->mutable_parameter_uuid()->set_string(timerUUID.Value());
    auto* configuration = timer->mutable_timer_configuration();
    const std::string duration = XmlAttribute(node, "duration").Value();
    const XmlAttribute type(node, "timerType");
    // As with a missing type, a value outside 0 to 2 is logged and handled as kind 0, so a
    // timerType of 5 becomes 0.
    int32_t kind = type.HasValue() ? type.AsInt() : -1;
    if (kind < 0 || kind > 2) {
        LogError("Missing attribute type for clock node");
        kind = 0;
    }
    FillTimerConfiguration(node, kind, duration, configuration);
    // Runs after FillTimerConfiguration, so for kind 2 the end time is off whatever that call has
    // set.
    if (kind == 2) {
        configuration->mutable_elapsed_time()->set_has_end_time(false);
    }
    configuration->set_allows_overrun(XmlAttribute(node, "allowOverrun").AsBool());
    return 0;
}

}  // namespace zel
