// The host's view: the C declaration, a caller-owned buffer and range record, and the messages
// that reach the host.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "HostMessages.h"
#include "base/chords/CopyToCallerBuffer.h"
#include "zelcore/zel_chords.h"

namespace {

using zel::test::HostMessages;

// Every byte of this value equals 'Z', the buffer's fill. As a number it lies far beyond any
// offset into a 64-byte buffer, so a count or offset that the call writes cannot be mistaken for
// it.
constexpr int32_t kRangeSentinel = 0x5a5a5a5a;

class ChordExportTest : public ::testing::Test {
protected:
    // Puts the message list, the buffer and the range record into a known state, so that a later
    // check can tell bytes the call wrote from bytes it left alone. One test also calls this by
    // hand between its cases.
    void SetUp() override {
        HostMessages().clear();
        buffer_.fill('Z');
        ranges_.count = kRangeSentinel;
        for (ZelChordRange& range : ranges_.ranges) {
            range = {kRangeSentinel, kRangeSentinel};
        }
    }

    // Looks at the whole buffer rather than its first byte, so a stray write anywhere in the 64
    // bytes shows up.
    bool BufferUntouched() const {
        for (char c : buffer_) {
            if (c != 'Z') {
                return false;
            }
        }
        return true;
    }

    std::array<char, 64> buffer_{};
    ZelChordRanges ranges_{};
};

// One call's arguments with the text and ranges it must produce. Keys are table indexes and a
// scale of 1 is minor.
struct ExportCase {
    int32_t from_key;
    int32_t from_scale;
    int32_t to_key;
    int32_t to_scale;
    int32_t notation;
    const char* text;
    const char* expected;
    // Byte offsets into the output text, with the end exclusive: for "Bm7" the pair {2, 3} covers
    // the "7". An empty list means the record's count must be written as 0.
    std::vector<ZelChordRange> ranges;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing row; without it the struct would be printed as raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.from_key << "/" << c.from_scale << " -> " << c.to_key << "/" << c.to_scale
        << " notation " << c.notation << " '" << c.text << "'";
}

class ChordExportCases : public ChordExportTest,
                         public ::testing::WithParamInterface<ExportCase> {};

// Runs each row twice, first with a range record and then with a null one, to show that the record
// is optional and has no influence on the text.
TEST_P(ChordExportCases, TransposesIntoTheCallersBuffer) {
    const ExportCase& c = GetParam();
    zelChordTranspose(c.from_key, c.from_scale, c.to_key, c.to_scale, c.notation, c.text,
                      buffer_.data(), static_cast<uint32_t>(buffer_.size()), &ranges_);
    EXPECT_STREQ(buffer_.data(), c.expected);
    // The size must match before the loop relies on it: below that size a pair is compared with
    // the expected one, above it with the sentinel.
    ASSERT_EQ(ranges_.count, static_cast<int32_t>(c.ranges.size()));
    // Four is the record's fixed capacity, so the loop visits used and unused pairs alike.
    for (size_t i = 0; i < 4; ++i) {
        if (i < c.ranges.size()) {
            EXPECT_EQ(ranges_.ranges[i].start, c.ranges[i].start);
            EXPECT_EQ(ranges_.ranges[i].end, c.ranges[i].end);
        } else {
            // Pairs past count keep what the caller left there.
            EXPECT_EQ(ranges_.ranges[i].start, kRangeSentinel);
            EXPECT_EQ(ranges_.ranges[i].end, kRangeSentinel);
        }
    }
    EXPECT_TRUE(HostMessages().empty());

    // Without a range record the text is the same.
    buffer_.fill('Z');
    zelChordTranspose(c.from_key, c.from_scale, c.to_key, c.to_scale, c.notation, c.text,
                      buffer_.data(), static_cast<uint32_t>(buffer_.size()), nullptr);
    EXPECT_STREQ(buffer_.data(), c.expected);
}

// Key indexes: 1 C, 4 D, 13 G, 16 A, 18 B flat.
INSTANTIATE_TEST_SUITE_P(Keys, ChordExportCases,
                         ::testing::Values(ExportCase{1, 0, 4, 0, 0, "Am7", "Bm7", {{2, 3}}},
                                           // Indexes outside 0..20, negative ones included, mean C.
                                           ExportCase{21, 0, 4, 0, 0, "Am7", "Bm7", {{2, 3}}},
                                           ExportCase{-1, 0, 4, 0, 0, "Am7", "Bm7", {{2, 3}}},
                                           ExportCase{4, 0, 99, 0, 0, "D", "C", {}},
                                           ExportCase{0, 0, 20, 0, 0, "Cb", "C", {}},
                                           ExportCase{1, 0, 18, 0, 0, "F#", "E", {}},
                                           // Only a scale of exactly 1 is minor.
                                           ExportCase{16, 1, 1, 0, 0, "C", "Em", {}},
                                           ExportCase{16, 2, 1, 0, 0, "C", "Eb", {}},
                                           ExportCase{16, 1, 1, 0, 0, "G", "Bdim", {}},
                                           ExportCase{1, 0, 16, 1, 0, "Cmaj7", "Am7", {{2, 3}}}));

// In the first row D is the fifth degree of G, so "D7" becomes "5" followed by the kept "7", which
// sits at {1, 2}. In "C/x" the part after the slash is no chord, so "/x" as a whole is carried
// over as {1, 3}. Solfege output drops the extension, which is why "Am7" gives "La" with no range.
INSTANTIATE_TEST_SUITE_P(Notations, ChordExportCases,
                         ::testing::Values(ExportCase{13, 0, 13, 0, 1, "D7", "57", {{1, 2}}},
                                           ExportCase{13, 0, 13, 0, 2, "F", "bVII", {}},
                                           ExportCase{1, 0, 1, 0, 3, "Am7", "La", {}},
                                           // Anything outside 1..3 means letter names.
                                           ExportCase{1, 0, 4, 0, 7, "Am7", "Bm7", {{2, 3}}},
                                           ExportCase{1, 0, 4, 0, -2, "4", "G", {}},
                                           ExportCase{1, 0, 4, 0, 0, "Cmaj7", "Dmaj7", {{4, 5}}},
                                           ExportCase{
                                               1, 0, 4, 0, 0, "C7/E7", "D7/F#7", {{1, 2}, {5, 6}}},
                                           ExportCase{1, 0, 4, 0, 0, "C/x", "D/x", {{1, 3}}},
                                           ExportCase{1, 0, 4, 0, 0, "N.C.", "N.C.", {}},
                                           ExportCase{1, 0, 4, 0, 0, "Chorus", "Dhorus", {{1, 6}}},
                                           ExportCase{1, 0, 4, 0, 0, "", "", {}}));

// The length counts the terminator, so a length of 1 leaves no room for text. This is still a
// valid call: it reports no message and sets the count to 0 instead of leaving the sentinel.
TEST_F(ChordExportTest, BufferOfOneHoldsOnlyTheTerminator) {
    zelChordTranspose(1, 0, 4, 0, 0, "Am7", buffer_.data(), 1, &ranges_);
    EXPECT_EQ(buffer_[0], '\0');
    EXPECT_EQ(buffer_[1], 'Z');
    EXPECT_TRUE(HostMessages().empty());
    // The ranges describe what the host received: nothing.
    EXPECT_EQ(ranges_.count, 0);
}

// A cut result: the ranges are clipped to the bytes written and the cut never splits a UTF-8
// sequence.
TEST_F(ChordExportTest, CutResultClipsRangesAndKeepsWholeCharacters) {
    struct Case {
        const char* text;
        // Buffer size given to the call, terminator included, so at most length - 1 bytes of text
        // fit.
        uint32_t length;
        const char* expected;
        std::vector<ZelChordRange> ranges;
    };
    // "Chorus" becomes "Dhorus" with the range {1, 6}; a length of 4 leaves three bytes of text,
    // so the end moves from 6 to 3. "C7/E7" becomes "D7/F#7" with a second range at {5, 6}; a
    // length of 6 keeps five bytes, so that range would start right at the cut and is dropped.
    const Case cases[] = {
        {"Am7", 3, "Bm", {}},                             // the range lies past the cut
        {"Chorus", 4, "Dho", {{1, 3}}},                   // a range across the cut ends there
        {"C7/E7", 6, "D7/F#", {{1, 2}}},                  // the second range is dropped
        {"C\xC3\xA9", 3, "D", {}},                        // "é" does not fit whole
        {"C\xC3\xA9", 4, "D\xC3\xA9", {{1, 3}}},          // it just fits
        {"C\xC3\xBC\xC3\xBC", 5, "D\xC3\xBC", {{1, 3}}},  // the cut falls inside the second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" in ") + std::to_string(c.length));
        // GoogleTest runs SetUp once per test, not per loop pass. Without this call the bytes and
        // ranges of the previous case would still be there and the 'Z' check below could fail or
        // mislead.
        SetUp();
        zelChordTranspose(1, 0, 4, 0, 0, c.text, buffer_.data(), c.length, &ranges_);
        EXPECT_STREQ(buffer_.data(), c.expected);
        // The first byte beyond the length passed in. It must survive even when the text was cut
        // to fit.
        EXPECT_EQ(buffer_[c.length], 'Z');
        ASSERT_EQ(ranges_.count, static_cast<int32_t>(c.ranges.size()));
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(ranges_.ranges[i].start, c.ranges[i].start) << i;
            EXPECT_EQ(ranges_.ranges[i].end, c.ranges[i].end) << i;
        }
    }
}

