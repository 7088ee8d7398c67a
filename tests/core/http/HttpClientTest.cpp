/*
 * Checks the HTTP client from the bytes up: how a request is written out, how an answer is put
 * together from partial input, and how a connection reports its end over loopback TCP. The parsing
 * tests feed a Response directly, while the connection tests let a TcpStub play the server and
 * collect the callbacks in an Outcome. The result arrives by callback, so those tests first wait
 * with Eventually until one is counted and only then look at the details. An opened connection
 * must end in exactly one completion or one failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "IpcTestSupport.h"
#include "TcpStub.h"
#include "core/http/HttpClient.h"
#include "platform/ipc/ZelIpc.h"

using namespace zel::HTTP;
using zel::ipc::test::Eventually;
using zel::ipc::test::TcpStub;

namespace {

std::string Text(const std::vector<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<char> Bytes(const std::string& text) {
    return std::vector<char>(text.begin(), text.end());
}

TEST(HttpRequest, SerializesByteForByte) {
    const Request post(kPost, "127.0.0.1", "/api/start", kJson, Bytes("{\"a\":1}"), false);
    EXPECT_EQ(Text(post.Serialize()),
              "POST /api/start HTTP/1.1\r\nUser-Agent: KXZel\r\nHost: 127.0.0.1\r\n"
              "Content-Type: application/json\r\nContent-Length: 7\r\nAccept-Charset: utf-8\r\n"
              "Accept-Encoding: identity\r\nConnection: close\r\n\r\n{\"a\":1}");

    // An empty expectedTail doubles as the marker for a throw, which is unambiguous because a
    // request that can be written has at least its Content-Length line in the tail.
    struct Case {
        const char* name;
        Request request;
        std::string expectedTail;  // from Content-Length to the end; empty: must throw
    };
    const std::string common = "Accept-Charset: utf-8\r\nAccept-Encoding: identity\r\n";
    // The content type matters only when there is a body to send: type 12 passes with an empty
    // body and throws with "x". With type kNone the body is dropped and the length written is 0,
    // not 1.
    std::vector<Case> cases = {
        {"GET with a type but no body", Request(kGet, "h", "/", kJson, {}, true),
         "Content-Length: 0\r\n" + common + "Connection: keep-alive\r\n\r\n"},
        {"POST with type 0 drops the body", Request(kPost, "h", "/", kNone, Bytes("x"), true),
         "Content-Length: 0\r\n" + common + "Connection: keep-alive\r\n\r\n"},
        {"unknown type without body", Request(kPut, "h", "/", 12, {}, true),
         "Content-Length: 0\r\n" + common + "Connection: keep-alive\r\n\r\n"},
        {"unknown type with body", Request(kPut, "h", "/", 12, Bytes("x"), true), ""},
        {"method 2", Request(2, "h", "/", kNone, {}, true), ""},
        {"method 5", Request(5, "h", "/", kNone, {}, true), ""},
    };
    // Extra headers follow the fixed ones, directly before the blank line, so this case needs its
    // own tail.
    cases[0].request.headers.push_back({"X-Extra", "1"});
    cases[0].expectedTail = "Content-Length: 0\r\n" + common +
                            "Connection: keep-alive\r\nX-Extra: 1\r\n\r\n";
    for (const auto& c : cases) {
        if (c.expectedTail.empty()) {
            try {
                c.request.Serialize();
                ADD_FAILURE() << c.name;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "No supported type") << c.name;
            }
            continue;
        }
        const std::string text = Text(c.request.Serialize());
        ASSERT_NE(text.find("Content-Length"), std::string::npos) << c.name;
        EXPECT_EQ(text.substr(text.find("Content-Length")), c.expectedTail) << c.name;
        // None of the writable cases sends a body, so Content-Type must be absent even for the GET
        // that was given kJson.
        EXPECT_EQ(text.find("Content-Type"), std::string::npos) << c.name;
    }
}

TEST(HttpResponse, StatusComesFromTheReasonPhrase) {
    struct Case {
        const char* line;
        int32_t code;
    };
    // The phrase has to match exactly, including its case: "200 Success" and "404 not found" both
    // give statusCode 0 although their numbers are well known.
    for (const Case& c : {Case{"HTTP/1.1 200 OK", 200}, Case{"HTTP/1.1 200 Success", 0},
                          Case{"HTTP/1.1 301 Moved Permanently", 301},
                          Case{"HTTP/1.1 404 not found", 0}, Case{"HTTP/1.1 503 Service Unavailable", 503}}) {
        Response r;
        // A length of 0 makes the response complete at the blank line, with no body to wait for.
        const std::string text = std::string(c.line) + "\r\nContent-Length: 0\r\n\r\n";
        EXPECT_TRUE(r.Parse(text.data(), text.size())) << c.line;
        EXPECT_TRUE(r.IsComplete()) << c.line;
        EXPECT_EQ(r.statusCode, c.code) << c.line;
        // The line's own number stays readable for callers that want it.
        EXPECT_EQ(r.statusNumber, std::stoi(std::string(c.line).substr(9, 3))) << c.line;
    }
    // The hash starts at 5381 and, for each byte, multiplies by 33 and then XORs the byte in. For
    // "a" that is 177573 ^ 97 = 177604. The byte 0xff counts as -1 and widens to 0xffffffff, so it
    // flips all 32 bits of the product, not just the low eight.
    EXPECT_EQ(HashStringTimes33Xor(""), 5381u);
    EXPECT_EQ(HashStringTimes33Xor("a"), (5381u * 33u) ^ 97u);
    EXPECT_EQ(HashStringTimes33Xor("\xff"), (5381u * 33u) ^ 0xffffffffu);  // signed byte
    EXPECT_EQ(MakeNotFoundResponse()->statusCode, 404);
    EXPECT_TRUE(MakeNotFoundResponse()->IsComplete());
}

TEST(HttpResponse, PiecesOverThreeReadsMakeOneResponseWithWholeHeaders) {
    const std::string text =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Long-Name: some value\r\n\r\nhi";
    // The first read ends after "X-Lo" and the second after "som". A parser that stored each piece
    // as it came would show more than two headers or cut texts, so the checks below compare the
    // count, the name and the value.
    const size_t cut1 = text.find("Long") + 2;   // inside a header name
    const size_t cut2 = text.find("some") + 3;   // inside a header value
    Response r;
    // Parse returning true means only that the input is valid so far; IsComplete tells whether the
    // whole answer has arrived.
    EXPECT_TRUE(r.Parse(text.data(), cut1));
    EXPECT_FALSE(r.IsComplete());
    EXPECT_TRUE(r.Parse(text.data() + cut1, cut2 - cut1));
    EXPECT_FALSE(r.IsComplete());
    EXPECT_TRUE(r.Parse(text.data() + cut2, text.size() - cut2));
    ASSERT_TRUE(r.IsComplete());
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[1].name, "X-Long-Name");
    EXPECT_EQ(r.headers[1].value, "some value");
    EXPECT_EQ(Text(r.body), "hi");
    Response bad;
    EXPECT_FALSE(bad.Parse("NOT HTTP\r\n", 10));
}

// Gathers what the callbacks report, under the mutex because they may run on another thread than
// the test. Total() takes the lock itself, so it must not be called while the mutex is held.
struct Outcome {
    std::mutex mutex;
    int completions = 0;
    int failures = 0;
    int32_t status = -1;
    std::string body;
    std::string path;
    int Total() {
        std::lock_guard lock(mutex);
        return completions + failures;
    }
};

// The callbacks keep a reference to the Outcome, which therefore has to outlive the connection's
// last callback. The tests delete the returned object only when Open threw or returned false;
// after a successful Open they leave it alone.
Connection* MakeConnection(Outcome& o, const std::string& path = "/x") {
    return new Connection(
        Request(kPost, "127.0.0.1", path, kJson, Bytes("{}"), false),
        [&o](const Request& req, const Response& res) {
            std::lock_guard lock(o.mutex);
            ++o.completions;
            o.status = res.statusCode;
            o.body = Text(res.body);
            o.path = req.path;
        },
        [&o](const Request& req) {
            std::lock_guard lock(o.mutex);
            ++o.failures;
            o.path = req.path;
        });
}

class HttpConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { tcp_startup(); }
    void TearDown() override { tcp_shutdown(); }
};

TEST_F(HttpConnectionTest, SplitAndDelayedAnswerCompletesOnce) {
    TcpStub stub;
    // The first cut falls inside the name Content-Length and the second inside the body, where
    // "hel" and "lo" make up the 5 announced bytes. The server keeps the socket open, so
    // completion has to come from the length and not from the connection closing.
    stub.Serve({{"HTTP/1.1 200 OK\r\nContent-Le", 0},
                {"ngth: 5\r\n\r\nhel", 3},
                {"lo", 3}},
               /*keepOpen=*/true, 1, "{}");
    Outcome o;
    ASSERT_TRUE(MakeConnection(o)->Open("127.0.0.1", stub.Port()));
    ASSERT_TRUE(Eventually([&] { return o.Total() == 1; }));
    std::lock_guard lock(o.mutex);
    EXPECT_EQ(o.completions, 1);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, "hello");
    EXPECT_NE(stub.LastRequest().find("Connection: close\r\n"), std::string::npos);
}

