// Replays every fuzz target over a few valid inputs and a fixed, seeded set of mutations of
// them. It finds nothing a fuzzer would not; it keeps what the fuzzers once proved from
// quietly regressing, under the sanitizers every test run has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzTarget.h"

// The link targets keep one transport for every input, as libFuzzer runs them; its I/O thread's
// OpenSSL state (error queue and random generator, made once per thread) is held by the library
// until the process ends. It is not ours to free, and this program looks for crashes and
// undefined behaviour in the readers, not for leaks in OpenSSL.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer reads one rule per line from this string and compares the text after "leak:"
    // as a substring with the function, source file and module names in a leak's allocation stack.
    // A versioned name of the shared library therefore matches too, while a leak whose stack never
    // enters libcrypto still fails the run.
    return "leak:libcrypto.so\n";
}

// These declarations have to stay outside the unnamed namespace below. Inside it they would name
// separate functions local to this file, and the link would fail for want of definitions.
int ZelFuzzRtf(const uint8_t*, size_t);
int ZelFuzzImageDecode(const uint8_t*, size_t);
int ZelFuzzXmlSvg(const uint8_t*, size_t);
int ZelFuzzIpcLink(const uint8_t*, size_t);
int ZelFuzzMediaWire(const uint8_t*, size_t);
int ZelFuzzJsonReaders(const uint8_t*, size_t);
int ZelFuzzRssFeed(const uint8_t*, size_t);
int ZelFuzzSvgStyles(const uint8_t*, size_t);
int ZelFuzzMigration(const uint8_t*, size_t);
int ZelFuzzRtfLayout(const uint8_t*, size_t);
int ZelFuzzApiRouter(const uint8_t*, size_t);
int ZelFuzzApiSession(const uint8_t*, size_t);
int ZelFuzzLinkSession(const uint8_t*, size_t);
int ZelFuzzLinkPreface(const uint8_t*, size_t);

namespace {

using Target = int (*)(const uint8_t*, size_t);

// One row of the table in Cases() and so one test instance; name becomes the last part of the
// test's name.
struct Case {
    const char* name;
    Target target;
    // Needs at least one entry: Mutate reads seeds[Below(seeds.size())], and Below(0) gives index
    // 0. The elements are std::string because inputs may hold zero bytes and are passed on with
    // their size.
    std::vector<std::string> seeds;
    int runs;  // mutations replayed; the slow readers get fewer
};

// Builds a string byte by byte, so zero bytes count towards its length: Bytes({0, 9}) has size 2,
// where a literal converted through const char* would end at its first zero. Only the low eight
// bits of each value are kept, so 0xff becomes the single byte 0xff whether char is signed or not.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// Shared by the Rtf and RtfLayout rows. It is defined ahead of the suite instantiation at the end
// of the file, so it is already constructed when Cases() copies it.
const std::string kRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}{\\colortbl;\\red255\\green0\\blue0;}"
    "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}\\listid1}}"
    "\\f0\\fs48\\qc Amazing \\b grace\\b0\\par\\cf1 how \\u8220?sweet\\u8221? the sound\\par}";

