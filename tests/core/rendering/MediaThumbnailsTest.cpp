// Media metadata and thumbnails against the software engine, with files made at run time.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/rendering/MediaThumbnails.h"
#include "graphicsData.pb.h"
#include "mediaMetadata.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "support/media/MediaFixtures.h"

namespace rendering {
namespace {

namespace fs = std::filesystem;

// Checks the size arithmetic alone, with no engine or file. The crop is taken off the source
// first, then the rest is fitted into the box with its proportions kept.
TEST(MediaThumbnailsTest, FitRule) {
    // Only the width is made even: 169 stays as a height but becomes 170 as a width. In the fifth
    // row the crop leaves 1920 - 920 = 1000 by 1080, and 300 × 1000 / 1080 = 277.8 gives 278. In
    // the last row the crop exceeds the source, and the width still ends at 2, not at zero or
    // below.
    const struct Case {
        int32_t sourceWidth, sourceHeight;
        float left, right, top, bottom;
        int32_t width, height;
        SnapshotSize expected;
    } cases[] = {
        {1920, 1080, 0, 0, 0, 0, 300, 300, {300, 169}},  // 168.75 rounds up
        {1080, 1920, 0, 0, 0, 0, 300, 300, {170, 300}},  // 169 made even
        {1920, 1080, 0, 0, 0, 0, 1920, 1080, {1920, 1080}},
        {1920, 1080, 420, 420, 0, 0, 300, 300, {300, 300}},  // cropped to a square
        {1920, 1080, 460, 460, 0, 0, 300, 300, {278, 300}},  // cropped narrower
        {100, 100, 200, 0, 0, 0, 64, 64, {2, 64}},           // over-cropped: 1 wide, made even
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitSnapshotSize(c.sourceWidth, c.sourceHeight, c.left, c.right, c.top, c.bottom,
                                  c.width, c.height),
                  c.expected)
            << c.sourceWidth << "x" << c.sourceHeight << " in " << c.width << "x" << c.height;
    }
}

// What one or more requests delivered. calls adds up over requests that share the object, while
// response and picture hold the latest delivery.
struct Answer {
    int calls = 0;
    kx::data::MediaMetadataRequestResponse response;
    std::vector<uint8_t> picture;
};

// Receives the serialized response and, when there is one, the picture. The user pointer must be
// the Answer that was given to GetMediaMetadata.
void OnAnswer(const uint8_t* bytes, uint32_t length, const void* bitmap, void* user) {
    auto* answer = static_cast<Answer*>(user);
    ++answer->calls;
    answer->response.ParseFromArray(bytes, static_cast<int>(length));
    // Emptied first, so an answer without a bitmap does not leave the previous picture behind.
    answer->picture.clear();
    if (bitmap != nullptr) {
        const auto* p = static_cast<const uint8_t*>(bitmap);
        // The callback is given no length for the bitmap. The size comes from the response, so the
        // parse above has to happen first.
        answer->picture.assign(p, p + answer->response.generated_bitmap_info().size());
    }
}

// The clip and the tone are made once for the suite and shared, while each test gets a fresh
// engine. No controller is involved, so SetUp initializes the engine itself.
class MediaMetadataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps parallel runs in separate folders, which also makes it harmless for
        // one run to remove its whole folder at the end.
        dir = fs::temp_directory_path() / ("zel-thumbnails-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string error;
        zel::testing::VideoSpec clip;  // 320 × 180, 2 s, 25 fps, a grey counter per picture
        ASSERT_TRUE(zel::testing::MakeVideo((dir / "counter.mkv").string(), clip, &error)) << error;
        ASSERT_TRUE(zel::testing::MakeTone((dir / "tone.wav").string(), 0.5, &error)) << error;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    void SetUp() override {
        engine = reroz::SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
    }

    // Serializes the request and passes it on with OnAnswer. The bytes live only until this
    // function returns, and the tests read the answer straight afterwards, so they rely on the
    // callback having run by then.
    ZelResult Ask(const kx::data::MediaMetadataRequestInfo& request, Answer* answer) {
        const std::string bytes = request.SerializeAsString();
        return GetMediaMetadata(engine.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int32_t>(bytes.size()), answer, &OnAnswer, false);
    }

    static inline fs::path dir;
    std::unique_ptr<reroz::SoftwareEngine> engine;
};

TEST_F(MediaMetadataTest, VideoFactsAndARawThumbnailOfTheTime) {
    kx::data::MediaMetadataRequestInfo request;
    request.set_file_path((dir / "counter.mkv").string());
    // At 25 pictures a second, 1.0 s falls on picture 25, which is the counter value expected in
    // the thumbnail below.
    request.set_time(1.0f);
    request.set_width(160);
    request.set_height(160);
    Answer answer;
    ASSERT_EQ(Ask(request, &answer), 0);
    ASSERT_EQ(answer.calls, 1);
    const auto& metadata = answer.response.metadata();
    EXPECT_EQ(metadata.width(), 320u);
    EXPECT_EQ(metadata.height(), 180u);
    EXPECT_FLOAT_EQ(metadata.fps(), 25.0f);
    EXPECT_EQ(metadata.content_type(),
              kx::data::MediaMetadataRequestResponse_Metadata::CONTENT_TYPE_VIDEO);
    const auto& bitmap = answer.response.generated_bitmap_info();
    // The 320 × 180 picture is halved to fit the 160 × 160 box: the width fills it and the height
    // becomes 90.
    EXPECT_EQ(bitmap.width(), 160u);
    EXPECT_EQ(bitmap.height(), 90u);
    // Four bytes a pixel without row padding: 160 × 90 × 4 = 57,600.
    ASSERT_EQ(bitmap.size(), 160u * 90u * 4u);
    ASSERT_EQ(answer.picture.size(), bitmap.size());
    // Byte offset of the pixel in row 45, column 80: (45 × 160 + 80) × 4 = 29,120. Adding 2
    // reaches the red byte.
    const size_t centre = (size_t(45) * 160 + 80) * 4;
    EXPECT_EQ(zel::testing::CounterIndex(answer.picture[centre + 2]), 25);  // BGRA red

    // The same as a PNG: its signature and a size of its own.
    request.set_buffer_format(kx::data::MediaMetadataRequestInfo::BUFFER_FORMAT_PNG);
    ASSERT_EQ(Ask(request, &answer), 0);
    // A PNG signature is eight bytes long, so the picture must be longer than that before its
    // letters are read.
    ASSERT_GT(answer.picture.size(), 8u);
    EXPECT_EQ(answer.picture[1], 'P');
    EXPECT_EQ(answer.picture[2], 'N');
    EXPECT_EQ(answer.picture[3], 'G');
    EXPECT_EQ(answer.response.generated_bitmap_info().width(), 160u);
}

TEST_F(MediaMetadataTest, SoundHasNoPictureAndBadRequestsAreRefused) {
    kx::data::MediaMetadataRequestInfo request;
    request.set_file_path((dir / "tone.wav").string());
    // A size is requested on purpose: the sound file must still succeed, only without a bitmap.
    request.set_width(100);
    request.set_height(100);
    Answer answer;
    ASSERT_EQ(Ask(request, &answer), 0);
    EXPECT_FALSE(answer.response.has_generated_bitmap_info());
    EXPECT_TRUE(answer.picture.empty());
    EXPECT_EQ(answer.response.metadata().content_type(),
              kx::data::MediaMetadataRequestResponse_Metadata::CONTENT_TYPE_AUDIO);

    request.set_file_path((dir / "missing.mkv").string());
    EXPECT_EQ(Ask(request, &answer), ZEL_RESULT_MEDIA_UNAVAILABLE);
    // Each byte has its continuation bit set, so the first protobuf tag never ends and the request
    // cannot be parsed.
    const uint8_t junk[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(GetMediaMetadata(engine.get(), junk, 3, &answer, &OnAnswer, false),
              ZEL_RESULT_INVALID_ARGUMENT);
    const std::string bytes = request.SerializeAsString();
    // The request still names the missing file, yet the answer is about the engine, so a null
    // engine is noticed before the file is looked for.
    EXPECT_EQ(GetMediaMetadata(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<int32_t>(bytes.size()), &answer, &OnAnswer, false),
              ZEL_RESULT_NOT_READY);
    // The one call is from the tone. None of the three refusals reached the callback.
    EXPECT_EQ(answer.calls, 1);
}

}  // namespace
}  // namespace rendering
