// The drives through their perform routines at vector 64 on busy_signal
// (peaks near 0.9, raised 12 dB so the shaper works hard): the table path
// (one index and one load per sample), the exact path (one exp) and the
// refill (the exact shaper plus one table entry, a second exp), for 1 and 8
// channels; beside them, in the same run, two plain loops: tanh over the same
// input (the floor of any exact shaper) and the table path's operations
// written the obvious way (clamp, index, load, three sections, mix).
// ns per sample per channel = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "drive/drive_object.h"
#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;

constexpr long kVs = 64;

enum class path { table, exact, refill };

void drive_bench(benchmark::State& state, const char* cls, path p) {
  PerformFixture f;
  const std::string box = std::string(cls) + " bench @input 12 @drive 60 @warmth 4 @mix 80" +
                          (p == path::exact ? " @engine 1" : "");
  if (!f.setup(state, box, {}, 48000.0, kVs, {state.range(0)}, tavik::bench::busy_signal)) return;
  auto* x = f.object().as<drive_object>();
  if (p != path::refill) {
    // Past the refill that creation started.
    while (x->table_rebuild) f.object().run(kVs);
    f.run(state);
    return;
  }
  // Keep a refill under way: each time one completes, start the next.
  size_t pos = 0;
  std::vector<double> in(static_cast<size_t>(48000 / kVs * kVs));
  for (size_t i = 0; i < in.size(); ++i) in[i] = tavik::bench::busy_signal(0, 0, i);
  std::vector<double*> ptrs(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (!x->table_rebuild) {
      x->table_rebuild = 1;
      x->table_pos = 0;
    }
    for (auto& q : ptrs) q = in.data() + pos;
    f.object().run_from(ptrs.data(), kVs);
    pos = pos + kVs >= in.size() ? 0 : pos + kVs;
  }
  state.SetItemsProcessed(state.iterations() * kVs * state.range(0));
}

struct Floor {
  std::vector<std::vector<double>> in;
  std::vector<std::vector<double>> out;
  explicit Floor(long chans)
      : in(static_cast<size_t>(chans), std::vector<double>(48000 / kVs * kVs)),
        out(static_cast<size_t>(chans), std::vector<double>(kVs)) {
    for (long c = 0; c < chans; ++c)
      for (size_t i = 0; i < in[c].size(); ++i) in[c][i] = tavik::bench::busy_signal(0, static_cast<int>(c), i);
  }
};

void tanh_floor(benchmark::State& state) {
  const long chans = state.range(0);
  Floor f(chans);
  const double k = 31.0, norm = 0.3, gain = 3.98;
  size_t pos = 0;
  for (auto _ : state) {
    for (long c = 0; c < chans; ++c) {
      const double* in = f.in[c].data() + pos;
      double* out = f.out[c].data();
      for (long j = 0; j < kVs; ++j) out[j] = norm * std::tanh(k * 0.5 * (gain * in[j]));
      benchmark::DoNotOptimize(out);
    }
    pos = pos + kVs >= f.in[0].size() ? 0 : pos + kVs;
  }
  state.SetItemsProcessed(state.iterations() * kVs * chans);
}

void table_floor(benchmark::State& state) {
  const long chans = state.range(0);
  Floor f(chans);
  std::vector<double> table(drive_table_size);
  for (int32_t i = 0; i < drive_table_size; ++i) table[i] = drive_table_entry(-31.0, 0.3, i);
  biquad_coeffs cf[3];
  BiqQ(48000, &cf[0], 7, 8000, 0.7, -12);
  BiqQ(48000, &cf[1], 6, 150, 0.7, 4);
  BiqQ(48000, &cf[2], 2, 20, 0.7, 0);
  std::vector<double> mem(static_cast<size_t>(6 * chans), 0.0);
  const double gain = 3.98, wet = 0.9, dry = 0.1, out_lin = 1.0;
  size_t pos = 0;
  for (auto _ : state) {
    for (long c = 0; c < chans; ++c) {
      const double* in = f.in[c].data() + pos;
      double* out = f.out[c].data();
      double s[6];
      std::copy(&mem[6 * c], &mem[6 * c] + 6, s);
      for (long j = 0; j < kVs; ++j) {
        double x = gain * in[j];
        x = x < -10 ? -10 : x > 10 ? 10 : x;
        double u = table[static_cast<size_t>(static_cast<int32_t>((x + 10.0) * 131072.0 / 20.0))];
        for (int q = 0; q < 3; ++q) {
          const double v = cf[q].b0 * u + s[2 * q];
          s[2 * q] = (cf[q].b1 * u - cf[q].a1 * v) + s[2 * q + 1];
          s[2 * q + 1] = cf[q].b2 * u - cf[q].a2 * v;
          u = v;
        }
        out[j] = (u * wet) * out_lin + dry * x;
      }
      std::copy(s, s + 6, &mem[6 * c]);
      benchmark::DoNotOptimize(out);
    }
    pos = pos + kVs >= f.in[0].size() ? 0 : pos + kVs;
  }
  state.SetItemsProcessed(state.iterations() * kVs * chans);
}

}  // namespace

BENCHMARK(tanh_floor)->Name("drive floor/tanh loop")->Arg(1)->Arg(8);
BENCHMARK(table_floor)->Name("drive floor/table path loop")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(drive_bench, mt, "mcs.ky.drive~", path::table)->Name("mcs.ky.drive~/table")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(drive_bench, me, "mcs.ky.drive~", path::exact)->Name("mcs.ky.drive~/exact")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(drive_bench, mr, "mcs.ky.drive~", path::refill)->Name("mcs.ky.drive~/refill")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(drive_bench, kt, "ky.drive~", path::table)->Name("ky.drive~/table")->Arg(1);
BENCHMARK_CAPTURE(drive_bench, ke, "ky.drive~", path::exact)->Name("ky.drive~/exact")->Arg(1);
BENCHMARK_CAPTURE(drive_bench, kr, "ky.drive~", path::refill)->Name("ky.drive~/refill")->Arg(1);
