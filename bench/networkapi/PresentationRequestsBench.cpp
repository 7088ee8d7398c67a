// The presentation stream rebuilds its answer on every slide-state change. Slide texts come from
// RTF; the plain-text cache makes a rebuild of an unchanged 200-slide presentation cheap.
//
// Figures to compare: "rebuild, cached" should stay under a millisecond and at least 5 times
// below "rebuild, parsing every slide", which is what every change cost before the cache.

#include <benchmark/benchmark.h>

#include <string>

#include "base/runtime/RenderStateStore.h"
#include "core/networkapi/PresentationRequests.h"
#include "cue.pb.h"
#include "groups.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "slide.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Presentation.pb.h"
#include "zelCore.pb.h"

namespace {

std::string Rtf(const std::string& body) {
    return "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green255"
           "\\blue255;}\\f0\\fs96\\cf1 " +
           body + "}";
}

std::string CueUuid(int i) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return text;
}

// 200 slides in 10 groups, two text elements and notes each.
kx::data::TriggerTransferRenderState_SlideState BigPresentation() {
    kx::data::TriggerTransferRenderState_SlideState state;
    auto* presentation = state.mutable_presentation();
    presentation->mutable_uuid()->set_string("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    presentation->set_name("Big show");
    for (int group = 0; group < 10; ++group) {
        auto* entry = presentation->add_cue_groups();
        entry->mutable_group()->set_name("Group " + std::to_string(group));
        for (int s = 0; s < 20; ++s) {
            const int i = group * 20 + s;
            entry->add_cue_identifiers()->set_string(CueUuid(i));
            auto* cue = presentation->add_cues();
            cue->mutable_uuid()->set_string(CueUuid(i));
            auto* slide = cue->add_actions()->mutable_slide()->mutable_presentation();
            for (int e = 0; e < 2; ++e) {
                slide->mutable_base_slide()->add_elements()->mutable_element()->mutable_text()
                    ->set_rtf_data(Rtf("Line one of slide " + std::to_string(i) +
                                       "\\par line two, element " + std::to_string(e)));
            }
            slide->mutable_notes()->set_rtf_data(Rtf("Notes for slide " + std::to_string(i)));
        }
    }
    return state;
}

void BM_RebuildActiveCached(benchmark::State& state) {
    zel_data::GetRenderStateStore().PresentationSlideState().Set(BigPresentation());
    ipc_v1::presentation::ClearPlainTextCache();
    kx::data::NetworkAPI_v1_Action warm;
    ipc_v1::presentation::FillActiveResponse(warm);
    for (auto _ : state) {
        kx::data::NetworkAPI_v1_Action reply;
        ipc_v1::presentation::FillActiveResponse(reply);
        benchmark::DoNotOptimize(reply);
    }
    state.SetLabel("rebuild, cached (200 slides)");
}
BENCHMARK(BM_RebuildActiveCached)->Unit(benchmark::kMicrosecond);

void BM_RebuildActiveParsingEverySlide(benchmark::State& state) {
    zel_data::GetRenderStateStore().PresentationSlideState().Set(BigPresentation());
    for (auto _ : state) {
        ipc_v1::presentation::ClearPlainTextCache();
        kx::data::NetworkAPI_v1_Action reply;
        ipc_v1::presentation::FillActiveResponse(reply);
        benchmark::DoNotOptimize(reply);
    }
    state.SetLabel("rebuild, parsing every slide (200 slides)");
}
BENCHMARK(BM_RebuildActiveParsingEverySlide)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