TEST_F(ChordExportTest, ShortBufferCutsSilently) {
    // "Bm7" needs four bytes with its terminator. With three, the text stops after "Bm", the
    // terminator lands at index 2 and index 3 keeps its fill.
    zelChordTranspose(1, 0, 4, 0, 0, "Am7", buffer_.data(), 3, nullptr);
    EXPECT_STREQ(buffer_.data(), "Bm");
    EXPECT_EQ(buffer_[3], 'Z');
    EXPECT_TRUE(HostMessages().empty());
}

// Unlike a length of 1, a length of 0 has no room even for the terminator, so nothing can be
// written and the host gets a message instead.
TEST_F(ChordExportTest, ZeroLengthBufferIsReportedAndLeftUntouched) {
    zelChordTranspose(1, 0, 4, 0, 0, "Am7", buffer_.data(), 0, nullptr);
    EXPECT_TRUE(BufferUntouched());
    EXPECT_EQ(HostMessages(), std::vector<std::string>{"Tried to copy a zero-length string."});
}

// A refused call leaves the record's count as it was and does not reset it to 0, so the count says
// nothing about such a call.
TEST_F(ChordExportTest, NullTextOrBufferIsRefusedWithNothingWritten) {
    zelChordTranspose(1, 0, 4, 0, 0, nullptr, buffer_.data(), static_cast<uint32_t>(buffer_.size()),
                      &ranges_);
    EXPECT_TRUE(BufferUntouched());
    EXPECT_EQ(ranges_.count, kRangeSentinel);
    ASSERT_EQ(HostMessages().size(), 1u);
    // Only a fragment of the message is fixed here; the wording around it may change.
    EXPECT_NE(HostMessages()[0].find("no chord text"), std::string::npos);

    zelChordTranspose(1, 0, 4, 0, 0, "Am7", nullptr, 64, &ranges_);
    EXPECT_EQ(ranges_.count, kRangeSentinel);
    // The list is not cleared between the two calls, so the second message is found at index 1.
    // The size is asserted first because indexing a shorter list would be undefined.
    ASSERT_EQ(HostMessages().size(), 2u);
    EXPECT_NE(HostMessages()[1].find("no output buffer"), std::string::npos);
}

