// The compressor family, written once: mcs.ky.comp~, ky.comp~, mcs.ky.komp~
// and the limiters mcs.ky.lim~ and ky.lim~ are one record (comp_object), one
// chain (comp_chain.h) and the class skeleton (dynamics/glue/class_skeleton.h)
// with the steps below, instantiated with a values record F of each member,
// which states what differs and nothing else:
//
//   struct ky_comp_values : comp_family_defaults {
//     static constexpr const char* class_name = "ky.comp~";
//     static constexpr const char* banner = "ky.comp~ -> V3.4.1 2022";
//     static constexpr assist_texts texts = {.inlet = {...}, .outlet = {...}};
//     static constexpr bool one_signal = true;
//     static constexpr double start_gain = 1.0;
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {comp_rows::thresh.at("0", 0), ...};  // last: it reads the values above
//   };
//   TAVIK_EXPORT void ext_main(void*) { dyn_setup<comp_family, ky_comp_values>(); }
#pragma once

#include "compressors/comp_attrs.h"
#include "compressors/comp_chain.h"
#include "compressors/comp_object.h"
#include "dynamics/glue/class_skeleton.h"

// The values of mcs.ky.comp~, the template of the family; a member overrides
// what differs.
struct comp_family_defaults : dyn_values {
  // The chain.
  static constexpr detector_rise rise = rise_compressor;
  static constexpr long read_distance = 17;  // lookahead, samples
  static constexpr double start_gain = 0.0;  // the gain after creation and DSP start

  // The section.
  static constexpr bool fixed_ratio = false;  // true: R = 100 for good, no ratio attribute
  static constexpr ms_rule ramp_rule = ms_rule::times_milli;
  static constexpr bool auto_always = false;  // gain compensation on for good
  static constexpr double attack_max = 900.0;
  static constexpr double release_max = 2000.0;
  static constexpr double release_max_at_load = 2000.0;  // until the first creation

  // The output mix from creation on.
  static constexpr double start_mix = 100.0, start_wet = 1.0, start_dry = 0.0;
  static constexpr const char* mix_label = "wet/dry";
};

// ---------------------------------------------------------------- shared steps (comp_family.cpp)

// Re-declares the class clip ranges of "attack" and "release" from the minima.
void comp_family_clips(t_class* c, const comp_object* x, double attack_max, double release_max);
// Allocates and resets the blocks: ndet detector envelopes, nsig lines and
// safety stages, the gain at start_gain. False when an allocation failed:
// nothing is then held and the perform routine writes silence.
bool comp_family_blocks(comp_object* x, long ndet, long nsig, long distance, double start_gain);
void comp_family_release(comp_object* x);

// ---------------------------------------------------------------- the family

struct comp_family : dyn_chain_family<comp_family> {
  using record = comp_object;

  template <class F>
  static bool init(comp_object* x) {
    // The one-signal members own their line from creation on.
    if constexpr (F::one_signal) {
      if (!comp_family_blocks(x, 0, 1, F::read_distance, F::start_gain)) {
        dyn_new_failed(&x->ob.z_ob, "the lookahead line");
        return false;
      }
    }
    x->lookahead = 0;
    x->key = 0;
    x->os.wet = F::start_wet;
    x->os.mix = F::start_mix;
    x->os.dry = F::start_dry;
    x->cs.ms = F::ramp_rule;
    if constexpr (F::fixed_ratio) comp_section_new_fixed(&x->cs, x->sr, 0.01, 100.0, -0.495, -0.99);
    else comp_section_new(&x->cs, x->sr);
    comp_family_clips(F::cls, x, F::attack_max, F::release_max);
    x->bypass = 0;
    x->hoa = 0;
    gain_smoother_reset(&x->gs, F::start_gain);
    x->os.postgain_lin = 1.0;
    if constexpr (F::auto_always) {
      const long on = 1;
      comp_autoswitch(&x->cs, &on);
    }
    comp_sym_meter = gensym("meter");
    return true;
  }

  template <class F>
  static bool blocks(comp_object* x, dsp_channels ch) {
    return comp_family_blocks(x, ch.ndet, ch.nsig, F::read_distance, F::start_gain);
  }

  template <class F>
  static void rate(comp_object* x, double sr) {
    comp_section_dsp(&x->cs, sr);
    comp_family_clips(F::cls, x, F::attack_max, F::release_max);
  }

  static void release(comp_object* x) { comp_family_release(x); }

  template <class F, chain_shape Shape>
  static void chain(comp_object* x, const chain_io& io) {
    comp_chain<Shape>(x, io, {.rise = F::rise, .start_gain = F::start_gain});
  }
};
