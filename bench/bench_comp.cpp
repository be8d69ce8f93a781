// mcs.ky.comp~ through its perform routine at vector 64 (after long silence:
// bench_silence.cpp). ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <string>

#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;
using tavik::bench::busy_signal;

const char* kCompressing = "mcs.ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120";
const char* kRatioOne = "mcs.ky.comp~ bench";

void comp_bench(benchmark::State& state, const char* box, long chans, const tavik::bench::Signal& signal,
                double seconds = 1.0) {
  PerformFixture f;
  if (!f.setup(state, box, {}, 48000.0, 64, {chans}, signal, seconds)) return;
  f.run(state);
}

void BM_compressing(benchmark::State& state) { comp_bench(state, kCompressing, state.range(0), busy_signal); }
void BM_ratio_one(benchmark::State& state) { comp_bench(state, kRatioOne, state.range(0), busy_signal); }

}  // namespace

BENCHMARK(BM_compressing)->Name("mcs.ky.comp~/1ch/compressing")->Arg(1);
BENCHMARK(BM_compressing)->Name("mcs.ky.comp~/2ch/compressing")->Arg(2);
BENCHMARK(BM_compressing)->Name("mcs.ky.comp~/8ch/compressing")->Arg(8);
BENCHMARK(BM_ratio_one)->Name("mcs.ky.comp~/1ch/ratio1")->Arg(1);
BENCHMARK(BM_ratio_one)->Name("mcs.ky.comp~/2ch/ratio1")->Arg(2);
BENCHMARK(BM_ratio_one)->Name("mcs.ky.comp~/8ch/ratio1")->Arg(8);