// A four-byte count is followed by four pairs of eight bytes: 4 + 4 * 8 = 36. The last end sits at
// 4 + 3 * 8 + 4 = 32. Reordering, widening or padding a field breaks hosts that declare the same
// record themselves.
TEST(ChordRangesLayout, MatchesTheHostsRecord) {
    EXPECT_EQ(sizeof(ZelChordRanges), 36u);
    EXPECT_EQ(offsetof(ZelChordRanges, count), 0u);
    EXPECT_EQ(offsetof(ZelChordRanges, ranges), 4u);
    EXPECT_EQ(offsetof(ZelChordRanges, ranges[3].end), 32u);
}

// The bounded copy, with source and destination placed inside one array so their distance is
// known.
struct CopyCase {
    // Becomes part of the test's name, so it must be unique among the rows and hold only
    // characters GoogleTest accepts there.
    const char* name;
    size_t source_at;
    const char* source;
    size_t destination_at;
    // Capacity of the destination, terminator included. It may exceed the source's length, and the
    // copy then ends at the source's terminator.
    size_t size;
    const char* expected;
    bool reports_overlap;
};

class CopyToCallerBufferTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyToCallerBufferTest, CopiesBoundedAndReportsOverlap) {
    const CopyCase& c = GetParam();
    HostMessages().clear();
    std::array<char, 64> memory;
    memory.fill('Z');
    std::memcpy(memory.data() + c.source_at, c.source, std::strlen(c.source) + 1);

