// ky.comp~ through its perform routine at vector 64, one channel, beside the
// multichannel compressor with one channel under the same settings.
// ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

using tavik::bench::perform_bench;

BENCHMARK_CAPTURE(perform_bench, compressing, "ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120")
    ->Name("ky.comp~/compressing")
    ->Arg(1);
BENCHMARK_CAPTURE(perform_bench, ratio1, "ky.comp~ bench")->Name("ky.comp~/ratio1")->Arg(1);
