// The gates, written once: mcs.ky.gate~ and ky.gate~ are one record
// (gate_object), one chain (gate_chain.h) and the class set-up, constructor,
// DSP start and perform routine below, instantiated with a values record F
// of each class, which states what differs:
//
//   struct ky_gate_values {
//     static constexpr const char* class_name = "ky.gate~";
//     static constexpr const char* banner = "ky.gate~ -> V2.1.1 2022";
//     static constexpr assist_texts texts = {...};
//     static constexpr comp_form form = comp_form::one_signal;  // or multichannel_key
//     static constexpr double attack_max_dsp = 1000.0;  // "attack" clip from DSP start on
//     static constexpr bool meter_over_thousand = false;  // 40·sr·0.001, not 40·sr/1000
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {gate_rows::thresh.at("0", 0), ...};
//   };
//   TAVIK_EXPORT void ext_main(void*) { gate_family_setup<ky_gate_values>(); }
//
// The one-signal class runs the low-pass stage on its single envelope; the
// multichannel class the plain stage over every detection channel, or over
// the first with "hoa".
//
// The expander-gates (egate_family.h) run the same glue on their own record
// and chain: a values record that names `using ops = egate_ops;` swaps the
// record, its creation and DSP-start steps and its chain for the gate's
// (`gate_ops` below).
#pragma once

#include <algorithm>

#include "compressors/comp_family.h"  // comp_form, comp_family_channels
#include "dynamics/glue/dyn_glue.h"
#include "gates/gate_attrs.h"
#include "gates/gate_chain.h"

inline constexpr double kGateAttackMaxNew = 10.0;  // "attack" clip from every creation on
inline constexpr double kGateReleaseMax = 2000.0;

// ---------------------------------------------------------------- shared steps (gate_family.cpp)

void gate_free(gate_object* x);
// Re-declares the class clip ranges of "attack" and "release" from the minima.
void gate_clips(t_class* c, const gate_object* x, double attack_max);
// The constructor's values and laws, from the view on; the dump, the attach
// and the arguments follow.
void gate_init(gate_object* x, t_class* c);
// DSP start after the blocks: the gain from silence, the section's laws for
// sr, the clips, the meter period and the output smoothing.
void gate_rate(gate_object* x, t_class* c, double sr, double attack_max, bool meter_over_thousand);

// What a family hands the glue below: its record, the steps of creation, DSP
// start and destruction, and its chain.
struct gate_ops {
  using record = gate_object;
  static void init(gate_object* x, t_class* c) { gate_init(x, c); }
  static void rate(gate_object* x, t_class* c, double sr, double attack_max, bool meter_over_thousand) {
    gate_rate(x, c, sr, attack_max, meter_over_thousand);
  }
  static void free(gate_object* x) { gate_free(x); }
  // DSP start of the one-signal class: its filtered level starts from silence.
  static void dsp_one(gate_object* x) { x->env_lp = 0.0; }
  template <chain_shape Shape>
  static void chain(gate_object* x, const chain_io& io, const chain_params& p) {
    gate_chain<Shape>(x, io, p);
  }
};

template <class F>
struct gate_ops_for {
  using type = gate_ops;
};
template <class F>
  requires requires { typename F::ops; }
struct gate_ops_for<F> {
  using type = typename F::ops;
};
template <class F>
using gate_ops_of = typename gate_ops_for<F>::type;
template <class F>
using gate_record_of = typename gate_ops_of<F>::record;

// ---------------------------------------------------------------- per class

template <class F, chain_shape Shape>
void gate_perform64(gate_record_of<F>* x, t_object*, double** ins, long numins, double** outs, long numouts, long n, long,
                    void*) {
  const chain_io io = comp_family_channels<F>(x, ins, numins, outs, numouts, n);
  if (x->ob.z_disabled) return;
  gate_ops_of<F>::template chain<Shape>(x, io, {rise_compressor, 0.0});
  // Outputs that no input feeds carry silence.
  for (long c = std::max(io.nsig, 0L); c < numouts; ++c) std::fill(outs[c], outs[c] + n, 0.0);
}

template <class F>
void gate_dsp64(gate_record_of<F>* x, t_object* dsp64, short*, double sr, long, long) {
  if constexpr (F::form == comp_form::one_signal) {
    x->nsig = 1;
    gate_ops_of<F>::dsp_one(x);
  } else {
    // A key inlet may carry more channels than the signal inlet: the detector
    // keeps an envelope for each of them.
    const long ndet = std::max(channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob), x->counts.dsp_chans[1]);
    x->nsig = x->counts.dsp_chans[0];
    if (!peak_detector_alloc(&x->det, ndet)) {
      dyn_blocks_failed(&x->ob.z_ob, x->nsig);
      x->nsig = 0;
    }
  }
  gate_ops_of<F>::rate(x, F::cls, sr, F::attack_max_dsp, F::meter_over_thousand);
  settle_coefs(x);
  if constexpr (F::form == comp_form::one_signal) {
    dsp_add64(dsp64, &x->ob.z_ob, (t_perfroutine64)(method)gate_perform64<F, chain_shape::one>, 0, nullptr);
  } else {
    auto perform = x->hoa ? gate_perform64<F, chain_shape::first> : gate_perform64<F, chain_shape::all>;
    dsp_add64(dsp64, &x->ob.z_ob, (t_perfroutine64)(method)perform, 0, nullptr);
  }
}

template <class F>
const auto& gate_attr_rows() {
  return dyn_attr_table<gate_record_of<F>, F::attrs>();
}

template <class F>
void* gate_new(t_symbol*, long argc, t_atom* argv) {
  constexpr bool mc = F::form != comp_form::one_signal;
  using X = gate_record_of<F>;
  auto* x = static_cast<X*>(object_alloc(F::cls));
  if (!x) return nullptr;
  if constexpr (mc) channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, 2);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  if constexpr (mc) x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, mc ? "multichannelsignal" : "signal");
  gate_ops_of<F>::init(x, F::cls);
  const auto& attrs = gate_attr_rows<F>();
  if (!dyn_new_finish(&x->ob.z_ob, &x->dump, x->view.box, (method)dyn_attach<X>, attrs.data(),
                      static_cast<int>(attrs.size()), dyn_dump_count(F::attrs), argc, argv))
    return nullptr;
  return x;
}

// ext_main of a gate: the class, its methods in registration order ("version"
// once), its attributes, and the registration.
template <class F>
void gate_family_setup() {
  using X = gate_record_of<F>;
  t_class* c =
      class_new(F::class_name, (method)gate_new<F>, (method)gate_ops_of<F>::free, (long)sizeof(X), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)gate_dsp64<F>, "dsp64", A_CANT, 0);
  dyn_add_dump_methods<X, F>(c);
  class_addmethod(c, (method)dyn_notify_method<X, notify_form::full>, "notify", A_CANT, 0);
  if constexpr (F::form != comp_form::one_signal) {
    class_addmethod(c, (method)dyn_multichanneloutputs<X>, "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, (method)dyn_inputchanged2<X>, "inputchanged", A_CANT, 0);
  }
  const auto& attrs = gate_attr_rows<F>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  F::cls = c;
}
