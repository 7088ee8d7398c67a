// Reading a show script into timed steps, every error with its line (ShowScript.h).

#include "ShowScript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zelhost {

namespace {

// A script plays for at most a day; longer is a typing error, not a show.
constexpr double kLongestShow = 86400.0;
// The bound is inclusive and has six digits, which is the length ParseCueNumber lets through;
// raising it past 999999 means raising that length too.
constexpr int kMostCues = 100000;
constexpr size_t kLongestName = 100;

// Splits at any run of whitespace, so tabs, indentation and the carriage return of a CRLF line all
// vanish; a blank line gives an empty list.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// Names become file names under the show folder: plain characters only, so that no name can
// reach outside it.
bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > kLongestName) {
        return false;
    }
    for (char c : name) {
        // Letters and digits are compared as ranges, so the locale has no say; a dot, a slash and
        // every byte of a non-ASCII character are refused.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// Writes `seconds` only on success. Exponents pass as strtod reads them: "1e3" is 1000.
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) {
        return false;  // no sign, no "inf", no "nan"
    }
    // strtod sets errno on a range error but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole word must be used up: "2.5s" stops at the "s", a lone "." converts nothing, and
    // "1e999" overflows.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return false;
    }
    *seconds = value;
    return true;
}

bool ParseCueNumber(const std::string& text, int* number) {
    // At most six digits keeps the sum below at 999999 or less, so it cannot overflow before the
    // range is checked. Leading zeros count towards the six.
    if (text.empty() || text.size() > 6) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // For "42" the value goes 0, 4, then 4 * 10 + 2 = 42.
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMostCues) {
        return false;
    }
    *number = value;
    return true;
}

bool IsClearTarget(const std::string& word) {
    for (const auto& target : ClearTargets()) {
        if (target == word) {
            return true;
        }
    }
    return false;
}

