#pragma once

#include <memory>
#include <string>

#include "core/migration/DocumentMigration.h"

namespace kx::data {
class PlanningCenterPlan;
class PlanningCenterPlan_PlanItem;
class PlanningCenterPlan_PlanItem_Attachment;
class Playlist;
class PlaylistDocument;
class PlaylistItem;
class Playlist_Tag;
class URL;
}  // namespace kx::data

namespace zel {

// A path of an old playlist into `url`: absolute when it starts with "/", with "file:///" (and is
// longer than that), with a drive letter and a separator ("C:/" or the Windows form) or with two
// backslashes (a network share); relative otherwise.
void SetPlaylistPath(kx::data::URL* url, const std::string& path);

// Old playlist documents: a tree of folders and playlists whose leaves are presentations, media
// and sound cues, headers, external presentations and planned service items, plus the tags.
// A failing playlist fails the document; a failing item is left out of its playlist.
class Zel6Zel7PlaylistDocumentMigration : public Zel6Zel7DocumentMigration {
public:
    Zel6Zel7PlaylistDocumentMigration();
    ~Zel6Zel7PlaylistDocumentMigration() override;

    ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                               const IEffectCatalog* effects, MessageLog* log) override;

protected:
    ZelMigrationResult WriteDocument(MessageLog* log) override;
    ZelMigrationResult ConvertChildNodes(const xmlNode* node, MessageLog* log) override;

private:
    ZelMigrationResult ConvertPlaylistNode(const xmlNode* node, kx::data::Playlist* playlist,
                                           MessageLog* log);
    ZelMigrationResult ConvertPlaylistNodeContent(const xmlNode* node, kx::data::Playlist* playlist,
                                                  MessageLog* log);
    ZelMigrationResult ConvertTag(const xmlNode* node, MessageLog* log);
    kx::data::Playlist_Tag* FindOrAddTag(const std::string& name);
    ZelMigrationResult ConvertPlaylistFolder(const xmlNode* node, kx::data::Playlist* playlist,
                                             MessageLog* log);
    ZelMigrationResult ConvertPlaylistItems(const xmlNode* node, kx::data::Playlist* playlist,
                                            MessageLog* log);
    void ConvertItemArray(const xmlNode* array, kx::data::Playlist* playlist, MessageLog* log);
    ZelMigrationResult ConvertSmartPlaylist(const xmlNode* node, kx::data::Playlist* playlist,
                                            MessageLog* log);
    ZelMigrationResult ConvertPCOPlaylist(const xmlNode* node, kx::data::Playlist* playlist,
                                          MessageLog* log);
    ZelMigrationResult ConvertPCOPlan(const xmlNode* node, kx::data::Playlist* playlist,
                                      MessageLog* log);
    static bool IsPlaylistItemNode(const xmlNode* node);
    ZelMigrationResult ConvertPlaylistItem(const xmlNode* node, kx::data::PlaylistItem* item,
                                           MessageLog* log);
    ZelMigrationResult ConvertPCOItemKind(const xmlNode* node, kx::data::PlaylistItem* item,
                                          int itemType, MessageLog* log);
    ZelMigrationResult ConvertMediaCueItem(const xmlNode* node, kx::data::PlaylistItem* item,
                                           MessageLog* log);
    ZelMigrationResult ConvertAudioCueItem(const xmlNode* node, kx::data::PlaylistItem* item,
                                           MessageLog* log);
    ZelMigrationResult ConvertDocumentCueItem(const xmlNode* node, kx::data::PlaylistItem* item,
                                              MessageLog* log);
    ZelMigrationResult ConvertHeaderCueItem(const xmlNode* node, kx::data::PlaylistItem* item,
                                            MessageLog* log);
    ZelMigrationResult ConvertPresentationScriptCueItem(const xmlNode* node,
                                                        kx::data::PlaylistItem* item,
                                                        MessageLog* log);
    void ConvertCueItemCommon(const xmlNode* node, kx::data::PlaylistItem* item);
    static void ConvertPCOPlanItem(const xmlNode* node,
                                   kx::data::PlanningCenterPlan_PlanItem* item);
    static void ConvertPCOAttachment(const xmlNode* node,
                                     kx::data::PlanningCenterPlan_PlanItem_Attachment* attachment);

    std::unique_ptr<kx::data::PlaylistDocument> playlist_;
    int depth_ = 0;  // playlist nodes being converted, outermost included
};

}  // namespace zel
