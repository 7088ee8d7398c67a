/*
 * Checks how the ${id} keys in a message are filled from its token values: a timer's time, a given
 * text or the time of day. The fixture puts one timer into the render state store and builds
 * messages that refer to it by id or by name. The resolver under test has a fixed clock and
 * locale, so clock tokens read the same on every machine. Resolve returns the text together with
 * the digit setting of its first run, since both depend on the values that were used.
 */
#include <gtest/gtest.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "KindTestSupport.h"
#include "action.pb.h"
#include "core/datalinks/MessageTextDataLinkResolver.h"
#include "messages.pb.h"
#include "shared/core/ZelProto/MessageText.h"
#include "timers.pb.h"

namespace {

using zel::kindtest::FirstRun;
using zel::kindtest::NewDoc;
using zel::kindtest::Text;
using Link = kx::data::Slide_Element_DataLink;

// A key in the message text carries the token's id, not the id of the timer behind the token.
constexpr const char* kToken = "0C8B3F64-1111-4000-8000-000000000001";
constexpr const char* kClockToken = "0C8B3F64-1111-4000-8000-000000000002";
constexpr const char* kTimer = "0C8B3F64-2222-4000-8000-000000000001";

// The clock at a fixed instant: 2026-03-05 14:07:09 UTC.
class FixedClockMessages : public zel::MessageTextDataLinkResolver {
public:
    std::unique_ptr<icu::Calendar> CreateCalendar() const override {
        UErrorCode status = U_ZERO_ERROR;
        // The calendar adopts the raw time zone pointer and deletes it.
        auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone("UTC"),
                                                                 icu::Locale("en_US"), status);
        // ICU takes milliseconds since 1970, not seconds.
        calendar->setTime(1772719629000.0, status);
        return calendar;
    }
    std::optional<icu::Locale> GetLocale() const override { return icu::Locale("en_US"); }
};

class MessageTextResolver : public zel::kindtest::StoreTest {
protected:
    void SetUp() override {
        // The base class empties the stores, so it has to run before the timer is put in; the
        // other way round the timer would be lost.
        StoreTest::SetUp();
        kx::data::TimerRuntimeState state;
        state.mutable_timer_uuid()->set_string(kTimer);
        state.set_timer_name("Walk-in");
        // 65 seconds reads "1:05" with the short minute and long second that AddTimerValue sets.
        state.set_current_time(65);
        zel_data::GetRenderStateStore().TimerStates().Set({state});
    }
    static kx::data::Message_TokenValue* AddTimerValue(kx::data::Message& message, const char* tokenId) {
        auto* value = message.add_token_values();
        value->mutable_token_id()->set_string(tokenId);
        value->mutable_timer()->mutable_format()->set_minute(kx::data::Timer_Format::STYLE_SHORT);
        value->mutable_timer()->mutable_format()->set_second(kx::data::Timer_Format::STYLE_LONG);
        return value;
    }
    // Id and name are passed separately, so that a case can make either one miss the stored timer.
    static kx::data::Message TimerMessage(const char* text, const char* timerUuid, const char* timerName) {
        kx::data::Message message;
        message.set_message_text(text);
        auto* token = message.add_tokens();
        token->mutable_uuid()->set_string(kToken);
        token->mutable_timer()->set_name(timerName);
        token->mutable_timer()->mutable_timer_uuid()->set_string(timerUuid);
        AddTimerValue(message, kToken);
        return message;
    }
    std::pair<std::string, bool> Resolve(const kx::data::Message& message) {
        Link link;
        *link.mutable_message_text() = message;
        auto doc = NewDoc();
        EXPECT_TRUE(resolver_.ResolveText(link, doc));
        return {Text(*doc), FirstRun(*doc).GetMonospacedDigits()};
    }
    FixedClockMessages resolver_;
};

