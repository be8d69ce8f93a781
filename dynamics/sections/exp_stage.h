// The expander stage, as comp_stage.h writes the compressor's: what one
// sample of an expander computes in the order of the chain.
//
//   detector   the peak follower (signal_blocks.h)
//   target     the curve of the section from the level, or 1 while a hold runs
//   smoother   the gain moves toward the target, the attack side rising
#pragma once

#include <cmath>

#include "dynamics/sections/exp_section.h"
#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/signal_blocks.h"

// Every owner keeps its expander section in a member named `es`.
struct exp_stage {
  struct coefs {
    exp_curve curve;
    smoother_coefs smoother;
  };
  // The hold count as the vector carries it, and as it was read: it goes back
  // only when the stage changed it, so that a cut made meanwhile stays.
  struct state {
    long hold_count, read;
  };

  static coefs load(const exp_section& s) {
    return {exp_curve_of(s), {static_cast<char>(s.mode), s.attack_coef, s.attack_inv, s.release_coef, s.release_inv}};
  }
  TAVIK_STEP static double target(const coefs& k, state& st, double level) {
    return exp_target(k.curve, st.hold_count, level);
  }
  // The target as a term. The hold runs on the levels alone, never on a
  // gain, so no power waits on another.
  TAVIK_STEP static gain_term term(const coefs& k, state& st, double level) {
    return exp_term(k.curve, st.hold_count, level);
  }
  TAVIK_STEP static void smooth(gain_smoother& g, const coefs& k, double target) {
    smoother_step<attack_side::gain_rising>(g, k.smoother, target);
  }

  // Below the knee the target calls a power function.
  static bool working(const coefs& k, double level) { return !(level > k.curve.knee_hi); }
  template <class X>
  static state load_state(const X* x) {
    const long c = exp_hold_count_load(x->es);
    return {c, c};
  }
  template <class X>
  static void store_state(X* x, const state& st) {
    if (st.hold_count != st.read) exp_hold_count_store(x->es, st.hold_count);
  }
  template <class X>
  static void recover(X*) {}
};

// The expander-gates' stage: the expander's curve and hold on the gate
// composition. As in the gates, a setter called from the meter's own message
// may cut the hold, so the metered loop follows it per sample; and a level
// that an extreme input overflowed starts afresh, so that the gain, which
// only meets finite targets, is kept and does not stick at the floor. Every
// owner also names its gain smoother `gs`.
struct exp_gate_stage : exp_stage {
  static constexpr bool live = true;
  template <class X>
  static void recover(X* x) {
    if (!std::isfinite(x->gs.level)) x->gs.level = 0.0;
  }
};
