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
//   series floor: the expander's stage, the middle's dry/wet into the line
//     and the compressor's detector, the compressor's stage and output.
//
// The laws take the classes' effective numbers, so that the floors call pow
// on the same samples as the classes do. Variants at eight channels show
// where the compressor's time goes: the same loop with the channels in AVX2
// or AVX-512 lanes, each with and without the power function, and the
// detector alone at each width.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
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

// The compressor's numbers at thresh -30, ratio 4 (effective threshold
// -33.6 dB, knee 5 dB each side). N channels, known to the compiler, as a
// hand-written loop for that count would be.
template <long N, bool Pow = true>
struct CompFloor {
  double knee_lo = std::pow(10.0, -38.6 / 20.0), knee_hi = std::pow(10.0, -28.6 / 20.0);
  double slope = -0.75, slope_knee = -0.375;
  double gain_above = std::pow(10.0, 0.75 * -33.6 / 20.0), gain_knee = std::pow(10.0, 0.75 * -38.6 / 40.0);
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
      if (level >= knee_hi) gt = Pow ? std::pow(level, slope) * gain_above : level * gain_above;
      else if (level >= knee_lo) gt = Pow ? std::pow(level, slope_knee) * gain_knee : level * gain_knee;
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

// The compressor floor for eight channels with the channels side by side in
// lanes: one pass per sample, as CompFloor, but each per-channel step (the
// detector, the line, the safety follower and its ceiling, the mix) runs on
// all channels at once in 8/W vectors of W lanes, with the same IEEE
// operations per lane. It shows what the widest vectors can make of this
// chain's operations; with Pow false the curve's pow is replaced by a
// multiply, which shows the share of the power function.
using f64x4 = double __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));
using i64x4 = int64_t __attribute__((vector_size(32)));
using i64x8 = int64_t __attribute__((vector_size(64)));

// A lane floor's body built for its width's instruction set: four lanes
// for AVX2, eight for AVX-512, one lane for every x86-64.
template <class F>
[[gnu::target("avx2")]] void body_avx2(F& f, const std::vector<const double*>& in, std::vector<double*>& out) {
  f.body(in, out);
}
template <class F>
[[gnu::target("avx512f")]] void body_avx512(F& f, const std::vector<const double*>& in, std::vector<double*>& out) {
  f.body(in, out);
}
template <class F>
void lanes_body(F& f, const std::vector<const double*>& in, std::vector<double*>& out) {
  if constexpr (F::W == 8) body_avx512(f, in, out);
  else if constexpr (F::W == 4) body_avx2(f, in, out);
  else f.body(in, out);
}

template <class V, bool Pow>
struct CompLanesFloor {
  static constexpr int W = sizeof(V) / sizeof(double), P = 8 / W;
  CompFloor<8> k{8};  // the numbers, and the smoothed values' state
  V env[P] = {}, senv[P] = {}, sgain[P] = {};
  alignas(64) double line[kVs][8] = {};  // sample-major, so that a row is a vector
  long w = 0;

  explicit CompLanesFloor(long) {}

  [[gnu::always_inline]] static V all(double x) {
    V v;
    for (int j = 0; j < W; ++j) v[j] = x;
    return v;
  }
  // fabs per lane: the sign bit cleared.
  [[gnu::always_inline]] static V magnitude(V x) {
    using bits = std::conditional_t<W == 4, i64x4, i64x8>;
    return reinterpret_cast<V>(reinterpret_cast<bits>(x) & INT64_MAX);
  }

  [[gnu::always_inline]] void body(const std::vector<const double*>& in, std::vector<double*>& out) {
    double p = k.pg, d = k.dry, wt = k.wet, a = k.ag, g = k.gain;
    const V ceiling = all(0.9440608762859234), recover = all(0.992395437262357), one = all(1.0);
    long wi = w, r = (w + kVs - 17) % kVs;
    for (long i = 0; i < kVs; ++i) {
      p = (p - k.pg_t) * k.sc + k.pg_t;
      d = (d - k.dry_t) * k.sc + k.dry_t;
      wt = (wt - k.wet_t) * k.sc + k.wet_t;
      a = (a - k.ag_t) * k.sc + k.ag_t;
      V x[P];
      double level = 0;
      for (int q = 0; q < P; ++q) {
        for (int j = 0; j < W; ++j) x[q][j] = in[q * W + j][i];
        const V v = magnitude(x[q]), e = env[q] - v;
        const auto rising = e <= 0.0;
        env[q] = v + (e * (rising ? all(3.0) : all(3358.0))) / (rising ? all(5.0) : all(3360.0));
        for (int j = 0; j < W; ++j)
          if (env[q][j] > level) level = env[q][j];
      }
      double gt = 1.0;
      if (level >= k.knee_hi) gt = Pow ? std::pow(level, k.slope) * k.gain_above : level * k.gain_above;
      else if (level >= k.knee_lo) gt = Pow ? std::pow(level, k.slope_knee) * k.gain_knee : level * k.gain_knee;
      const double dg = g - gt;
      g = gt + (dg > 0 ? k.attack : k.release) * dg;
      const V gv = all(g * a), wv = all(wt), dv = all(d), pv = all(p);
      for (int q = 0; q < P; ++q) {
        V xd;
        __builtin_memcpy(&line[wi][q * W], &x[q], sizeof(V));
        __builtin_memcpy(&xd, &line[r][q * W], sizeof(V));
        const V y = xd * gv, e = magnitude(y), de = senv[q] - e;
        senv[q] = de < 0.0 ? e : e + (de * 3358.0) / 3360.0;
        const auto above = senv[q] > ceiling;
        const V lt = above ? ceiling / senv[q] : one;
        sgain[q] = sgain[q] > lt ? lt : lt + recover * (sgain[q] - lt);
        const V o = (y * sgain[q] * wv + xd * dv) * pv;
        for (int j = 0; j < W; ++j) out[q * W + j][i] = o[j];
      }
      if (++wi == kVs) wi = 0;
      if (++r == kVs) r = 0;
    }
    k.pg = p, k.dry = d, k.wet = wt, k.ag = a, k.gain = g, w = wi;
  }
  void vector(const std::vector<const double*>& in, std::vector<double*>& out) { lanes_body(*this, in, out); }
};

