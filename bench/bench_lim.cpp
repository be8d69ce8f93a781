// The limiters beside the compressors they are built on, limiting at -20 dB
// threshold with the same settings (the compressors at their largest ratio,
// 10), vector 64. The limiter runs the compressor's loop with other constants,
// so the pairs should cost the same. ns per sample per channel =
// 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

namespace {

using tavik::bench::perform_bench;

const char* kMcsLim = "mcs.ky.lim~ bench @thresh -20 @attack 5 @release 120";
const char* kMcsComp = "mcs.ky.comp~ bench @thresh -20 @ratio 10 @attack 5 @release 120";
const char* kKyLim = "ky.lim~ bench @thresh -20 @attack 5 @release 120";
const char* kKyComp = "ky.comp~ bench @thresh -20 @ratio 10 @attack 5 @release 120";

}  // namespace

BENCHMARK_CAPTURE(perform_bench, lim, kMcsLim)->Name("mcs.ky.lim~/1ch/thresh-20")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, comp, kMcsComp)->Name("mcs.ky.comp~/1ch/thresh-20-ratio10")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, lim, kMcsLim)->Name("mcs.ky.lim~/2ch/thresh-20")->Arg(2);
BENCHMARK_CAPTURE(perform_bench, comp, kMcsComp)->Name("mcs.ky.comp~/2ch/thresh-20-ratio10")->Arg(2);
BENCHMARK_CAPTURE(perform_bench, lim, kMcsLim)->Name("mcs.ky.lim~/8ch/thresh-20")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, lim, kMcsLim)->Name("mcs.ky.lim~/16ch/thresh-20")->Arg(16);
BENCHMARK_CAPTURE(perform_bench, comp, kMcsComp)->Name("mcs.ky.comp~/8ch/thresh-20-ratio10")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, lim, kKyLim)->Name("ky.lim~/1ch/thresh-20")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, comp, kKyComp)->Name("ky.comp~/1ch/thresh-20-ratio10")->Arg(1);
