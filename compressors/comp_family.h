// The compressor family, written once: mcs.ky.comp~, ky.comp~, mcs.ky.komp~
// and the limiters mcs.ky.lim~ and ky.lim~ are one record (comp_object), one
// chain (comp_chain.h) and the class set-up, constructor, DSP start and
// perform routine below, instantiated with a values record F of each member,
// which states what differs and nothing else:
//
//   struct ky_comp_values : comp_family_defaults {
//     static constexpr const char* class_name = "ky.comp~";
//     static constexpr const char* banner = "ky.comp~ -> V3.4.1 2022";
//     static constexpr assist_texts texts = {...};
//     static constexpr comp_form form = comp_form::one_signal;
//     static constexpr double start_gain = 1.0;
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {comp_rows::thresh.at("0", 0), ...};  // last: it reads the values above
//   };
//   TAVIK_EXPORT void ext_main(void*) { comp_family_setup<ky_comp_values>(); }
#pragma once

#include <algorithm>

#include "compressors/comp_attrs.h"
#include "compressors/comp_chain.h"
#include "compressors/comp_object.h"
#include "dynamics/glue/dyn_glue.h"

// The signal inlets and outlet of a member.
enum class comp_form {
  multichannel_key,  // a multichannel signal and a multichannel key inlet
  multichannel,      // one multichannel signal inlet, no key
  one_signal,        // one plain signal and one plain key inlet
};

// The values of mcs.ky.comp~, the template of the family; a member overrides
// what differs.
struct comp_family_defaults {
  // The chain.
  static constexpr detector_rise rise = rise_compressor;
  static constexpr long read_distance = 17;  // lookahead, samples
  static constexpr double start_gain = 0.0;  // the gain after creation and DSP start

  // The section.
  static constexpr bool fixed_ratio = false;  // true: R = 100 for good, no ratio attribute
  static constexpr ms_rule ramp_rule = ms_rule::times_milli;
  static constexpr ms_rule meter_rule = ms_rule::times_milli;  // 40 ms in samples
  static constexpr bool auto_always = false;  // gain compensation on for good
  static constexpr double attack_max = 900.0;
  static constexpr double release_max = 2000.0;
  static constexpr double release_max_at_load = 2000.0;  // until the first creation

  // The output mix from creation on.
  static constexpr double start_mix = 100.0, start_wet = 1.0, start_dry = 0.0;
  static constexpr const char* mix_label = "wet/dry";

  // The host side.
  static constexpr comp_form form = comp_form::multichannel_key;
  static constexpr notify_form notify = notify_form::full;
};

// ---------------------------------------------------------------- shared steps (comp_family.cpp)

void comp_family_free(comp_object* x);
// Re-declares the class clip ranges of "attack" and "release" from the minima.
void comp_family_clips(t_class* c, const comp_object* x, double attack_max, double release_max);
// DSP start: sample rate, the section's minima and laws, the meter period and
// the output smoothing for sr.
void comp_family_rate(comp_object* x, double sr, ms_rule meter_rule);
// Allocates and resets the blocks: ndet detector envelopes, nsig lines and
// safety stages, the gain at start_gain. False when an allocation failed:
// nothing is then held and the perform routine writes silence.
bool comp_family_blocks(comp_object* x, long ndet, long nsig, long distance, double start_gain);

// ---------------------------------------------------------------- per member

// The channels of one perform call. numins and numouts are the host's counts.
// The host's input arrays hold the signal inlet's channels first, then the key
// inlet's, as many as at the last DSP start; nothing beyond what the host
// passes is read or written. X: any record with `counts` and `key` (the gates
// route their inlets alike).
template <class F, class X>
chain_io comp_family_channels(X* x, double** ins, long numins, double** outs, long numouts, long n) {
  long nsig = 1, nkey = 1;  // channels of each inlet in the host's arrays
  if constexpr (F::form == comp_form::multichannel_key) {
    nsig = x->counts.dsp_chans[0];
    nkey = x->counts.dsp_chans[1];
  } else if constexpr (F::form == comp_form::multichannel) {
    // As many channels as the host passes; the chain stays inside our arrays.
    nsig = numins;
    nkey = 0;
  }
  nsig = std::clamp(nsig, 0L, std::max(numins, 0L));
  nkey = std::clamp(nkey, 0L, std::max(numins, 0L) - nsig);
  const long nout = std::min(nsig, numouts);
  // Without a key channel the detector has nothing to follow.
  if (x->key) return {ins, nout, ins + nsig, nkey, outs, n};
  return {ins, nout, ins, nsig, outs, n};
}

