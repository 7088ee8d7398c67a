/*
 * Declares the migration that collects the slides of an old prop document in one protobuf message,
 * which it owns from the start of a run until the next run or its destruction.
 */
#pragma once

#include <memory>

#include "core/migration/DocumentMigration.h"

namespace kx::data {
class PropDocument;
}

namespace zel {

// Old prop documents: every display slide of the slide groupings becomes one prop cue.
class Zel6Zel7PropDocumentMigration : public Zel6Zel7DocumentMigration {
public:
    Zel6Zel7PropDocumentMigration();
    // Defined in the source file, where PropDocument is a complete type, which unique_ptr needs in
    // order to delete it.
    ~Zel6Zel7PropDocumentMigration() override;

    ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                               const IEffectCatalog* effects, MessageLog* log) override;

protected:
    ZelMigrationResult WriteDocument(MessageLog* log) override;
    ZelMigrationResult ConvertRoot(MessageLog* log) override;
    ZelMigrationResult ConvertArrays(const xmlNode* node, MessageLog* log) override;
    ZelMigrationResult ConvertDisplaySlideToCue(const xmlNode* node, MessageLog* log) override;

private:
    ZelMigrationResult ConvertGrouping(const xmlNode* grouping, MessageLog* log);
    ZelMigrationResult ConvertPropDisplaySlide(const xmlNode* node, kx::data::Cue* cue,
                                               MessageLog* log);

    // Null until Migrate is called, and replaced by each later call.
    std::unique_ptr<kx::data::PropDocument> props_;
};

}  // namespace zel
