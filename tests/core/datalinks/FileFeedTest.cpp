/*
 * Checks how a feed file turns into slide text, from trimming lines in memory up to resolving a
 * link into a text document. The string helpers are tested with tables; the other tests work on
 * real files in a temporary folder that the fixture makes before each test and removes after it.
 * The resolver tests wrap a path in a file link, resolve it into a document that already holds
 * text and compare the paragraphs joined by newlines.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/logging/Log.h"
#include "core/datalinks/FileFeedRead.h"

namespace {

class FileFeedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zel-filefeed-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is returned. A file already there under that name is truncated, so a
    // test can replace a feed's content by writing it again.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string folder_;
};

TEST(FileFeedLines, KeepsInnerBlankLinesOnly) {
    // Blank lines at the start and the final line end are dropped, while the one between A and B
    // stays. CR LF counts as one line end; a CR with no LF after it stays in the text.
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"\n\nA\n\nB\n", "A\n\nB"},
        {"A\r\nB\r\n", "A\nB"},
        {"A\rB", "A\rB"},
        {"", ""},
        {"\n", ""},
        {"last", "last"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::CollectFeedLines(c.bytes), c.text) << c.bytes;
    }
}

TEST(FileFeedLines, OnlyALowerCaseRtfExtensionCounts) {
    // The last extension of the last path part decides: a dot in a folder name does not count, and
    // neither does a name that is nothing but ".rtf".
    const struct {
        const char* path;
        bool rtf;
    } cases[] = {
        {"/a/song.rtf", true}, {"/a/song.RTF", false}, {"/a/.rtf", false},
        {"/a.rtf/song", false}, {"/a/song.txt.rtf", true}, {"C:\\a\\b.rtf", true},
        {"/a/song.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::HasRtfExtension(c.path), c.rtf) << c.path;
    }
    EXPECT_EQ(zel::FeedFileName("C:\\feeds\\news.txt"), "news.txt");
    EXPECT_EQ(zel::FeedFileName("/feeds/news.txt"), "news.txt");
}

TEST_F(FileFeedFiles, ReadsTextAndRtfFilesAsPlainText) {
    EXPECT_EQ(zel::FileFeedText(Write("news.txt", "\n\nA\n\nB\n")), "A\n\nB");
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 First\\par Second}";
    const std::string fonts = "{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 ";
    // The RTF check looks for words that must survive and a control word that must not, which
    // leaves the exact form of the paragraph break open.
    const auto plain = zel::FileFeedText(Write("song.rtf", rtf));
    ASSERT_TRUE(plain.has_value());
    EXPECT_NE(plain->find("First"), std::string::npos);
    EXPECT_NE(plain->find("Second"), std::string::npos);
    EXPECT_EQ(plain->find("rtf1"), std::string::npos);
    // With an upper-case extension, or nothing before the dot, the same bytes are plain text and
    // the markup comes back unchanged.
    EXPECT_EQ(zel::FileFeedText(Write("song.RTF", rtf)), rtf);
    EXPECT_EQ(zel::FileFeedText(Write(".rtf", rtf)), rtf);
    EXPECT_FALSE(zel::FileFeedText(folder_ + "/missing.txt").has_value());
}

TEST_F(FileFeedFiles, NeverHangsOrFillsMemoryOnFifosOrDevices) {
    const std::string fifo = folder_ + "/pipe.txt";
    // No process opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever. /dev/zero does open, but reading it never reaches an end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(zel::ReadFeedFile(fifo).has_value());
    EXPECT_FALSE(zel::ReadFeedFile("/dev/zero").has_value());
    EXPECT_FALSE(zel::ReadFeedFile(folder_).has_value());
}

// A feed file is shown whole, however large: text after the first megabytes (here past 3 MiB of
// padding, plain and in an RTF group the reader skips) still shows, and nothing is logged.
TEST_F(FileFeedFiles, LargeFilesAreReadWhole) {
    // The sink is a lambda without captures, so it can reach only static storage; the vector
    // outlives the test and is therefore cleared first.
    static std::vector<std::string> logged;
    logged.clear();
    zel::SetLogSink([](int32_t, const char* text, void*) { logged.emplace_back(text); }, nullptr);
    const std::string padding(3u << 20, 'x');
    const std::string sparse = Write("sparse.txt", "");
    // Extends the empty file to 3145729 bytes without writing them; the gap reads back as zero
    // bytes.
    ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>((3u << 20) + 1)), 0);
    const auto bytes = zel::ReadFeedFile(sparse);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), (3u << 20) + 1);

    EXPECT_EQ(zel::FileFeedText(Write("a.txt", padding + "\nDoors open at 7\n")),
              padding + "\nDoors open at 7");
    // The \* marks a group that a reader skips whole when it does not know its name, so the
    // padding must vanish and the text after it must remain.
    EXPECT_EQ(zel::FileFeedText(Write("a.rtf", "{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 "
                                               "{\\*\\zelpadding " +
                                                   padding + "}Doors open at 7}")),
              "Doors open at 7");
    EXPECT_TRUE(logged.empty()) << logged.front();
    zel::SetLogSink(nullptr, nullptr);
}

}  // namespace

#include "KindTestSupport.h"
#include "core/datalinks/FileFeedDataLinkResolver.h"
#include "graphicsData.pb.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "kxtext/slidetext/TextDocumentReader.h"
#include "url.pb.h"

namespace {

kx::data::Slide_Element_DataLink FeedLink(const std::string& path) {
    kx::data::Slide_Element_DataLink link;
    auto* url = link.mutable_file_feed()->mutable_url();
    url->set_absolute_string("file://" + path);
    url->set_platform(kx::data::URL::PLATFORM_MACOS);
    return link;
}

TEST_F(FileFeedFiles, TheResolverRereadsTheFileOnEveryResolve) {
    zel::FileFeedDataLinkResolver resolver;
    const std::string path = Write("news.txt", "\n\nA\n\nB\n");
    auto doc = zel::kindtest::NewDoc();
    ASSERT_TRUE(resolver.ResolveText(FeedLink(path), doc));
    EXPECT_EQ(zel::kindtest::Text(*doc), "A\n\nB");
    EXPECT_FALSE(zel::kindtest::FirstRun(*doc).GetMonospacedDigits());

    // Same path and same resolver: text kept from the first resolve would show up here.
    Write("news.txt", "C");
    ASSERT_TRUE(resolver.ResolveText(FeedLink(path), doc));
    EXPECT_EQ(zel::kindtest::Text(*doc), "C");
    // A file that went away empties the element instead of keeping the old text.
    ::unlink(path.c_str());
    ASSERT_TRUE(resolver.ResolveText(FeedLink(path), doc));
    EXPECT_EQ(zel::kindtest::Text(*doc), "");

    // A link of another kind is refused with false, unlike a missing file, which still counts as
    // resolved.
    kx::data::Slide_Element_DataLink other;
    other.mutable_rss_feed();
    EXPECT_FALSE(resolver.ResolveText(other, doc));

    // The placeholder adds the file's name only while the file exists.
    resolver.PlaceholderText(FeedLink(Write("shown.txt", "x")), doc);
    EXPECT_EQ(zel::kindtest::Text(*doc), "TEXT_LINK_TEXT_TICKER_FILE_SOURCE_title shown.txt");
    resolver.PlaceholderText(FeedLink(folder_ + "/missing.txt"), doc);
    EXPECT_EQ(zel::kindtest::Text(*doc), "TEXT_LINK_TEXT_TICKER_FILE_SOURCE_title");
}

TEST_F(FileFeedFiles, TheElementsSlideTextHoldsTheFeedsLines) {
    // The feed's text as the element carries it (slide text written as RTF) and read back.
    std::string big;
    // Each line is a little over 1000 bytes and carries its own number, so a lost or repeated line
    // among the thousand or so changes the text.
    for (int i = 0; big.size() < (1u << 20) + 4096; ++i) {
        big += "Line " + std::to_string(i) + std::string(1000, 'x') + "\r\n";
    }
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"one line", "Doors open at 7\n", "Doors open at 7"},
        {"CR LF", "First\r\nSecond\r\n", "First\nSecond"},
        {"no final newline", "First\n\nThird", "First\n\nThird"},
        // Over 1 MiB: every line, the last one too.
        {"over 1 MiB", big, zel::CollectFeedLines(big)},
    };
    zel::FileFeedDataLinkResolver resolver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = zel::kindtest::NewDoc();
        ASSERT_TRUE(resolver.ResolveText(FeedLink(Write("feed.txt", c.bytes)), doc));
        EXPECT_EQ(zel::kindtest::Text(*doc), c.text);
        // The text is compared before and after the trip through RTF, which tells a loss in the
        // resolver from one in writing or reading the RTF.
        const kx::data::Graphics_Text text = kxtext::DocumentToProto(doc.get());
        kxtext::TextDocumentReader reader;
        const auto back = reader.Read(icu::UnicodeString::fromUTF8(text.rtf_data()));
        EXPECT_EQ(zel::kindtest::Text(*back), c.text);
    }
}

}  // namespace
