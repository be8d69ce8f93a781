// The gates, written once: mcs.ky.gate~ and ky.gate~ are one record
// (gate_object), one chain (gate_chain.h) and the class skeleton
// (dynamics/glue/class_skeleton.h) with the steps below, instantiated with a
// values record F of each class, which states what differs:
//
//   struct ky_gate_values : dyn_values {
//     static constexpr const char* class_name = "ky.gate~";
//     static constexpr const char* banner = "ky.gate~ -> V2.1.1 2022";
//     static constexpr assist_texts texts = {.inlet = {...}, .outlet = {...}};
//     static constexpr bool one_signal = true;
//     static constexpr double attack_max_dsp = 1000.0;  // "attack" clip from DSP start on
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {gate_rows::thresh.at("0", 0), ...};
//   };
//   TAVIK_EXPORT void ext_main(void*) { dyn_setup<gate_family, ky_gate_values>(); }
//
// The one-signal class runs the low-pass stage on its single envelope; the
// multichannel class the plain stage over every detection channel, or over
// the first with "hoa". The expander-gates (egate_family.h) share the head
// of the record and its steps (gate_head.h).
#pragma once

#include "dynamics/glue/class_skeleton.h"
#include "gates/gate_attrs.h"
#include "gates/gate_chain.h"

inline constexpr double kGateAttackMaxNew = 10.0;  // "attack" clip from every creation on

// ---------------------------------------------------------------- shared steps (gate_family.cpp)

// Re-declares the class clip ranges of "attack" and "release" from the minima.
void gate_clips(t_class* c, const gate_object* x, double attack_max);
// The constructor's values and laws, after the view and the rate.
void gate_init(gate_object* x, t_class* c);

// ---------------------------------------------------------------- the family

struct gate_family : dyn_chain_family<gate_family> {
  using record = gate_object;

  template <class F>
  static bool init(gate_object* x) {
    gate_init(x, F::cls);
    return true;
  }
  template <class F>
  static bool blocks(gate_object* x, dsp_channels ch) {
    if constexpr (F::one_signal) x->env_lp = 0.0;  // its filtered level starts from silence
    return gate_head_blocks<F>(x, ch);
  }
  template <class F>
  static void rate(gate_object* x, double sr) {
    gate_section_dsp(&x->gate, sr);
    gate_clips(F::cls, x, F::attack_max_dsp);
  }
  static void release(gate_object* x) { gate_head_release(x); }

  template <class F, chain_shape Shape>
  static void chain(gate_object* x, const chain_io& io) {
    gate_chain<Shape>(x, io, {.rise = rise_compressor, .start_gain = 0.0});
  }
};
