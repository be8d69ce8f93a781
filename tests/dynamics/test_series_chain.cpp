// Two stages in series on the shared engine, as the expander-compressors and
// the leveler compose them: a small test composition of two compressor stages
// with a middle dry/wet form (as the expander-compressors), and with a middle
// gain whose dry path is the raw input on lines of its own (as the leveler),
// against the same sample road written out plainly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dynamics/sections/comp_stage.h"
#include "dynamics/engine/series_engine.h"
#include "expander_compressors/ecomp_composition.h"
#include "expander_compressors/leveler_composition.h"

namespace {

struct series_obj {
  gain_smoother g1{}, g2{};
  peak_detector d1{}, d2{};
  comp_stage::coefs c1{}, c2{};
  middle_smoothing mid{};
  output_smoothing os{};
  double autogain_target = 1.0;
  lookahead_delay line{}, raw{};
  safety_limiter safety{};
  bool bypass1 = false, bypass2 = false, lookahead = false;
  // the keyed composition: the key switches on when the first meter has
  // counted switch_at samples (of the metered loop), or from the start
  bool metered = false, key_on = false;
  long count = 0, switch_at = -1;
};

// The expander-compressor's middle form (its dry/wet), and the leveler's
// middle form (a plain gain) and output form (the compressor's
// with its dry path from the raw lines).
using middle_drywet = ecomp_drywet;
using middle_gain = leveler_gain;
using raw_dry_output = leveler_output;

template <class Middle, class Output>
struct test_series {
  using record = series_obj;
  using first = comp_stage;
  using second = comp_stage;
  using middle = Middle;
  using output = Output;
  static series_blocks<comp_stage, comp_stage> blocks(series_obj* x) {
    return {.g1 = &x->g1,
            .det1 = &x->d1,
            .coefs1 = x->c1,
            .rise1 = rise_compressor,
            .g2 = &x->g2,
            .det2 = &x->d2,
            .coefs2 = x->c2,
            .rise2 = rise_limiter,
            .mid = &x->mid,
            .mid_bypass = x->bypass1,
            .os = &x->os,
            .autogain_target = x->autogain_target,
            .out_bypass = x->bypass2,
            .line = &x->line,
            .lookahead = x->lookahead,
            .safety = &x->safety,
            .raw_line = &x->raw};
  }
  static bool meter_active(const series_obj*) { return false; }
  static bool meter_first(series_obj*, double) { return false; }
  static void meter_second(series_obj*, double, bool) {}
};
using drywet_series = test_series<middle_drywet, comp_output>;
// ky.ecomp~'s form: the second detector follows the key on the samples where
// the record says so.
struct keyed_series : drywet_series {
  static bool meter_active(const series_obj* x) { return x->metered; }
  static bool meter_first(series_obj* x, double) {
    if (++x->count == x->switch_at) x->key_on = true;
    return false;
  }
  static bool second_keyed(const series_obj* x) { return x->key_on; }
};
using raw_series = test_series<middle_gain, raw_dry_output>;

// A hard-knee-ish curve at -20 dB and one-pole smoothers both ways (mode 2).
comp_stage::coefs stage_coefs(double knee_lo, double attack, double release) {
  return {{knee_lo, knee_lo * 1.2, -0.75, -0.375, 0.3, 0.8}, {2, attack, 0.0, release, 0.0}};
}

struct SeriesSetup {
  const char* name;
  long chans;
  chain_shape shape;
  long vs;
  bool lookahead;
  // vectors at which the first / second stage is bypassed (bit k = vector k)
  unsigned bypass1, bypass2;
  bool raw = false;  // the leveler's form: y = gain·x, the dry path from the raw input
  unsigned lookahead_flips = 0;  // vectors at which lookahead is the other way (bit k = vector k)
  long ndet = 0;                 // the first detector's channels, the first of the inputs (0: all)
};

// The plain road of one sample after another.
struct Model {
  long chans = 0, ndet = 0, len = 0, read_start = 0;
  bool first_only = false, raw = false;
  std::vector<double> env1, env2, senv, sgain;
  std::vector<std::vector<double>> line, raw_line;
  double g1 = 0, l1 = 0, g2 = 0, l2 = 0, edry_s = 0, ewet_s = 0, pg = 0, dry = 0, wet = 0, ag = 0;
  long w = 0;
  const std::vector<double>* key = nullptr;  // the second detector's key, from sample key_from on
  long key_from = 0, t = 0;

