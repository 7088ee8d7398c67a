/*
 * Pins down how the PCO parsers turn text and JSON into times, plan times, plan items,
 * organization settings, a live channel and a token. Literal JSON goes through Json into a parser,
 * and the checks look at the returned flag as well as at the output argument. Several of them also
 * fix what a failed parse leaves behind. SecondsOf lets the tables hold plain Unix seconds. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include "common/RapidJson.h"

#include <chrono>

#include "core/pco/PCOParsers.h"

namespace pco {
namespace {

// EXPECT is used because an ASSERT needs a function returning void; a malformed literal is
// reported with its text and the caller still gets a document. The document holds its own copies
// of the strings and is moved out, so it does not depend on the text afterwards.
rapidjson::Document Json(const char* text) {
    rapidjson::Document document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// The cast rounds towards zero, which loses nothing here because the accepted stamps are whole
// seconds, including -1 just before the epoch.
int64_t SecondsOf(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// seconds is Unix time and is compared only where accepted is true; rejected rows carry 0 as a
// filler.
struct TimeCase {
    const char* text;
    bool accepted;
    int64_t seconds;
};

TEST(PCOParsers, TimeStampsAreReadExactlyAndOutOfRangeFieldsRollOver) {
    // The shape is strict but the values are not: t and z may be lower case, while a fraction, an
    // offset or a space instead of T is refused. In the row of nines, month 99 is 98 months after
    // January 2024, so March 2032; day 99 is 98 days after the 1st, so 7 June; 99:99:99 adds 4
    // days and 04:40:39, giving 2032-06-11T04:40:39.
    const TimeCase cases[] = {
        {"2024-03-10T12:34:56Z", true, 1710074096},
        {"2024-03-10t12:34:56z", true, 1710074096},
        {"1969-12-31T23:59:59Z", true, -1},
        {"2024-02-29T00:00:00Z", true, 1709164800},
        {"2024-03-10T12:34:56.000Z", false, 0},
        {"2024-03-10T12:34:56+01:00", false, 0},
        {"2024-03-10 12:34:56Z", false, 0},
        // Past its range a field rolls into the next one.
        {"2024-13-01T00:00:00Z", true, 1735689600},  // 2025-01-01
        {"2024-02-30T00:00:00Z", true, 1709251200},  // 2024-03-01
        {"2023-02-29T00:00:00Z", true, 1677628800},  // 2023-03-01
        {"2024-03-10T25:00:00Z", true, 1710118800},  // 2024-03-11T01:00:00
        {"2016-12-31T23:59:60Z", true, 1483228800},  // a leap second: 2017-01-01
        {"2024-03-10T12:60:00Z", true, 1710075600},  // 13:00
        {"2024-00-10T12:00:00Z", true, 1702209600},  // 2023-12-10
        {"2024-99-99T99:99:99Z", true, 1970541639},
        {"0000-01-01T00:00:00Z", true, -62167219200},
        {"2024-03-1xT12:00:00Z", false, 0},
        {"", false, 0},
    };
    for (const TimeCase& c : cases) {
        // A marker of 42 ticks is no whole second, so no accepted row can produce it, and finding
        // it again proves that a refused text left the output alone.
        TimePoint out{Ticks{42}};
        EXPECT_EQ(ParseIsoUtcTime(c.text, out), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(SecondsOf(out), c.seconds) << c.text;
        } else {
            EXPECT_EQ(out.time_since_epoch().count(), 42) << c.text;
        }
    }
    TimePoint out{};
    ASSERT_TRUE(ParseIsoUtcTime("2024-03-10T12:34:56Z", out));
    // A tick is 100 ns, so 1710074096 seconds times 10,000,000. SecondsOf converts from whatever
    // unit the clock has and would hide a changed one, hence the raw count.
    EXPECT_EQ(out.time_since_epoch().count(), 17'100'740'960'000'000);
    // A number where a string is expected is no time at all.
    const auto document = Json(R"({"at":5})");
    EXPECT_FALSE(ParseIsoUtcTime(document, "/at", out));
}

// records is checked for failing rows too: a bad record stays in the output, so those rows expect
// 1, while a root that is no array adds none. liveStart counts only where ok is true and a record
// exists.
struct PlanTimesCase {
    const char* name;
    const char* data;
    bool ok;
    size_t records;
    bool liveStart;
};

TEST(PCOParsers, PlanTimes) {
    const PlanTimesCase cases[] = {
        {"full", R"([{"id":"1","attributes":{"time_type":"service","starts_at":"2024-03-10T10:00:00Z",
            "ends_at":"2024-03-10T11:00:00Z","live_starts_at":"2024-03-10T10:01:00Z",
            "live_ends_at":null}}])", true, 1, true},
        {"live start missing", R"([{"id":"1","attributes":{"time_type":"service",
            "starts_at":"2024-03-10T10:00:00Z","ends_at":"2024-03-10T11:00:00Z"}}])", true, 1, false},
        {"live start null", R"([{"id":"1","attributes":{"time_type":"service","live_starts_at":null,
            "starts_at":"2024-03-10T10:00:00Z","ends_at":"2024-03-10T11:00:00Z"}}])", true, 1, false},
        {"starts_at null", R"([{"id":"1","attributes":{"time_type":"service","starts_at":null,
            "ends_at":"2024-03-10T11:00:00Z"}}])", false, 1, false},
        {"no time type", R"([{"id":"1","attributes":{"starts_at":"2024-03-10T10:00:00Z",
            "ends_at":"2024-03-10T11:00:00Z"}}])", false, 1, false},
        {"numeric id", R"([{"id":1,"attributes":{}}])", false, 1, false},
        {"leap second", R"([{"id":"1","attributes":{"time_type":"service",
            "starts_at":"2016-12-31T23:59:60Z","ends_at":"2017-01-01T01:00:00Z"}}])", true, 1,
         false},
        {"empty", "[]", true, 0, false},
        {"object instead of array", R"({"id":"1"})", false, 0, false},
    };
    for (const PlanTimesCase& c : cases) {
        const auto data = Json(c.data);
        std::vector<PlanTime> times;
        EXPECT_EQ(ParsePlanTimes(times, data), c.ok) << c.name;
        ASSERT_EQ(times.size(), c.records) << c.name;
        if (c.ok && c.records > 0) {
            EXPECT_EQ(times[0].id, "1");
            EXPECT_EQ(times[0].time_type, "service");
            // Each accepted record lasts one hour. In the leap second row 23:59:60 rolls over to
            // midnight, so an end at 01:00:00 is still 3600 seconds later.
            EXPECT_EQ(SecondsOf(times[0].ends_at) - SecondsOf(times[0].starts_at), 3600);
            // A missing live start and a null one both end as an empty optional without failing
            // the record, unlike starts_at, where null is an error.
            EXPECT_EQ(times[0].live_starts_at.has_value(), c.liveStart) << c.name;
            EXPECT_FALSE(times[0].live_ends_at.has_value());
        }
    }
}

TEST(PCOParsers, PlanItemsWithTheirItemTimes) {
    const auto data = Json(R"([
        {"id":"a","attributes":{"length":300,"sequence":2,"service_position":"during"}},
        {"id":"b","attributes":{"length":60,"sequence":1,"service_position":"pre"}}])");
    // Item times are joined to items by item id. Of these six entries two reach item a, for t1 and
    // t2. The others are passed over without failing the call: a PlanTime, one for the unknown
    // item zz, a type in the wrong case, and one with no plan_time.
    const auto included = Json(R"([
        {"type":"ItemTime","attributes":{"live_start_at":"2024-03-10T10:00:00Z","live_end_at":null},
         "relationships":{"item":{"data":{"id":"a"}},"plan_time":{"data":{"id":"t1"}}}},
        {"type":"PlanTime","id":"t1","attributes":{},
         "relationships":{"item":{"data":{"id":"a"}},"plan_time":{"data":{"id":"t1"}}}},
        {"type":"ItemTime","attributes":{},
         "relationships":{"item":{"data":{"id":"zz"}},"plan_time":{"data":{"id":"t1"}}}},
        {"type":"ItemTime","attributes":{},
         "relationships":{"item":{"data":{"id":"a"}},"plan_time":{"data":{"id":"t2"}}}},
        {"type":"itemtime","attributes":{},
         "relationships":{"item":{"data":{"id":"b"}},"plan_time":{"data":{"id":"t1"}}}},
        {"type":"ItemTime","attributes":{},"relationships":{"item":{"data":{"id":"b"}}}}])");
    std::vector<PlanItem> items;
    ASSERT_TRUE(ParsePlanItems(items, data, &included));
    ASSERT_EQ(items.size(), 2u);
    // Items keep the order of the JSON and are not sorted: a has sequence 2 and still comes first.
    EXPECT_EQ(items[0].length, 300);
    EXPECT_EQ(items[0].sequence, 2);
    EXPECT_EQ(items[0].service_position, "during");
    ASSERT_EQ(items[0].item_times.size(), 2u);
    EXPECT_EQ(items[0].item_times[0].plan_time_id, "t1");
    EXPECT_TRUE(items[0].item_times[0].live_start_at.has_value());
    EXPECT_FALSE(items[0].item_times[0].live_end_at.has_value());
    EXPECT_EQ(items[0].item_times[1].plan_time_id, "t2");
    EXPECT_TRUE(items[1].item_times.empty());

    // Without "included" the items come back with no item times.
    items.clear();
    ASSERT_TRUE(ParsePlanItems(items, data, nullptr));
    EXPECT_TRUE(items[0].item_times.empty());
}

TEST(PCOParsers, PlanItemFieldsMustHaveTheirTypes) {
    const char* broken[] = {
        R"([{"id":"a","attributes":{"length":null,"sequence":1,"service_position":"x"}}])",
        R"([{"id":"a","attributes":{"length":12.5,"sequence":1,"service_position":"x"}}])",
        R"([{"id":"a","attributes":{"length":1,"sequence":2147483648,"service_position":"x"}}])",
        R"([{"id":"a","attributes":{"length":1,"sequence":1}}])",
        R"({"id":"a"})",
    };
    // This entry names item a, the id used in the broken rows, so it would turn up below if item
    // times were joined after the items had failed.
    const auto included = Json(R"([{"type":"ItemTime",
        "relationships":{"item":{"data":{"id":"a"}},"plan_time":{"data":{"id":"t"}}}}])");
    for (const char* text : broken) {
        const auto data = Json(text);
        std::vector<PlanItem> items;
        EXPECT_FALSE(ParsePlanItems(items, data, &included)) << text;
        for (const PlanItem& item : items) {
            EXPECT_TRUE(item.item_times.empty()) << text;
        }
    }
}

TEST(PCOParsers, OrganizationLiveChannelAndTokens) {
    Organization org;
    EXPECT_TRUE(ParseOrganization(org, Json(R"({"attributes":{"legacy_id":"7","secret":"s",
        "time_zone":"Europe/Berlin","twenty_four_hour_time":true}})")));
    EXPECT_EQ(org.legacy_id, "7");
    EXPECT_EQ(org.time_zone, "Europe/Berlin");
    EXPECT_TRUE(org.twenty_four_hour_time);
    EXPECT_FALSE(ParseOrganization(org, Json(R"({"attributes":{"legacy_id":"7","secret":"s",
        "time_zone":"UTC","twenty_four_hour_time":"true"}})")));

    std::string channel = "old";
    EXPECT_TRUE(ParseLiveChannel(channel, Json(R"({"attributes":{"live_channel":"live_1"}})")));
    EXPECT_EQ(channel, "live_1");
    // An array at the root is refused, and the channel from the previous call survives, so a
    // failure does not cost the caller its last value.
    EXPECT_FALSE(ParseLiveChannel(channel, Json(R"([{"attributes":{"live_channel":"x"}}])")));
    EXPECT_EQ(channel, "live_1");

    JoltToken token;
    EXPECT_TRUE(ParseJoltToken(token, Json(R"({"id":"t","attributes":{"wss_url":"wss://h/"}})")));
    EXPECT_EQ(token.id, "t");
    EXPECT_EQ(token.wss_url, "wss://h/");
    EXPECT_FALSE(ParseJoltToken(token, Json(R"({"id":"t","attributes":{}})")));
}

}  // namespace
}  // namespace pco
