/*
 * Turns parsed JSON replies into the client's records. The record parsers look up members by JSON
 * Pointer through two shared helpers, one for strings and one for UTC times, and the list parsers
 * call the element parsers for each array entry. A missing or mistyped required member makes a
 * parser return false, while an optional time is simply left empty. The list parsers append to the
 * caller's vector and stop at the first bad entry, so after a false result the vector may end with
 * a partly filled record. No state is kept between calls.
 */
#include "core/pco/PCOParsers.h"

#include "common/RapidJson.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace pco {

namespace {

// Gives null when nothing lies at the pointer. The result points into the caller's document and is
// valid as long as that value is.
const rapidjson::Value* Find(const rapidjson::Value& value, const char* pointer) {
    return rapidjson::Pointer(pointer).Get(value);
}

// Reads exactly `count` decimal digits; signs and blanks are refused. The caller must have made
// sure that the text reaches `at + count`, and `out` is written on success alone.
bool Digits(std::string_view text, size_t at, size_t count, int& out) {
    int result = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    out = result;
    return true;
}

// A malformed time counts the same as an absent or null one: the field ends up empty and the
// caller gets no error. A value left from earlier use is cleared.
void ReadOptionalTime(const rapidjson::Value& value, const char* pointer,
                      OptionalTimePoint& out) {
    TimePoint time{};
    if (ParseIsoUtcTime(value, pointer, time)) {
        out = time;
    } else {
        out.reset();
    }
}

}  // namespace

// Copies by length and not up to a terminator, so a string with an embedded zero character arrives
// whole.
bool GetPointerString(const rapidjson::Value& value, const char* pointer, std::string& out) {
    const rapidjson::Value* target = Find(value, pointer);
    if (target == nullptr || !target->IsString()) {
        return false;
    }
    out.assign(target->GetString(), target->GetStringLength());
    return true;
}

// Checks the length before it looks at any position, then the separators, then the digits.
// Fractions of a second and numeric offsets fail the length or separator test. `out` is assigned
// at the very end and so is untouched on failure.
bool ParseIsoUtcTime(std::string_view text, TimePoint& out) {
    // 2024-03-10T12:34:56Z: twenty characters, nothing before or after.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':' || (text[19] != 'Z' && text[19] != 'z')) {
        return false;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
        !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
        return false;
    }
    // No range check: a field past its range rolls into the next one, as the service's own
    // calendar arithmetic does (month 13 is January of the next year, 30 February is 1 March,
    // hour 25 the next day, a leap second's :60 the next minute). Only the month needs care,
    // because the calendar types do not roll it.
    using namespace std::chrono;
    // Counts months from year 0 so that the month can carry into the year. 2024 with month 13
    // gives 24300, which is year 2025 and remainder 0, hence January.
    const int monthsFromYear = year * 12 + (month - 1);
    // Integer division rounds toward zero, so a negative count needs the shift to round down. Year
    // 0 with month 0 gives -1, then year -1 and December.
    const int wholeYear = monthsFromYear >= 0 ? monthsFromYear / 12 : (monthsFromYear - 11) / 12;
    const unsigned monthOfYear = static_cast<unsigned>(monthsFromYear - wholeYear * 12) + 1;
    const sys_days firstOfMonth{
        year_month_day{std::chrono::year{wholeYear}, std::chrono::month{monthOfYear}, 1d}};
    // Days are added to the first of the month, which carries them across its end: 30 February
    // 2023 is 1 February plus 29 days, 2 March. Day 0 gives the last day of the month before.
    const sys_seconds at = firstOfMonth + days{day - 1} + hours{hour} + minutes{minute} +
                           seconds{second};
    out = time_point_cast<Ticks>(at);
    return true;
}

bool ParseIsoUtcTime(const rapidjson::Value& value, const char* pointer, TimePoint& out) {
    const rapidjson::Value* target = Find(value, pointer);
    if (target == nullptr || !target->IsString()) {
        return false;
    }
    return ParseIsoUtcTime(std::string_view(target->GetString(), target->GetStringLength()), out);
}

