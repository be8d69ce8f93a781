// ky.envf~ beside two plain loops over the same input, in the same run:
//   envf/floor/biquad: the transposed-direct-form-II high-pass alone, state
//     in locals per vector;
//   envf/floor/chain: the whole chain written the obvious way (high-pass,
//     rectifier, peak follower with its division, smoother, output scale);
//   ky.envf~: the class through the stand-in, mailbox take and finiteness test
//     included.
// One item is one sample: ns per sample = 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp_library/biquad.h"
#include "fixture.h"

namespace {

constexpr long kVs = 64;
constexpr double kSr = 48000.0;

const std::vector<double>& input() {
  static const std::vector<double> in = [] {
    std::vector<double> d(static_cast<size_t>(kSr) / kVs * kVs);
    for (size_t i = 0; i < d.size(); ++i) d[i] = tavik::bench::busy_signal(0, 0, i);
    return d;
  }();
  return in;
}

biquad_coeffs highpass() {
  biquad_coeffs c{};
  BiqQ(kSr, &c, biquad_highpass, 50.0, 0.7, 0.0);
  return c;
}

template <bool Chain>
void plain_loop(benchmark::State& state) {
  const std::vector<double>& in = input();
  std::vector<double> out(kVs);
  const biquad_coeffs c = highpass();
  const double lp = std::sin((-3.141592653589793 / (0.5 * kSr)) * 400.0) + 1.0;
  double s1 = 0, s2 = 0, env = 0, smooth = 0;
  size_t pos = 0;
  for (auto _ : state) {
    const double* x = in.data() + pos;
    double a = s1, b = s2, e = env, sm = smooth;
    for (long i = 0; i < kVs; ++i) {
      const double v = x[i];
      const double y = c.b0 * v + a;
      a = c.b1 * v - c.a1 * y + b;
      b = c.b2 * v - c.a2 * y;
      if constexpr (Chain) {
        const double r = std::fabs(y), d = e - r;
        e = d <= 0 ? r : r + (d * 261.0) / 263.0;
        sm = (sm - e) * lp + e;
        out[i] = sm * 1.059254;
      } else {
        out[i] = y;
      }
    }
    s1 = a, s2 = b, env = e, smooth = sm;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    pos += kVs;
    if (pos >= in.size()) pos = 0;
  }
  state.SetItemsProcessed(state.iterations() * kVs);
}

void envf_class(benchmark::State& state) {
  tavik::bench::PerformFixture f;
  if (!f.setup(state, "ky.envf~", {}, kSr, kVs, {1}, tavik::bench::busy_signal)) return;
  f.run(state);
}

BENCHMARK(plain_loop<false>)->Name("envf/floor/biquad");
BENCHMARK(plain_loop<true>)->Name("envf/floor/chain");
BENCHMARK(envf_class)->Name("ky.envf~");

}  // namespace
