// ky.line~ through its perform routine at vectors 64 and 512: a running ramp (one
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


double silence(int, int, size_t) { return 0.0; }

void BM_line(benchmark::State& state, std::vector<std::string> messages) {
  PerformFixture f;
  if (!f.setup(state, "ky.line~", messages, 48000.0, state.range(0), {1}, silence, 0.1)) return;
  f.run(state);
}

// The floors: one vector of each kind as a plain function over raw outputs,
// its state in a record, as the class keeps it.
struct FloorState {
  double ratio = 1.0 / 4.8e9, start = 0.0, len = 4.8e9, y = 0.0;
  int64_t k = 1;
};

__attribute__((noinline)) void floor_running(FloorState& s, double* ramp, double* gate, long n) {
  const double r = s.ratio, start = s.start, len = s.len;
  int64_t k = s.k;
  double y = s.y;
  for (long i = 0; i < n; ++i) {
    y = static_cast<double>(k) * r + start;
    ramp[i] = y;
    gate[i] = 1.0;
    ++k;
    if (static_cast<double>(k) > len) break;  // a segment end leaves the loop
  }
  s.k = k;
  s.y = y;
}

__attribute__((noinline)) void floor_held(FloorState& s, double* ramp, double* gate, long n) {
  const double y = s.y;
  for (long i = 0; i < n; ++i) {
    ramp[i] = y;
    gate[i] = 1.0;
  }
}

template <void (*Vector)(FloorState&, double*, double*, long)>
void BM_floor(benchmark::State& state) {
  const long vs = state.range(0);
  std::vector<double> ramp(static_cast<size_t>(vs)), gate(static_cast<size_t>(vs));
  FloorState s;
  for (auto _ : state) {
    Vector(s, ramp.data(), gate.data(), vs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * vs);
}

}  // namespace

BENCHMARK_CAPTURE(BM_line, running, std::vector<std::string>{"list 1 100000000"})->Name("ky.line~/running")->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_line, held, std::vector<std::string>{"pause", "list 1 100000000"})->Name("ky.line~/held")->Arg(64)->Arg(512);
BENCHMARK(BM_floor<floor_running>)->Name("floor/line/running")->Arg(64)->Arg(512);
BENCHMARK(BM_floor<floor_held>)->Name("floor/line/held")->Arg(64)->Arg(512);