// Reads the command after "at <seconds>"; an empty result means the step is good.
std::string ParseCommand(const std::vector<std::string>& w, ScriptStep* step) {
    // The caller must have checked that "at" and its time are there: with fewer than two words
    // this unsigned subtraction would wrap. "at 2.5 next build" has four words, so n is 2.
    const size_t n = w.size() - 2;  // words after "at <seconds>"
    // Counts from the verb and checks no bounds, so each branch tests n before it reads a further
    // word.
    auto word = [&](size_t i) -> const std::string& { return w[i + 2]; };
    if (n == 0) {
        return "a step needs a command after its time";
    }
    const std::string& verb = word(0);
    // Must come before the plain "next" below, which refuses any word after it.
    if (verb == "next" && n == 2 && word(1) == "build") {
        step->kind = StepKind::kNextBuild;
        return {};
    }
    if (verb == "next" || verb == "previous") {
        if (n != 1) {
            return "\"" + verb + "\" takes nothing after it";
        }
        step->kind = verb == "next" ? StepKind::kNext : StepKind::kPrevious;
        return {};
    }
    if (verb == "trigger") {
        // "cue" as the second word always selects the long form, so a cue file named "cue" is
        // reached only by "show message cue".
        if (n >= 2 && word(1) == "cue") {
            if (n != 6 || word(3) != "of" || word(4) != "presentation") {
                return "write \"trigger cue <number> of presentation <name>\"";
            }
            // The step may be left half filled when a later check fails; ParseShowScript drops it
            // then.
            if (!ParseCueNumber(word(2), &step->number)) {
                return "the cue number must be a whole number from 1 to " +
                       std::to_string(kMostCues) + ", not \"" + word(2) + "\"";
            }
            if (!PlainName(word(5))) {
                return "a presentation name holds only letters, digits, \"-\" and \"_\": \"" +
                       word(5) + "\"";
            }
            step->kind = StepKind::kTriggerPresentationCue;
            step->name = word(5);
            return {};
        }
        if (n != 2) {
            return "write \"trigger <cue name>\" or \"trigger cue <number> of presentation "
                   "<name>\"";
        }
        if (!PlainName(word(1))) {
            return "a cue name holds only letters, digits, \"-\" and \"_\": \"" + word(1) + "\"";
        }
        step->kind = StepKind::kTriggerNamedCue;
        step->name = word(1);
        return {};
    }
    if (verb == "clear") {
        std::string targets;
        // The list is built from ClearTargets, so the message keeps up with what IsClearTarget
        // accepts.
        for (const auto& target : ClearTargets()) {
            targets += (targets.empty() ? "" : ", ") + target;
        }
        if (n != 2 || !IsClearTarget(word(1))) {
            return "write \"clear <what>\" with one of: " + targets;
        }
        step->kind = StepKind::kClear;
        step->name = word(1);
        return {};
    }
    if (verb == "show") {
        // The operator's words for a message cue: the show's cue file of that name.
        if (n != 3 || word(1) != "message") {
            return "write \"show message <cue name>\"";
        }
        if (!PlainName(word(2))) {
            return "a cue name holds only letters, digits, \"-\" and \"_\": \"" + word(2) + "\"";
        }
        // The same kind as "trigger <cue name>" gives: whoever plays the steps cannot tell the two
        // apart.
        step->kind = StepKind::kTriggerNamedCue;
        step->name = word(2);
        return {};
    }
    if (verb == "test") {
        if (n != 2 || word(1) != "pattern") {
            return "write \"test pattern\"";
        }
        step->kind = StepKind::kTestPattern;
        return {};
    }
    if (verb == "frames") {
        if (n != 2 || !PlainName(word(1))) {
            return "write \"frames <label>\" with a label of letters, digits, \"-\" and \"_\"";
        }
        step->kind = StepKind::kFrames;
        step->name = word(1);
        return {};
    }
    if (verb == "sound") {
        if (n != 2 || !PlainName(word(1))) {
            return "write \"sound <label>\" with a label of letters, digits, \"-\" and \"_\"";
        }
        step->kind = StepKind::kSound;
        step->name = word(1);
        return {};
    }
    // This list is written by hand; a new verb needs its branch above and its name here.
    return "unknown command \"" + verb +
           "\" (trigger, show message, next, next build, previous, clear, test pattern, frames, "
           "sound)";
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers.
const std::vector<std::string>& ClearTargets() {
    static const std::vector<std::string> targets = {"slide", "messages", "props",
                                                     "media", "audio",    "pattern",
                                                     "all",   "announcements"};
    return targets;
}

// Stops at the first bad line. Text with no steps at all, even an empty one, is a good script with
// an empty list.
ParsedScript ParseShowScript(const std::string& text) {
    ParsedScript script;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    double previous = 0.0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so errors give the line an editor
        // shows.
        ++number;
        // Cut before the words are split, so a "#" inside a word starts a comment too: "frames
        // a#b" reads as "frames a".
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        const std::vector<std::string> words = Words(line);
        if (words.empty()) {
            continue;
        }
        // Drops the steps already read, so a failed script never comes back in part.
        auto fail = [&](const std::string& why) {
            script.steps.clear();
            script.error = "line " + std::to_string(number) + ": " + why;
            return script;
        };
        if (words[0] != "at") {
            return fail("a step starts with \"at <seconds>\", not \"" + words[0] + "\"");
        }
        ScriptStep step;
        step.line = number;
        if (words.size() < 2 || !ParseSeconds(words[1], &step.at)) {
            return fail("\"at\" needs a time in seconds such as 2.5");
        }
        if (step.at > kLongestShow) {
            return fail("a time beyond a day (" + words[1] + " s) is not a show time");
        }
        // Equal times pass, so several steps may share a moment and keep their written order.
        if (step.at < previous) {
            return fail("time " + words[1] + " comes before the step above it; steps run in order");
        }
        const std::string why = ParseCommand(words, &step);
        if (!why.empty()) {
            return fail(why);
        }
        previous = step.at;
        script.steps.push_back(std::move(step));
    }
    return script;
}

}  // namespace zelhost
