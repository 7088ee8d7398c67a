#pragma once

#include <memory>
#include <string>

#include "core/migration/DocumentMigration.h"

namespace kx::data {
class Graphics_Rect;
class Graphics_Text_Attributes;
class Stage_Document;
class Stage_Layout;
}  // namespace kx::data

namespace zel {

// A frame in fractions of the slide, "{{x, y}, {w, h}}", scaled to the slide's size. -4 with a
// message when a comma is missing or a part is no number.
int ParseUnitRect(kx::data::Graphics_Rect* rect, const kx::data::Slide& slide,
                  const std::string& text);

// Old stage display documents: every layout becomes a 1920 x 1080 slide whose elements carry the
// data links of the old view configurations.
class Zel6Zel7StageDisplayDocumentMigration : public Zel6Zel7DocumentMigration {
public:
    Zel6Zel7StageDisplayDocumentMigration();
    ~Zel6Zel7StageDisplayDocumentMigration() override;

    ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                               const IEffectCatalog* effects, MessageLog* log) override;

protected:
    ZelMigrationResult WriteDocument(MessageLog* log) override;
    ZelMigrationResult ConvertRoot(MessageLog* log) override;
    ZelMigrationResult ConvertArrays(const xmlNode* node, MessageLog* log) override;
    void AdjustElement(kx::data::Slide_Element* element, bool isText) override;

private:
    ZelMigrationResult ConvertStageDisplayLayout(const xmlNode* node, kx::data::Stage_Layout* layout,
                                                 MessageLog* log);
    // The common start of every configuration: null when the node is not enabled.
    ZelMigrationResult AddConfigurationElement(const xmlNode* node, kx::data::Stage_Layout* layout,
                                               kx::data::Slide_Element** element);
    ZelMigrationResult ConvertTextViewConfiguration(const xmlNode* node,
                                                    kx::data::Stage_Layout* layout);
    ZelMigrationResult ConvertViewConfiguration(const xmlNode* node,
                                                kx::data::Stage_Layout* layout);
    ZelMigrationResult ConvertMessageTextViewConfiguration(const xmlNode* node,
                                                           kx::data::Stage_Layout* layout);
    ZelMigrationResult ConvertTimerTextViewConfiguration(const xmlNode* node,
                                                         kx::data::Stage_Layout* layout);
    ZelMigrationResult ConvertTextAttributes(const xmlNode* node,
                                             kx::data::Graphics_Text_Attributes* attributes);

    std::unique_ptr<kx::data::Stage_Document> stage_;
};

}  // namespace zel
