// Throughput of reading slide RTF: tokenising alone, and plain-text extraction (tokenise and
// walk). The document is generated: a few MB of typical slide text with fonts, colours,
// paragraph settings and unicode escapes, as the writer and Cocoa text produce it.
#include "kxtext/rtf/PlainTextReader.h"
#include "kxtext/rtf/Tokenizer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr double kTargetMegabytesPerSecond = 100.0;

const icu::UnicodeString& Document() {
    static const icu::UnicodeString document = [] {
        std::string rtf =
            "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
            "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fnil\\fcharset0 "
            "HelveticaNeue-Bold;\\f2\\fnil\\fcharset0 ArialMT;}\n"
            "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue0;\\red255\\green204"
            "\\blue0;}\n{\\*\\expandedcolortbl;;\\csgenericrgb\\c0\\c0\\c0\\c100000;"
            "\\csgenericrgb\\c100000\\c80000\\c0\\c85000;}\n\\uc1";
        const char* verses[] = {
            "Amazing grace how sweet the sound",
            "That saved a wretch like me",
            "I once was lost but now am found",
            "Was blind but now I see",
        };
        int line = 0;
        while (rtf.size() < 4u * 1024u * 1024u) {
            rtf += "\\pard\\tx560\\tx1120\\pardeftab560\\qc\\partightenfactor0\n";
            rtf += "\\f0\\fs96 \\cf1 ";
            rtf += verses[line % 4];
            rtf += " \\'e9\\'e8 \\u8212 ?\\u8220 ?";
            rtf += "\\f1\\b\\fs84 \\cf3 ";
            rtf += verses[(line + 1) % 4];
            rtf += "\\b0\\f2\\fs72 \\cf2  \\u-10179 ?\\u-8704 ?\\par\n";
            ++line;
        }
        rtf += "}";
        return icu::UnicodeString::fromUTF8(rtf);
    }();
    return document;
}

void ReportThroughput(benchmark::State& state) {
    const auto bytes = static_cast<int64_t>(Document().length());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["target_MB/s"] = kTargetMegabytesPerSecond;
}

void BM_Tokenize(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = kxtext::rtf::Tokenize(Document());
        benchmark::DoNotOptimize(tree.get());
    }
    ReportThroughput(state);
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_PlainText(benchmark::State& state) {
    for (auto _ : state) {
        kxtext::rtf::PlainTextReader reader;
        icu::UnicodeString text = reader.Read(Document());
        benchmark::DoNotOptimize(text.length());
    }
    ReportThroughput(state);
}
BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond);

// A document whose font table names hundreds of code pages no converter serves, and a body
// that switches between those fonts all the time: each switch must cost a set lookup, not a
// search through ICU's converter names. Throughput should stay near BM_PlainText's.
const icu::UnicodeString& UnknownCodePageDocument() {
    static const icu::UnicodeString document = [] {
        constexpr int kFonts = 300;
        std::string rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl";
        for (int i = 0; i < kFonts; ++i) {
            rtf += "\\f" + std::to_string(i) + "\\fnil\\cpg" + std::to_string(90000 + i) + " Font" +
                   std::to_string(i) + ";";
        }
        rtf += "}\n";
        int font = 0;
        while (rtf.size() < 4u * 1024u * 1024u) {
            rtf += "\\f" + std::to_string(font) + " Some text \\'e9\\par\n";
            font = (font + 7) % kFonts;
        }
        rtf += "}";
        return icu::UnicodeString::fromUTF8(rtf);
    }();
    return document;
}

void BM_PlainTextUnknownCodePages(benchmark::State& state) {
    const auto& document = UnknownCodePageDocument();
    for (auto _ : state) {
        kxtext::rtf::PlainTextReader reader;
        icu::UnicodeString text = reader.Read(document);
        benchmark::DoNotOptimize(text.length());
    }
    const auto bytes = static_cast<int64_t>(document.length());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["target_MB/s"] = kTargetMegabytesPerSecond;
}
BENCHMARK(BM_PlainTextUnknownCodePages)->Unit(benchmark::kMillisecond);

}  // namespace

// A long-running engine has long since raised the C allocator's dynamic trim and mapping
// thresholds (freeing a large mapped block does that), so the memory of one document is reused
// for the next. A fresh benchmark process would instead hand every document's tens of MB back
// to the system and fault them in again, measuring page faults rather than reading.
void WarmAllocator() {
    void* block = std::malloc(30u << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

int main(int argc, char** argv) {
    WarmAllocator();
    std::printf(
        "RTF reading throughput on %.1f MB of generated slide text (MB = 10^6 UTF-16 units); "
        "target: well over %.0f MB/s for each\n",
        Document().length() / 1e6, kTargetMegabytesPerSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