// The id, both scheduled times and the type are required; the live times may be missing. The type
// is read last, so a failure there leaves the other fields filled.
bool ParsePlanTime(PlanTime& out, const rapidjson::Value& element) {
    if (!GetPointerString(element, "/id", out.id) ||
        !ParseIsoUtcTime(element, "/attributes/starts_at", out.starts_at) ||
        !ParseIsoUtcTime(element, "/attributes/ends_at", out.ends_at)) {
        return false;
    }
    ReadOptionalTime(element, "/attributes/live_starts_at", out.live_starts_at);
    ReadOptionalTime(element, "/attributes/live_ends_at", out.live_ends_at);
    return GetPointerString(element, "/attributes/time_type", out.time_type);
}

bool ParsePlanItem(PlanItem& out, const rapidjson::Value& element) {
    if (!GetPointerString(element, "/id", out.id)) {
        return false;
    }
    const rapidjson::Value* length = Find(element, "/attributes/length");
    // The number must be a JSON integer; 30.0 or "30" makes the whole item fail. The sequence
    // below must also fit 32 bits.
    if (length == nullptr || !length->IsInt64()) {
        return false;
    }
    out.length = length->GetInt64();
    const rapidjson::Value* sequence = Find(element, "/attributes/sequence");
    if (sequence == nullptr || !sequence->IsInt()) {
        return false;
    }
    out.sequence = sequence->GetInt();
    return GetPointerString(element, "/attributes/service_position", out.service_position);
}

bool ParsePlanTimes(std::vector<PlanTime>& out, const rapidjson::Value& data) {
    if (!data.IsArray()) {
        return false;
    }
    for (const rapidjson::Value& element : data.GetArray()) {
        // The record is created in the vector first and filled in place, which is why a failed one
        // remains at its end.
        if (!ParsePlanTime(out.emplace_back(), element)) {
            return false;
        }
    }
    return true;
}

bool ParseLiveChannel(std::string& out, const rapidjson::Value& data) {
    return GetPointerString(data, "/attributes/live_channel", out);
}

bool ParsePlanItems(std::vector<PlanItem>& out, const rapidjson::Value& data,
                    const rapidjson::Value* included) {
    if (!data.IsArray()) {
        return false;
    }
    // Remembers where this call's items begin. With three items already in `out` and two in
    // `data`, the item times are matched against indexes 3 and 4.
    const size_t first = out.size();
    for (const rapidjson::Value& element : data.GetArray()) {
        if (!ParsePlanItem(out.emplace_back(), element)) {
            return false;
        }
    }
    if (included == nullptr || !included->IsArray()) {
        return true;
    }
    for (const rapidjson::Value& element : included->GetArray()) {
        std::string type;
        // The included list can mix resource types, so entries of another type are passed over and
        // are no error.
        if (!GetPointerString(element, "/type", type) || type != "ItemTime") {
            continue;
        }
        ItemTime time;
        ReadOptionalTime(element, "/attributes/live_start_at", time.live_start_at);
        ReadOptionalTime(element, "/attributes/live_end_at", time.live_end_at);
        // An item time that lacks either id cannot be assigned and is skipped; the items already
        // read stay valid.
        if (!GetPointerString(element, "/relationships/item/data/id", time.item_id) ||
            !GetPointerString(element, "/relationships/plan_time/data/id", time.plan_time_id)) {
            continue;
        }
        for (size_t i = first; i < out.size(); ++i) {
            if (out[i].id == time.item_id) {
                // `time` is moved from here, so the loop must end with the first match. A time
                // whose item is not in this reply is dropped.
                out[i].item_times.push_back(std::move(time));
                break;
            }
        }
    }
    return true;
}

bool ParseOrganization(Organization& out, const rapidjson::Value& data) {
    if (!GetPointerString(data, "/attributes/legacy_id", out.legacy_id) ||
        !GetPointerString(data, "/attributes/secret", out.secret) ||
        !GetPointerString(data, "/attributes/time_zone", out.time_zone)) {
        return false;
    }
    const rapidjson::Value* flag = Find(data, "/attributes/twenty_four_hour_time");
    // Needs a real JSON boolean; a number or the text "true" is refused.
    if (flag == nullptr || !flag->IsBool()) {
        return false;
    }
    out.twenty_four_hour_time = flag->GetBool();
    return true;
}

// Serves authorizations and subscriptions alike, as both replies carry the same two members.
bool ParseJoltToken(JoltToken& out, const rapidjson::Value& data) {
    return GetPointerString(data, "/id", out.id) &&
           GetPointerString(data, "/attributes/wss_url", out.wss_url);
}

}  // namespace pco
