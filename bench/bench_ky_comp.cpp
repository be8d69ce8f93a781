// ky.comp~ through its perform routine at vector 64, one channel, beside the
// multichannel compressor with one channel under the same settings.
// ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;

void BM_ky_comp(benchmark::State& state, const char* box) {
  PerformFixture f;
  if (!f.setup(state, box, {}, 48000.0, 64, {1}, tavik::bench::busy_signal)) return;
  f.run(state);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ky_comp, compressing, "ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120")
    ->Name("ky.comp~/1ch/compressing");
BENCHMARK_CAPTURE(BM_ky_comp, ratio1, "ky.comp~ bench")->Name("ky.comp~/1ch/ratio1");
