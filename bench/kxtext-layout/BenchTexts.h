/*
 * Builds fixed English and mixed-direction sample texts as UTF-8 strings, anew on each call and
 * without shared state, so repeated calls give identical input.
 */
#pragma once

// The texts both layout benchmarks arrange, so their figures compare.

#include <string>
#include <vector>

namespace zelbench {

inline std::vector<std::string> LyricLines() {
    return {"Amazing grace how sweet the sound", "That saved a wretch like me",
            "I once was lost but now am found", "Was blind but now I see"};
}

inline std::vector<std::string> ScriptureParagraphs() {
    std::vector<std::string> out;
    for (int i = 1; i <= 10; ++i) {
        // The leading number keeps the ten otherwise identical paragraphs distinct.
        out.push_back(std::to_string(i) +
                      " In the beginning was the Word, and the Word was with God, and the Word "
                      "was God. The same was in the beginning with God.");
    }
    return out;
}

// About 1,000 characters alternating Latin, Hebrew and Arabic words.
inline std::string MixedParagraph() {
    const char* words[] = {"grace", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                           "light", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
                           "peace", "\xD7\x90\xD7\x9E\xD7\x9F"};
    std::string out;
    size_t characters = 0;
    for (int i = 0; characters < 1000; ++i) {
        const std::string word = words[i % 6];
        out += word + " ";
        // Tallied per word because word.size() would count two bytes for each Hebrew or Arabic
        // letter. A Latin word and its right-to-left neighbour add 6 + 5 = 11, so the loop stops
        // after 182 words, at 1001.
        characters += (i % 2 == 0 ? 5 : 4) + 1;
    }
    return out;
}

}  // namespace zelbench
