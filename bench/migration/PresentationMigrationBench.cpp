// Converting an old presentation of 2,000 slides, each with a shape, a text element with RTF,
// notes, a build, a clear cue and a picture cue: the cost a user waits for when bringing a large
// library across.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "base/logging/Log.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/SoftwareEffectCatalog.h"

namespace {

// Puts all slides into a single group: the opening tags once, one formatted block per slide, then
// the closing tags in reverse order.
std::string Presentation(int slides) {
    std::string xml = "<Document width=\"1920\" height=\"1080\" category=\"Song\" notes=\"\" "
                      "CCLIDisplay=\"1\" backgroundColor=\"0 0 0 1\" "
                      "drawingBackgroundColor=\"1\" chordChartPath=\"\">\n"
                      "<array kxXMLIvarName=\"groups\"><KXSlideGrouping name=\"All\" "
                      "color=\"1 0 0 1\"><array kxXMLIvarName=\"slides\">\n";
    // snprintf cuts off whatever does not fit, so a longer template needs a larger buffer;
    // otherwise the slide would lose its closing tags and the XML would no longer parse.
    char slide[4096];
    for (int i = 0; i < slides; ++i) {
        // The slide number fills the UUID, the label and the notes. For slide 7 the UUID ends in
        // 000000000007, padded to twelve digits. The doubled percent sign in the picture's source
        // comes out as one, giving still%20one.png. The cue UUID is the same on every slide.
        std::snprintf(
            slide, sizeof slide,
            "<KXDisplaySlide UUID=\"AAAAAAAA-0000-0000-0000-%012d\" label=\"Slide %d\" "
            "hotKey=\"\" enabled=\"1\" highlightColor=\"0 1 0 1\" drawingBackgroundColor=\"0\" "
            "backgroundColor=\"0 0 1 1\" chordChartPath=\"\" notes=\"Notes of slide %d\">\n"
            "<KXTransition transitionType=\"10\" transitionDuration=\"0.5\" motionEnabled=\"0\" "
            "motionDuration=\"1\" motionSpeed=\"0\" value=\"0.5\"/>\n"
            "<array kxXMLIvarName=\"displayElements\">\n"
            "<KXShapeElement displayName=\"Box\" fromTemplate=\"0\" rotation=\"0\" opacity=\"1\" "
            "locked=\"0\" fillColor=\"0 0 1 1\" drawingFill=\"1\" drawingStroke=\"0\" "
            "drawingShadow=\"0\" bezelRadius=\"10\"><KXRect3D>{10 20 0 100 50}</KXRect3D>"
            "<KXTransition kxXMLIvarName=\"transitionInObject\" groupIndex=\"0\" "
            "slideBuildDelay=\"0\" slideBuildAction=\"1\"/></KXShapeElement>\n"
            "<KXTextElement displayName=\"Lyrics\" fromTemplate=\"0\" rotation=\"0\" "
            "opacity=\"1\" locked=\"0\" fillColor=\"0 0 0 0\" drawingFill=\"0\" "
            "drawingStroke=\"0\" drawingShadow=\"0\" bezelRadius=\"0\" verticalAlignment=\"0\" "
            "adjustsHeightToFit=\"0\" revealType=\"0\"><KXRect3D>{0 0 0 1920 1080}</KXRect3D>"
            "<shadow>5|0 0 0 0.5|{3, -3}</shadow>"
            "<NSString kxXMLIvarName=\"RTFData\">e1xydGYxXGFuc2lcbWFyZ2wxNDQwIFNsaWRlIHRleHQgb2Yg"
            "YSBzb25nIHdpdGggYSBmZXcgd29yZHMgb24gaXQufQ==</NSString></KXTextElement>\n"
            "</array>\n<array kxXMLIvarName=\"cues\"><KXClearCue UUID=\"CCCCCCCC-0000-0000-"
            "0000-000000000001\" displayName=\"Clear\" actionType=\"2\"/><KXMediaCue "
            "displayName=\"Still\" behavior=\"2\"><KXImageElement source=\"still%%20one.png\" "
            "flippedHorizontally=\"0\" flippedVertically=\"0\" scaleBehavior=\"0\" "
            "naturalSize=\"{1920, 1080}\"/></KXMediaCue></array></KXDisplaySlide>\n",
            i, i, i);
        xml += slide;
    }
    xml += "</array></KXSlideGrouping></array></Document>\n";
    return xml;
}

// Discards each message, so writing log output does not add to the measured time.
void Silent(int32_t, const char*, void*) {}

void BM_MigratePresentation2000Slides(benchmark::State& state) {
    zel::SetLogSink(&Silent, nullptr);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/zel-mig-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string input = std::string(folder) + "/Big.xml";
    const std::string output = std::string(folder) + "/Big.pro";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first migration reads it.
    std::ofstream(input, std::ios::binary) << Presentation(2000);
    const zel::SoftwareEffectCatalog& effects = zel::SoftwareEffectCatalog::Shared();
    for (auto _ : state) {
        // A new log per pass keeps messages from piling up across passes. The output path stays
        // the same, so from the second pass on the conversion meets the file left by the one
        // before.
        zel::MessageLog log;
        const int32_t result =
            zel::MigrateDocument(input.c_str(), output.c_str(), 0, &effects, &log);
        // SkipWithError does not leave the loop by itself, hence the break. Control then still
        // reaches the removal of the folder and the reset of the log sink.
        if (result != 0) {
            state.SkipWithError("migration failed");
            break;
        }
    }
    state.SetLabel("ms per 2,000-slide presentation; compare: under 1000 ms");
    // Takes the input and the converted output with it, so repeated runs do not fill the temporary
    // directory.
    std::filesystem::remove_all(folder);
    zel::SetLogSink(nullptr, nullptr);
}
BENCHMARK(BM_MigratePresentation2000Slides)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
