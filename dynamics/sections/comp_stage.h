// The compressor stage and the compressor's output form: what one sample of
// a compressor or limiter computes, in the order of the chain. The engine
// (chain_engine.h) runs the steps over channels and chunks; these records say
// what each step is.
//
//   detector   the peak follower (signal_blocks.h), with the class's rise
//   target     the static curve of the section from the detected level
//   smoother   the gain moves toward the target, the attack side falling
//   output     per channel, on the delayed sample x:
//                y = x·gain·autogain, through the safety stage,
//                (y·safety·wet + x·dry)·postgain
#pragma once

#include <cmath>

#include "dynamics/sections/comp_section.h"
#include "dynamics/blocks/gain_terms.h"
#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/signal_blocks.h"

// The static curve of a compressor section, read once per vector.
struct curve_coefs {
  double knee_lo, knee_hi, slope, slope_knee, gain_above, gain_knee;
};

TAVIK_STEP gain_term curve_term(const curve_coefs& k, double p) {
  if (p < k.knee_lo) return {1.0};
  if (p < k.knee_hi) return {k.gain_knee, true, k.slope_knee};
  return {k.gain_above, true, k.slope};  // also a level that is not a number
}

TAVIK_STEP double static_curve(const curve_coefs& k, double p) { return gain_of(curve_term(k, p), p); }

struct comp_stage {
  struct coefs {
    curve_coefs curve;
    smoother_coefs smoother;
  };
  struct state {};  // nothing beyond the gain smoother

  static coefs load(const comp_section& s) {
    return {{s.knee_lo, s.knee_hi, s.slope, s.slope_knee, s.gain_above, s.gain_knee},
            {s.mode, s.attack_coef, s.attack_inv, s.release_coef, s.release_inv}};
  }
  TAVIK_STEP static double target(const coefs& k, state&, double level) { return static_curve(k.curve, level); }
  // The target as a term: the curve's powers do not depend on each other, so
  // the engine may take a run of them in one call.
  TAVIK_STEP static gain_term term(const coefs& k, state&, double level) { return curve_term(k.curve, level); }
  TAVIK_STEP static void smooth(gain_smoother& g, const coefs& k, double target) {
    smoother_step<attack_side::gain_falling>(g, k.smoother, target);
  }

  // Whether the curve is working: the last sample's level reached the knee.
  // The engine then runs the targets ahead of the channels.
  static bool working(const coefs& k, double level) { return level >= k.curve.knee_lo; }
  template <class X>
  static state load_state(const X*) {
    return {};
  }
  template <class X>
  static void store_state(X*, const state&) {}
  template <class X>
  static void recover(X*) {}
};

struct comp_output {
  static constexpr bool line = true;      // the lookahead line
  static constexpr bool safety = true;    // the −0.5 dBFS stage
  static constexpr bool autogain = true;  // gain compensation is smoothed and applied

  template <class V>
  TAVIK_STEP static V out(V x, const sample_gains& k, V& safety_env, V& safety_gain) {
    const V y = x * k.gain * k.autogain;
    const V lg = safety_step(safety_env, safety_gain, y);
    return (y * lg * k.wet + x * k.dry) * k.postgain;
  }
};
