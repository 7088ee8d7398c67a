/*
 * Turns old clock nodes into the timers of one TimersDocument and old clock texts into seconds.
 * Migrate creates the document and then hands over to the base class; the other overrides work on
 * that shared document, so none of them may run before Migrate has set it. ConvertChildNodes picks
 * out the clock nodes for ConvertClock, which leaves the kind-specific part to
 * FillTimerConfiguration. Both text conversions share ReadClockFields and differ in how they limit
 * and weigh the hours.
 */
#include "core/migration/ClockMigration.h"

#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/XmlAttribute.h"
#include "timers.pb.h"

namespace zel {
namespace {

// Reads up to three ":"-separated fields of one or two digits (hours: up to `maxHourDigits`).
void ReadClockFields(const std::string& text, int maxHourDigits, long maxHours, long fields[3]) {
    // The first entry is never compared, since hours are checked against maxHours. The 60 admits
    // "00:00:60" as 60 seconds.
    static const long kMax[3] = {0, 59, 60};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ':') {
                return;
            }
            ++at;
        }
        const int maxDigits = i == 0 ? maxHourDigits : 2;
        long value = 0;
        int digits = 0;
        // The digit limit also bounds the value, so it cannot overflow. A surplus digit is left
        // unread and then fails the ":" test: "123:00" with two hour digits stops after storing
        // 12.
        while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        // Fields already stored stay, so "10:75:20" yields 10, 0, 0.
        if (digits == 0 || value > (i == 0 ? maxHours : kMax[i])) {
            return;
        }
        fields[i] = value;
    }
}

}  // namespace

double ConvertTimeOfDay(const std::string& text, int32_t format) {
    long f[3] = {0, 0, 0};
    ReadClockFields(text, 2, 23, f);
    const double rest = static_cast<double>(f[1] * 60 + f[2]);
    // Without hours the format does not matter: "00:15:30" is 930 in each of them.
    if (f[0] == 0) {
        return rest;
    }
    switch (format) {
    // Twelve o'clock counts as hour 0 of its half day: "12:30:00" is 1800 in the morning and 45000
    // in the afternoon, while "01:30:00" in the afternoon is 48600.
    case 0: return (f[0] == 12 ? 0.0 : f[0] * 3600.0) + rest;
    case 1: return (f[0] == 12 ? 43200.0 : f[0] * 3600.0 + 43200.0) + rest;
    case 2: return f[0] * 3600.0 + rest;
    default: return 0.0;
    }
}

double ConvertDuration(const std::string& text) {
    long f[3] = {0, 0, 0};
    ReadClockFields(text, 6, 999999, f);
    return f[0] * 3600.0 + f[1] * 60.0 + f[2];
}

// Defined here because the header only forward-declares TimersDocument, and the unique_ptr member
// needs the complete type.
Zel6Zel7ClockDocumentMigration::Zel6Zel7ClockDocumentMigration() = default;

Zel6Zel7ClockDocumentMigration::~Zel6Zel7ClockDocumentMigration() { Close(); }

ZelMigrationResult Zel6Zel7ClockDocumentMigration::Migrate(const char* inputPath,
                                                           const char* outputPath,
                                                           const IEffectCatalog* effects,
                                                           MessageLog* log) {
    // A fresh document for each run keeps the timers of an earlier run out of the next output.
    timers_ = std::make_unique<kx::data::TimersDocument>();
    return Zel6Zel7DocumentMigration::Migrate(inputPath, outputPath, effects, log);
}

ZelMigrationResult Zel6Zel7ClockDocumentMigration::WriteDocument(MessageLog* log) {
    return WriteMessage(*timers_, log);
}

ZelMigrationResult Zel6Zel7ClockDocumentMigration::ConvertRoot(MessageLog* log) {
    FillApplicationInfo(timers_->mutable_application_info(), log);
    return Zel6Zel7DocumentMigration::ConvertRoot(log);
}

ZelMigrationResult Zel6Zel7ClockDocumentMigration::ConvertChildNodes(const xmlNode* node,
                                                                     MessageLog* log) {
    if (NodeNameIs(node, "KXClock")) {
        return ConvertClock(node);
    }
    return Zel6Zel7DocumentMigration::ConvertChildNodes(node, log);
}

ZelMigrationResult Zel6Zel7ClockDocumentMigration::ConvertClock(const xmlNode* node) {
    // The timer is added before any attribute is read, so a clock with missing attributes still
    // yields one, filled with fallbacks.
    auto* timer = timers_->add_timers();
    if (const XmlAttribute name(node, "name"); name.HasValue()) {
        timer->set_name(name.Value());
    } else {
        LogError("Missing attribute name for clock node");
    }
    if (const XmlAttribute uuid(node, "uuid"); uuid.HasValue()) {
        timer->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Missing attribute uuid for clock node. Generating new UUID.");
        timer->mutable_uuid()->set_string(NewUUIDString());
    }
    const XmlAttribute type(node, "type");
    int32_t kind = type.AsInt();
    if (!type.HasValue() || kind < 0 || kind > 2) {
        LogError("Missing attribute type for clock node. Continuing as a Countdown clock.");
        kind = 0;
    }
    const std::string duration = XmlAttribute(node, "duration").Value();
    auto* configuration = timer->mutable_configuration();
    FillTimerConfiguration(node, kind, duration, configuration);
    if (kind == 2) {
        // This is the same submessage FillTimerConfiguration has just filled, so the start time
        // stays.
        auto* elapsed = configuration->mutable_elapsed_time();
        const XmlAttribute end(node, "endTime");
        // The dashes mean no end time; converted, they would read as 0, which is midnight.
        if (end.HasValue() && !end.Value().empty() && end.Value() != "--:--:--") {
            elapsed->set_end_time(ConvertTimeOfDay(end.Value(), 2));
            elapsed->set_has_end_time(true);
        } else {
            elapsed->set_has_end_time(false);
        }
    }
    configuration->set_allows_overrun(XmlAttribute(node, "allowOverrun").AsBool());
    return 0;
}

void FillTimerConfiguration(const xmlNode* node, int32_t kind, const std::string& duration,
                            kx::data::Timer_Configuration* configuration) {
    using Configuration = kx::data::Timer_Configuration;
    if (kind == 0) {
        // A countdown is a length of time, not a time of day: 36:00:00 is a day and a half.
        configuration->mutable_countdown()->set_duration(ConvertDuration(duration));
    } else if (kind == 1) {
        const XmlAttribute formatText(node, "countDownToTimeFormat");
        // A missing format counts as 24-hour.
        const int32_t format = formatText.HasValue() ? formatText.AsInt() : 2;
        auto* target = configuration->mutable_countdown_to_time();
        target->set_time_of_day(ConvertTimeOfDay(duration, format));
        target->set_period(format == 0   ? Configuration::TimerTypeCountdownToTime::TIME_PERIOD_AM
                           : format == 1 ? Configuration::TimerTypeCountdownToTime::TIME_PERIOD_PM
                                         : Configuration::TimerTypeCountdownToTime::TIME_PERIOD_24);
    } else {
        configuration->mutable_elapsed_time()->set_start_time(ConvertTimeOfDay(duration, 2));
    }
}

}  // namespace zel
