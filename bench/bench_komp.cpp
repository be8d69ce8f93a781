// mcs.ky.komp~ through its perform routine at vector 64 with 1, 2 and 8
// channels, compressing (its gain compensation is always on) and at ratio 1.
// ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

using tavik::bench::perform_bench;

BENCHMARK_CAPTURE(perform_bench, compressing, "mcs.ky.komp~ bench @thresh -30 @ratio 4 @attack 5 @release 120")
    ->Name("mcs.ky.komp~/compressing")
    ->Arg(1)->Arg(2)->Arg(8)->Arg(16);
BENCHMARK_CAPTURE(perform_bench, ratio1, "mcs.ky.komp~ bench")->Name("mcs.ky.komp~/ratio1")->Arg(2);