// The detector alone over eight channels: eight scalar chains, two of four
// lanes or one of eight. Each chain runs through a division per sample, so
// the width that keeps the most divisions in flight is the fastest.
template <class V>
struct DetectorFloor {
  static constexpr int W = sizeof(V) / sizeof(double), P = 8 / W;
  V env[P] = {};
  explicit DetectorFloor(long) {}
  [[gnu::always_inline]] void body(const std::vector<const double*>& in, std::vector<double*>& out) {
    for (long i = 0; i < kVs; ++i) {
      double level = 0;
      for (int q = 0; q < P; ++q) {
        V x;
        if constexpr (W == 1) x = in[q][i];
        else for (int j = 0; j < W; ++j) x[j] = in[q * W + j][i];
        if constexpr (W == 1) {
          const double v = std::fabs(x), e = env[q] - v;
          env[q] = e <= 0 ? v + (e * 3.0) / 5.0 : v + (e * 3358.0) / 3360.0;
          if (env[q] > level) level = env[q];
        } else {
          const V v = CompLanesFloor<V, false>::magnitude(x), e = env[q] - v;
          const auto rising = e <= 0.0;
          const V num = rising ? CompLanesFloor<V, false>::all(3.0) : CompLanesFloor<V, false>::all(3358.0);
          const V den = rising ? CompLanesFloor<V, false>::all(5.0) : CompLanesFloor<V, false>::all(3360.0);
          env[q] = v + (e * num) / den;
          for (int j = 0; j < W; ++j)
            if (env[q][j] > level) level = env[q][j];
        }
      }
      out[0][i] = level;
    }
  }
  void vector(const std::vector<const double*>& in, std::vector<double*>& out) { lanes_body(*this, in, out); }
};


template <long N>
using CompNoPow = CompFloor<N, false>;
template <long N>
using CompAvx2 = CompLanesFloor<f64x4, true>;
template <long N>
using CompAvx2NoPow = CompLanesFloor<f64x4, false>;
template <long N>
using CompAvx512 = CompLanesFloor<f64x8, true>;
template <long N>
using CompAvx512NoPow = CompLanesFloor<f64x8, false>;
template <long N>
using DetectorScalar = DetectorFloor<double>;
template <long N>
using DetectorAvx2 = DetectorFloor<f64x4>;
template <long N>
using DetectorAvx512 = DetectorFloor<f64x8>;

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

// The expander-compressors' floor: two stages in series as mcs.ky.ecomp~
// runs them in its benchmark (expander −15 dB ratio 0.5 with no hold,
// compressor −25 dB ratio 4). Per sample six smoothed values (the output's
// four, the middle's dry and wet); the expander's detector over the channels,
// its curve (one pow under the knee) and its gain smoother (attack side
// rising); per channel the middle's (gain·wet + dry)·x into the line and the
// compressor's detector on it (one division each); the compressor's curve
// (one pow above the knee) and gain smoother; per channel the compressor's
// output on the delayed sample, with the safety follower. The leveler runs the
// same operations with a plain gain in the middle and a second line for the
// dry path.
template <long N>
struct SeriesFloor {
  ExpGateLaw exp;
  double knee_lo = std::pow(10.0, -33.6 / 20.0), knee_hi = std::pow(10.0, -23.6 / 20.0);
  double slope = -0.75, slope_knee = -0.375;
  double gain_above = std::pow(10.0, 0.75 * -28.6 / 20.0), gain_knee = std::pow(10.0, 0.75 * -33.6 / 40.0);
  double e_attack = 0.99, e_release = 0.9995, attack = 0.9958, release = 0.99983, sc = (480.0 - 2.0) / 480.0;
  double pg = 0, dry = 0, wet = 0, ag = 0, mdry = 0, mwet = 0, g1 = 0, g2 = 0;
  long hold = 0;
  double env1[N] = {}, env2[N] = {}, senv[N] = {}, sgain[N] = {};
  double line[N][kVs] = {};
  long w = 0;

