/*
 * Checks the fixed-layout device records handed to the host: first their byte offsets at compile
 * time, then the builders that fill them from engine descriptions. The tests build an engine-side
 * value, run the matching builder over a record filled with garbage, and compare fields, counts
 * and the unused tails of arrays. Records are often built twice in the same memory, so leftovers
 * of the first build would show in the second. The last test runs the whole path, from a software
 * engine's screens through DescribeVideoOutputs to finished records.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "core/rendering/DeviceRecords.h"
#include "platform/reroz/SoftwareEngine.h"
#include "zelcore/zel_devices.h"
#include "zelcore/zelcore.h"

// The host reads these records by offset: any drift breaks it silently.
static_assert(offsetof(ZelDisplayModeRecord, width) == 0);
static_assert(offsetof(ZelDisplayModeRecord, height) == 4);
static_assert(offsetof(ZelDisplayModeRecord, rate) == 8);
static_assert(offsetof(ZelDisplayModeRecord, interlaced) == 12);
static_assert(offsetof(ZelDisplayModeRecord, name) == 16);
// The name takes the remaining 64 bytes, 16 to 80. This size is the stride of the modes arrays
// below, so a change here moves every field behind them.
static_assert(sizeof(ZelDisplayModeRecord) == 80);

static_assert(offsetof(ZelAudioFormatRecord, valueA) == 0);
static_assert(offsetof(ZelAudioFormatRecord, valueB) == 4);
static_assert(offsetof(ZelAudioFormatRecord, sampleKind) == 8);
static_assert(sizeof(ZelAudioFormatRecord) == 12);

static_assert(offsetof(ZelVideoOutputRecord, type) == 0);
static_assert(offsetof(ZelVideoOutputRecord, uuid) == 4);
// The uuid fills 256 bytes from 4 to 260, and each text field in this record has that same length.
static_assert(offsetof(ZelVideoOutputRecord, name) == 260);
static_assert(offsetof(ZelVideoOutputRecord, connection) == 516);
static_assert(offsetof(ZelVideoOutputRecord, modeCount) == 520);
static_assert(offsetof(ZelVideoOutputRecord, currentMode) == 524);
static_assert(offsetof(ZelVideoOutputRecord, deviceName) == 528);
static_assert(offsetof(ZelVideoOutputRecord, text1) == 784);
static_assert(offsetof(ZelVideoOutputRecord, text2) == 1040);
static_assert(offsetof(ZelVideoOutputRecord, text3) == 1296);
static_assert(offsetof(ZelVideoOutputRecord, modes) == 1552);
// 128 modes of 80 bytes are 10240 bytes, and 1552 + 10240 = 11792.
static_assert(offsetof(ZelVideoOutputRecord, outputValue1) == 11792);
static_assert(offsetof(ZelVideoOutputRecord, outputRect) == 11796);
// The rectangle holds four 4-byte floats: 11796 + 16 = 11812.
static_assert(offsetof(ZelVideoOutputRecord, outputValue2) == 11812);
static_assert(offsetof(ZelVideoOutputRecord, capability1) == 11816);
static_assert(offsetof(ZelVideoOutputRecord, capability3) == 11820);
static_assert(offsetof(ZelVideoOutputRecord, capability2On) == 11824);
static_assert(offsetof(ZelVideoOutputRecord, capability2Off) == 11828);
static_assert(sizeof(ZelVideoOutputRecord) == 11832);

// Up to and including modes the offsets equal those of ZelVideoOutputRecord; the two layouts part
// at 11792. A field added to the common front has to go into both.
static_assert(offsetof(ZelVideoInputRecord, type) == 0);
static_assert(offsetof(ZelVideoInputRecord, uuid) == 4);
static_assert(offsetof(ZelVideoInputRecord, name) == 260);
static_assert(offsetof(ZelVideoInputRecord, connection) == 516);
static_assert(offsetof(ZelVideoInputRecord, modeCount) == 520);
static_assert(offsetof(ZelVideoInputRecord, currentMode) == 524);
static_assert(offsetof(ZelVideoInputRecord, deviceName) == 528);
static_assert(offsetof(ZelVideoInputRecord, text1) == 784);
static_assert(offsetof(ZelVideoInputRecord, text2) == 1040);
static_assert(offsetof(ZelVideoInputRecord, text3) == 1296);
static_assert(offsetof(ZelVideoInputRecord, modes) == 1552);
static_assert(offsetof(ZelVideoInputRecord, available) == 11792);
static_assert(offsetof(ZelVideoInputRecord, hasSignal) == 11796);
static_assert(offsetof(ZelVideoInputRecord, inputValue) == 11800);
static_assert(offsetof(ZelVideoInputRecord, supportsAlpha) == 11804);
static_assert(offsetof(ZelVideoInputRecord, hasAudio) == 11808);
static_assert(offsetof(ZelVideoInputRecord, channelCount) == 11812);
static_assert(offsetof(ZelVideoInputRecord, formatCount) == 11816);
static_assert(offsetof(ZelVideoInputRecord, formats) == 11820);
// 32 formats of 12 bytes are 384 bytes, and 11820 + 384 = 12204. The 64 channel names of 256 bytes
// then add 16384, which gives the total of 28588.
static_assert(offsetof(ZelVideoInputRecord, channelNames) == 12204);
static_assert(sizeof(ZelVideoInputRecord) == 28588);

static_assert(offsetof(ZelAudioDeviceRecord, type) == 0);
static_assert(offsetof(ZelAudioDeviceRecord, uuid) == 4);
static_assert(offsetof(ZelAudioDeviceRecord, name) == 260);
static_assert(offsetof(ZelAudioDeviceRecord, connection) == 516);
static_assert(offsetof(ZelAudioDeviceRecord, channelCount) == 520);
static_assert(offsetof(ZelAudioDeviceRecord, formatCount) == 524);
static_assert(offsetof(ZelAudioDeviceRecord, formats) == 528);
// The same two arrays as in the video input record, only starting earlier: 528 + 384 = 912, and
// 912 + 16384 = 17296.
static_assert(offsetof(ZelAudioDeviceRecord, channelNames) == 912);
static_assert(sizeof(ZelAudioDeviceRecord) == 17296);

// inputName, valueA, valueB, text in the host's terms.
static_assert(offsetof(ZelVideoInputStatus, text) == 0);
static_assert(offsetof(ZelVideoInputStatus, first) == 256);
static_assert(offsetof(ZelVideoInputStatus, second) == 260);
static_assert(offsetof(ZelVideoInputStatus, secondText) == 264);
static_assert(sizeof(ZelVideoInputStatus) == 520);

// The members of record overlap: each keeps the offsets of its standalone struct, with the type at
// 0 whichever one is in use. The whole is therefore as large as the largest of them, the video
// input record.
static_assert(offsetof(ZelDeviceInfo, record.type) == 0);
static_assert(offsetof(ZelDeviceInfo, record.videoOutput.capability2Off) == 11828);
static_assert(offsetof(ZelDeviceInfo, record.audio.channelNames) == 912);
static_assert(sizeof(ZelDeviceInfo) == sizeof(ZelVideoInputRecord));

namespace rendering {
namespace {

// Returns the live list by reference, so a test can clear it between cases as well as read it.
std::vector<std::string>& HostErrors() {
    return test::HostErrorCapture::Texts();
}

const std::string kUnknownDominance =
    "Unknown field dominance\u2026\u00a0will default to non-interlaced";
const std::string kSegmented =
    "Assuming segmented frame works with progressive render path\u2026 test and confirm "
    "assumption or report to engine dev";

class DeviceRecordsTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so the capture is in place before a test body
    // starts and goes away after it.
    test::HostErrorCapture capture_;

    // Records live on the heap (up to 28 KB) and start as garbage, so a field the builder
    // forgets shows up.
    template <typename Record>
    static std::unique_ptr<Record> Dirty() {
        auto record = std::make_unique<Record>();
        // No byte of the pattern is zero, so AllZero catches a single byte left unwritten, and a
        // text field has no terminator until the builder writes one. Filling raw bytes is allowed
        // only while the records stay plain data without constructors or owned memory.
        std::memset(record.get(), 0xAB, sizeof(Record));
        return record;
    }

    // Goes byte by byte instead of field by field, so it also sees stale text behind a terminator,
    // which a string comparison would miss.
    static bool AllZero(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] != 0) {
                return false;
            }
        }
        return true;
    }
};

// The rate is a double on the engine side and a float in the record, which is why the tests
// compare it with EXPECT_FLOAT_EQ.
reroz::ssIOMode Mode(int32_t width, int32_t height, double rate, int32_t dominance,
                     const std::string& name) {
    reroz::ssIOMode mode;
    mode.width = width;
    mode.height = height;
    mode.rate = rate;
    mode.fieldDominance = dominance;
    mode.name = name;
    return mode;
}

TEST_F(DeviceRecordsTest, HostTextsAreAlwaysTerminatedAndNeverOverrun) {
    struct Case {
        std::size_t length;
        std::size_t kept;
    };
    // Shorter, one short of the array, exactly the array, and longer.
    for (const Case c : {Case{10, 10}, Case{63, 63}, Case{64, 63}, Case{65, 63}, Case{300, 63}}) {
        SCOPED_TRACE(c.length);
        // One byte more than the 64 the copy is told about; the spare byte works as a guard
        // against overruns. The fill value 0x55 stays positive whether char is signed or not, so
        // it compares equal to the int literal later.
        char buffer[65];
        std::memset(buffer, 0x55, sizeof(buffer));
        CopyHostText(buffer, 64, std::string(c.length, 'n'));
        // One place always goes to the terminator: 63 characters fit whole, while 64, 65 and 300
        // are all cut to 63.
        EXPECT_EQ(std::strlen(buffer), c.kept);
        EXPECT_EQ(buffer[64], 0x55);  // past the array: untouched
    }

    // The same through the records: a mode name of exactly 64 and a device name of exactly 256
    // bytes, and longer ones.
    for (const std::size_t extra : {0u, 1u}) {
        EngineVideoOutput output;
        output.name = std::string(ZEL_DEVICE_TEXT_LENGTH + extra, 'd');
        output.uuid = std::string(ZEL_DEVICE_TEXT_LENGTH + extra, 'u');
        output.modes = {
            Mode(1920, 1080, 60, 0, std::string(ZEL_DISPLAY_MODE_NAME_LENGTH + extra, 'm'))};
        auto record = Dirty<ZelVideoOutputRecord>();
        BuildVideoOutputRecord(record.get(), output);
        // strnlen stays inside the field. The garbage holds no zero byte, so a missing terminator
        // gives 256 here instead of a read beyond the field.
        EXPECT_EQ(strnlen(record->uuid, sizeof(record->uuid)), ZEL_DEVICE_TEXT_LENGTH - 1);
        EXPECT_EQ(strnlen(record->name, sizeof(record->name)), ZEL_DEVICE_TEXT_LENGTH - 1);
        // deviceName repeats the engine's name, so it is cut in the same way.
        EXPECT_EQ(strnlen(record->deviceName, sizeof(record->deviceName)),
                  ZEL_DEVICE_TEXT_LENGTH - 1);
        EXPECT_EQ(strnlen(record->modes[0].name, sizeof(record->modes[0].name)),
                  ZEL_DISPLAY_MODE_NAME_LENGTH - 1);
    }
}

TEST_F(DeviceRecordsTest, FieldDominanceGivesADefinedInterlacedValue) {
    struct Case {
        int32_t dominance;
        int32_t interlaced;
        std::vector<std::string> messages;
    };
    // Only 1 and 2 count as interlaced. A dominance of -1 logs two messages, the unknown one first
    // and then the segmented one, and the comparison depends on that order; 4 logs just the
    // second. The remaining values end as 0 without a message.
    const std::vector<Case> cases = {
        {0, 0, {}},
        {1, 1, {}},
        {2, 1, {}},
        {-1, 0, {kUnknownDominance, kSegmented}},
        {4, 0, {kSegmented}},
        {3, 0, {}},  // no field order the bridge can name: progressive, like
                     // the cleared record
        {7, 0, {}},
        {-5, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dominance);
        // The capture lasts for the whole test, so messages of the previous case have to be
        // dropped before this one is compared.
        HostErrors().clear();
        auto record = Dirty<ZelDisplayModeRecord>();
        const reroz::ssIOMode mode = Mode(1920, 1080, 59.94, c.dominance, "1080i59.94");
        FillModeRecord(record.get(), &mode);
        EXPECT_EQ(record->interlaced, c.interlaced);
        EXPECT_EQ(record->width, 1920);
        EXPECT_EQ(record->height, 1080);
        EXPECT_FLOAT_EQ(record->rate, 59.94f);
        EXPECT_STREQ(record->name, "1080i59.94");
        EXPECT_EQ(HostErrors(), c.messages);
    }

    auto untouched = Dirty<ZelDisplayModeRecord>();
    FillModeRecord(untouched.get(), nullptr);
    // Without a mode the record is left exactly as it was, not cleared, so the garbage pattern
    // must still be there.
    EXPECT_EQ(untouched->width, static_cast<int32_t>(0xABABABAB));
    const reroz::ssIOMode mode;
    FillModeRecord(nullptr, &mode);  // no crash
}

// Each direction has its own table, and the same engine code can mean different things: 4 becomes
// 3 for a video output, 0 for a video input and 6 for an audio input. Codes without a host
// counterpart, negative ones included, become 0. The mapping cannot be reversed, since video
// output codes 3 and 6 both give 2.
TEST_F(DeviceRecordsTest, ConnectionTables) {
    struct Case {
        int32_t (*convert)(int32_t);
        int32_t from;
        int32_t to;
    };
    const std::vector<Case> cases = {
        {ToVideoOutputConnection, 1, 1}, {ToVideoOutputConnection, 3, 2},
        {ToVideoOutputConnection, 4, 3}, {ToVideoOutputConnection, 5, 4},
        {ToVideoOutputConnection, 6, 2}, {ToVideoOutputConnection, 9, 0},
        {ToVideoInputConnection, 2, 2},  {ToVideoInputConnection, 4, 0},
        {ToVideoInputConnection, 5, 4},  {ToVideoInputConnection, 6, 3},
        {ToVideoInputConnection, 9, 0},  {ToVideoInputConnection, 12, 6},
        {ToAudioInputConnection, 2, 4},  {ToAudioInputConnection, 4, 6},
        {ToAudioInputConnection, 6, 5},  {ToAudioInputConnection, 8, 0},
        {ToAudioInputConnection, 12, 7}, {ToAudioInputConnection, 3, 0},
        {ToAudioOutputConnection, 3, 3}, {ToAudioOutputConnection, 5, 0},
        {ToAudioOutputConnection, 7, 0}, {ToAudioOutputConnection, -2, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The function pointers say little in a failure message, so the trace gives the index of
        // the row.
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].convert(cases[i].from), cases[i].to);
    }
}

TEST_F(DeviceRecordsTest, VideoOutputRecordKeepsAtMost128ModesAndWalksCapabilities) {
    EngineVideoOutput output;
    output.uuid = "7D2F3A51-0000-4000-8000-00000000000A";
    output.name = "Card 1";
    output.connection = 5;
    for (int32_t i = 0; i < 200; ++i) {
        // The width encodes the index, so the last kept mode, 127, must have width 227. Modes 128
        // to 199 are dropped and the count stops at 128.
        output.modes.push_back(Mode(100 + i, 50, 25.0, 0, "mode " + std::to_string(i)));
    }
    output.currentMode = 7;
    output.texts = {"first", "second", "third"};
    output.value1 = 11;
    output.rect = {1, 2, 1920, 1080};
    output.value2 = 22;
    // Later entries win for capabilities 1 and 3; capability 2 sets one field per flag.
    output.capabilities = {{1, 1}, {3, 1}, {3, 0}, {2, 1}, {2, 0}, {9, 1}};

    auto record = Dirty<ZelVideoOutputRecord>();
    BuildVideoOutputRecord(record.get(), output);
    EXPECT_EQ(record->type, ZEL_DEVICE_VIDEO_OUTPUT);
    EXPECT_STREQ(record->uuid, output.uuid.c_str());
    EXPECT_STREQ(record->name, "Card 1");
    EXPECT_STREQ(record->deviceName, "Card 1");
    // Engine code 5 goes through ToVideoOutputConnection and becomes 4.
    EXPECT_EQ(record->connection, 4);
    EXPECT_EQ(record->modeCount, 128);
    EXPECT_EQ(record->modes[127].width, 227);
    EXPECT_STREQ(record->modes[127].name, "mode 127");
    EXPECT_EQ(record->currentMode, 7);
    EXPECT_STREQ(record->text1, "first");
    EXPECT_STREQ(record->text3, "third");
    EXPECT_EQ(record->outputValue1, 11);
    EXPECT_FLOAT_EQ(record->outputRect[2], 1920.0f);
    EXPECT_EQ(record->outputValue2, 22);
    EXPECT_EQ(record->capability1, 1);
    // The entries {3, 1} and {3, 0} come in that order, so the final value is 0.
    EXPECT_EQ(record->capability3, 0);
    // {2, 1} sets the On field and {2, 0} the Off field, so both can be 1 at once. Capability 9
    // has no field and is ignored.
    EXPECT_EQ(record->capability2On, 1);
    EXPECT_EQ(record->capability2Off, 1);

    // The record still holds 128 modes and the capability flags from the first build, so this
    // shows that building clears what it does not fill.
    output.modes.resize(2);
    output.capabilities.clear();
    BuildVideoOutputRecord(record.get(), output);
    EXPECT_EQ(record->modeCount, 2);
    EXPECT_TRUE(AllZero(&record->modes[2], sizeof(ZelDisplayModeRecord) * 126));
    EXPECT_EQ(record->capability1 + record->capability2On + record->capability2Off, 0);
}

TEST_F(DeviceRecordsTest, VideoInputRecordWithAndWithoutAudio) {
    EngineVideoInput input;
    input.uuid = "input-uuid";
    input.name = "Capture 1";
    input.connection = 12;
    input.modes = {Mode(1280, 720, 50.0, 0, "720p50"), Mode(1920, 1080, 25.0, 2, "1080i50")};
    input.currentMode = 1;
    input.available = true;
    input.hasSignal = true;
    input.value = 5;
    input.supportsAlpha = true;

    auto record = Dirty<ZelVideoInputRecord>();
    BuildVideoInputRecord(record.get(), input);
    EXPECT_EQ(record->type, ZEL_DEVICE_VIDEO_INPUT);
    EXPECT_STREQ(record->deviceName, "Capture 1");
    // Nothing was set for this text, and the empty string has to be written over the garbage.
    EXPECT_STREQ(record->text1, "");
    EXPECT_EQ(record->connection, 6);
    EXPECT_EQ(record->modeCount, 2);
    // The second mode has dominance 2, so the conversion of FillModeRecord also applies to modes
    // inside a record.
    EXPECT_EQ(record->modes[1].interlaced, 1);
    EXPECT_EQ(record->currentMode, 1);
    EXPECT_EQ(record->available, 1);
    EXPECT_EQ(record->hasSignal, 1);
    EXPECT_EQ(record->inputValue, 5);
    EXPECT_EQ(record->supportsAlpha, 1);
    // No channel names or formats have been given yet, so the audio part reports nothing and its
    // arrays are zeroed in full.
    EXPECT_EQ(record->hasAudio, 0);
    EXPECT_EQ(record->channelCount, 0);
    EXPECT_EQ(record->formatCount, 0);
    EXPECT_TRUE(AllZero(record->formats, sizeof(record->formats)));
    EXPECT_TRUE(AllZero(record->channelNames, sizeof(record->channelNames)));

    for (int32_t i = 0; i < 70; ++i) {
        input.channelNames.push_back("ch " + std::to_string(i));
    }
    for (int32_t i = 0; i < 40; ++i) {
        // The third value runs through 0, 1 and 2. The host has a sampleKind for 0 and 1, while 2
        // comes out as -1, which differs from the valid kind 0.
        input.formats.push_back({48000 + i, 24, i % 3});
    }
    BuildVideoInputRecord(record.get(), input);
    EXPECT_EQ(record->hasAudio, 1);
    // 70 names are cut to the 64 the array holds and 40 formats to 32, and the counts report what
    // was kept. The last kept format is number 31, hence 48031.
    EXPECT_EQ(record->channelCount, 64);
    EXPECT_STREQ(record->channelNames[63], "ch 63");
    EXPECT_EQ(record->formatCount, 32);
    EXPECT_EQ(record->formats[31].valueA, 48031);
    EXPECT_EQ(record->formats[31].valueB, 24);
    EXPECT_EQ(record->formats[0].sampleKind, 0);
    EXPECT_EQ(record->formats[1].sampleKind, 1);
    EXPECT_EQ(record->formats[2].sampleKind, -1);
}

TEST_F(DeviceRecordsTest, AudioRecordsFillTheirCountsAndZeroTheRest) {
    EngineAudioDevice device;
    device.uuid = "audio-uuid";
    device.name = "Speakers";
    device.deviceType = 7;  // no host counterpart
    device.channelNames = {"L", "R"};
    device.formats = {{44100, 16, 0}, {48000, 32, 1}};

    auto output = Dirty<ZelAudioDeviceRecord>();
    BuildAudioOutputRecord(output.get(), device);
    EXPECT_EQ(output->type, ZEL_DEVICE_AUDIO_OUTPUT);
    EXPECT_STREQ(output->uuid, "audio-uuid");
    EXPECT_STREQ(output->name, "Speakers");
    EXPECT_EQ(output->connection, 0);
    EXPECT_EQ(output->channelCount, 2);
    EXPECT_STREQ(output->channelNames[1], "R");
    // 62 of the 64 names are unused, and zeroing them clears the whole 256 bytes of each, not just
    // the first character.
    EXPECT_TRUE(AllZero(output->channelNames[2], sizeof(output->channelNames[0]) * 62));
    EXPECT_EQ(output->formatCount, 2);
    EXPECT_EQ(output->formats[1].sampleKind, 1);
    EXPECT_TRUE(AllZero(&output->formats[2], sizeof(ZelAudioFormatRecord) * 30));

    // Code 12 becomes 7 in the audio input table, while the video input table turns the same code
    // into 6.
    device.deviceType = 12;
    auto input = Dirty<ZelAudioDeviceRecord>();
    BuildAudioInputRecord(input.get(), device);
    EXPECT_EQ(input->type, ZEL_DEVICE_AUDIO_INPUT);
    EXPECT_EQ(input->connection, 7);
    EXPECT_EQ(input->channelCount, 2);
    EXPECT_EQ(input->formatCount, 2);

    // The device still lists two formats, but without channels the record reports none, and the
    // two written by the previous build are wiped.
    device.channelNames.clear();
    BuildAudioInputRecord(input.get(), device);
    EXPECT_EQ(input->channelCount, 0);
    EXPECT_EQ(input->formatCount, 0);
    EXPECT_TRUE(AllZero(input->formats, sizeof(input->formats)));
}

// The fields cross over on the way: deviceId goes to text, text to secondText, value to first and
// formatIndex to second. The letters c and t and the numbers 9 and 3 differ so that a swap cannot
// pass unnoticed.
TEST_F(DeviceRecordsTest, VideoInputStatusRecord) {
    reroz::VideoInputStatus status;
    status.deviceId = std::string(300, 'c');  // longer than the field: cut and terminated
    status.text = std::string(ZEL_DEVICE_TEXT_LENGTH, 't');  // exactly the field
    status.formatIndex = 3;
    status.value = 9;
    auto record = Dirty<ZelVideoInputStatus>();
    BuildVideoInputStatusRecord(record.get(), status);
    EXPECT_EQ(std::string(record->text), std::string(ZEL_DEVICE_TEXT_LENGTH - 1, 'c'));
    EXPECT_EQ(record->first, 9);
    EXPECT_EQ(record->second, 3);
    EXPECT_EQ(std::string(record->secondText), std::string(ZEL_DEVICE_TEXT_LENGTH - 1, 't'));
}

TEST_F(DeviceRecordsTest, SoftwareEngineScreensBecomeVideoOutputRecords) {
    reroz::ssRenderCreateOptions options;
    // Declares two screens; their names serve as the ids by which a configured output is matched
    // below.
    options.options = "clock=manual;fps=60;displays=VIRTUAL-1:1920x1080@60,VIRTUAL-2:1280x720@50";
    reroz::SoftwareEngine engine(options);

    reroz::OutputRecord configured;
    // Only the second screen is configured, so one result has a mode and the other shows the
    // defaults. The outputs still follow the order of the screens, with VIRTUAL-1 first.
    configured.renderId = "VIRTUAL-2";
    configured.name = "Stage";
    configured.mode = Mode(1280, 720, 50.0, 0, "720p50");
    configured.sourceRect = {1920, 0, 1280, 720};

    const std::vector<EngineVideoOutput> outputs = DescribeVideoOutputs(engine, {configured});
    ASSERT_EQ(outputs.size(), 2u);

    auto record = Dirty<ZelVideoOutputRecord>();
    BuildVideoOutputRecord(record.get(), outputs[0]);
    EXPECT_STREQ(record->uuid, "VIRTUAL-1");
    EXPECT_STREQ(record->name, "VIRTUAL-1");
    EXPECT_EQ(record->connection, 1);  // a screen
    EXPECT_EQ(record->modeCount, 0);   // not configured: no mode to offer
    // -1 means that no mode is selected; 0 would already point to the first entry, as it does for
    // the second screen.
    EXPECT_EQ(record->currentMode, -1);
    EXPECT_TRUE(AllZero(record->modes, sizeof(record->modes)));

    // Reuses the record of the first screen, so the values below have to replace its empty mode
    // list and the -1.
    BuildVideoOutputRecord(record.get(), outputs[1]);
    EXPECT_STREQ(record->uuid, "VIRTUAL-2");
    EXPECT_EQ(record->modeCount, 1);
    EXPECT_EQ(record->currentMode, 0);
    EXPECT_EQ(record->modes[0].width, 1280);
    EXPECT_EQ(record->modes[0].height, 720);
    EXPECT_FLOAT_EQ(record->modes[0].rate, 50.0f);
    EXPECT_STREQ(record->modes[0].name, "720p50");
    // The configured sourceRect arrives as the outputRect in the order x, y, width, height, so
    // index 0 is the 1920 offset and index 3 the height.
    EXPECT_FLOAT_EQ(record->outputRect[0], 1920.0f);
    EXPECT_FLOAT_EQ(record->outputRect[3], 720.0f);
    EXPECT_EQ(
        record->capability1 + record->capability3 + record->capability2On + record->capability2Off,
        0);
}

}  // namespace
}  // namespace rendering