TEST_F(MessageTextResolver, FillsTimerTextAndClockTokens) {
    const std::string key = std::string("${") + kToken + "}";
    // In turn: a key used twice is filled twice; an unknown timer id falls back to the timer's
    // name; when neither matches, the key is replaced by nothing; and a timer's name used as a key
    // is not looked up and stays as written. In that last case the digits still turn tabular,
    // although no key in the text uses the timer value.
    const struct {
        kx::data::Message message;
        std::string text;
        bool tabular;
    } cases[] = {
        {TimerMessage(("Starts in " + key + " (" + key + ")").c_str(), kTimer, ""), "Starts in 1:05 (1:05)", true},
        {TimerMessage(key.c_str(), "0C8B3F64-2222-4000-8000-0000000000FF", "Walk-in"), "1:05", true},
        {TimerMessage(key.c_str(), "0C8B3F64-2222-4000-8000-0000000000FF", "Other"), "", true},
        {TimerMessage("${Walk-in}", kTimer, ""), "${Walk-in}", true},
    };
    for (const auto& c : cases) {
        const auto [text, tabular] = Resolve(c.message);
        EXPECT_EQ(text, c.text);
        if (!text.empty()) {  // an empty text leaves no run to carry the setting
            EXPECT_EQ(tabular, c.tabular) << c.text;
        }
    }

    // A value whose token is missing writes nothing and turns no digits tabular.
    kx::data::Message orphan;
    orphan.set_message_text(key + "!");
    AddTimerValue(orphan, kToken);
    EXPECT_EQ(Resolve(orphan), std::make_pair(std::string("!"), false));

    // This message declares no tokens at all: text and clock values are filled without one, while
    // the timer value above needed its token. The values are added in the opposite order to their
    // keys, so they must be matched by id.
    kx::data::Message mixed;
    mixed.set_message_text(std::string("Hi ${") + kClockToken + "} ${" + kToken + "}");
    auto* text = mixed.add_token_values();
    text->mutable_token_id()->set_string(kToken);
    text->mutable_text()->set_value("all");
    auto* clock = mixed.add_token_values();
    clock->mutable_token_id()->set_string(kClockToken);
    clock->mutable_clock()->mutable_format()->set_time_format(kx::data::Clock_Format::DATE_FORMATTER_STYLE_SHORT);
    // 24-hour time gives 14:07 for the fixed instant, and the clock value alone makes the digits
    // tabular.
    clock->mutable_clock()->mutable_format()->set_military_time_enabled(true);
    EXPECT_EQ(Resolve(mixed), std::make_pair(std::string("Hi 14:07 all"), true));

    kx::data::Message plain;
    plain.set_message_text("No tokens");
    EXPECT_EQ(Resolve(plain), std::make_pair(std::string("No tokens"), false));
}

TEST_F(MessageTextResolver, AChainOfValuesCannotGrowWithoutBound) {
    // Each value names the next key ten times: unbounded, the text would grow tenfold per value.
    kx::data::Message message;
    message.set_message_text("${0C8B3F64-3333-4000-8000-000000000000}");
    // Filled in order, the first value gives 10 keys, the second 100 and the twelfth 10^12, each
    // 39 bytes long. The last value names key 12, which has no value.
    for (int i = 0; i < 12; ++i) {
        char id[64];
        // Padding to twelve digits makes the id for 0 equal to the key in the message text.
        std::snprintf(id, sizeof id, "0C8B3F64-3333-4000-8000-%012d", i);
        char next[64];
        std::snprintf(next, sizeof next, "${0C8B3F64-3333-4000-8000-%012d}", i + 1);
        auto* value = message.add_token_values();
        value->mutable_token_id()->set_string(id);
        std::string repeated;
        for (int k = 0; k < 10; ++k) {
            repeated += next;
        }
        value->mutable_text()->set_value(repeated);
    }
    Link link;
    *link.mutable_message_text() = message;
    auto doc = std::make_shared<kxtext::TextDocument>();
    // Only the size matters here; the text engine's work on a megabyte is not under test.
    std::string text;
    ASSERT_TRUE(resolver_.ResolveText(link, doc));
    // The text is plain ASCII, so the document's length in characters can be held against a limit
    // in bytes; the 16 leaves a little slack.
    EXPECT_LE(static_cast<std::size_t>(doc->GetLength()), zel::kMaxFilledMessageTextBytes + 16);
}

}  // namespace
