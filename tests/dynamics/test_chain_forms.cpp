// The engine with an output form that has neither lookahead line nor safety
// stage, as the gates will run it: a test composition of the compressor stage
// with the gate's output order, against the same road written out plainly.
// Then the compressor's output form through every build of the lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/engine/chain_engine.h"
#include "dynamics/sections/comp_stage.h"
#include "dynamics/full_composition.h"
#include "gates/gate_stage.h"

namespace {

struct plain_obj {
  gain_smoother gs{};
  peak_detector det{};
  comp_stage::coefs coefs{};
  output_smoothing os{};
  char bypass = 0;
  long nchans = 0;  // what the last DSP start saw
};

// ((wet·gain + dry)·x)·postgain, straight from the input: the gates' form.
using gate_order_output = gate_output;

struct plain_composition {
  using record = plain_obj;
  using stage = comp_stage;
  using output = gate_order_output;
  static comp_stage::coefs coefs(const plain_obj* x) { return x->coefs; }
  static long allocated_channels(const plain_obj* x) { return x->nchans; }
  static bool meter_active(const plain_obj*) { return false; }
  static void meter_step(plain_obj*, double) {}
};

double detect(double env, double x) {
  const double v = std::fabs(x), d = env - v;
  return d <= 0 ? v + (d * 3.0) / 5.0 : v + (d * 3358.0) / 3360.0;
}

double curve(const curve_coefs& k, double p) {
  if (p < k.knee_lo) return 1.0;
  if (p < k.knee_hi) return std::pow(p, k.slope_knee) * k.gain_knee;
  return std::pow(p, k.slope) * k.gain_above;
}

double signal(long c, long i) {
  const double t = static_cast<double>(i) / 44100.0;
  return (0.1 + 0.9 * (0.5 + 0.5 * std::sin(20.0 * t + c))) * std::sin(6.283185307179586 * (150.0 + 41.0 * c) * t);
}

TEST(ChainForms, WithoutLineOrSafetyTheEngineRunsTheOutputOrderAsWritten) {
  struct Case {
    const char* name;
    long chans, allocated;
    chain_shape shape;
    long vs;
  } cases[] = {
      {"one channel", 1, 1, chain_shape::all, 64},
      // Vectors that end the slices of powers run ahead anywhere.
      {"one channel, vector 37", 1, 1, chain_shape::all, 37},
      {"one signal, vector 17", 1, 1, chain_shape::one, 17},
      {"two channels, vector 15", 2, 2, chain_shape::all, 15},
      {"two channels, vector 100", 2, 2, chain_shape::all, 100},
      {"four channels, vector 32", 4, 4, chain_shape::all, 32},
      {"eight channels", 8, 8, chain_shape::all, 64},
      {"nine channels", 9, 9, chain_shape::all, 64},
      {"twenty channels, vector 40", 20, 20, chain_shape::all, 40},
      {"first channel drives all", 6, 6, chain_shape::first, 48},
      {"one signal", 1, 1, chain_shape::one, 64},
      {"more channels than the last DSP start", 5, 3, chain_shape::all, 64},
  };
  // Both builds of the lanes this composition has (its chains take no
  // AVX-512 build) give the model's bits.
  const lanes_forced held;
  for (const lane_build build : {lane_build::plain, lane_build::avx2}) {
    lanes_widest = build;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(static_cast<int>(build));
      plain_obj o;
      ASSERT_TRUE(peak_detector_alloc(&o.det, c.allocated));
      o.nchans = c.allocated;
      o.coefs = {{0.08, 0.12, -0.6, -0.3, 0.4, 0.7}, {2, 0.95, 0.0, 0.999, 0.0}};
      o.os.postgain_lin = 1.3;
      o.os.dry = 0.3;
      o.os.wet = 0.7;
      o.os.smooth_coef = (441.0 - 2.0) / 441.0;

      std::vector<double> env(c.chans, 0.0);
      double g = 0, level = 0, pg = 0, dry = 0, wet = 0;
      std::vector<std::vector<double>> in(c.chans, std::vector<double>(c.vs)), out = in;
      std::vector<double*> ip(c.chans), op(c.chans);
      for (long v = 0; v < 10; ++v) {
        o.bypass = v % 4 == 3;
        for (long ch = 0; ch < c.chans; ++ch) {
          for (long i = 0; i < c.vs; ++i) in[ch][i] = signal(ch, v * c.vs + i);
          ip[ch] = in[ch].data();
          op[ch] = out[ch].data();
        }
        const chain_io io{ip.data(), c.chans, ip.data(), c.chans, op.data(), c.vs};
        const chain_params p{rise_compressor, 0.0};
        if (c.shape == chain_shape::all) chain_vector<plain_composition, chain_shape::all>(&o, io, p);
        else if (c.shape == chain_shape::first) chain_vector<plain_composition, chain_shape::first>(&o, io, p);
        else chain_vector<plain_composition, chain_shape::one>(&o, io, p);

        for (long i = 0; i < c.vs; ++i) {
          pg = (pg - o.os.postgain_lin) * o.os.smooth_coef + o.os.postgain_lin;
          dry = (dry - o.os.dry) * o.os.smooth_coef + o.os.dry;
          wet = (wet - o.os.wet) * o.os.smooth_coef + o.os.wet;
          double l = 0;
          if (c.shape == chain_shape::all) {
            for (long ch = 0; ch < c.allocated; ++ch) {
              env[ch] = detect(env[ch], in[ch][i]);
              if (env[ch] > l) l = env[ch];
            }
          } else {
            l = level = detect(level, in[0][i]);
          }
          const double gt = curve(o.coefs.curve, l), d = g - gt;
          if (d != 0) g = gt + (d > 0 ? o.coefs.smoother.attack_coef : o.coefs.smoother.release_coef) * d;
          for (long ch = 0; ch < c.chans; ++ch) {
            // Channels the last DSP start did not see are silent.
            const double want =
                ch >= c.allocated ? 0.0 : o.bypass ? in[ch][i] : ((wet * g + dry) * in[ch][i]) * pg;
            ASSERT_EQ(out[ch][i], want) << "vector " << v << " channel " << ch << " sample " << i;
          }
        }
      }
      EXPECT_LT(g, 0.9);  // the stage worked
      peak_detector_free(&o.det);
    }
  }
}

}  // namespace

