#pragma once

#include <cstdint>

namespace zel {

class IEffectCatalog;

// Handle of the migration's message log. Messages go to the host log; a few are written only
// when a log is given.
class MessageLog {};

// Document types of the previous major version.
enum MigrationDocumentType : int32_t {
    kMigratePresentation = 0,
    kMigrateTemplate = 1,
    kMigrateProp = 2,
    kMigrateClock = 3,
    kMigrateStageDisplay = 4,
    kMigratePlaylist = 5,
};

// Result codes of a migration.
inline constexpr int32_t kMigrationTypeNotSupported = -1;
inline constexpr int32_t kMigrationInputOrOutputFailed = -3;
inline constexpr int32_t kMigrationContentMalformed = -4;
inline constexpr int32_t kMigrationNoTextReveal = -5;
inline constexpr int32_t kMigrationNoRenderEngine = -1000000000;

// Converts the old document at `inputPath` into a current document at `outputPath`, on the
// calling thread. The output appears whole (written to a temporary file, then renamed) or not
// at all. `effects` may be null: documents that need the render engine's effects then fail.
int32_t MigrateDocument(const char* inputPath, const char* outputPath, int32_t type,
                        const IEffectCatalog* effects, MessageLog* log);

}  // namespace zel
