/*
 * Checks the parser of show scripts, in which a line gives a time in seconds and one command. The
 * tests pass text to ParseShowScript and read the ParsedScript it returns: ok() and error tell
 * whether the text was accepted, and steps holds the commands in order. Accepted and rejected
 * lines sit in two tables, so a new piece of syntax is one more row. The last test covers what a
 * single line can't show, such as the order of times, line endings and text without steps.
 */
#include "ShowScript.h"

#include <gtest/gtest.h>

#include <string>

namespace zelhost {
namespace {

TEST(ShowScriptTest, GoodLinesBecomeSteps) {
    struct Case {
        const char* line;
        StepKind kind;
        double at;
        // Stays 0 unless the command gives a cue number.
        int number;
        const char* name;
    };
    // Two commands look alike: "trigger test_pattern" fires a cue of that name, while "test
    // pattern" is a kind of its own with an empty name. "show message welcome" gives the same kind
    // as a plain trigger of "welcome".
    const Case cases[] = {
        {"at 0 trigger cue 1 of presentation morning-light", StepKind::kTriggerPresentationCue, 0.0,
         1, "morning-light"},
        {"  at   2.5   next  ", StepKind::kNext, 2.5, 0, ""},
        {"at .5 previous # back one", StepKind::kPrevious, 0.5, 0, ""},
        {"at 3 next build", StepKind::kNextBuild, 3.0, 0, ""},
        {"at 4 trigger test_pattern", StepKind::kTriggerNamedCue, 4.0, 0, "test_pattern"},
        {"at 4.0 show message welcome", StepKind::kTriggerNamedCue, 4.0, 0, "welcome"},
        {"at 6.0 clear slide", StepKind::kClear, 6.0, 0, "slide"},
        {"at 6.0 clear all", StepKind::kClear, 6.0, 0, "all"},
        {"at 6.0 clear pattern", StepKind::kClear, 6.0, 0, "pattern"},
        {"at 6.0 clear announcements", StepKind::kClear, 6.0, 0, "announcements"},
        {"at 5 test pattern", StepKind::kTestPattern, 5.0, 0, ""},
        {"at 7.25 frames after-clear", StepKind::kFrames, 7.25, 0, "after-clear"},
        {"at 7.5 sound after-clear", StepKind::kSound, 7.5, 0, "after-clear"},
        {"at 86400 trigger cue 100000 of presentation P", StepKind::kTriggerPresentationCue,
         86400.0, 100000, "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedScript script = ParseShowScript(c.line);
        ASSERT_TRUE(script.ok()) << script.error;
        // ASSERT rather than EXPECT, because steps[0] is read next and would be out of bounds on
        // an empty list.
        ASSERT_EQ(script.steps.size(), 1u);
        const ScriptStep& step = script.steps[0];
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_DOUBLE_EQ(step.at, c.at);
        EXPECT_EQ(step.number, c.number);
        EXPECT_EQ(step.name, c.name);
        EXPECT_EQ(step.line, 1);
    }
}

// The first bad line stops the parse with its number and a reason a person can act on; no
// steps are handed out, so a half-read script never plays.
TEST(ShowScriptTest, BadLinesNameTheirLineAndTheFault) {
    struct Case {
        const char* line;
        const char* expected;  // part of the error
    };
    // Signs, nan, inf, a unit suffix and 1e999, which overflows a double, all count as no time at
    // all. 90000 is a readable number and fails on range instead, since a day has 86400 seconds.
    const Case cases[] = {
        {"trigger cue 1 of presentation x", "starts with \"at <seconds>\""},
        {"at", "needs a time"},
        {"at soon next", "needs a time"},
        {"at -1 next", "needs a time"},
        {"at +1 next", "needs a time"},
        {"at nan next", "needs a time"},
        {"at inf next", "needs a time"},
        {"at 1e999 next", "needs a time"},
        {"at 2.5s next", "needs a time"},
        {"at 90000 next", "beyond a day"},
        {"at 1", "needs a command"},
        {"at 1 jump", "unknown command \"jump\""},
        {"at 1 next please", "takes nothing after it"},
        {"at 1 trigger cue 0 of presentation x", "from 1 to 100000, not \"0\""},
        {"at 1 trigger cue 100001 of presentation x", "not \"100001\""},
        {"at 1 trigger cue one of presentation x", "not \"one\""},
        {"at 1 trigger cue 1 of x", "trigger cue <number> of presentation <name>"},
        {"at 1 trigger cue 1 of presentation", "trigger cue <number> of presentation <name>"},
        {"at 1 trigger cue 1 of presentation ../etc", "only letters, digits"},
        {"at 1 trigger cue 1 of presentation a/b", "only letters, digits"},
        {"at 1 trigger ../../secret", "only letters, digits"},
        {"at 1 trigger", "write \"trigger <cue name>\""},
        {"at 1 trigger a b", "write \"trigger <cue name>\""},
        {"at 1 show welcome", "show message <cue name>"},
        {"at 1 show message .hidden", "only letters, digits"},
        {"at 1 clear", "one of: slide, messages, props, media, audio, pattern, all, announcements"},
        {"at 1 test", "write \"test pattern\""},
        {"at 1 test pattern now", "write \"test pattern\""},
        {"at 1 clear screen", "one of: slide"},
        {"at 1 frames", "write \"frames <label>\""},
        {"at 1 frames a/b", "write \"frames <label>\""},
        {"at 1 sound", "write \"sound <label>\""},
        {"at 1 sound ../x", "write \"sound <label>\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = "# a good first line\nat 0 next\n\n" + std::string(c.line) + "\n";
        const ParsedScript script = ParseShowScript(text);
        EXPECT_FALSE(script.ok());
        EXPECT_TRUE(script.steps.empty());
        // rfind from position 0 can match only at the start, so the message has to begin with the
        // line number.
        EXPECT_EQ(script.error.rfind("line 4: ", 0), 0u) << script.error;
        EXPECT_NE(script.error.find(c.expected), std::string::npos) << script.error;
    }
}

TEST(ShowScriptTest, StepsKeepTheirOrderAndTimesNeverGoBack) {
    // Two steps share the time 1: equal times are fine and keep the order of the text.
    const ParsedScript good = ParseShowScript(
        "at 0 trigger cue 1 of presentation a\n"
        "at 1 next\n"
        "at 1 frames one\r\n"  // a script written on another system
        "at 3 clear messages\n");
    ASSERT_TRUE(good.ok()) << good.error;
    ASSERT_EQ(good.steps.size(), 4u);
    EXPECT_EQ(good.steps[2].kind, StepKind::kFrames);
    EXPECT_EQ(good.steps[2].name, "one");
    EXPECT_EQ(good.steps[3].line, 4);

    const ParsedScript back = ParseShowScript("at 2 next\nat 1.5 next\n");
    EXPECT_EQ(back.error.rfind("line 2: ", 0), 0u) << back.error;
    EXPECT_NE(back.error.find("comes before"), std::string::npos) << back.error;

    EXPECT_TRUE(ParseShowScript("").ok());
    EXPECT_TRUE(ParseShowScript("# nothing yet\n\n").steps.empty());
}

}  // namespace
}  // namespace zelhost
