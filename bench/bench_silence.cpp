// The compressors after a long silence, beside their cost on busy signal, at
// vector 64. Thirty seconds of silence after busy signal let the detector
// envelopes, the safety followers and the smoothed values decay as far as they
// go; with the host's flush-to-zero they end at 0 instead of crawling through
// subnormal numbers, so the silent cost should stay within 10 % of the busy
// one. ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <vector>

#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;
using tavik::bench::busy_signal;
using tavik::bench::perform_bench;

const char* kMcsComp = "mcs.ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120";
const char* kKyComp = "ky.comp~ bench @thresh -30 @ratio 4 @attack 5 @release 120";
const char* kKomp = "mcs.ky.komp~ bench @thresh -30 @ratio 4 @attack 5 @release 120";

constexpr double kSr = 48000.0;
constexpr long kVs = 64;

double silence(int, int, size_t) { return 0.0; }

// Runs the object untimed: `busy` seconds of busy signal on its signal
// inlet, then `quiet` seconds of silence. Other inlets get silence.
void play(tavik::Object& o, double busy, double quiet) {
  std::vector<std::vector<double>> data;
  for (int inlet = 0; o.in_chans(inlet) > 0; ++inlet)
    for (long c = 0; c < o.in_chans(inlet); ++c) data.emplace_back(kVs, 0.0);
  std::vector<double*> ptrs;
  for (auto& d : data) ptrs.push_back(d.data());
  const long nsig = o.in_chans(0);
  const size_t busy_frames = static_cast<size_t>(busy * kSr), frames = busy_frames + static_cast<size_t>(quiet * kSr);
  for (size_t pos = 0; pos < frames; pos += kVs) {
    for (long c = 0; c < nsig; ++c)
      for (long i = 0; i < kVs; ++i) {
        const size_t at = pos + static_cast<size_t>(i);
        data[c][i] = at < busy_frames ? busy_signal(0, static_cast<int>(c), at) : 0.0;
      }
    o.run_from(ptrs.data(), kVs);
  }
}

void BM_after_silence(benchmark::State& state, const char* box) {
  PerformFixture f;
  if (!f.setup(state, box, {}, kSr, kVs, {state.range(0)}, silence)) return;
  play(f.object(), 2.0, 30.0);
  f.run(state);
}

}  // namespace

BENCHMARK_CAPTURE(perform_bench, mcs_comp, kMcsComp)->Name("mcs.ky.comp~/2ch/busy")->Arg(2);
BENCHMARK_CAPTURE(BM_after_silence, mcs_comp, kMcsComp)->Name("mcs.ky.comp~/2ch/after_30s_silence")->Arg(2);
BENCHMARK_CAPTURE(perform_bench, ky_comp, kKyComp)->Name("ky.comp~/1ch/busy")->Arg(1);
BENCHMARK_CAPTURE(BM_after_silence, ky_comp, kKyComp)->Name("ky.comp~/1ch/after_30s_silence")->Arg(1);
BENCHMARK_CAPTURE(perform_bench, komp, kKomp)->Name("mcs.ky.komp~/2ch/busy")->Arg(2);
BENCHMARK_CAPTURE(BM_after_silence, komp, kKomp)->Name("mcs.ky.komp~/2ch/after_30s_silence")->Arg(2);
