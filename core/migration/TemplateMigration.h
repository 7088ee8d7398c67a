#pragma once

#include <memory>

#include "core/migration/DocumentMigration.h"

namespace kx::data {
class Template_Document;
}

namespace zel {

// Old templates: every display slide becomes a template slide whose shape and text elements are
// marked as template elements. Cues of the old slides have no place in a template.
class Zel6Zel7TemplateDocumentMigration : public Zel6Zel7DocumentMigration {
public:
    Zel6Zel7TemplateDocumentMigration();
    ~Zel6Zel7TemplateDocumentMigration() override;

    ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                               const IEffectCatalog* effects, MessageLog* log) override;
    const kx::data::Template_Document* Document() const { return document_out_.get(); }

protected:
    ZelMigrationResult WriteDocument(MessageLog* log) override;
    ZelMigrationResult ConvertRoot(MessageLog* log) override;
    ZelMigrationResult ConvertDisplaySlideToCue(const xmlNode* node, MessageLog* log) override;
    void AdjustElement(kx::data::Slide_Element* element, bool isText) override;

private:
    std::unique_ptr<kx::data::Template_Document> document_out_;
};

}  // namespace zel
