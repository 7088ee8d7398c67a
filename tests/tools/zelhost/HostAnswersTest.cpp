#include "HostAnswers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelhost {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

TEST(HostAnswersTest, ShowSearchPathMessageNamesTheShowFolderForTheShowRoot) {
    // Lengths past 127 take two varint bytes at every level that holds the folder.
    for (const std::string& folder : {std::string("/srv/show"), std::string(300, 'f')}) {
        const std::string message = ShowSearchPathMessage(folder);
        std::string_view entry;
        ASSERT_TRUE(FindField(message, {23, 7, 7, 2}, &entry)) << folder.size();
        std::string_view path;
        ASSERT_TRUE(FindField(entry, {3}, &path));
        EXPECT_EQ(path, folder);
        // enable = true first, url_root = ROOT_SHOW (10) last.
        EXPECT_EQ(entry.substr(0, 2), Bytes({0x08, 0x01}));
        EXPECT_EQ(entry.substr(entry.size() - 2), Bytes({0x20, 0x0a}));
    }
}

TEST(HostAnswersTest, FindFieldFollowsAPathOfLengthDelimitedFields) {
    // field 1 varint 150, field 2 { field 3 "hi" }, field 4 fixed64, field 2 again (later)
    const std::string message = Bytes({0x08, 0x96, 0x01, 0x12, 0x04, 0x1a, 0x02, 'h', 'i',  0x21,
                                       1,    2,    3,    4,    5,    6,    7,    8,   0x12, 0x00});
    struct Case {
        std::initializer_list<uint32_t> path;
        bool found;
        const char* field;
    };
    const Case cases[] = {
        {{2, 3}, true, "hi"}, {{2}, true, "\x1a\x02hi"},  // the first of two occurrences
        {{3}, false, ""},                                 // only inside field 2
        {{2, 4}, false, ""},  {{1}, false, ""},           // a varint, not length-delimited
    };
    for (const Case& c : cases) {
        std::string_view field;
        EXPECT_EQ(FindField(message, c.path, &field), c.found);
        if (c.found) {
            EXPECT_EQ(field, c.field);
        }
    }
    std::string_view field;
    // A length beyond the end, a truncated varint and a group wire type do not scan.
    EXPECT_FALSE(FindField(Bytes({0x12, 0x09, 'a'}), {2}, &field));
    EXPECT_FALSE(FindField(Bytes({0x08, 0x96}), {2}, &field));
    EXPECT_FALSE(FindField(Bytes({0x0b, 0x12, 0x00}), {2}, &field));
}

TEST(HostAnswersTest, ColourBarsFillTheWholeBufferAndKeepToTheStride) {
    const int width = 70, height = 30, stride = width * 4 + 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 7);
    DrawColourBars(pixels.data(), width, height, stride);
    auto at = [&](int x, int y) { return &pixels[static_cast<size_t>(y) * stride + x * 4]; };
    EXPECT_EQ(at(0, 0)[0], 191);    // white bar (B, G, R)
    EXPECT_EQ(at(15, 0)[0], 0);     // yellow: no blue
    EXPECT_EQ(at(15, 0)[2], 191);   // yellow: red
    EXPECT_EQ(at(69, 19)[0], 191);  // blue bar
    EXPECT_EQ(at(69, 19)[2], 0);
    EXPECT_LT(at(0, 29)[1], at(69, 29)[1]);  // the grey ramp below
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(at(width - 1, y)[3], 255);
        EXPECT_EQ(pixels[static_cast<size_t>(y) * stride + width * 4], 7);  // padding untouched
    }
    DrawColourBars(nullptr, width, height, stride);               // nothing to draw into
    DrawColourBars(pixels.data(), width, height, width * 4 - 1);  // a stride too short: refused
}

// The host answers the message slide and the stage document from the converted show, in
// buffers of the library's allocator; what it lacks stays unanswered.
TEST(HostAnswersTest, AnswersMessageSlideAndStageDocumentFromTheShow) {
    std::string pattern = (std::filesystem::temp_directory_path() / "host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path show = pattern;
    std::filesystem::create_directories(show / "cues");
    // SendData { stage_document (3) { "S" } }
    std::ofstream(show / "00-stage.senddata", std::ios::binary) << Bytes({0x1a, 0x01, 'S'});
    // SendData { trigger_cue (6) { cue (3) { actions (10) { slide (23) { presentation (2) {
    //   base_slide (1) { "T" } } } } } } }
    std::ofstream(show / "cues" / "message-template.senddata", std::ios::binary) << Bytes(
        {0x32, 0x0c, 0x1a, 0x0a, 0x52, 0x08, 0xba, 0x01, 0x05, 0x12, 0x03, 0x0a, 0x01, 'T'});

    HostAnswers answers;
    answers.LoadShow(show);
    ZelTriggerTransferRequest stage{};
    stage.kind = ZEL_TRANSFER_STAGE_DOCUMENT;
    EXPECT_FALSE(answers.Answer(&stage));  // no allocator yet
    EXPECT_EQ(stage.stageDocument.reply, nullptr);

    answers.SetAllocator([](uint32_t size) { return std::malloc(size); });
    ASSERT_TRUE(answers.Answer(&stage));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stage.stageDocument.reply),
                          stage.stageDocument.replyLength),
              "S");
    std::free(stage.stageDocument.reply);

    // Action.MessageType { message_identificaton (1) { parameter_name (2) "Hi" } }
    const std::string type = Bytes({0x0a, 0x04, 0x12, 0x02, 'H', 'i'});
    ZelTriggerTransferRequest message{};
    message.messageData.kind = ZEL_TRANSFER_MESSAGE_DATA;
    message.messageData.messageType = reinterpret_cast<const uint8_t*>(type.data());
    message.messageData.messageTypeLength = static_cast<int32_t>(type.size());
    ASSERT_TRUE(answers.Answer(&message));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(message.messageData.first),
                          message.messageData.firstLength),
              "T");
    // Message { title (2) "Hi" }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(message.messageData.second),
                          message.messageData.secondLength),
              Bytes({0x12, 0x02, 'H', 'i'}));
    std::free(message.messageData.first);
    std::free(message.messageData.second);

    ZelTriggerTransferRequest other{};
    other.kind = ZEL_TRANSFER_ALT_SLIDE;
    EXPECT_FALSE(answers.Answer(&other));
    std::filesystem::remove_all(show);
    answers.LoadShow(show);  // a show without them: nothing is answered any more
    EXPECT_FALSE(answers.Answer(&stage));
}