  static double detect(double env, double x, double num, double den) {
    const double v = std::fabs(x), d = env - v;
    return d <= 0 ? v + (d * num) / den : v + (d * 3358.0) / 3360.0;
  }
  static double curve(const curve_coefs& k, double p) {
    if (p < k.knee_lo) return 1.0;
    if (p < k.knee_hi) return std::pow(p, k.slope_knee) * k.gain_knee;
    return std::pow(p, k.slope) * k.gain_above;
  }
  static void smooth(double& g, const smoother_coefs& k, double gt) {
    const double d = g - gt;
    if (d != 0) g = gt + (d > 0 ? k.attack_coef : k.release_coef) * d;
  }

  void vector(const series_obj& o, const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out,
              long n) {
    const double sc = o.os.smooth_coef;
    long r = o.lookahead ? (w + read_start) % len : w;
    for (long i = 0; i < n; ++i) {
      edry_s = (edry_s - o.mid.dry) * sc + o.mid.dry;
      ewet_s = (ewet_s - o.mid.wet) * sc + o.mid.wet;
      double level1 = 0;
      if (first_only) {
        level1 = l1 = detect(l1, in[0][i], 3, 5);
      } else {
        for (long c = 0; c < ndet; ++c) {
          env1[c] = detect(env1[c], in[c][i], 3, 5);
          if (env1[c] > level1) level1 = env1[c];
        }
      }
      smooth(g1, o.c1.smoother, curve(o.c1.curve, level1));
      pg = (pg - o.os.postgain_lin) * sc + o.os.postgain_lin;
      dry = (dry - o.os.dry) * sc + o.os.dry;
      wet = (wet - o.os.wet) * sc + o.os.wet;
      ag = (ag - o.autogain_target) * sc + o.autogain_target;
      double level2 = 0;
      const bool keyed = key && t >= key_from;
      for (long c = 0; c < chans; ++c) {
        raw_line[c][w] = in[c][i];
        if (o.bypass1) {
          line[c][w] = in[c][i];
          continue;
        }
        const double y = raw ? in[c][i] * g1 : (g1 * ewet_s + edry_s) * in[c][i];
        line[c][w] = y;
        if (keyed) {
          if (c == 0) level2 = l2 = detect(l2, (*key)[i], 1, 3);
        } else if (first_only) {
          if (c == 0) level2 = l2 = detect(l2, y, 1, 3);
        } else {
          env2[c] = detect(env2[c], y, 1, 3);
          if (env2[c] > level2) level2 = env2[c];
        }
      }
      if (o.bypass1) level2 = keyed ? (l2 = detect(l2, (*key)[i], 1, 3)) : level1;
      ++t;
      smooth(g2, o.c2.smoother, curve(o.c2.curve, level2));
      for (long c = 0; c < chans; ++c) {
        const double x = line[c][r], dry_x = raw ? raw_line[c][r] : x;
        if (o.bypass2) {
          out[c][i] = dry_x;
          continue;
        }
        const double y = x * g2 * ag;
        const double e = std::fabs(y), d = senv[c] - e;
        senv[c] = d < 0 ? e : e + (d * 3358.0) / 3360.0;
        const double lt = senv[c] > 0.9440608762859234 ? 0.9440608762859234 / senv[c] : 1.0;
        sgain[c] = sgain[c] > lt ? lt : lt + 0.992395437262357 * (sgain[c] - lt);
        out[c][i] = (y * sgain[c] * wet + dry_x * dry) * pg;
      }
      if (++w == len) w = 0;
      if (++r == len) r = 0;
    }
  }
};

double signal(long c, long i) {
  const double t = static_cast<double>(i) / 48000.0;
  const double swell = 0.05 + 0.95 * (0.5 + 0.5 * std::sin(6.283185307179586 * 3.0 * t + c));
  return swell * std::sin(6.283185307179586 * (200.0 + 37.0 * c) * t);
}

TEST(SeriesChain, TwoStagesMatchThePlainRoadBitForBit) {
  const SeriesSetup setups[] = {
      {"one channel", 1, chain_shape::all, 64, true, 0, 0},
      {"three channels, vector 100", 3, chain_shape::all, 100, true, 0, 0},
      {"nine channels, two groups", 9, chain_shape::all, 64, false, 0, 0},
      {"first channel drives both", 5, chain_shape::first, 64, true, 0, 0},
      {"first stage bypassed now and then", 4, chain_shape::all, 64, true, 0b0110, 0},
      {"second stage bypassed now and then", 4, chain_shape::all, 64, true, 0, 0b1010},
      {"first channel, first stage bypassed", 3, chain_shape::first, 32, false, 0b1100, 0b0001},
      {"raw dry path", 3, chain_shape::all, 64, true, 0, 0b0100, true},
      {"raw dry path, first channel, vector 100", 10, chain_shape::first, 100, true, 0, 0b1000, true},
      {"twenty channels: sixteen and four", 20, chain_shape::all, 64, true, 0b0100, 0b0010, true},
      // Without lookahead the raw lines keep only each vector's tail.
      {"raw dry path, lookahead off and on", 9, chain_shape::all, 64, false, 0, 0b0100, true, 0b011001110000},
      {"raw dry path, lookahead on and off, vector 13", 3, chain_shape::all, 13, true, 0, 0, true, 0b101100110},
      {"raw dry path, first channel, lookahead off and on", 5, chain_shape::first, 64, false, 0b0010, 0, true,
       0b110011100},
      {"lookahead off and on", 4, chain_shape::all, 64, false, 0, 0, false, 0b011001110000},
      // More signal channels than a group, fewer detected: the groups after
      // the first read the gains the first kept.
      {"eleven channels, three detected", 11, chain_shape::all, 64, true, 0b0100, 0b0010, false, 0, 3},
      {"ten channels, eight detected, raw dry path", 10, chain_shape::all, 64, false, 0b0010, 0b0100, true, 0, 8},
      {"six channels, one detected", 6, chain_shape::all, 100, true, 0, 0, true, 0, 1},
  };
  for (const SeriesSetup& s : setups) {
    SCOPED_TRACE(s.name);
    series_obj o;
    ASSERT_TRUE(peak_detector_alloc(&o.d1, s.chans));
    ASSERT_TRUE(peak_detector_alloc(&o.d2, s.chans));
    ASSERT_TRUE(lookahead_alloc(&o.line, s.chans, 64, 17, kLineAhead));
    ASSERT_TRUE(lookahead_alloc(&o.raw, s.chans, 64, 17, kLineAhead));
    ASSERT_TRUE(safety_alloc(&o.safety, s.chans));
    o.c1 = stage_coefs(0.1, 0.9, 0.999);
    o.c2 = stage_coefs(0.05, 0.5, 0.9995);
    o.mid = {0.25, 0.0, 0.75, 0.0};
    o.os = {};
    o.os.postgain_lin = 1.5;
    o.os.dry = 0.2;
    o.os.wet = 0.8;
    o.os.smooth_coef = (480.0 - 2.0) / 480.0;
    o.autogain_target = 1.25;

    Model m;
    m.chans = s.chans;
    m.ndet = s.ndet > 0 ? s.ndet : s.chans;
    m.len = 64;
    m.read_start = 64 - 17;
    m.first_only = s.shape != chain_shape::all;
    m.env1.assign(s.chans, 0.0);
    m.env2.assign(s.chans, 0.0);
    m.senv.assign(s.chans, 0.0);
    m.sgain.assign(s.chans, 0.0);
    m.raw = s.raw;
    m.line.assign(s.chans, std::vector<double>(64, 0.0));
    m.raw_line = m.line;

    std::vector<std::vector<double>> in(s.chans, std::vector<double>(s.vs)), out = in, want = in;
    std::vector<double*> ip(s.chans), op(s.chans);
    for (long v = 0; v < 12; ++v) {
      for (long c = 0; c < s.chans; ++c)
        for (long i = 0; i < s.vs; ++i) in[c][i] = signal(c, v * s.vs + i);
      o.lookahead = s.lookahead != (((s.lookahead_flips >> v) & 1) != 0);
      o.bypass1 = (s.bypass1 >> (v % 4)) & 1;
      o.bypass2 = (s.bypass2 >> (v % 4)) & 1;
      for (long c = 0; c < s.chans; ++c) {
        ip[c] = in[c].data();
        op[c] = out[c].data();
      }
      const chain_io io{ip.data(), s.chans, ip.data(), m.ndet, op.data(), s.vs};
      if (s.raw && s.shape == chain_shape::all) series_vector<raw_series, chain_shape::all>(&o, io, 0.0);
      else if (s.raw) series_vector<raw_series, chain_shape::first>(&o, io, 0.0);
      else if (s.shape == chain_shape::all) series_vector<drywet_series, chain_shape::all>(&o, io, 0.0);
      else series_vector<drywet_series, chain_shape::first>(&o, io, 0.0);
      m.vector(o, in, want, s.vs);
      for (long c = 0; c < s.chans; ++c)
        for (long i = 0; i < s.vs; ++i)
          ASSERT_EQ(out[c][i], want[c][i]) << "vector " << v << " channel " << c << " sample " << i;
    }
    EXPECT_NE(o.g1.gain, 1.0);  // both stages worked
    EXPECT_NE(o.g2.gain, 1.0);
    peak_detector_free(&o.d1);
    peak_detector_free(&o.d2);
    lookahead_free(&o.line);
    lookahead_free(&o.raw);
    safety_free(&o.safety);
  }
}

}  // namespace