TEST_F(HttpConnectionTest, EndBeforeTheWholeAnswerFailsOnce) {
    struct Case {
        const char* name;
        std::string answer;
    };
    // The last case is a valid answer without Content-Length whose body would run until the close.
    // It counts as a failure too: the client does not take the end of the connection as the end of
    // a body.
    for (const Case& c : {Case{"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"},
                          Case{"no answer", ""}, Case{"garbage", "garbage\r\n\r\n"},
                          Case{"body to the end", "HTTP/1.1 200 OK\r\n\r\nuntil close"}}) {
        TcpStub stub;
        stub.Serve({{c.answer, 0}}, false, 1, "{}");
        Outcome o;
        // The case name travels as the request path, so the failure callback shows that it was
        // handed the request it belongs to.
        ASSERT_TRUE(MakeConnection(o, c.name)->Open("127.0.0.1", stub.Port()));
        ASSERT_TRUE(Eventually([&] { return o.Total() == 1; })) << c.name;
        stub.Join();
        // Waiting for a total of 1 would not notice a second callback, so a short pause gives one
        // the chance to arrive before the counts are compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(o.mutex);
        EXPECT_EQ(o.failures, 1) << c.name;
        EXPECT_EQ(o.completions, 0) << c.name;
        EXPECT_EQ(o.path, c.name);
    }
}

