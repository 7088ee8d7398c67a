/*
 * Tests localized strings from the grammar of a single line up to loading a language and looking
 * up its texts. The fixture writes strings files into a temporary resources folder; `LoadLanguage`
 * then reads English and lays the requested language over it, and `GetString` falls back to the
 * key itself when it has no text. Messages sent to the log are part of the expected behaviour, so
 * a capture is installed as log sink for the length of each fixture test. The closing tests cover
 * concurrent readers during a load and the location of the resources folder.
 */
#include "base/localization/LocalizedStringsImpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/localization/StringsFile.h"
#include "base/logging/Log.h"

namespace zel {
namespace {

TEST(ParseStringsLineTest, ReadsTheLineGrammar) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string nbsp = "\xC2\xA0";
    // Like the no-break space above, this is one character in several UTF-8 bytes. The parser has
    // to skip such spaces as whole sequences around the key, the equals sign and the value, since
    // a check of single ASCII characters would miss them.
    const std::string ideographicSpace = "\xE3\x80\x80";
    // The kind names the first part found missing, in the order key, equals sign, value,
    // semicolon. An empty key makes the line no entry at all, while an empty value counts as a
    // missing value. Whatever follows the semicolon is ignored, so a trailing comment does no
    // harm.
    const struct {
        std::string line;
        StringsLine kind;
        std::string key;
        std::string value;
    } cases[] = {
        {R"("A" = "B";)", StringsLine::Entry, "A", "B"},
        {R"("A"="C";   // later value)", StringsLine::Entry, "A", "C"},
        {bom + R"("k" = "v";)", StringsLine::Entry, "k", "v"},
        {"\t" + nbsp + R"("k")" + ideographicSpace + "=" + nbsp + R"("v" ;)", StringsLine::Entry,
         "k", "v"},
        {R"("a\"b" = "c\"d";)", StringsLine::Entry, R"(a\"b)", R"(c\"d)"},
        // No escapes are decoded: any quote directly after a backslash stays text, so a text
        // cannot end in a backslash; backslashes elsewhere are kept as they are.
        {R"("a" = "C:\\";)", StringsLine::MissingValue, "", ""},
        {R"("x\y" = "p\\q\n";)", StringsLine::Entry, R"(x\y)", R"(p\\q\n)"},
        {R"("k" = "v\";)", StringsLine::MissingValue, "", ""},
        {R"("TEXT_LINK_CURRENT_SLIDE_title" = "Aktuelle Folie";)", StringsLine::Entry,
         "TEXT_LINK_CURRENT_SLIDE_title", "Aktuelle Folie"},
        {R"("k" = "";)", StringsLine::MissingValue, "", ""},
        {R"("k" = "v)", StringsLine::MissingValue, "", ""},
        {R"("k" = ;)", StringsLine::MissingValue, "", ""},
        {R"("a" "b";)", StringsLine::MissingEquals, "", ""},
        {R"("k" = "v")", StringsLine::MissingSemicolon, "", ""},
        {R"("k" = "v" // no semicolon)", StringsLine::MissingSemicolon, "", ""},
        {R"("" = "x";)", StringsLine::NotAnEntry, "", ""},
        {R"("unclosed = x;)", StringsLine::NotAnEntry, "", ""},
        {"// comment", StringsLine::NotAnEntry, "", ""},
        {"/* block */", StringsLine::NotAnEntry, "", ""},
        {"", StringsLine::NotAnEntry, "", ""},
        {"\xFF\"k\" = \"v\";", StringsLine::NotAnEntry, "", ""},
    };
    for (const auto& c : cases) {
        std::string key;
        std::string value;
        EXPECT_EQ(ParseStringsLine(c.line, &key, &value), c.kind) << c.line;
        // Key and value are compared for entries only; for the other kinds the table leaves them
        // empty and nothing is claimed about the output strings.
        if (c.kind == StringsLine::Entry) {
            EXPECT_EQ(key, c.key) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

// Collects log lines for as long as it lives. The sink is a plain function pointer, so the object
// passes itself along as the context argument and must stay at one address while installed. The
// mutex lets threads log while a test is reading.
class LogCapture {
public:
    LogCapture() { SetLogSink(&LogCapture::Sink, this); }
    // Uninstalls the sink before the members go away; a later log call would otherwise write
    // through a dangling pointer.
    ~LogCapture() { SetLogSink(nullptr, nullptr); }

    std::vector<std::pair<int32_t, std::string>> Lines() {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so callers can walk through the lines while others
        // are still being added.
        return lines_;
    }
    bool Contains(const std::string& text) {
        // Works on the copy from `Lines()` and must not lock `mutex_` itself: that call takes the
        // lock, and a `std::mutex` cannot be locked twice by the same thread.
        for (const auto& line : Lines()) {
            if (line.second.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static void Sink(int32_t level, const char* text, void* self) {
        auto* capture = static_cast<LogCapture*>(self);
        std::lock_guard lock(capture->mutex_);
        capture->lines_.emplace_back(level, text);
    }
    std::mutex mutex_;
    std::vector<std::pair<int32_t, std::string>> lines_;
};

class LocalizedStringsTest : public ::testing::Test {
protected:
    LocalizedStringsTest() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelstrings-XXXXXX").string();
        // `mkdtemp` replaces the six X characters in place, which is why it gets the writable
        // buffer of `pattern`, and the string then holds the real folder name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
        }
        root_ = pattern;
    }
    ~LocalizedStringsTest() override { std::filesystem::remove_all(root_); }

    std::string Resources() const { return (root_ / "resources").string(); }

    void WriteStrings(const std::string& language, const std::string& content) const {
        const auto folder = root_ / "resources" / "Localizations" / (language + ".lproj");
        std::filesystem::create_directories(folder);
        // Binary mode keeps line breaks and a byte order mark exactly as given. The temporary
        // stream closes at the end of the statement, so the file is complete when the helper
        // returns; writing the same language again replaces it.
        std::ofstream(folder / "Quorvane.strings", std::ios::binary) << content;
    }

    void WriteEnglishAndGerman() const {
        WriteStrings("en", "\"greeting\" = \"Hello\";\n\"only_en\" = \"English\";\n");
        // "only_en" is left out here on purpose of the checks below: looking it up after loading
        // German shows whether the English text remains underneath.
        WriteStrings("de", "\"greeting\" = \"Hallo\";\n");
    }

    std::filesystem::path root_;
    LogCapture log_;
};

TEST_F(LocalizedStringsTest, ReadsFilesWithBomCrlfCommentsAndBadLines) {
    WriteStrings("en",
                 "\xEF\xBB\xBF/* header comment */\r\n"
                 "\"A\" = \"B\";\r\n"
                 "\r\n"
                 "\"A\"=\"C\";   // the later value wins\r\n"
                 "\"quote\" = \"say \\\"hi\\\"\";\r\n"
                 "\"no_equals\" \"x\";\r\n"
                 "\"no_value\" = \"\";\r\n"
                 "\"no_semicolon\" = \"x\"\r\n"
                 "\"last\" = \"line without break\";");
    LocalizedStringsImpl strings;
    ASSERT_TRUE(strings.LoadLanguage(Resources(), "en"));

    EXPECT_EQ(strings.GetString("A"), "C");
    // The backslashes are still in the text, because escapes are not decoded on loading.
    EXPECT_EQ(strings.GetString("quote"), "say \\\"hi\\\"");
    EXPECT_EQ(strings.GetString("last"), "line without break");
    for (const char* key : {"no_equals", "no_value", "no_semicolon"}) {
        // A bad line is skipped without failing the load, so its key stays unknown and the lookup
        // returns the key.
        EXPECT_EQ(strings.GetString(key), key);
    }
    EXPECT_TRUE(log_.Contains(
        "LocalizedStringsImpl::LoadStrings - failed to find '='. Line=\"no_equals\" \"x\";"));
    EXPECT_TRUE(log_.Contains(
        "LocalizedStringsImpl::LoadStrings - no value found. Line=\"no_value\" = \"\";"));
    EXPECT_TRUE(log_.Contains(
        "LocalizedStringsImpl::LoadStrings - failed to find ';'. Line=\"no_semicolon\" = \"x\""));
}

TEST_F(LocalizedStringsTest, LoadsEnglishUnderTheLanguage) {
    WriteEnglishAndGerman();
    // `result` tells whether the requested language was loaded. English is in place even where it
    // is false, so each row can still look up a greeting.
    const struct {
        std::string language;
        bool result;
        std::string greeting;
    } cases[] = {
        {"en", true, "Hello"},
        {"de", true, "Hallo"},
        {"fr", false, "Hello"},        // no such file: English stays
        {"../../de", false, "Hello"},  // would climb out of the folder
        {"de/../de", false, "Hello"},
        {"", false, "Hello"},
        {std::string("de\0x", 4), false, "Hello"},
        {std::string(65, 'a'), false, "Hello"},
    };
    for (const auto& c : cases) {
        // Each row needs a new object, because a successful load fixes the language for good.
        LocalizedStringsImpl strings;
        EXPECT_EQ(strings.LoadLanguage(Resources(), c.language), c.result) << c.language;
        EXPECT_EQ(strings.GetString("greeting"), c.greeting) << c.language;
        EXPECT_EQ(strings.GetString("only_en"), "English") << c.language;
    }
    // The log line shows that the code was turned down as such, and not merely that no matching
    // file was found.
    EXPECT_TRUE(log_.Contains("refusing the language code \"../../de\""));
}

TEST_F(LocalizedStringsTest, TheFirstLoadFixesTheLanguage) {
    WriteEnglishAndGerman();
    WriteStrings("fr", "\"greeting\" = \"Bonjour\";\n");
    LocalizedStringsImpl strings;
    ASSERT_TRUE(strings.LoadLanguage(Resources(), "de"));
    // Both files exist, so false can only come from the language being fixed already. This holds
    // for English too, although German was loaded on top of it.
    EXPECT_FALSE(strings.LoadLanguage(Resources(), "fr"));
    EXPECT_FALSE(strings.LoadLanguage(Resources(), "en"));
    EXPECT_EQ(strings.GetString("greeting"), "Hallo");
}

TEST_F(LocalizedStringsTest, WithoutEnglishNothingLoadsAndALaterCallRetries) {
    WriteStrings("de", "\"greeting\" = \"Hallo\";\n");
    LocalizedStringsImpl strings;
    // The German file is there, but without English nothing is kept: the lookup below returns the
    // key and not "Hallo".
    EXPECT_FALSE(strings.LoadLanguage(Resources(), "de"));
    EXPECT_EQ(strings.GetString("greeting"), "greeting");
    EXPECT_TRUE(log_.Contains("Localized strings have not been loaded yet"));

    WriteStrings("en", "\"greeting\" = \"Hello\";\n");
    // The failed attempt did not fix the language, so the same object may try again once the
    // English file exists.
    EXPECT_TRUE(strings.LoadLanguage(Resources(), "de"));
    EXPECT_EQ(strings.GetString("greeting"), "Hallo");
    EXPECT_EQ(strings.GetString("missing"), "missing");
    EXPECT_TRUE(log_.Contains("Localized string \"missing\" is not in the strings file"));
}

TEST_F(LocalizedStringsTest, AFileThatCannotBeReadIsReported) {
    // A folder opens like a file on Linux but cannot be read.
    std::filesystem::create_directories(root_ / "folder.strings");
    LocalizedStringsImpl strings;
    EXPECT_FALSE(strings.LoadStrings((root_ / "folder.strings").string()));
    EXPECT_TRUE(log_.Contains("Error reading localized strings file ("));
    // A missing file also gives false, here by way of opening and not of reading.
    EXPECT_FALSE(strings.LoadStrings((root_ / "missing.strings").string()));
}

TEST_F(LocalizedStringsTest, ReadersSeeNothingOrTheWholeSet) {
    std::string english;
    std::string german;
    for (int i = 0; i < 2000; ++i) {
        english += "\"key" + std::to_string(i) + "\" = \"en\";\n";
        german += "\"key" + std::to_string(i) + "\" = \"de\";\n";
    }
    WriteStrings("en", english);
    WriteStrings("de", german);
    // Done before the readers start, so the sink does not change while they are logging.
    SetLogSink(nullptr, nullptr);  // every early lookup logs; keep the test quiet

    LocalizedStringsImpl strings;
    std::atomic<bool> loaded{false};
    std::atomic<int> halfBuilt{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (true) {
                // The flag is read before the lookup. A reader that sees true therefore does one
                // more lookup after the load has finished, and only then stops.
                const bool done = loaded.load();
                const std::string value = strings.GetString("key1999");
                // Before the load the lookup gives "key1999" and after it "de". The value "en"
                // could only be seen if English were published before German had been laid over
                // it.
                if (value == "en") {
                    ++halfBuilt;  // English without the language on top
                }
                if (done) {
                    break;
                }
            }
        });
    }
    // EXPECT and not ASSERT: an early return would destroy threads that are still joinable, which
    // ends the program, and the flag that stops them would never be set.
    EXPECT_TRUE(strings.LoadLanguage(Resources(), "de"));
    loaded = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(halfBuilt.load(), 0);
    EXPECT_EQ(strings.GetString("key0"), "de");
}

TEST(HostResourcesFolderTest, IsBesideTheRunningProgram) {
    const std::string own = std::filesystem::read_symlink("/proc/self/exe").string();
    // The +1 keeps the slash, so a program at /opt/app/tests gives /opt/app/resources. The result
    // does not depend on the working directory.
    EXPECT_EQ(HostResourcesFolder(), own.substr(0, own.rfind('/') + 1) + "resources");
}

}  // namespace
}  // namespace zel
