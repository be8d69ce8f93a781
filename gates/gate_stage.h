// The gate stage and the gate's output form, as comp_stage.h writes the
// compressor's: what one sample of an on/off gate computes in the order of
// the chain.
//
//   detector   the peak follower (signal_blocks.h), rise 3/5
//   low-pass   (ky.gate~) env_lp = (env_lp − level)·lp_coef + level
//   target     1 while a hold runs; else the floor below thresh_lin; else 1
//              and the hold restarts (a level that is not a number opens)
//   smoother   the gain moves toward the target, the attack side rising
//   output     ((wet·gain + dry)·x)·postgain, on the sample as it came
//
// Every owner keeps its hold in `gate.hs` (a hold_state) and, with the
// low-pass, the filtered level in `env_lp`.
#pragma once

#include <cmath>

#include "dynamics/sections/exp_section.h"  // hold_state and its loads
#include "dynamics/blocks/lanes.h"
#include "dynamics/blocks/signal_blocks.h"

struct gate_coefs {
  double thresh_lin, att_lin, lp_coef;
  smoother_coefs smoother;
};

// The target for the level L with the hold counted in `count` of `len`. The
// count is a copy that may predate a cut of the hold: it is clamped to the
// length first, so that a shorter hold always ends the running one.
TAVIK_STEP double gate_target(const gate_coefs& k, long& count, long len, double L) {
  if (count > len) count = len;
  if (count != 0) {
    --count;
    return 1.0;
  }
  if (L < k.thresh_lin) return k.att_lin;
  count = len;
  return 1.0;
}

template <bool LowPass>
struct gate_stage_of {
  using coefs = gate_coefs;
  // The hold as the vector carries it (count, and the count as read), and
  // the low-passed level. The count goes back only when the stage changed it,
  // so that a cut made meanwhile stays.
  struct state {
    long hold_count, read, hold_len;
    double env_lp;
  };
  // The metered loop reads the hold per sample (chain_engine.h).
  static constexpr bool live = true;

  TAVIK_STEP static double target(const coefs& k, state& st, double level) {
    if constexpr (LowPass) {
      st.env_lp = (st.env_lp - level) * k.lp_coef + level;
      return gate_target(k, st.hold_count, st.hold_len, st.env_lp);
    } else {
      return gate_target(k, st.hold_count, st.hold_len, level);
    }
  }
  TAVIK_STEP static void smooth(gain_smoother& g, const coefs& k, double target) {
    smoother_step<attack_side::gain_rising>(g, k.smoother, target);
  }
  // Two comparisons: never worth running ahead of the channels.
  static bool working(const coefs&, double) { return false; }

  template <class X>
  static state load_state(const X* x) {
    const long c = hold_count_load(x->gate.hs);
    return {c, c, hold_len_load(x->gate.hs), LowPass ? x->env_lp : 0.0};
  }
  template <class X>
  static void store_state(X* x, const state& st) {
    if (st.hold_count != st.read) hold_count_store(x->gate.hs, st.hold_count);
    if constexpr (LowPass) x->env_lp = st.env_lp;
  }
  // The envelopes that an extreme input overflowed start afresh, and the
  // gain, which only ever meets finite targets, is kept.
  template <class X>
  static void recover(X* x) {
    if (!std::isfinite(x->gs.level)) x->gs.level = 0.0;
    if constexpr (LowPass)
      if (!std::isfinite(x->env_lp)) x->env_lp = 0.0;
  }
};

using gate_stage = gate_stage_of<false>;
using gate_lp_stage = gate_stage_of<true>;

struct gate_output {
  static constexpr bool line = false, safety = false, autogain = false;
  template <class V>
  TAVIK_STEP static V out(V x, const sample_gains& k, V&, V&) {
    return ((k.wet * k.gain + k.dry) * x) * k.postgain;
  }
};

// The output forms of the expander-gates: the gate's gains in the
// association each class computes. mcs.ky.egate~ scales the input by the post
// gain first; ky.egate~ gains the wet and dry paths of x apart.
struct egate_output {
  static constexpr bool line = false, safety = false, autogain = false;
  template <class V>
  TAVIK_STEP static V out(V x, const sample_gains& k, V&, V&) {
    return (k.wet * k.gain + k.dry) * (x * k.postgain);
  }
};

struct ky_egate_output {
  static constexpr bool line = false, safety = false, autogain = false;
  template <class V>
  TAVIK_STEP static V out(V x, const sample_gains& k, V&, V&) {
    return (k.gain * x * k.wet + x * k.dry) * k.postgain;
  }
};
