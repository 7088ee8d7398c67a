/*
 * Entry point of a conversion: it picks the converter class for the requested document type, runs
 * it once and hands back its result code. A new converter is made for each call and destroyed on
 * return, so this code keeps no state between conversions. Null paths are turned away before a
 * converter is built.
 */
#include "core/migration/MigrateDocument.h"

#include <memory>

#include "base/logging/Log.h"
#include "core/migration/ClockMigration.h"
#include "core/migration/PlaylistMigration.h"
#include "core/migration/PresentationMigration.h"
#include "core/migration/PropMigration.h"
#include "core/migration/StageDisplayMigration.h"
#include "core/migration/TemplateMigration.h"

namespace zel {

namespace {

std::unique_ptr<Zel6Zel7DocumentMigration> ConverterFor(int32_t type) {
    switch (type) {
    case kMigratePresentation:
        return std::make_unique<Zel6Zel7PresentationDocumentMigration>();
    case kMigrateTemplate:
        return std::make_unique<Zel6Zel7TemplateDocumentMigration>();
    case kMigrateProp:
        return std::make_unique<Zel6Zel7PropDocumentMigration>();
    case kMigrateClock:
        return std::make_unique<Zel6Zel7ClockDocumentMigration>();
    case kMigrateStageDisplay:
        return std::make_unique<Zel6Zel7StageDisplayDocumentMigration>();
    case kMigratePlaylist:
        return std::make_unique<Zel6Zel7PlaylistDocumentMigration>();
    default:
        return nullptr;
    }
}

}  // namespace

int32_t MigrateDocument(const char* inputPath, const char* outputPath, int32_t type,
                        const IEffectCatalog* effects, MessageLog* log) {
    if (inputPath == nullptr || outputPath == nullptr) {
        return kMigrationTypeNotSupported;
    }
    // ConverterFor gives null for a number outside the listed types, such as 6, and the call then
    // ends as not supported without touching either path.
    if (auto converter = ConverterFor(type)) {
        return converter->Migrate(inputPath, outputPath, effects, log);
    }
    LogError("Migration type not implemented");
    return kMigrationTypeNotSupported;
}

}  // namespace zel
