// The floor of the dynamics chains on this machine: plain scalar loops that
// keep every operation a bit-exact chain must keep, with the same dependency
// structure, written the obvious way (state in locals per vector, one pass per
// sample, no SIMD), over the same input as the class benchmarks. They print
// beside the classes in every run, so a class's cost reads as a ratio to what
// its operations need. ns per sample per channel = 1e9 / items_per_second.
//
//   compressor floor: per sample four smoothed values; per channel the peak
//     detector (one division) into the largest envelope; one pow above the
//     knee; a two-sided one-pole gain smoother; per channel the lookahead
//     line, the safety follower (one division) and its ceiling (a division
//     above it), the dry/wet mix and the post gain.
//   gate floor: three smoothed values, the detector, a threshold compare with
//     hold, the one-pole gain smoother, ((wet·gain + dry)·x)·postgain.
//   expander-gate floor: the gate floor with the expander's curve (one pow
//     under the knee) and (wet·gain + dry)·(x·postgain).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fixture.h"

namespace {

constexpr long kVs = 64;
constexpr double kSr = 48000.0;

struct Input {
  std::vector<std::vector<double>> ch;
  size_t frames;
  explicit Input(long chans) : frames(static_cast<size_t>(kSr) / kVs * kVs) {
    for (long c = 0; c < chans; ++c) {
      std::vector<double> d(frames);
      for (size_t i = 0; i < frames; ++i) d[i] = tavik::bench::busy_signal(0, static_cast<int>(c), i);
      ch.push_back(std::move(d));
    }
  }
};

// The compressor's numbers at thresh -30, ratio 4, knee 5 dB. N channels,
// known to the compiler, as a hand-written loop for that count would be.
template <long N>
struct CompFloor {
  double knee_lo = std::pow(10.0, -35.0 / 20.0), knee_hi = std::pow(10.0, -25.0 / 20.0);
  double slope = -0.75, slope_knee = -0.375;
  double gain_above = std::pow(10.0, 0.75 * -30.0 / 20.0), gain_knee = std::pow(10.0, 0.75 * -35.0 / 40.0);
  double attack = 0.9958, release = 0.99983, sc = (480.0 - 2.0) / 480.0;
  double pg_t = 1.0, dry_t = 0.0, wet_t = 1.0, ag_t = 1.0;
  double pg = 0, dry = 0, wet = 0, ag = 0, gain = 0;
  double env[N] = {}, senv[N] = {}, sgain[N] = {};
  double line[N][kVs] = {};
  long w = 0;

  explicit CompFloor(long) {}

  void vector(const std::vector<const double*>& in, std::vector<double*>& out) {
    constexpr long nch = N;
    double p = pg, d = dry, wt = wet, a = ag, g = gain;
    long wi = w, r = (w + kVs - 17) % kVs;
    for (long i = 0; i < kVs; ++i) {
      p = (p - pg_t) * sc + pg_t;
      d = (d - dry_t) * sc + dry_t;
      wt = (wt - wet_t) * sc + wet_t;
      a = (a - ag_t) * sc + ag_t;
      double level = 0;
      for (long c = 0; c < nch; ++c) {
        const double v = std::fabs(in[c][i]), e = env[c] - v;
        env[c] = e <= 0 ? v + (e * 3.0) / 5.0 : v + (e * 3358.0) / 3360.0;
        if (env[c] > level) level = env[c];
      }
      double gt = 1.0;
      if (level >= knee_hi) gt = std::pow(level, slope) * gain_above;
      else if (level >= knee_lo) gt = std::pow(level, slope_knee) * gain_knee;
      const double dg = g - gt;
      g = gt + (dg > 0 ? attack : release) * dg;
      for (long c = 0; c < nch; ++c) {
        line[c][wi] = in[c][i];
        const double x = line[c][r], y = x * g * a;
        const double e = std::fabs(y), de = senv[c] - e;
        senv[c] = de < 0 ? e : e + (de * 3358.0) / 3360.0;
        const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
        sgain[c] = sgain[c] > lt ? lt : lt + 0.992395437262357 * (sgain[c] - lt);
        out[c][i] = (y * sgain[c] * wt + x * d) * p;
      }
      if (++wi == kVs) wi = 0;
      if (++r == kVs) r = 0;
    }
    pg = p, dry = d, wet = wt, ag = a, gain = g, w = wi;
  }
};

// The on/off gate's law: the floor below the threshold, a hold above it;
// ((wet·gain + dry)·x)·postgain.
struct GateLaw {
  double thresh = std::pow(10.0, -33.0 * 0.05), att = 0.001;
  long hold_len = 480;
  double target(double level, long& h) const {
    if (h != 0) return --h, 1.0;
    if (level < thresh) return att;
    h = hold_len;
    return 1.0;
  }
  static double out(double x, double g, double wt, double d, double p) { return ((wt * g + d) * x) * p; }
};

// The expander-gate's law: the expander's curve (ratio 0.5, thresh −20,
// att −50: knee 2.4 dB, floor at −45 dB), one pow per sample under the knee
// while no hold runs; (wet·gain + dry)·(x·postgain).
struct ExpGateLaw {
  double knee_hi = std::pow(10.0, -17.6 * 0.05), knee_lo = std::pow(10.0, -22.4 * 0.05);
  double floor_lin = std::pow(10.0, -45.0 * 0.05), slope = 1.0, slope_knee = 0.5;
  double gain_knee = std::pow(10.0, -17.6 * -0.025), gain_below = std::pow(10.0, -20.0 * -0.05);
  double floor_gain = std::pow(10.0, -0.05 * 25.0);
  long hold_len = 240;
  double target(double level, long& h) const {
    if (h != 0) return --h, 1.0;
    if (level > knee_hi) return h = hold_len, 1.0;
    if (level > knee_lo) return std::pow(level, slope_knee) * gain_knee;
    if (level > floor_lin) return std::pow(level, slope) * gain_below;
    return floor_gain;
  }
  static double out(double x, double g, double wt, double d, double p) { return (wt * g + d) * (x * p); }
};

// The gates' floor: three smoothed values, the detector, the law's target
// with its hold, the one-pole gain smoother (attack side rising), the law's
// output order.
template <class Law>
struct GatedFloor {
  template <long N>
  struct of {
    Law law;
    double attack = 0.99, release = 0.9995;
    double sc = (480.0 - 2.0) / 480.0, pg_t = 1.0, dry_t = 0.0, wet_t = 1.0;
    double pg = 0, dry = 0, wet = 0, gain = 0;
    long hold = 0;
    double env[N] = {};

