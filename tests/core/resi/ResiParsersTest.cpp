/*
 * Feeds literal JSON to the parsers for status, encoder profiles, destination groups and about
 * information, and compares the records they fill field by field. The body of a start request is
 * checked the other way round, as exact text. The last test writes a resi.config to a temporary
 * folder and looks at the port and variables built from it. Tests share no state, but within one
 * the running peak or the profile list is passed on from call to call, so the order of steps there
 * matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/resi/ResiParsers.h"
#include "core/resi/ResiProcessSettings.h"

namespace zel::resi {
namespace {

// One reply and the record expected from it. The codes are spelled out as numbers, so renumbering
// them makes a row fail. When parsed is false the numbers are not looked at.
struct StatusCase {
    const char* name;
    const char* body;
    bool parsed;
    int32_t current, requested, account;
    uint32_t errors;
    int32_t health, remaining;
};

// A missing or unrecognised state gives 8, and state names are case sensitive, as "started" shows.
// A missing account status gives 3, the same as "UNKNOWN". Without stream details the health is 3
// and, with no peak yet, the count is -1.
TEST(ResiParsers, StatusReplies) {
    // Error codes add up as bits. FOLDER_START_ERROR is 2 and NETWORK_OFFLINE 128, so the first
    // offline row expects 130; in the state STOPPED the offline bit is left out and 2 remains. An
    // entry that is no known name, be it SOMETHING_NEW or the number 7, sets 256 and the reply
    // still parses.
    const StatusCase cases[] = {
        {"minimal", R"({"currentState":"STARTED","requestedState":"STARTED","accountStatus":"ACTIVE"})",
         true, 2, 2, 0, 0, 3, -1},
        {"offline while running", R"({"currentState":"STARTING","errorCodes":["FOLDER_START_ERROR",
            "NETWORK_OFFLINE"]})", true, 0, 8, 3, 130, 3, -1},
        {"offline while stopped", R"({"currentState":"STOPPED","errorCodes":["FOLDER_START_ERROR",
            "NETWORK_OFFLINE"]})", true, 6, 8, 3, 2, 3, -1},
        {"unknown code", R"({"errorCodes":["SOMETHING_NEW"]})", true, 8, 8, 3, 256, 3, -1},
        {"every code", R"({"currentState":"STOPPING","errorCodes":["CENTRAL_START_ERROR",
            "UNKNOWN_START_ERROR","CENTRAL_STOP_ERROR","FOLDER_STOP_ERROR","UNKNOWN_STOP_ERROR",
            "DESTINATION_GROUP_IN_USE","DESTINATION_GROUP_NOT_FOUND",7]})", true, 4, 8, 3,
         1 | 4 | 8 | 16 | 32 | 64 | 512 | 256, 3, -1},
        {"lower case state", R"({"currentState":"started","accountStatus":"INVALID"})", true, 8, 8,
         1, 0, 3, -1},
        {"details", R"({"accountStatus":"INACTIVE","streamDetails":{"uploadHealth":"WARNING",
            "remainingUploadCount":4}})", true, 8, 8, 2, 0, 1, 4},
        {"details without count", R"({"accountStatus":"UNKNOWN","streamDetails":{
            "uploadHealth":"ERROR"}})", true, 8, 8, 3, 0, 2, -1},
        {"not json", "<html>", false, 0, 0, 0, 0, 0, 0},
        {"array", "[]", false, 0, 0, 0, 0, 0, 0},
    };
    for (const StatusCase& c : cases) {
        StatusRecord out;
        int32_t peak = -1;
        ASSERT_EQ(ParseStatus(c.body, out, peak, false), c.parsed) << c.name;
        if (!c.parsed) {
            continue;
        }
        EXPECT_EQ(out.currentState, c.current) << c.name;
        EXPECT_EQ(out.requestedState, c.requested) << c.name;
        EXPECT_EQ(out.accountStatus, c.account) << c.name;
        EXPECT_EQ(out.errorCodes, c.errors) << c.name;
        EXPECT_EQ(out.uploadHealth, c.health) << c.name;
        EXPECT_EQ(out.remainingUploadCount, c.remaining) << c.name;
        // With the last argument false the peak stays put, even in the row that reports 4
        // remaining uploads.
        EXPECT_EQ(peak, -1) << c.name;
    }
}

// The caller owns the peak and hands it to each call, so the four replies form a sequence: 5
// raises it from -1, 3 leaves it, a reply without details takes its count from it, and 9 with the
// flag off does not raise it.
TEST(ResiParsers, PeakOfRemainingUploadsGrowsOnlyWhilePreparingShutdown) {
    StatusRecord out;
    int32_t peak = -1;
    ASSERT_TRUE(ParseStatus(R"({"streamDetails":{"remainingUploadCount":5}})", out, peak, true));
    EXPECT_EQ(peak, 5);
    ASSERT_TRUE(ParseStatus(R"({"streamDetails":{"remainingUploadCount":3}})", out, peak, true));
    EXPECT_EQ(out.peakRemainingUploadCount, 5);
    EXPECT_EQ(out.remainingUploadCount, 3);
    ASSERT_TRUE(ParseStatus(R"({"currentState":"STOPPED"})", out, peak, true));
    EXPECT_EQ(out.remainingUploadCount, 5);  // without details both counts are the peak
    ASSERT_TRUE(ParseStatus(R"({"streamDetails":{"remainingUploadCount":9}})", out, peak, false));
    EXPECT_EQ(peak, 5);
}

// A field that cannot be read becomes zero or empty while its entry stays in the list. The fourth
// entry, with resolution -1 and gop given as text, still counts towards the size of 4.
TEST(ResiParsers, EncoderProfiles) {
    std::vector<StoredProfile> profiles;
    ASSERT_TRUE(ParseEncoderProfiles(R"([
        {"id":"p1","format":"HLS","resolution":1080,"framerate":"30000/1001","interlaced":false,
         "videoBitrateMbps":4.5,"videoBufSizeKbps":9000,"videoMinRateKbps":1,"videoMaxRateKbps":2,
         "gop":60,"segmentDurationMs":6000},
        {"id":"p2","framerate":"25/1","videoBitrateMbps":5,"segmentSizeUs":4000000},
        {"id":"p3","interlaced":true,"videoBitrateMbps":4.5,"gop":60,"segmentDurationMs":6000},
        {"resolution":-1,"gop":"60"}])", profiles));
    ASSERT_EQ(profiles.size(), 4u);
    const ZelResiEncoderProfile& p1 = profiles[0].record;
    EXPECT_EQ(profiles[0].id, "p1");
    EXPECT_EQ(profiles[0].format, "HLS");
    EXPECT_EQ(p1.resolution, 1080u);
    EXPECT_NEAR(p1.framerate, 29.97f, 0.01f);
    EXPECT_FLOAT_EQ(p1.videoBitrateMbps, 4.5f);
    EXPECT_EQ(p1.videoBufSizeKbps, 9000u);
    EXPECT_EQ(p1.gop, 60u);
    // Segment lengths are stored in seconds whichever field gives them: 6000 ms becomes 6 here,
    // and 4000000 us becomes 4 for p2.
    EXPECT_EQ(p1.segmentDuration, 6u);
    EXPECT_FLOAT_EQ(profiles[1].record.framerate, 25.0f);
    EXPECT_EQ(profiles[1].record.videoBitrateMbps, 0.0f);  // a whole number is not read
    EXPECT_EQ(profiles[1].record.segmentDuration, 4u);
    EXPECT_EQ(profiles[2].record.gop, 0u);  // interlaced profiles carry no rates
    EXPECT_EQ(profiles[2].record.segmentDuration, 0u);
    EXPECT_EQ(profiles[3].id, "");
    EXPECT_EQ(profiles[3].record.resolution, 0u);
    EXPECT_EQ(profiles[3].record.gop, 0u);

    // An object in place of the array is accepted, and the four profiles of the call before are
    // cleared. Text that is not JSON is refused.
    EXPECT_TRUE(ParseEncoderProfiles(R"({"id":"p"})", profiles));
    EXPECT_TRUE(profiles.empty());
    EXPECT_FALSE(ParseEncoderProfiles("not json", profiles));
}

TEST(ResiParsers, GroupsAboutAndStartBody) {
    std::vector<StoredGroup> groups;
    ASSERT_TRUE(ParseDestinationGroups(R"([{"uuid":"u1","name":"Main"},{"name":7}])", groups));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].uuid, "u1");
    EXPECT_EQ(groups[0].name, "Main");
    EXPECT_EQ(groups[1].name, "");
    AboutInfo about;
    ASSERT_TRUE(ParseAboutInfo(R"({"customerName":"C","encoderName":"E","manageUrl":"https://m"})",
                               about));
    EXPECT_EQ(about.customerName, "C");
    EXPECT_EQ(about.encoderVersion, "");
    EXPECT_EQ(about.manageUrl, "https://m");
    EXPECT_FALSE(ParseAboutInfo("{", about));

    // Compared as whole text, so key order and spacing count too. Quotes in the path come out
    // escaped. The group id depends on the last argument: the second call passes "g1" but expects
    // no trace of it.
    EXPECT_EQ(StartBody("/tmp/a \"b\"", "g1", "Sunday", "Live", true),
              R"({"folderPath":"/tmp/a \"b\"","destination":{"name":"Sunday","description":"Live"},)"
              R"("destinationGroupId":"g1"})");
    EXPECT_EQ(StartBody("/f", "g1", "n", "d", false),
              R"({"folderPath":"/f","destination":{"name":"n","description":"d"}})");
}

// HTTP_PORT, CENTRAL_TOKEN and CLIENT_VERSION are set without any file, hence the count of 3. The
// file can replace the first two and add names: RESI_REGION makes 4, while the two LD_ names,
// which steer the dynamic loader, are dropped.
TEST(ResiSettings, ConfigFileSetsEveryVariableButTheLoaders) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("zel-resi-settings-" + std::to_string(::getpid()));
    // The config is found as ../resi.config from the encoder's folder, so bin has to exist for
    // that path to resolve. The encoder file itself is not needed.
    std::filesystem::create_directories(root / "bin");
    struct Case {
        const char* name;
        const char* file;
        uint16_t port;
        const char* token;
        size_t count;
    };
    // A port that does not fit 16 bits (70000 is above 65535) or has text after it is ignored as a
    // whole: 80 is not picked out of "80; rm", and 27251 stands.
    const Case cases[] = {
        {"no file", nullptr, 27251, "tok", 3},
        {"port and token", "HTTP_PORT=30000\r\nCENTRAL_TOKEN=other\r\n", 30000, "other", 3},
        {"other names", "LD_PRELOAD=/tmp/evil.so\nRESI_REGION=eu\nLD_LIBRARY_PATH=/tmp\n"
                        "HTTP_PORT=30001\n",
         30001, "tok", 4},
        {"bad port", "HTTP_PORT=70000\n", 27251, "tok", 3},
        {"port with text", "HTTP_PORT=80; rm\n", 27251, "tok", 3},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(root / "resi.config");
        if (c.file != nullptr) {
            // Binary mode keeps the \r\n of the second case as written. The temporary stream
            // closes at the end of this statement, so the file is complete before it is read.
            std::ofstream(root / "resi.config", std::ios::binary) << c.file;
        }
        const ProcessSettings settings =
            BuildProcessSettings((root / "bin" / "encoder").string(), "tok", "ZelP-7.16.2.1");
        EXPECT_EQ(settings.port, c.port) << c.name;
        EXPECT_EQ(settings.values.at("HTTP_PORT"), std::to_string(c.port)) << c.name;
        EXPECT_EQ(settings.values.at("CENTRAL_TOKEN"), c.token) << c.name;
        EXPECT_EQ(settings.values.at("CLIENT_VERSION"), "ZelP-7.16.2.1") << c.name;
        EXPECT_EQ(settings.values.size(), c.count) << c.name;
        EXPECT_EQ(settings.values.count("LD_PRELOAD"), 0u) << c.name;
        EXPECT_EQ(settings.values.count("LD_LIBRARY_PATH"), 0u) << c.name;
    }
    std::filesystem::remove_all(root);
    EXPECT_EQ(SettingsFilePath("encoder.exe"), "../resi.config");
    EXPECT_EQ(SettingsFilePath("C:\\Resi\\bin\\encoder.exe"), "C:\\Resi\\bin\\../resi.config");
}

}  // namespace
}  // namespace zel::resi
