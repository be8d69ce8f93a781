// The expander-gates (mcs.ky.egate~, ky.egate~): the class skeleton
// (dynamics/glue/class_skeleton.h) on their own record (egate_object), with
// the gates' head steps (gate_head.h), the expander section's creation and
// DSP-start steps, and their chain (egate_chain.h). A class's values record
// states what gate_family.h describes:
//
//   TAVIK_EXPORT void ext_main(void*) { dyn_setup<egate_family, mcs_egate_values>(); }
#pragma once

#include "dynamics/glue/class_skeleton.h"
#include "gates/egate_attrs.h"
#include "gates/egate_chain.h"

inline constexpr double kEgateAttackMax = 1000.0;  // "attack" clip from every creation on (and ky.egate~'s DSP start)

// ---------------------------------------------------------------- shared steps (egate_family.cpp)

// The constructor's values and laws, after the view and the rate (the curve
// lists go out twice).
void egate_init(egate_object* x, t_class* c);
// DSP start: the minima and clips, then the hold, rise and fall laws on the
// stored times.
void egate_rate(egate_object* x, t_class* c, double attack_max);

// ---------------------------------------------------------------- the family

struct egate_family : dyn_chain_family<egate_family> {
  using record = egate_object;

  template <class F>
  static bool init(egate_object* x) {
    egate_init(x, F::cls);
    return true;
  }
  // The one-signal class's envelope is the gain smoother's level.
  template <class F>
  static bool blocks(egate_object* x, dsp_channels ch) {
    return gate_head_blocks<F>(x, ch);
  }
  template <class F>
  static void rate(egate_object* x, double) {
    egate_rate(x, F::cls, F::attack_max_dsp);
  }
  static void release(egate_object* x) { gate_head_release(x); }

  template <class F, chain_shape Shape>
  static void chain(egate_object* x, const chain_io& io) {
    egate_chain<Shape>(x, io, {.rise = rise_compressor, .start_gain = 0.0});
  }
};
