// mcs.ky.ecomp~ through its perform routine at vector 64, both stages
// working on the swell of busy_signal (−30..0 dBFS): the expander below
// −15 dBFS, the compressor above −25 dBFS. Compare with mcs.ky.comp~'s
// "compressing" (bench_comp.cpp) in the same run. ky.ecomp~ runs the same
// settings on one channel (no key: the key inlet is silent, neither stage
// listens to it), the leveler lifts the swell's quiet half and limits the
// loud one; compare with mcs.ky.lim~ (bench_lim.cpp). ns per sample per
// channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

namespace {

const char* kBothStages =
    "mcs.ky.ecomp~ bench @ethresh -15 @eratio 0.5 @eattack 5 @erelease 120 @cthresh -25 @cratio 4 @cattack 5 "
    "@crelease 120";

const char* kKyBothStages =
    "ky.ecomp~ bench @ethresh -15 @eratio 0.5 @eattack 5 @erelease 120 @cthresh -25 @cratio 4 @cattack 5 "
    "@crelease 120";
const char* kLeveler = "mcs.ky.leveler~ bench @lothresh -15 @hithresh -6 @loattack 5 @lorelease 120";

}  // namespace

using tavik::bench::perform_bench;

BENCHMARK_CAPTURE(perform_bench, both, kBothStages)->Name("mcs.ky.ecomp~/1ch/both")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, both, kBothStages)->Name("mcs.ky.ecomp~/2ch/both")->Arg(2);
BENCHMARK_CAPTURE(perform_bench, both, kBothStages)->Name("mcs.ky.ecomp~/8ch/both")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, both, kBothStages)->Name("mcs.ky.ecomp~/16ch/both")->Arg(16);
BENCHMARK_CAPTURE(perform_bench, ky, kKyBothStages)->Name("ky.ecomp~/both")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, leveler, kLeveler)->Name("mcs.ky.leveler~/1ch")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, leveler, kLeveler)->Name("mcs.ky.leveler~/8ch")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, leveler, kLeveler)->Name("mcs.ky.leveler~/16ch")->Arg(16);