namespace {

// The key of a keyed composition is read at every sample, after the first
// meter: switched on inside a vector (metered loop), the second detector
// follows the key from that very sample; on from the start, in the plain loop
// too; with the first stage bypassed it still follows the key, not the
// first stage's level.
TEST(SeriesChain, AKeyedSecondDetectorSwitchesAtTheSample) {
  for (const bool metered : {true, false}) {
    SCOPED_TRACE(metered ? "switched mid-vector in the metered loop" : "keyed from the start, plain loop");
    series_obj o;
    ASSERT_TRUE(peak_detector_alloc(&o.d1, 1));
    ASSERT_TRUE(peak_detector_alloc(&o.d2, 1));
    ASSERT_TRUE(lookahead_alloc(&o.line, 1, 64, 17, kLineAhead));
    ASSERT_TRUE(safety_alloc(&o.safety, 1));
    o.c1 = stage_coefs(0.1, 0.9, 0.999);
    o.c2 = stage_coefs(0.05, 0.5, 0.9995);
    o.mid = {0.25, 0.0, 0.75, 0.0};
    o.os = {};
    o.os.postgain_lin = 1.0;
    o.os.wet = 1.0;
    o.os.smooth_coef = (480.0 - 2.0) / 480.0;
    o.lookahead = true;
    o.metered = metered;
    const long switch_sample = 64 * 3 + 29;
    o.switch_at = metered ? switch_sample + 1 : -1;
    o.key_on = !metered;

    Model m;
    m.chans = 1;
    m.len = 64;
    m.read_start = 64 - 17;
    m.first_only = true;
    m.env1.assign(1, 0.0);
    m.env2.assign(1, 0.0);
    m.senv.assign(1, 0.0);
    m.sgain.assign(1, 0.0);
    m.line.assign(1, std::vector<double>(64, 0.0));
    m.raw_line = m.line;
    m.key_from = metered ? switch_sample : 0;

    std::vector<std::vector<double>> in(1, std::vector<double>(64)), out = in, want = in;
    std::vector<double> key(64);
    m.key = &key;
    for (long v = 0; v < 12; ++v) {
      for (long i = 0; i < 64; ++i) {
        in[0][i] = 0.1 * signal(0, v * 64 + i);
        key[i] = signal(3, v * 64 + i);
      }
      o.bypass1 = v >= 6 && v < 9;
      double* ip[1] = {in[0].data()};
      double* op[1] = {out[0].data()};
      chain_io io{ip, 1, ip, 1, op, 64};
      io.key = key.data();
      series_vector<keyed_series, chain_shape::one>(&o, io, 0.0);
      m.vector(o, in, want, 64);
      for (long i = 0; i < 64; ++i) ASSERT_EQ(out[0][i], want[0][i]) << "vector " << v << " sample " << i;
    }
    EXPECT_TRUE(o.key_on);
    peak_detector_free(&o.d1);
    peak_detector_free(&o.d2);
    lookahead_free(&o.line);
    safety_free(&o.safety);
  }
}

}  // namespace