namespace {

// Every build of the lanes gives the bits of the two-lane build, which the
// classes' tests hold to their models in the build that has no other.
TEST(ChainForms, EveryBuildOfTheLanesGivesTheSameBits) {
  constexpr long vs = 64;
  // Above eight detection channels the detector runs sixteen at a time, the
  // rest as a group of its own: 16, 20 and 27 take each way.
  for (const long chans : {3L, 8L, 11L, 16L, 20L, 27L}) {
    SCOPED_TRACE(chans);
    std::vector<double> outs[3];
    const lanes_forced held;
    for (const lane_build build : {lane_build::plain, lane_build::avx2, lane_build::avx512}) {
      lanes_widest = build;
      full_obj o;
      ASSERT_TRUE(peak_detector_alloc(&o.det, chans));
      ASSERT_TRUE(lookahead_alloc(&o.line, chans, vs, 11, kLineAhead));
      ASSERT_TRUE(safety_alloc(&o.safety, chans));
      o.coefs = {{0.08, 0.12, -0.6, -0.3, 0.4, 0.7}, {2, 0.95, 0.0, 0.999, 0.0}};
      o.os.postgain_lin = 1.3;
      o.os.dry = 0.3;
      o.os.wet = 0.7;
      o.os.smooth_coef = (441.0 - 2.0) / 441.0;
      std::vector<std::vector<double>> in(chans, std::vector<double>(vs)), out = in;
      std::vector<double*> ip(chans), op(chans);
      std::vector<double>& all = outs[static_cast<int>(build)];
      for (long v = 0; v < 16; ++v) {
        o.bypass = v == 9;
        o.lookahead = v < 12;
        for (long ch = 0; ch < chans; ++ch) {
          for (long i = 0; i < vs; ++i) in[ch][i] = 1.2 * signal(ch, v * vs + i);
          ip[ch] = in[ch].data();
          op[ch] = out[ch].data();
        }
        full_chain(&o, {ip.data(), chans, ip.data(), chans, op.data(), vs}, {rise_compressor, 0.0}, chain_shape::all);
        for (const auto& c : out) all.insert(all.end(), c.begin(), c.end());
      }
      EXPECT_LT(o.gs.gain, 0.9);  // the stage worked
      peak_detector_free(&o.det);
      lookahead_free(&o.line);
      safety_free(&o.safety);
    }
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(outs[2], outs[0]);
  }
}

}  // namespace