template <class F, chain_shape Shape>
void comp_family_perform64(comp_object* x, t_object*, double** ins, long numins, double** outs, long numouts,
                           long n, long, void*) {
  const chain_io io = comp_family_channels<F>(x, ins, numins, outs, numouts, n);
  if (x->ob.z_disabled) return;
  comp_chain<Shape>(x, io, {F::rise, F::start_gain});
  // Outputs that no input feeds carry silence.
  for (long c = std::max(io.nsig, 0L); c < numouts; ++c) std::fill(outs[c], outs[c] + n, 0.0);
}

template <class F>
void comp_family_dsp64(comp_object* x, t_object* dsp64, short*, double sr, long, long) {
  if (sys_getblksize() != x->blksize) x->blksize = sys_getblksize();
  long ndet = 0, nsig = 1;
  if constexpr (F::form == comp_form::multichannel_key) {
    // A key inlet may carry more channels than the signal inlet: the detector
    // keeps an envelope for each of them.
    ndet = std::max(channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob), x->counts.dsp_chans[1]);
    nsig = x->counts.dsp_chans[0];
  } else if constexpr (F::form == comp_form::multichannel) {
    ndet = nsig = channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
  }
  if (!comp_family_blocks(x, ndet, nsig, F::read_distance, F::start_gain)) dyn_blocks_failed(&x->ob.z_ob, nsig);
  comp_family_rate(x, sr, F::meter_rule);
  comp_family_clips(F::cls, x, F::attack_max, F::release_max);
  settle_coefs(x);
  if constexpr (F::form == comp_form::one_signal) {
    // One detection input, whose envelope is gs.level: the first-channel loop.
    object_method(dsp64, gensym("dsp_add64"), &x->ob.z_ob,
                  (t_perfroutine64)(method)comp_family_perform64<F, chain_shape::one>, 0L, nullptr);
  } else {
    auto perform = x->hoa ? comp_family_perform64<F, chain_shape::first> : comp_family_perform64<F, chain_shape::all>;
    dsp_add64(dsp64, &x->ob.z_ob, (t_perfroutine64)(method)perform, 0, nullptr);
  }
}

template <class F>
void* comp_family_new(t_symbol*, long argc, t_atom* argv) {
  constexpr bool mc = F::form != comp_form::one_signal;
  auto* x = static_cast<comp_object*>(object_alloc(F::cls));
  if (!x) return nullptr;
  if constexpr (mc) channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, F::form == comp_form::multichannel ? 1 : 2);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  if constexpr (mc) x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, mc ? "multichannelsignal" : "signal");
  view_meter_new(&x->view, &x->ob.z_ob);

  x->sr = 48000.0;
  x->blksize = sys_getblksize();
  // The one-signal members own their line from creation on.
  if constexpr (!mc) {
    if (!comp_family_blocks(x, 0, 1, F::read_distance, F::start_gain)) {
      dyn_new_failed(&x->ob.z_ob, "the lookahead line");
      return nullptr;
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
  const auto& attrs = attr_rows<F>();
  if (!dyn_new_finish(&x->ob.z_ob, &x->dump, x->view.box, (method)dyn_attach<comp_object>, attrs.data(),
                      static_cast<int>(attrs.size()), dump_params<F>, argc, argv))
    return nullptr;
  return x;
}

// ext_main of a member: the class, its methods in registration order, its
// attributes, and the registration.
template <class F>
void comp_family_setup() {
  using X = comp_object;
  t_class* c = class_new(F::class_name, (method)comp_family_new<F>, (method)comp_family_free, (long)sizeof(X),
                         nullptr, A_GIMME, 0);
  class_addmethod(c, (method)comp_family_dsp64<F>, "dsp64", A_CANT, 0);
  dyn_add_dump_methods<X, F>(c);
  if constexpr (F::notify != notify_form::none)
    class_addmethod(c, (method)dyn_notify_method<X, F::notify>, "notify", A_CANT, 0);
  if constexpr (F::form != comp_form::one_signal) {
    class_addmethod(c, (method)dyn_multichanneloutputs<X>, "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, F::form == comp_form::multichannel_key ? (method)dyn_inputchanged2<X>
                                                               : (method)dyn_inputchanged1<X>,
                    "inputchanged", A_CANT, 0);
  }
  const auto& attrs = attr_rows<F>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  F::cls = c;
}
