// mcs.ky.comp~ through its perform routine at vector 64 (after long silence:
// bench_silence.cpp), from 1 to 64 channels: the cost per sample per channel
// should not rise with the count. ns per sample per channel =
// 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

using tavik::bench::perform_bench;

BENCHMARK_CAPTURE(perform_bench, compressing, "mcs.ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120")
    ->Name("mcs.ky.comp~/compressing")
    ->Arg(1)->Arg(2)->Arg(8)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(perform_bench, ratio1, "mcs.ky.comp~ bench")->Name("mcs.ky.comp~/ratio1")->Arg(1)->Arg(2)->Arg(8);
// With the lookahead on, the line reads 11 samples behind its write position.
BENCHMARK_CAPTURE(perform_bench, lookahead,
                  "mcs.ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120 @lookahead 1")
    ->Name("mcs.ky.comp~/lookahead")
    ->Arg(1)->Arg(8);
