#include "kxtext/rtf/Tokenizer.h"

#include "kxtext/rtf/TokenArena.h"
#include "kxtext/rtf/TokenProvider.h"

#include <array>
#include <string_view>
#include <vector>

namespace kxtext::rtf {
namespace {

using namespace tokens;

// The state of one group level. The pending characters are always one contiguous stretch of
// the input, so they are kept as a position and a length rather than copied as they come.
struct Level {
    std::unique_ptr<Group> group;
    int32_t pendingStart = 0;
    int32_t pendingLength = 0;
    bool inControlWord = false;
    bool keepGroup = true;
    bool destinationStart = false;
};

class Tokenizer {
public:
    explicit Tokenizer(const icu::UnicodeString& rtf)
        : text_(rtf.getBuffer()), end_(rtf.length()) {}

    std::unique_ptr<Group> Run();

private:
    std::u16string_view Pending(const Level& level) const {
        return {text_ + level.pendingStart, static_cast<std::size_t>(level.pendingLength)};
    }
    void AppendPending(Level& level, int32_t position, int32_t length) {
        if (level.pendingLength == 0)
            level.pendingStart = position;
        level.pendingLength += length;
    }
    // Takes the ordinary characters that follow into the pending stretch in one step: text
    // and control words come in runs, and only the characters below change the state.
    void ExtendPending(Level& level) {
        const bool spaceIsText = !level.inControlWord;
        int32_t run = position_;
        while (run < end_ && IsOrdinary(text_[run], spaceIsText))
            ++run;
        level.pendingLength += run - position_;
        position_ = run;
    }
    static bool IsOrdinary(char16_t c, bool spaceIsText) {
        // Indexed by the character; the nine that can change the state are false.
        static constexpr auto kOrdinary = [] {
            std::array<bool, 128> table{};
            table.fill(true);
            for (char16_t special : std::u16string_view(u"\t\v\n\r ;\\{}"))
                table[special] = false;
            return table;
        }();
        if (c >= kOrdinary.size())
            return true;
        return kOrdinary[c] || (c == u' ' && spaceIsText);
    }
    void Flush(Level& level) {
        if (level.pendingLength == 0)
            return;
        if (level.group) {
            level.group->Append(Make<PlainText>(text_ + level.pendingStart, level.pendingLength));
        }
        level.pendingLength = 0;
    }
    // Ends a control word; true when the character that ended it belongs to the text.
    bool EndControlWord(Level& level);
    // Ends whatever is pending: the control word when in one, else the text.
    void EndPending(Level& level) {
        if (level.pendingLength == 0)
            return;
        if (level.inControlWord) {
            EndControlWord(level);
        } else {
            Flush(level);
        }
    }
    // Reads past a group nested beyond the depth limit; false when the input ends inside it.
    bool SkipGroup();
    // True when the character just read directly follows a backslash and is a control symbol:
    // one character, not a letter, that ends the control word by itself. Known symbols become
    // their token, unknown ones are dropped; either way the characters after it are read
    // afresh, so the text that follows is kept.
    bool TakeControlSymbol(Level& level, UChar32 c, int32_t start, int32_t length);

    template <typename T, typename... Args>
    std::unique_ptr<T> Make(Args&&... args) {
        return std::unique_ptr<T>(new (arena_) T(std::forward<Args>(args)...));
    }