TEST_F(HttpConnectionTest, SilentServerTimesOut) {
    TcpStub stub;
    stub.Serve({}, /*keepOpen=*/true, 1, "{}");
    Outcome o;
    auto* connection = MakeConnection(o);
    // The limit is set before Open. The server neither answers nor closes, which leaves the
    // timeout as the only way for this connection to end.
    connection->SetTimeout(30);
    ASSERT_TRUE(connection->Open("127.0.0.1", stub.Port()));
    ASSERT_TRUE(Eventually([&] { return o.Total() == 1; }));
    EXPECT_EQ(o.failures, 1);
}

TEST_F(HttpConnectionTest, NothingOpenedWhenTheRequestCannotBeWrittenOrNoOneListens) {
    Outcome o;
    auto* bad = new Connection(Request(2, "h", "/", kNone, {}, false),
                               [](const Request&, const Response&) {}, [](const Request&) {});
    // Method 2 cannot be serialized, and the exception reaches the caller of Open. The object
    // still belongs to the test, which deletes it.
    EXPECT_THROW(bad->Open("127.0.0.1", 9), std::invalid_argument);
    delete bad;
    auto* refused = MakeConnection(o);
    EXPECT_FALSE(refused->Open("127.0.0.1", 0));
    delete refused;
    // A refused Open reports through its return value alone; the failure callback is not called as
    // well.
    EXPECT_EQ(o.Total(), 0);
}

}  // namespace
