// The library's runner and vector functions beside a plain loop of the same
// operations in the same run: what their buffer layout and separate passes
// cost over one loop written in place.
#include "dsp_library/helpers.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

biquad_coeffs lowpass() {
  biquad_coeffs c{};
  BiqQ(48000, &c, biquad_lowpass, 1000, 0.7071067811865475, 0);
  return c;
}

// A block that keeps the section busy and far from subnormal values.
std::vector<double> n2_block(int n) {
  // Two extra slots hold the two samples of history; the values run between about -0.5 and 1.5, so
  // the filter never settles into tiny numbers.
  std::vector<double> in(n + 2);
  for (int k = 0; k < n + 2; ++k) in[k] = std::sin(0.01 * k) + 0.5;
  return in;
}

void runner(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The coefficients are built before the timed loop, so only the filtering is timed.
  const biquad_coeffs c = lowpass();
  std::vector<double> in = n2_block(n), out(n + 2, 0.0);
  for (auto _ : state) {
    _BiqI(in.data(), out.data(), &c, n);
    // These keep the compiler from dropping the writes to out as unused.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // One item is one sample, so ns per sample = 1e9 / items_per_second.
  state.SetItemsProcessed(state.iterations() * n);
}

void runner_plain_loop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const biquad_coeffs c = lowpass();
  std::vector<double> in = n2_block(n), out(n + 2, 0.0);
  for (auto _ : state) {
    double* x = in.data();
    double* y = out.data();
    // Indices 0 and 1 are history, so the n new samples run from 2 to n + 1.
    for (int k = 2; k < n + 2; ++k) {
      y[k] = c.b0 * x[k] + c.b1 * x[k - 1] + c.b2 * x[k - 2] -
             c.a1 * y[k - 1] - c.a2 * y[k - 2];
    }
    // The last two input and output samples move into the history slots, so the next iteration
    // continues the filter rather than restarting it. For n = 64: x[0] = x[64], x[1] = x[65].
    x[0] = x[n];
    x[1] = x[n + 1];
    y[0] = y[n];
    y[1] = y[n + 1];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

struct arrays {
  explicit arrays(int n)
      : a(n, 1.0), b(n, 0.25), c(n, 0.5), d(n, 0.25), out(n), tmp1(n),
        tmp2(n) {}
  // b + d - c is 0, so a repeated in-place update leaves a as it was.
  std::vector<double> a, b, c, d, out, tmp1, tmp2;
};

void add2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  arrays v(n);
  for (auto _ : state) {
    kyVecAdd2D(v.a.data(), v.b.data(), v.out.data(), n);
    benchmark::DoNotOptimize(v.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void add2_plain_loop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  arrays v(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) v.out[i] = v.a[i] + v.b[i];
    benchmark::DoNotOptimize(v.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void add_sous_sous(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  arrays v(n);
  for (auto _ : state) {
    // The library call is given two scratch arrays of n values, while the plain loop below keeps
    // its intermediate values in registers.
    ky_VecAddSousSousD(v.a.data(), v.b.data(), v.c.data(), v.d.data(), n,
                       v.tmp1.data(), v.tmp2.data());
    benchmark::DoNotOptimize(v.a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void add_sous_sous_plain_loop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  arrays v(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      // With a = 1, b = 0.25, c = 0.5 and d = 0.25: a + b = 1.25, c - 1.25 = -0.75, and d + 0.75 =
      // 1.0. Every step is exact, so a stays 1.0 across iterations.
      v.a[i] = v.d[i] - (v.c[i] - (v.a[i] + v.b[i]));
    }
    benchmark::DoNotOptimize(v.a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Each pair runs at 64 and at 4096 samples, so the per-call overhead can be told apart from the
// per-sample cost.
BENCHMARK(runner)->Name("helpers/_BiqI")->Arg(64)->Arg(4096);
BENCHMARK(runner_plain_loop)->Name("helpers/_BiqI_plain_loop")->Arg(64)->Arg(4096);
BENCHMARK(add2)->Name("helpers/kyVecAdd2D")->Arg(64)->Arg(4096);
BENCHMARK(add2_plain_loop)->Name("helpers/kyVecAdd2D_plain_loop")->Arg(64)->Arg(4096);
BENCHMARK(add_sous_sous)->Name("helpers/ky_VecAddSousSousD")->Arg(64)->Arg(4096);
BENCHMARK(add_sous_sous_plain_loop)
    ->Name("helpers/ky_VecAddSousSousD_plain_loop")
    ->Arg(64)
    ->Arg(4096);
