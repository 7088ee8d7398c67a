// Slide text in and out of the text engine: the slide renderer reads every text element of a
// slide through ProtoReader, data links read, change and write a text back on every tick, and
// RTF with font switches resolves each switch against the installed fonts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "graphicsData.pb.h"
#include "kxtext/AvailableFonts.h"
#include "kxtext/FontLibrary.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "kxtext/slidetext/ProtoReader.h"
#include "kxtext/slidetext/TextDocumentReader.h"

namespace {

// A slide change shows a handful of text elements within a frame or two; a tenth of a
// millisecond per read or write leaves that budget to drawing.
constexpr double kTargetReadsPerSecond = 10000.0;
constexpr double kTargetWritesPerSecond = 10000.0;
constexpr double kTargetFontSwitchReadsPerSecond = 5000.0;

kx::data::Graphics_Text LyricSlide() {
    kx::data::Graphics_Text text;
    text.set_rtf_data(
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil ArialMT;}}"
        "{\\colortbl;\\red255\\green255\\blue255;}"
        "{\\*\\expandedcolortbl;\\csgenericrgb\\c100000\\c100000\\c100000\\c100000;}\\uc1"
        "\\pard\\qc\\sl240\\slmult1\\f0\\fs120\\cf1 Amazing grace, how sweet the sound\\par "
        "That saved a wretch like me\\par I once was lost, but now am found\\par "
        "Was blind, but now I see}");
    auto* attributes = text.mutable_attributes();
    attributes->mutable_font()->set_name("ArialMT");
    attributes->mutable_font()->set_family("Arial");
    attributes->mutable_font()->set_face("Regular");
    attributes->mutable_font()->set_size(60);
    auto* fill = attributes->mutable_text_solid_fill();
    fill->set_red(1);
    fill->set_green(1);
    fill->set_blue(1);
    fill->set_alpha(1);
    attributes->mutable_paragraph_style()->set_alignment(
        kx::data::Graphics_Text_Attributes::ALIGNMENT_CENTER);
    attributes->mutable_paragraph_style()->set_line_height_multiple(1.0);
    auto* chord = attributes->add_custom_attributes();
    chord->mutable_range()->set_start(0);
    chord->mutable_range()->set_end(7);
    chord->set_chord("G");
    text.mutable_shadow()->set_enable(true);
    text.set_scale_behavior(kx::data::Graphics_Text::SCALE_BEHAVIOR_SCALE_FONT_DOWN);
    return text;
}

void BM_ReadLyricSlide(benchmark::State& state) {
    const kx::data::Graphics_Text slide = LyricSlide();
    for (auto _ : state) {
        kxtext::ProtoReader reader;
        benchmark::DoNotOptimize(reader.Read(slide));
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_reads_per_s"] = kTargetReadsPerSecond;
}
BENCHMARK(BM_ReadLyricSlide);

void BM_WriteLyricSlide(benchmark::State& state) {
    kxtext::ProtoReader reader;
    const auto document = reader.Read(LyricSlide());
    for (auto _ : state)
        benchmark::DoNotOptimize(kxtext::DocumentToProto(document.get()));
    state.counters["writes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_writes_per_s"] = kTargetWritesPerSecond;
}
BENCHMARK(BM_WriteLyricSlide);

// Ten switches between installed faces; each resolves its PostScript name in the catalogue.
void BM_ReadTenFontSwitches(benchmark::State& state) {
    std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil LiberationSans;}{\\f1\\fnil "
        "DejaVuSans-Bold;}{\\f2\\fnil LiberationSerif-Italic;}{\\f3\\fnil "
        "DejaVuSansMono;}{\\f4\\fnil NoSuchFont;}}";
    for (int i = 0; i < 10; ++i)
        rtf += "\\f" + std::to_string(i % 5) + "\\fs" + std::to_string(40 + 4 * i) + " word " +
               std::to_string(i) + (i % 3 == 2 ? "\\par " : " ");
    rtf += "}";
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(rtf);
    const auto library = kxtext::FontLibrary::GetInstance();
    for (auto _ : state) {
        kxtext::TextDocumentReader reader;
        benchmark::DoNotOptimize(reader.Read(text));
    }
    state.counters["fonts"] =
        library && library->GetAvailableFonts()
            ? static_cast<double>(library->GetAvailableFonts()->GetFonts().size())
            : 0.0;
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_reads_per_s"] = kTargetFontSwitchReadsPerSecond;
}
BENCHMARK(BM_ReadTenFontSwitches);

}  // namespace

int main(int argc, char** argv) {
    // The reader resolves fonts through the process-wide library, as in the engine.
    kxtext::FontLibrary::Initialize<kxtext::AvailableFonts>(kxtext::FontsFolderPath());
    kxtext::FontLibrary::GetInstance();  // the load is not part of any figure
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf(
        "Targets: %.0f lyric-slide reads/s, %.0f writes/s, %.0f reads/s of RTF with ten "
        "font switches\n",
        kTargetReadsPerSecond, kTargetWritesPerSecond, kTargetFontSwitchReadsPerSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kxtext::ReleaseFontLibrary();
    return 0;
}
