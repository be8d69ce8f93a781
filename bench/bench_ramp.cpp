// ky.line~ through its perform routine at vector 64: a running ramp (one
// segment long enough never to end here) against a held one ("pause"), and
// beside them their floors, plain loops of the same operations written the
// obvious way: per running frame a multiply-add, an increment and a compare,
// with the two stores; per held frame the two stores. The signal inlet is
// not read. ns per sample = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;

constexpr long kVs = 64;

double silence(int, int, size_t) { return 0.0; }

void BM_line(benchmark::State& state, std::vector<std::string> messages) {
  PerformFixture f;
  if (!f.setup(state, "ky.line~", messages, 48000.0, kVs, {1}, silence, 0.01)) return;
  f.run(state);
}

void BM_floor_running(benchmark::State& state) {
  std::vector<double> ramp(kVs), gate(kVs);
  const double r = 1.0 / 4.8e9, start = 0.0, len = 4.8e9;
  int64_t k = 1;
  for (auto _ : state) {
    double y = 0.0;
    for (long i = 0; i < kVs; ++i) {
      y = static_cast<double>(k) * r + start;
      ramp[i] = y;
      gate[i] = 1.0;
      ++k;
      if (static_cast<double>(k) > len) k = 1;
    }
    benchmark::DoNotOptimize(ramp.data());
    benchmark::DoNotOptimize(gate.data());
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVs);
}

void BM_floor_held(benchmark::State& state) {
  std::vector<double> ramp(kVs), gate(kVs);
  double y = 0.5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y);
    std::fill(ramp.begin(), ramp.end(), y);
    std::fill(gate.begin(), gate.end(), 1.0);
    benchmark::DoNotOptimize(ramp.data());
    benchmark::DoNotOptimize(gate.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVs);
}

}  // namespace

BENCHMARK_CAPTURE(BM_line, running, std::vector<std::string>{"list 1 100000000"})->Name("ky.line~/running");
BENCHMARK_CAPTURE(BM_line, held, std::vector<std::string>{"pause", "list 1 100000000"})->Name("ky.line~/held");
BENCHMARK(BM_floor_running)->Name("floor/line/running");
BENCHMARK(BM_floor_held)->Name("floor/line/held");
