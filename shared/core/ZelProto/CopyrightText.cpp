#include "CopyrightText.h"

#include <cstdint>

#include "ccli.pb.h"
#include "presentation.pb.h"

namespace zel {

using namespace kx::data;

namespace {

// Keeps a number of 0 from being printed as "0"; 1998 becomes "1998".
std::string NumberOrEmpty(std::uint32_t number) {
    return number == 0 ? std::string() : std::to_string(number);
}

}  // namespace

bool CopyrightShowsOnSlide(const CCLIDocument& document, int slideCount, bool isFirstSlide,
                           bool isLastSlide) {
    // Comes before the display type, so even the all-slides type shows nothing when the switch is
    // off or the slide count is 0, whatever the two slide flags say.
    if (slideCount < 1 || !document.enable_ccli_display()) {
        return false;
    }
    switch (document.display_type()) {
        case CCLIDocument_DisplayType_DISPLAY_TYPE_FIRST_SLIDE:
            return isFirstSlide;
        case CCLIDocument_DisplayType_DISPLAY_TYPE_LAST_SLIDE:
            return isLastSlide;
        case CCLIDocument_DisplayType_DISPLAY_TYPE_FIRST_AND_LAST_SLIDE:
            return isFirstSlide || isLastSlide;
        case CCLIDocument_DisplayType_DISPLAY_TYPE_ALL_SLIDES:
            return true;
        default:
            return false;
    }
}

CopyrightTexts BuildCopyrightTexts(const CopyrightLayout& layout, const CCLIDocument& document,
                                   const Presentation_CCLI& song) {
    CopyrightTexts texts;
    if (!song.display()) {
        return texts;
    }
    for (const CopyrightLayout_Token& token : layout.tokens()) {
        switch (token.token_type()) {
            case CopyrightLayout_TokenType_Text:
                // Literal text goes into both strings, so the label keeps the layout's own spacing
                // and punctuation.
                texts.value += token.text();
                texts.label += token.text();
                break;
            case CopyrightLayout_TokenType_Artist:
                texts.value += song.artist_credits();
                texts.label += "Artist";
                break;
            case CopyrightLayout_TokenType_Author:
                texts.value += song.author();
                texts.label += "Author";
                break;
            case CopyrightLayout_TokenType_Publisher:
                texts.value += song.publisher();
                texts.label += "Publisher";
                break;
            case CopyrightLayout_TokenType_Title:
                texts.value += song.song_title();
                texts.label += "Title";
                break;
            case CopyrightLayout_TokenType_CopyrightYear:
                texts.value += NumberOrEmpty(song.copyright_year());
                texts.label += "Copyright Year";
                break;
            case CopyrightLayout_TokenType_LicenseNumber:
                texts.value += document.ccli_license();
                texts.label += "License Number";
                break;
            case CopyrightLayout_TokenType_SongNumber:
                texts.value += NumberOrEmpty(song.song_number());
                texts.label += "Song Number";
                break;
            default:
                break;
        }
    }
    return texts;
}

}  // namespace zel