    explicit of(long) {}

    void vector(const std::vector<const double*>& in, std::vector<double*>& out) {
      constexpr long nch = N;
      double p = pg, d = dry, wt = wet, g = gain;
      long h = hold;
      for (long i = 0; i < kVs; ++i) {
        p = (p - pg_t) * sc + pg_t;
        d = (d - dry_t) * sc + dry_t;
        wt = (wt - wet_t) * sc + wet_t;
        double level = 0;
        for (long c = 0; c < nch; ++c) {
          const double v = std::fabs(in[c][i]), e = env[c] - v;
          env[c] = e <= 0 ? v + (e * 3.0) / 5.0 : v + (e * 3358.0) / 3360.0;
          if (env[c] > level) level = env[c];
        }
        const double gt = law.target(level, h);
        const double dg = g - gt;
        g = gt + (dg < 0 ? attack : release) * dg;
        for (long c = 0; c < nch; ++c) out[c][i] = Law::out(in[c][i], g, wt, d, p);
      }
      pg = p, dry = d, wet = wt, gain = g, hold = h;
    }
  };
};

template <long N>
using GateFloor = GatedFloor<GateLaw>::of<N>;
template <long N>
using ExpGateFloor = GatedFloor<ExpGateLaw>::of<N>;

template <template <long> class F, long N>
void BM_floor(benchmark::State& state) {
  using Floor = F<N>;
  constexpr long chans = N;
  const Input input(chans);
  Floor floor(chans);
  std::vector<std::vector<double>> outs(chans, std::vector<double>(kVs));
  std::vector<const double*> in(chans);
  std::vector<double*> out(chans);
  for (long c = 0; c < chans; ++c) out[c] = outs[c].data();
  size_t pos = 0;
  for (auto _ : state) {
    for (long c = 0; c < chans; ++c) in[c] = input.ch[c].data() + pos;
    floor.vector(in, out);
    benchmark::DoNotOptimize(out[0][kVs - 1]);
    pos += kVs;
    if (pos >= input.frames) pos = 0;
  }
  state.SetItemsProcessed(state.iterations() * kVs * chans);
}

}  // namespace

BENCHMARK(BM_floor<CompFloor, 1>)->Name("floor/compressor/1");
BENCHMARK(BM_floor<CompFloor, 2>)->Name("floor/compressor/2");
BENCHMARK(BM_floor<CompFloor, 8>)->Name("floor/compressor/8");
BENCHMARK(BM_floor<CompFloor, 16>)->Name("floor/compressor/16");
BENCHMARK(BM_floor<CompFloor, 64>)->Name("floor/compressor/64");
BENCHMARK(BM_floor<GateFloor, 1>)->Name("floor/gate/1");
BENCHMARK(BM_floor<GateFloor, 8>)->Name("floor/gate/8");
BENCHMARK(BM_floor<ExpGateFloor, 1>)->Name("floor/expander_gate/1");
BENCHMARK(BM_floor<ExpGateFloor, 8>)->Name("floor/expander_gate/8");
