#include "core/migration/MigrateDocument.h"

#include "core/logging/Log.h"
#include "core/migration/ClockMigration.h"
#include "core/migration/PresentationMigration.h"
#include "core/migration/PropMigration.h"
#include "core/migration/StageDisplayMigration.h"
#include "core/migration/TemplateMigration.h"

namespace zel {

int32_t MigrateDocument(const char* inputPath, const char* outputPath, int32_t type,
                        const IEffectCatalog* effects, MessageLog* log) {
    if (inputPath == nullptr || outputPath == nullptr) {
        return kMigrationTypeNotSupported;
    }
    switch (type) {
    case kMigratePresentation: {
        Zel6Zel7PresentationDocumentMigration converter;
        return converter.Migrate(inputPath, outputPath, effects, log);
    }
    case kMigrateTemplate: {
        Zel6Zel7TemplateDocumentMigration converter;
        return converter.Migrate(inputPath, outputPath, effects, log);
    }
    case kMigrateProp: {
        Zel6Zel7PropDocumentMigration converter;
        return converter.Migrate(inputPath, outputPath, effects, log);
    }
    case kMigrateClock: {
        Zel6Zel7ClockDocumentMigration converter;
        return converter.Migrate(inputPath, outputPath, effects, log);
    }
    case kMigrateStageDisplay: {
        Zel6Zel7StageDisplayDocumentMigration converter;
        return converter.Migrate(inputPath, outputPath, effects, log);
    }
    case kMigratePlaylist:
        // No playlist converter yet: refused before the input is read, so nothing is written.
        LogError("Migration of this document type is not available yet");
        return kMigrationTypeNotSupported;
    default:
        LogError("Migration type not implemented");
        return kMigrationTypeNotSupported;
    }
}

}  // namespace zel
