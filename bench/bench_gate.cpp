// The gates through their perform routines at vector 64 on busy_signal,
// whose swell (−30..0 dBFS) crosses a −20 dB threshold both ways, so the gate
// opens, holds and closes; beside mcs.ky.comp~ compressing the same signal
// in the same run (bench_comp.cpp) and the gate floor (bench_floor.cpp). A
// gate should cost well under a compressor. The expander-gates run the same
// signal at ratio 0.5, where every level under the knee costs one power
// function. ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include "fixture.h"

using tavik::bench::perform_bench;

#define GATE_BOX " bench @thresh -20 @hold 5 @release 60"

BENCHMARK_CAPTURE(perform_bench, mcs1, "mcs.ky.gate~" GATE_BOX)->Name("mcs.ky.gate~/1ch")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, mcs8, "mcs.ky.gate~" GATE_BOX)->Name("mcs.ky.gate~/8ch")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, mcs1m, "mcs.ky.gate~" GATE_BOX " @meter 1")->Name("mcs.ky.gate~/1ch/metered")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, mcs8m, "mcs.ky.gate~" GATE_BOX " @meter 1")->Name("mcs.ky.gate~/8ch/metered")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, ky, "ky.gate~" GATE_BOX)->Name("ky.gate~")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, kym, "ky.gate~" GATE_BOX " @meter 1")->Name("ky.gate~/metered")->Arg(1);

#define EGATE_BOX " bench @ratio 0.5 @thresh -20 @hold 5 @release 60"

BENCHMARK_CAPTURE(perform_bench, emcs1, "mcs.ky.egate~" EGATE_BOX)->Name("mcs.ky.egate~/1ch")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, emcs8, "mcs.ky.egate~" EGATE_BOX)->Name("mcs.ky.egate~/8ch")->Arg(8);
BENCHMARK_CAPTURE(perform_bench, emcs1m, "mcs.ky.egate~" EGATE_BOX " @meter 1")
    ->Name("mcs.ky.egate~/1ch/metered")
    ->Arg(1);
BENCHMARK_CAPTURE(perform_bench, emcs8m, "mcs.ky.egate~" EGATE_BOX " @meter 1")
    ->Name("mcs.ky.egate~/8ch/metered")
    ->Arg(8);
BENCHMARK_CAPTURE(perform_bench, eky, "ky.egate~" EGATE_BOX)->Name("ky.egate~")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, ekym, "ky.egate~" EGATE_BOX " @meter 1")->Name("ky.egate~/metered")->Arg(1);

// The expander-gate with its stage working all the time: at a threshold of
// 0 dB every level of the swell is under the knee, and every sample costs a
// power function.
BENCHMARK_CAPTURE(perform_bench, emcsw, "mcs.ky.egate~ bench @ratio 0.5 @thresh 0 @hold 5 @release 60")
    ->Name("mcs.ky.egate~/working")
    ->Arg(1)
    ->Arg(8);
