// pow_batch beside its peer, a plain loop of std::pow over the same pairs,
// in calls of 8, 16, 64 and 512 pairs as a stage makes them per chunk. The
// two take turns within each iteration, so the counter `ratio` (the batch's
// time over the loop's) holds still while the machine's speed moves; the
// time shown is the batch's, ns per pair = 1e9 / items_per_second, and
// `loop_ns` is the loop's per pair.
//
// The pairs are a compressor's: levels from 1e-6 to 16, the slopes of ratio
// 4 above the knee and in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dynamics/blocks/pow_lanes.h"

namespace {

constexpr std::size_t kPool = 1024;  // pairs, in L1 with their results

struct Pairs {
  std::vector<double> x, y, r;
  Pairs() : x(kPool), y(kPool), r(kPool) {
    std::uint64_t s = 0x2545f4914f6cdd1d;
    for (std::size_t i = 0; i < kPool; ++i) {
      s = s * 6364136223846793005 + 1442695040888963407;
      const double u = static_cast<double>(s >> 11) * 0x1p-53;
      x[i] = std::exp(std::log(1e-6) + u * (std::log(16.0) - std::log(1e-6)));
      y[i] = i % 2 ? -0.75 : -0.375;
    }
  }
};

template <class F>
double seconds_over_pool(std::size_t n, F&& call) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i + n <= kPool; i += n) call(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_pow(benchmark::State& state, pow_form form, bool picked) {
  const auto n = static_cast<std::size_t>(state.range(0));
  if (!picked && !pow_form_runs(form)) {
    state.SkipWithError("this processor lacks the form");
    return;
  }
  Pairs p;
  double batch = 0, loop = 0;
  for (auto _ : state) {
    loop += seconds_over_pool(n, [&](std::size_t i) {
      for (std::size_t k = i; k < i + n; ++k) p.r[k] = std::pow(p.x[k], p.y[k]);
    });
    benchmark::DoNotOptimize(p.r.data());
    benchmark::ClobberMemory();
    const double t = seconds_over_pool(n, [&](std::size_t i) {
      if (picked) pow_batch(&p.x[i], &p.y[i], &p.r[i], n);
      else pow_batch_as(form, &p.x[i], &p.y[i], &p.r[i], n);
    });
    benchmark::DoNotOptimize(p.r.data());
    benchmark::ClobberMemory();
    batch += t;
    state.SetIterationTime(t);
  }
  const double pairs = static_cast<double>(state.iterations()) * static_cast<double>(kPool / n * n);
  state.SetItemsProcessed(static_cast<std::int64_t>(pairs));
  state.counters["ratio"] = batch / loop;
  state.counters["loop_ns"] = loop / pairs * 1e9;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const long n : {1, 2, 3, 4, 5, 8, 16, 64, 512}) b->Arg(n);
  b->UseManualTime();
}

BENCHMARK_CAPTURE(BM_pow, four, pow_form::four, false)->Name("pow/four")->Apply(sizes);
BENCHMARK_CAPTURE(BM_pow, eight, pow_form::eight, false)->Name("pow/eight")->Apply(sizes);
// As the stages call it: the form taken at load, through pow_batch.
BENCHMARK_CAPTURE(BM_pow, taken, pow_form::scalar, true)->Name("pow/taken")->Apply(sizes);

}  // namespace
