#pragma once

#include <memory>
#include <string>

#include "core/migration/DocumentMigration.h"

namespace kx::data {
class Presentation;
class PresentationSlide;
}  // namespace kx::data

namespace zel {

// Old presentations: groups of slides become cues, arrangements, timeline, CCLI, Bible
// reference.
class Zel6Zel7PresentationDocumentMigration : public Zel6Zel7DocumentMigration {
public:
    Zel6Zel7PresentationDocumentMigration();
    ~Zel6Zel7PresentationDocumentMigration() override;

    ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                               const IEffectCatalog* effects, MessageLog* log) override;

    // The converted document of the last Migrate (null before the first).
    const kx::data::Presentation* Document() const { return presentation_.get(); }

    // Notes text as the RTF document slides carry; false (and the bare head) for text that is
    // not UTF-8.
    static bool NotesToRtf(const std::string& notes, std::string* rtf);

protected:
    ZelMigrationResult WriteDocument(MessageLog* log) override;
    ZelMigrationResult ConvertRoot(MessageLog* log) override;
    ZelMigrationResult ConvertChildNodes(const xmlNode* node, MessageLog* log) override;
    ZelMigrationResult ConvertArrays(const xmlNode* node, MessageLog* log) override;
    ZelMigrationResult ConvertDisplaySlideToCue(const xmlNode* node, MessageLog* log) override;
    ZelMigrationResult ConvertSlideTimerCue(const xmlNode* node, kx::data::Cue* cue,
                                            MessageLog* log) override;

private:
    void ConvertCCLI();
    ZelMigrationResult ConvertTimeline(const xmlNode* node, MessageLog* log);
    void ConvertTimelineCues(const xmlNode* array, MessageLog* log);
    ZelMigrationResult ConvertTimelineMediaTracks(const xmlNode* array, const xmlNode* timeline,
                                                  MessageLog* log);
    ZelMigrationResult ConvertBibleReference(const xmlNode* node);
    ZelMigrationResult ConvertGroups(const xmlNode* array, MessageLog* log);
    ZelMigrationResult ConvertGroupSlides(const xmlNode* group, kx::data::Presentation* target,
                                          int groupIndex, MessageLog* log);
    void ConvertArrangements(const xmlNode* array, MessageLog* log);
    ZelMigrationResult ConvertKXDisplaySlideElementToCue(const xmlNode* node, kx::data::Cue* cue,
                                                         MessageLog* log);

    std::unique_ptr<kx::data::Presentation> presentation_;
};

}  // namespace zel