// Builds the whole table anew on each call; the test body, the range and the name generator each
// call it and must agree on the order. A row's index also feeds the mutator's starting state, so
// inserting a row in front of others can change the mutations replayed for those behind it.
std::vector<Case> Cases() {
    return {
        {"Rtf", &ZelFuzzRtf, {kRtf, "{\\rtf1{\\pict\\pngblip 89504e47}\\tab x\\line y}"}, 2000},
        {"ImageDecode",
         &ZelFuzzImageDecode,
         {"\x89PNG\r\n\x1a\n" + Bytes({0, 0, 0, 13}) + "IHDR" +
              Bytes({0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0}),
          "GIF89a" + Bytes({1, 0, 1, 0, 0, 0, 0}), Bytes({0xff, 0xd8, 0xff, 0xe0, 0, 16}) + "JFIF",
          "RIFF" + Bytes({30, 0, 0, 0}) + "WEBPVP8 "},
         1000},
        {"XmlSvg",
         &ZelFuzzXmlSvg,
         {"<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='5' "
          "height='5' fill='#f00'/><path d='M0 0 L10 10 Q 5 5 0 10z'/></svg>",
          "<?xml version='1.0'?><a b='1'><c>text &amp; more</c></a>"},
         1000},
        {"IpcLink",
         &ZelFuzzIpcLink,
         {Bytes({7, 12, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'}), Bytes({1})},
         3000},
        {"MediaWire",
         &ZelFuzzMediaWire,
         {Bytes({0, 0x0a, 0x02, 0x08, 0x01}), Bytes({1, 0x12, 0x03, 0x0a, 0x01, 0x41}),
          Bytes({5, 0x0a, 0x04, 't', 'e', 's', 't', 0x10, 0x02}), Bytes({7, 0x22, 0x00})},
         3000},
        {"JsonReaders",
         &ZelFuzzJsonReaders,
         {"{\"data\":[{\"type\":\"Item\",\"id\":\"12\",\"attributes\":{\"title\":\"Song\","
          "\"sequence\":1,\"length\":240}}],\"included\":[{\"type\":\"Song\",\"id\":\"4\"}]}",
          "{\"data\":{\"type\":\"Organization\",\"id\":\"1\",\"attributes\":{\"name\":\"O\"}}}",
          "{\"state\":\"streaming\",\"profiles\":[{\"id\":\"p\",\"name\":\"n\"}],\"peak\":-3}"},
         2000},
        {"RssFeed",
         &ZelFuzzRssFeed,
         {"<rss version='2.0'><channel><title>News</title><item><title>One</title>"
          "<description><![CDATA[<b>first</b>]]></description></item></channel></rss>",
          "<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>A</title><summary>s</summary>"
          "</entry></feed>"},
         1500},
        {"SvgStyles",
         &ZelFuzzSvgStyles,
         {std::string(1, '\0') +
              "<svg xmlns='http://www.w3.org/2000/svg'><style>rect.a{fill:red} g > "
              "rect:first-child{stroke:blue} [id^=x]{opacity:.5}</style><g><rect class='a' "
              "id='x1'/><rect/></g></svg>",
          "\x01g > rect.a + circle, #b:nth-child(2) ~ path[d*='M'], *:last-child"},
         1500},
        {"Migration",
         &ZelFuzzMigration,
         {std::string(1, '\0') + "<RVPresentationDocument height='1080' width='1920'>"
                                 "<array rvXMLIvarName='groups'/></RVPresentationDocument>",
          std::string(1, '\5') + "<RVPlaylistDocument><RVPlaylistNode displayName='x'/>"
                                 "</RVPlaylistDocument>"},
         300},
        {"RtfLayout", &ZelFuzzRtfLayout, {"\x02\x60" + kRtf, "\x00\x02" + kRtf}, 300},
        {"ApiRouter",
         &ZelFuzzApiRouter,
         {Bytes({0, 9}) + "/v1/timers",
          Bytes({1, 14}) + "/v1/timer/abc?x=%41{\"allows_overrun\":true}",
          Bytes({2, 17}) + "/v1/presentation/focused/next/trigger",
          Bytes({2, 0}) + "{\"url\":\"v1/status/layers\",\"method\":\"GET\"}"},
         3000},
        // Each mutation is a connection over loopback: a few hundred are a few seconds.
        {"ApiSession",
         &ZelFuzzApiSession,
         {Bytes({0}) + "GET /v1/timers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          Bytes({0}) +
              "POST /v1/api HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
              "application/json\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n0\r\n\r\n",
          Bytes({1, 0x81, 0x80 | 27, 0, 0, 0, 0}) + "{\"path\":\"/v1/status/slide\"}",
          Bytes({2}) + "{\"auth\":\"\"}\n{\"id\":1,\"subscribe\":\"/v1/status/slide\"}\n"},
         150},
        {"LinkSession",
         &ZelFuzzLinkSession,
         {Bytes({0, 65, 1, 1, 0}) + std::string(32, '\0') + std::string(16, '\7') +
              Bytes({0x88, 0x13, 9}) + "127.0.0.1" + Bytes({1}) + "x" + Bytes({33, 2}) +
              std::string(32, 'p'),
          Bytes({1, 30, 3}) + std::string(29, 's') + Bytes({9, 3, 0, 0, 0, 0, 0, 0, 0, 0}),
          Bytes({1, 1, 1, 0, 2})},
         3000},
        // Each input is a socket to a real transport over loopback.
        {"LinkPreface",
         &ZelFuzzLinkPreface,
         {Bytes({0x80, 68, 0, 0, 0, 1, 1, 0}) + std::string(32, '\0') + std::string(16, '\7') +
              Bytes({0x88, 0x13, 9}) + "127.0.0.1" + Bytes({4}) + "fuzz" + std::string(30, 'p'),
          Bytes({0x83, 0, 0, 0x40, 0}) + std::string(64, 'x'), Bytes({0x01}) + "ZLN",
          Bytes({0x00}) + "GET / HTTP/1.1\r\n\r\n"},
         150},
    };
}

// A small deterministic generator with the byte edits that draw from it. Within one build, the
// same starting value, seeds and order of calls give the same inputs, so a failing run can be
// repeated. An extra draw anywhere shifts all the inputs that follow.
class Mutator {
public:
    // Setting the lowest bit keeps the state from being zero; from zero, the shifts and xors in
    // Next() would return zero for ever.
    explicit Mutator(uint64_t seed) : state_(seed | 1) {}

    // A 64-bit xorshift step. Each of the three lines can be undone, so a state that is not zero
    // never turns into zero.
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Gives a value from 0 to n - 1. The test for zero avoids a division by zero and lets callers
    // pass the size of an empty string; that case draws nothing, so the state does not advance.
    size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }

    std::string Mutate(const std::vector<std::string>& seeds) {
        // Pieces that random single bytes would rarely form: delimiters of the text formats, a
        // byte that UTF-8 never uses, a lead byte without its continuation, a number too large for
        // 32 bits. None may contain a zero byte, because insert() takes them as C strings.
        static const char* const kTokens[] = {"{",          "}",    "<",       ">",   "\\",
                                              "\"",         "\xff", "\xc3",    "&#x", "]]>",
                                              "9999999999", "-1",   "\\u0000", "/"};
        std::string out = seeds[Below(seeds.size())];
        // One to four edits are stacked on the chosen seed, so an input stays close enough to a
        // valid one to get past a reader's first checks.
        const int steps = 1 + static_cast<int>(Below(4));
        for (int i = 0; i < steps; ++i) {
            // May equal out.size(), which insert, erase and substr accept as the end position;
            // anything larger would make them throw. It is drawn for the bit flip too, which picks
            // a position of its own.
            const size_t at = Below(out.size() + 1);
            switch (Below(6)) {
                case 0:
                    // Earlier erasures can leave the string empty. Below(0) would then give 0, and
                    // out[0] is the terminator, which must not be changed.
                    if (!out.empty()) {
                        out[Below(out.size())] ^= static_cast<char>(1 << Below(8));
                    }
                    break;
                case 1:
                    out.insert(at, 1, static_cast<char>(Next()));
                    break;
                case 2:
                    // Removes at most 15 bytes; erase() stops at the end of the string when fewer
                    // remain.
                    out.erase(at, Below(16));
                    break;
                case 3:
                    // Duplicates up to 31 bytes of the input at another place. The compiler
                    // chooses which of the two arguments of substr is drawn first, so another
                    // compiler may replay different inputs from the same starting value.
                    out.insert(at, out.substr(Below(out.size() + 1), Below(32)));
                    break;
                case 4:
                    out.insert(at, kTokens[Below(std::size(kTokens))]);
                    break;
                default: {
                    // Splices the front of this input onto the tail of a seed, which may be the
                    // same seed again. With at = 3 and a tail starting at 5, the result is three
                    // bytes of out followed by the seed from its sixth byte on.
                    const std::string& other = seeds[Below(seeds.size())];
                    out = out.substr(0, at) + other.substr(Below(other.size() + 1));
                    break;
                }
            }
            // Checked after each edit, so neither the copies nor the splices let an input grow
            // past 4096 bytes from one step to the next.
            if (out.size() > 4096) {
                out.resize(4096);
            }
        }
        return out;
    }

private:
    uint64_t state_;
};

// The parameter is an index into Cases(), not the row itself.
class FuzzReplay : public ::testing::TestWithParam<size_t> {};

TEST_P(FuzzReplay, SeedsAndMutationsRunClean) {
    // A copy, because the vector Cases() returns is gone at the end of this statement.
    const Case c = Cases()[GetParam()];
    // The unmodified seeds must be accepted with 0. For the mutations below the return value is
    // ignored: they fail the test only by crashing or through a sanitizer.
    for (const std::string& seed : c.seeds) {
        EXPECT_EQ(c.target(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()), 0);
    }
    int runs = c.runs;
    // Replaces the count of whichever row is running. Text that does not start with a number gives
    // 0, which leaves just the seeds.
    if (const char* text = std::getenv("ZEL_FUZZ_REPLAY_RUNS")) {
        runs = std::atoi(text);
    }
    Mutator mutator(0x9e3779b97f4a7c15ull + GetParam());
    for (int i = 0; i < runs; ++i) {
        const std::string input = mutator.Mutate(c.seeds);
        c.target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Yields names such as
                             // Targets/FuzzReplay.SeedsAndMutationsRunClean/Rtf, so one target can
                             // be picked with a filter. GoogleTest requires these names to be
                             // unique and made of letters, digits and underscores.
                             return std::string(Cases()[info.param].name);
                         });

}  // namespace