    // The result is true for overlapping rows as well: overlap is reported to the host but does
    // not make the copy fail.
    EXPECT_TRUE(zel::chords::CopyToCallerBuffer(memory.data() + c.destination_at,
                                                memory.data() + c.source_at, c.size));

    EXPECT_STREQ(memory.data() + c.destination_at, c.expected);
    if (c.reports_overlap) {
        EXPECT_EQ(HostMessages(),
                  std::vector<std::string>{"Tried to copy potentially overlapping strings."});
    } else {
        EXPECT_TRUE(HostMessages().empty());
    }
    // Nothing past the terminator is written.
    const size_t written = std::strlen(c.expected) + 1;
    // The next byte still holds 'Z' only if the source does not occupy it, so it is checked when
    // the destination ends below the source or starts past its terminator. In SharedBytesBackwards
    // the copy fills 32 to 38 and byte 39 is the source's own "f", so the check is skipped.
    if (c.destination_at + written < c.source_at ||
        c.destination_at > c.source_at + std::strlen(c.source)) {
        EXPECT_EQ(memory[c.destination_at + written], 'Z');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyToCallerBufferTest,
    ::testing::Values(CopyCase{"FitsWhole", 0, "abc", 32, 8, "abc", false},
                      CopyCase{"CutAtSizeMinusOne", 0, "abcdef", 32, 4, "abc", false},
                      CopyCase{"SizeOne", 0, "abc", 32, 1, "", false},
                      // The destination's last byte is next to the source.
                      CopyCase{"DestinationTouchesSourceFromBelow", 40, "abc", 32, 8, "abc", true},
                      // The source's terminator is next to the destination.
                      CopyCase{"SourceTouchesDestinationFromBelow", 28, "abc", 32, 8, "abc", true},
                      // Sharing bytes: reported, and still copied as if through a temporary.
                      CopyCase{"SharedBytes", 30, "abcdef", 32, 16, "abcdef", true},
                      CopyCase{"SharedBytesBackwards", 34, "abcdef", 32, 16, "abcdef", true},
                      // A short source well below a large destination shares nothing with it.
                      CopyCase{"ShortSourceBelowLargeDestination", 0, "ab", 16, 32, "ab", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyToCallerBufferRefusals, ZeroSizeAndNullPointersWriteNothing) {
    HostMessages().clear();
    // Exactly large enough for "abc" and its terminator, so the refusals below come from the size
    // or the null pointer and not from lack of room.
    char destination[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_FALSE(zel::chords::CopyToCallerBuffer(destination, "abc", 0));
    EXPECT_EQ(destination[0], 'Z');
    EXPECT_FALSE(zel::chords::CopyToCallerBuffer(nullptr, "abc", 4));
    EXPECT_FALSE(zel::chords::CopyToCallerBuffer(destination, nullptr, 4));
    EXPECT_EQ(destination[0], 'Z');
    // Each of the three refusals reports exactly one message; only the wording for the zero size
    // is checked.
    ASSERT_EQ(HostMessages().size(), 3u);
    EXPECT_EQ(HostMessages()[0], "Tried to copy a zero-length string.");
}

}  // namespace
