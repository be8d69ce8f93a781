// mcs.ky.komp~ through its perform routine at vector 64 with 1, 2 and 8
// channels, compressing (its gain compensation is always on) and at ratio 1.
// ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;

void BM_komp(benchmark::State& state, const char* box) {
  PerformFixture f;
  if (!f.setup(state, box, {}, 48000.0, 64, {state.range(0)}, tavik::bench::busy_signal)) return;
  f.run(state);
}

const char* kCompressing = "mcs.ky.komp~ bench @thresh -30 @ratio 4 @attack 5 @release 120";

}  // namespace

BENCHMARK_CAPTURE(BM_komp, compressing, kCompressing)->Name("mcs.ky.komp~/1ch/compressing")->Arg(1);
BENCHMARK_CAPTURE(BM_komp, compressing, kCompressing)->Name("mcs.ky.komp~/2ch/compressing")->Arg(2);
BENCHMARK_CAPTURE(BM_komp, compressing, kCompressing)->Name("mcs.ky.komp~/8ch/compressing")->Arg(8);
BENCHMARK_CAPTURE(BM_komp, ratio1, "mcs.ky.komp~ bench")->Name("mcs.ky.komp~/2ch/ratio1")->Arg(2);
