// The filter bank's perform routine against its floor, in the same run: a
// plain direct-form-I loop (state in locals, one section over the vector at
// a time) of the same N sections over the same channels and input. One item
// is one sample of one channel: ns per sample per channel per section =
// 1e9 / items_per_second / N.
//
//   bank/N/C          mcs.ky.bfilter~ N (its presets) on C channels
//   bank_change/N/C   the same with new coefficients at every vector (the
//                     audio side's rebuild; the message side is not timed)
//   floor/N/C         the plain loop
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter_bank/bfilter_object.h"
#include "fixture.h"

namespace {

using tavik::bench::PerformFixture;
using tavik::bench::busy_signal;

constexpr long kVs = 64;
constexpr double kSr = 48000.0;

bool bank_setup(benchmark::State& state, PerformFixture& f) {
  return f.setup(state, "mcs.ky.bfilter~ " + std::to_string(state.range(0)), {}, kSr, kVs, {state.range(1)},
                 busy_signal);
}

void bank(benchmark::State& state) {
  PerformFixture f;
  if (!bank_setup(state, f)) return;
  f.run(state);
}

// The fixture's loop with a new set posted before every vector, as a
// message between two vectors does (the post is timed with the vector).
void bank_change(benchmark::State& state) {
  PerformFixture f;
  if (!bank_setup(state, f)) return;
  auto* x = f.object().as<bfilter_object>();
  const long chans = state.range(1);
  std::vector<std::vector<double>> data;
  for (long c = 0; c < chans; ++c) {
    std::vector<double> d(static_cast<size_t>(kSr));
    for (size_t i = 0; i < d.size(); ++i) d[i] = busy_signal(0, static_cast<int>(c), i);
    data.push_back(std::move(d));
  }
  std::vector<double*> ptrs(static_cast<size_t>(chans));
  size_t pos = 0;
  for (auto _ : state) {
    for (long c = 0; c < chans; ++c) ptrs[c] = data[c].data() + pos;
    {
      // A message between two vectors: the whole set posted again.
      bfilter_set& set = mailbox_open(x->post);
      set.n = x->filters;
      set.rest = false;
      const auto* c = reinterpret_cast<const biquad_coeffs*>(x->FilterCoeff);
      std::copy(c, c + set.n, set.sections);
      mailbox_post(x->post);
    }
    f.object().run_from(ptrs.data(), kVs);
    pos += kVs;
    if (pos + kVs > data[0].size()) pos = 0;
  }
  state.SetItemsProcessed(state.iterations() * kVs * chans);
}

struct section_memory {
  double x1, x2, y1, y2;
};

void floor_loop(benchmark::State& state) {
  const long n = state.range(0), chans = state.range(1);
  // The same sections the bank designs for its presets.
  PerformFixture f;
  if (!bank_setup(state, f)) return;
  const auto* x = f.object().as<bfilter_object>();
  const std::vector<biquad_coeffs> s(reinterpret_cast<const biquad_coeffs*>(x->FilterCoeff),
                                     reinterpret_cast<const biquad_coeffs*>(x->FilterCoeff) + n);
  std::vector<std::vector<double>> data, out(static_cast<size_t>(chans), std::vector<double>(kVs));
  for (long c = 0; c < chans; ++c) {
    std::vector<double> d(static_cast<size_t>(kSr));
    for (size_t i = 0; i < d.size(); ++i) d[i] = busy_signal(0, static_cast<int>(c), i);
    data.push_back(std::move(d));
  }
  std::vector<std::vector<section_memory>> mem(static_cast<size_t>(chans), std::vector<section_memory>(n));
  size_t pos = 0;
  for (auto _ : state) {
    for (long c = 0; c < chans; ++c) {
      const double* in = data[c].data() + pos;
      double* y = out[c].data();
      for (long k = 0; k < n; ++k) {
        const biquad_coeffs& q = s[k];
        section_memory m = mem[c][k];
        const double* src = k == 0 ? in : y;
        for (long i = 0; i < kVs; ++i) {
          const double v = src[i];
          const double r = q.b0 * v + q.b1 * m.x1 + q.b2 * m.x2 - q.a1 * m.y1 - q.a2 * m.y2;
          m.x2 = m.x1;
          m.x1 = v;
          m.y2 = m.y1;
          m.y1 = r;
          y[i] = r;
        }
        mem[c][k] = m;
      }
      benchmark::DoNotOptimize(y);
    }
    benchmark::ClobberMemory();
    pos += kVs;
    if (pos + kVs > data[0].size()) pos = 0;
  }
  state.SetItemsProcessed(state.iterations() * kVs * chans);
}

void shapes(benchmark::internal::Benchmark* b) {
  for (long n : {1, 8, 48})
    for (long c : {1, 8}) b->Args({n, c});
}

BENCHMARK(floor_loop)->Name("bfilter/floor")->Apply(shapes);
BENCHMARK(bank)->Name("bfilter/bank")->Apply(shapes);
BENCHMARK(bank_change)->Name("bfilter/bank_change")->Apply(shapes);

}  // namespace