  explicit SeriesFloor(long) {
    exp.knee_hi = std::pow(10.0, -12.6 * 0.05), exp.knee_lo = std::pow(10.0, -17.4 * 0.05);
    exp.gain_knee = std::pow(10.0, -12.6 * -0.025), exp.gain_below = std::pow(10.0, -15.0 * -0.05);
    exp.floor_lin = std::pow(10.0, -40.0 * 0.05);
    exp.hold_len = 0;
  }

  void vector(const std::vector<const double*>& in, std::vector<double*>& out) {
    constexpr long nch = N;
    double p = pg, d = dry, wt = wet, a = ag, md = mdry, mw = mwet, ga = g1, gb = g2;
    long h = hold, wi = w, r = (w + kVs - 17) % kVs;
    for (long i = 0; i < kVs; ++i) {
      p = (p - 1.0) * sc + 1.0;
      d = (d - 0.0) * sc + 0.0;
      wt = (wt - 1.0) * sc + 1.0;
      a = (a - 1.0) * sc + 1.0;
      md = (md - 0.0) * sc + 0.0;
      mw = (mw - 1.0) * sc + 1.0;
      double level = 0;
      for (long c = 0; c < nch; ++c) {
        const double v = std::fabs(in[c][i]), e = env1[c] - v;
        env1[c] = e <= 0 ? v + (e * 3.0) / 5.0 : v + (e * 3358.0) / 3360.0;
        if (env1[c] > level) level = env1[c];
      }
      const double t1 = exp.target(level, h), d1 = ga - t1;
      ga = t1 + (d1 < 0 ? e_attack : e_release) * d1;
      double level2 = 0;
      for (long c = 0; c < nch; ++c) {
        const double y = (ga * mw + md) * in[c][i];
        line[c][wi] = y;
        const double v = std::fabs(y), e = env2[c] - v;
        env2[c] = e <= 0 ? v + (e * 3.0) / 5.0 : v + (e * 3358.0) / 3360.0;
        if (env2[c] > level2) level2 = env2[c];
      }
      double t2 = 1.0;
      if (level2 >= knee_hi) t2 = std::pow(level2, slope) * gain_above;
      else if (level2 >= knee_lo) t2 = std::pow(level2, slope_knee) * gain_knee;
      const double d2 = gb - t2;
      gb = t2 + (d2 > 0 ? attack : release) * d2;
      for (long c = 0; c < nch; ++c) {
        const double x = line[c][r], y = x * gb * a;
        const double e = std::fabs(y), de = senv[c] - e;
        senv[c] = de < 0 ? e : e + (de * 3358.0) / 3360.0;
        const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
        sgain[c] = sgain[c] > lt ? lt : lt + 0.992395437262357 * (sgain[c] - lt);
        out[c][i] = (y * sgain[c] * wt + x * d) * p;
      }
      if (++wi == kVs) wi = 0;
      if (++r == kVs) r = 0;
    }
    pg = p, dry = d, wet = wt, ag = a, mdry = md, mwet = mw, g1 = ga, g2 = gb, hold = h, w = wi;
  }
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
  // The law's numbers are run-time values, as in the classes: a constant
  // exponent of 1 would let the compiler drop the pow the class must call.
  benchmark::DoNotOptimize(floor);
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
BENCHMARK(BM_floor<CompNoPow, 8>)->Name("floor/compressor-nopow/8");
BENCHMARK(BM_floor<CompAvx2, 8>)->Name("floor/compressor-avx2/8");
BENCHMARK(BM_floor<CompAvx2NoPow, 8>)->Name("floor/compressor-avx2-nopow/8");
BENCHMARK(BM_floor<CompAvx512, 8>)->Name("floor/compressor-avx512/8");
BENCHMARK(BM_floor<CompAvx512NoPow, 8>)->Name("floor/compressor-avx512-nopow/8");
BENCHMARK(BM_floor<DetectorScalar, 8>)->Name("floor/detector/8");
BENCHMARK(BM_floor<DetectorAvx2, 8>)->Name("floor/detector-avx2/8");
BENCHMARK(BM_floor<DetectorAvx512, 8>)->Name("floor/detector-avx512/8");
BENCHMARK(BM_floor<GateFloor, 1>)->Name("floor/gate/1");
BENCHMARK(BM_floor<GateFloor, 8>)->Name("floor/gate/8");
BENCHMARK(BM_floor<ExpGateFloor, 1>)->Name("floor/expander_gate/1");
BENCHMARK(BM_floor<ExpGateFloor, 8>)->Name("floor/expander_gate/8");
BENCHMARK(BM_floor<SeriesFloor, 1>)->Name("floor/series/1");
BENCHMARK(BM_floor<SeriesFloor, 2>)->Name("floor/series/2");
BENCHMARK(BM_floor<SeriesFloor, 8>)->Name("floor/series/8");