    TokenArena arena_;
    const char16_t* text_;
    int32_t end_;
    int32_t position_ = 0;
    icu::UnicodeString remainder_;
};

// Writers put pictures in a group of their own without "\*", and no registered word starts
// one, so the group would otherwise be read as text.
bool IsPictureDestination(std::u16string_view word) {
    return word == u"pict";
}

bool Tokenizer::EndControlWord(Level& level) {
    const std::u16string_view word = Pending(level);
    std::unique_ptr<TokenBase> token = TokenProvider::FindToken(word, remainder_, &arena_);
    level.pendingLength = 0;
    level.inControlWord = false;
    if (!token) {
        if (level.destinationStart) {
            // An unregistered "\*" destination: the whole group goes.
            level.keepGroup = false;
            level.destinationStart = false;
        } else if (level.group && level.group->Children().empty() &&
                   IsPictureDestination(word)) {
            // A picture is a destination even without "\*": its hexadecimal data is not text,
            // and a document holding one would otherwise show megabytes of digits.
            level.keepGroup = false;
        }
        return false;
    }
    level.destinationStart =
        token->Kind() == TokenKind::ExtendedMarker && level.group->Children().empty();
    bool isText = token->IsText();
    level.group->Append(std::move(token));
    if (remainder_.isEmpty())
        return isText;
    level.group->Append(Make<PlainText>(remainder_));
    return true;
}

bool Tokenizer::TakeControlSymbol(Level& level, UChar32 c, int32_t start, int32_t length) {
    if (!level.inControlWord || level.pendingLength != 0 || !level.group)
        return false;
    // Letters start a control word; "'" and "~" take the text after them as their own
    // remainder; line breaks, the space, braces and the backslash have rules of their own.
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (letter || c == u'\'' || c == u'~' || c == u'\n' || c == u'\r' || c == u' ' || c == u'\\' ||
        c == u'{' || c == u'}') {
        return false;
    }
    AppendPending(level, start, length);
    EndControlWord(level);
    return true;
}

bool Tokenizer::SkipGroup() {
    // Positioned on the opening brace. Escapes are skipped in pairs so "\{" and "\}" do not
    // count; the rest of the group is discarded unread.
    int depth = 0;
    while (position_ < end_) {
        char16_t c = text_[position_++];
        if (c == u'\\') {
            if (position_ < end_)
                ++position_;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (--depth == 0)
                return true;
        }
    }
    return false;
}

std::unique_ptr<Group> Tokenizer::Run() {
    std::vector<Level> levels(1);
    levels.reserve(16);
    while (position_ < end_) {
        Level& level = levels.back();
        int32_t start = position_;
        UChar32 c = text_[position_];
        int32_t length = 1;
        if (U16_IS_LEAD(c) && position_ + 1 < end_ && U16_IS_TRAIL(text_[position_ + 1])) {
            c = U16_GET_SUPPLEMENTARY(c, text_[position_ + 1]);
            length = 2;
        }
        position_ += length;

        switch (c) {
            case u'\t':
            case u'\v':
                if (TakeControlSymbol(level, c, start, length))
                    break;
                EndPending(level);
                if (level.group) {
                    if (c == u'\t') {
                        level.group->Append(Make<TabCharacter>());
                    } else {
                        level.group->Append(Make<VerticalTab>());
                    }
                }
                break;
            case u'\n':
            case u'\r':
                if (level.pendingLength != 0) {
                    EndPending(level);
                } else if (level.inControlWord) {
                    if (level.group)
                        level.group->Append(Make<ParagraphBreak>());
                    level.inControlWord = false;
                }
                break;
            case u' ':
                if (!level.group)
                    break;
                if (!level.inControlWord) {
                    AppendPending(level, start, length);
                    ExtendPending(level);
                } else if (EndControlWord(level)) {
                    position_ = start;  // read the space again, now as text
                }
                break;
            case u';':
                if (TakeControlSymbol(level, c, start, length))
                    break;
                if (level.pendingLength != 0) {
                    EndPending(level);
                } else if (!level.group) {
                    return nullptr;
                }
                level.group->Append(Make<GroupDelimiter>());
                break;
            case u'\\':
                if (level.inControlWord) {
                    if (level.pendingLength == 0) {
                        AppendPending(level, start, length);
                    } else {
                        EndControlWord(level);
                    }
                } else if (level.pendingLength != 0) {
                    Flush(level);
                } else if (!level.group) {
                    return nullptr;
                }
                level.inControlWord = true;
                break;
            case u'{':
                if (level.inControlWord && level.pendingLength == 0) {
                    AppendPending(level, start, length);
                    break;
                }
                if (level.inControlWord) {
                    EndControlWord(level);
                } else {
                    Flush(level);
                }
                if (!level.group) {
                    level.group = Make<Group>();
                    // The root holds most tokens of a document: about one per dozen characters.
                    if (levels.size() == 1)
                        level.group->Reserve(static_cast<std::size_t>(end_ / 16));
                } else if (static_cast<int>(levels.size()) >= kMaxGroupDepth) {
                    position_ = start;
                    if (!SkipGroup())
                        return nullptr;
                } else {
                    Level nested;
                    nested.group = Make<Group>();
                    levels.push_back(std::move(nested));
                }
                break;
            case u'}': {
                if (level.inControlWord && level.pendingLength == 0) {
                    AppendPending(level, start, length);
                    break;
                }
                if (level.inControlWord) {
                    EndControlWord(level);
                } else if (level.pendingLength != 0) {
                    Flush(level);
                } else if (!level.group) {
                    return nullptr;
                }
                std::unique_ptr<Group> done =
                    level.keepGroup ? std::move(level.group) : std::unique_ptr<Group>();
                levels.pop_back();
                if (levels.empty())
                    return done;
                levels.back().group->Append(std::move(done));
                break;
            }
            default:
                if (!level.group)
                    return nullptr;
                if (TakeControlSymbol(level, c, start, length))
                    break;
                AppendPending(level, start, length);
                ExtendPending(level);
                break;
        }
    }
    return nullptr;  // the input ended inside a group
}

}  // namespace

std::unique_ptr<Group> Tokenize(const icu::UnicodeString& rtf) {
    if (rtf.isBogus())
        return nullptr;
    return Tokenizer(rtf).Run();
}

}  // namespace kxtext::rtf
