#pragma once

#include <memory>
#include <string>

#include "core/migration/DocumentMigration.h"

namespace kx::data {
class TimersDocument;
class Timer_Configuration;
}

namespace zel {

// Seconds of an old "HH:MM:SS" text. Reading stops at the first field that is missing or out of
// range (hours 0-23, minutes 0-59, seconds 0-60), leaving it and later fields 0. Formats: 0
// morning, 1 afternoon, 2 24-hour; others give 0 unless the hours are 0.
double ConvertTimeOfDay(const std::string& text, int32_t format);
// The same reading for a length of time, where hours have no upper bound of 23.
double ConvertDuration(const std::string& text);

// The timer configuration of an old clock node of `kind` (0 countdown, 1 countdown to a time of
// day, 2 elapsed time from a start time) whose "duration" text is `duration`; the elapsed time's
// end is left to the caller. Clock documents and playlist headers share it.
void FillTimerConfiguration(const xmlNode* node, int32_t kind, const std::string& duration,
                            kx::data::Timer_Configuration* configuration);

// Old clock documents: every "KXClock" becomes a timer.
class Zel6Zel7ClockDocumentMigration : public Zel6Zel7DocumentMigration {
public:
    Zel6Zel7ClockDocumentMigration();
    ~Zel6Zel7ClockDocumentMigration() override;

    ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                               const IEffectCatalog* effects, MessageLog* log) override;

protected:
    ZelMigrationResult WriteDocument(MessageLog* log) override;
    ZelMigrationResult ConvertRoot(MessageLog* log) override;
    ZelMigrationResult ConvertChildNodes(const xmlNode* node, MessageLog* log) override;

private:
    ZelMigrationResult ConvertClock(const xmlNode* node);

    std::unique_ptr<kx::data::TimersDocument> timers_;
};

}  // namespace zel