// A screen's alternate slide is the slide of the cue (or action) the operation came from, found
// through the resource's client context; anything else stays unanswered.
TEST(HostAnswersTest, AnswersAlternateSlidesWithTheSlideOfTheTriggeringCue) {
    std::string pattern = (std::filesystem::temp_directory_path() / "host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path show = pattern;
    std::filesystem::create_directories(show / "cues" / "song");
    // SendData { trigger_cue (6) { cue (3) { uuid (1) { string (1) "<cue>" } actions (10) {
    //   uuid (1) { string (1) "<action>" } slide (23) { presentation (2) { base_slide (1) "S" }
    // } } } } }
    const auto field = [](int key, const std::string& body) {
        std::string out(1, static_cast<char>(key));
        for (size_t size = body.size();; size >>= 7) {  // the length as a varint
            out += static_cast<char>((size & 0x7f) | (size > 0x7f ? 0x80 : 0));
            if (size <= 0x7f) {
                break;
            }
        }
        return out + body;
    };
    const auto cueFile = [&](const std::string& cue, const std::string& action, char slide) {
        const std::string actionBody = field(0x0a, field(0x0a, action)) +
                                       Bytes({0xba, 0x01, 0x05, 0x12, 0x03, 0x0a, 0x01, slide});
        return field(0x32, field(0x1a, field(0x0a, field(0x0a, cue)) + field(0x52, actionBody)));
    };
    std::ofstream(show / "cues" / "song" / "1.senddata", std::ios::binary) << cueFile(
        "d68a9b7a-bf2c-5945-86c0-3c8409fd7ec5", "F67793EC-DD86-5029-B075-019D4EC8B156", 'A');
    std::ofstream(show / "cues" / "song" / "2.senddata", std::ios::binary) << cueFile(
        "80A22565-3DC6-5CE3-9851-F5FF02ED48DD", "7CEFD06F-3644-5955-9E7F-CBB1BAEA3D81", 'B');
    // A cue whose slide is its second action, after one without a slide (a timer's, say).
    std::ofstream(show / "cues" / "announcement.senddata", std::ios::binary) << field(
        0x32,
        field(0x1a, field(0x0a, field(0x0a, "00000000-0000-0000-0000-0000000000C0")) +
                        field(0x52, field(0x0a, field(0x0a, std::string(36, '1')))) +
                        field(0x52, field(0x0a, field(0x0a, std::string(36, '2'))) +
                                        Bytes({0xba, 0x01, 0x05, 0x12, 0x03, 0x0a, 0x01, 'C'}))));

    HostAnswers answers;
    answers.SetAllocator([](uint32_t size) { return std::malloc(size); });
    answers.LoadShow(show);
    const ZelUUID cue1{
        0xD68A9B7A, 0xBF2C, 0x5945, {0x86, 0xC0, 0x3C, 0x84, 0x09, 0xFD, 0x7E, 0xC5}};
    const ZelUUID action2{
        0x7CEFD06F, 0x3644, 0x5955, {0x9E, 0x7F, 0xCB, 0xB1, 0xBA, 0xEA, 0x3D, 0x81}};
    const ZelUUID unknown{0x7CEFD06F, 0x3644, 0x5955, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(UUIDText(cue1), "D68A9B7A-BF2C-5945-86C0-3C8409FD7EC5");
    EXPECT_EQ(UUIDText(ZelUUID{}), "");
    struct Case {
        ZelUUID cue;
        ZelUUID action;
        const char* slide;  // null: unanswered
    };
    const Case cases[] = {
        {cue1, ZelUUID{}, "A"},           // the cue's UUID, in whatever case the file spells it
        {ZelUUID{}, action2, "B"},        // the action's UUID
        {cue1, unknown, "A"},             // an unknown action falls back to the cue
        {ZelUUID{}, ZelUUID{}, nullptr},  // an operation of no cue
        {unknown, unknown, nullptr},
        {ZelUUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xC0}}, ZelUUID{}, "C"},  // its first slide
    };
    for (const Case& c : cases) {
        ZelResourceInfo info{};
        info.context.cueUUID = c.cue;
        info.context.actionUUID = c.action;
        ZelTriggerTransferRequest request{};
        request.altSlide.kind = ZEL_TRANSFER_ALT_SLIDE;
        request.altSlide.slide = &info;
        EXPECT_EQ(answers.Answer(&request), c.slide != nullptr);
        if (c.slide != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(request.altSlide.reply),
                                  request.altSlide.replyLength),
                      c.slide);
        }
        std::free(request.altSlide.reply);
    }
    ZelTriggerTransferRequest noSlide{};
    noSlide.altSlide.kind = ZEL_TRANSFER_ALT_SLIDE;
    EXPECT_FALSE(answers.Answer(&noSlide));  // no resource named
    std::filesystem::remove_all(show);
}

}  // namespace
}  // namespace zelhost
