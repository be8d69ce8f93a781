// One class skeleton for every dynamics family: the constructor, the DSP
// start with its choice of perform routine, the destructor and the class
// set-up, written once over a family Fam and the values record F of a class.
//
// A class file fills its values record and hands both to the set-up:
//
//   struct ky_gate_values : dyn_values {
//     static constexpr const char* class_name = "ky.gate~";
//     static constexpr const char* banner = "ky.gate~ -> V2.1.1 2022";
//     static constexpr assist_texts texts = {.inlet = {...}, .outlet = {...}};
//     static constexpr bool one_signal = true;
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {gate_rows::thresh.at("0", 0), ...};
//   };
//   TAVIK_EXPORT void ext_main(void*) { dyn_setup<gate_family, ky_gate_values>(); }
//
// The family names its record and the steps that really differ:
//
//   struct ecomp_family {
//     using record = ecomp_object;
//     // Creation, after the outlets, the view and the rate of 48 kHz. False
//     // when it failed and freed the object.
//     template <class F> static bool init(ecomp_object* x);
//     // DSP start: the blocks allocated and reset for these channels. False
//     // when an allocation failed: nothing is then held, and the perform
//     // routine writes silence.
//     template <class F> static bool blocks(ecomp_object* x, dsp_channels ch);
//     // DSP start, after the blocks: the laws for sr and the clip ranges.
//     template <class F> static void rate(ecomp_object* x, double sr);
//     // The blocks released, in the destructor.
//     static void release(ecomp_object* x);
//     // The perform routine of a detector shape; a single-stage family takes
//     // it from dyn_chain_family (below) and names its chain entries instead.
//     template <class F, chain_shape Shape> static t_perfroutine64 perform();
//   };
//
// Every record holds `ob` first, `dump`, `sr`, `hoa`, the output smoothing
// `os`, and, unless the class is one_signal, `counts`; a class with a view
// (any notify form but none) holds it as `view`, the others their box as `box`
// and `box_color`; a single-stage record its `key` switch. Beside each record
// stands settle_coefs(record*), the DSP start's copy of its stages.
#pragma once

#include <algorithm>

#include "dynamics/engine/chain_io.h"
#include "dynamics/glue/dyn_glue.h"
#include "dynamics/sections/comp_section.h"  // output_smoothing, ms_rule

// What the skeleton reads of a values record, with what most classes have.
struct dyn_values {
  // A plain signal inlet and outlet of one channel each (and no channel
  // counts), instead of multichannel ones.
  static constexpr bool one_signal = false;
  // A second signal inlet, the key.
  static constexpr bool key_inlet = true;
  // What the class does with its view's notifications; none for a class
  // without a view.
  static constexpr notify_form notify = notify_form::full;
  // How the meter's 40 ms become samples.
  static constexpr ms_rule meter_rule = ms_rule::times_milli;
};

template <class F>
inline constexpr bool dyn_has_view = F::notify != notify_form::none;

// The channels a DSP start provides for.
struct dsp_channels {
  long nsig;  // signal channels: lines, safety stages, outputs
  long ndet;  // detection channels: the detector's envelopes (none for one signal)
};

template <class F, class X>
dsp_channels dsp_channels_of(X* x, t_object* dsp64) {
  if constexpr (F::one_signal) {
    return {.nsig = 1, .ndet = 0};
  } else if constexpr (F::key_inlet) {
    // A key inlet may carry more channels than the signal inlet: the detector
    // keeps an envelope for each of them.
    const long nmain = channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
    return {.nsig = x->counts.dsp_chans[0], .ndet = std::max(nmain, x->counts.dsp_chans[1])};
  } else {
    const long n = channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
    return {.nsig = n, .ndet = n};
  }
}

// ---------------------------------------------------------------- perform

// The channels of one perform call of a single-stage class. numins and
// numouts are the host's counts. The host's input arrays hold the signal
// inlet's channels first, then the key inlet's, as many as at the last DSP
// start; nothing beyond what the host passes is read or written.
template <class F, class X>
chain_io dyn_perform_channels(X* x, double** ins, long numins, double** outs, long numouts, long n) {
  long nsig = 1, nkey = 1;  // channels of each inlet in the host's arrays
  if constexpr (!F::one_signal && F::key_inlet) {
    nsig = x->counts.dsp_chans[0];
    nkey = x->counts.dsp_chans[1];
  } else if constexpr (!F::one_signal) {
    // As many channels as the host passes; the chain stays inside our arrays.
    nsig = numins;
    nkey = 0;
  }
  nsig = std::clamp(nsig, 0L, std::max(numins, 0L));
  nkey = std::clamp(nkey, 0L, std::max(numins, 0L) - nsig);
  const long nout = std::min(nsig, numouts);
  // Without a key channel the detector has nothing to follow.
  if (x->key) return {.sig = ins, .nsig = nout, .det = ins + nsig, .ndet = nkey, .out = outs, .n = n};
  return {.sig = ins, .nsig = nout, .det = ins, .ndet = nsig, .out = outs, .n = n};
}

// The perform routine of a single-stage class (a compressor, limiter or
// gate): the channels, the family's chain, and silence on the outputs that no
// input feeds.
template <class Fam, class F, chain_shape Shape>
void dyn_chain_perform64(typename Fam::record* x, t_object*, double** ins, long numins, double** outs, long numouts,
                         long n, long, void*) {
  const chain_io io = dyn_perform_channels<F>(x, ins, numins, outs, numouts, n);
  if (x->ob.z_disabled) return;
  Fam::template chain<F, Shape>(x, io);
  for (long c = std::max(io.nsig, 0L); c < numouts; ++c) std::fill(outs[c], outs[c] + n, 0.0);
}

// What a single-stage family Fam derives from: its perform routine is the one
// above, over its `chain` step,
//
//   template <class F, chain_shape Shape> static void chain(record* x, const chain_io& io);
template <class Fam>
struct dyn_chain_family {
  // Named inside a function body: a specialisation named only in a variable
  // template's initializer is not emitted by every compiler (clang leaves it
  // undefined in the module).
  template <class F, chain_shape Shape>
  static t_perfroutine64 perform() {
    return (t_perfroutine64)(method)dyn_chain_perform64<Fam, F, Shape>;
  }
};

// ---------------------------------------------------------------- class

template <class Fam, class F>
void* dyn_new(t_symbol*, long argc, t_atom* argv) {
  using X = typename Fam::record;
  auto* x = static_cast<X*>(object_alloc(F::cls));
  if (!x) return nullptr;
  if constexpr (!F::one_signal) channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, F::key_inlet ? 2 : 1);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  if constexpr (!F::one_signal) x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, F::one_signal ? "signal" : "multichannelsignal");
  if constexpr (dyn_has_view<F>) view_meter_new(&x->view, &x->ob.z_ob);
  else box_colour_new(&x->ob.z_ob, &x->box, &x->box_color);
  x->sr = 48000.0;
  if (!Fam::template init<F>(x)) return nullptr;

  const auto& attrs = dyn_attr_table<X, F::attrs>();
  t_object* box = nullptr;
  method attach = nullptr;
  if constexpr (dyn_has_view<F>) {
    box = x->view.box;
    attach = (method)dyn_attach<X>;
  } else {
    box = x->box;
  }
  if (!dyn_new_finish(&x->ob.z_ob, &x->dump, box, attach, attrs.data(), static_cast<int>(attrs.size()),
                      dyn_dump_count(F::attrs), argc, argv))
    return nullptr;
  return x;
}

template <class Fam, class F>
void dyn_free(typename Fam::record* x) {
  if constexpr (dyn_has_view<F>) view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  Fam::release(x);
}

template <class Fam, class F>
t_perfroutine64 dyn_perform_for(const typename Fam::record* x) {
  if constexpr (F::one_signal) return Fam::template perform<F, chain_shape::one>();
  else if (x->hoa) return Fam::template perform<F, chain_shape::first>();
  else return Fam::template perform<F, chain_shape::all>();
}

template <class Fam, class F>
void dyn_dsp64(typename Fam::record* x, t_object* dsp64, short*, double sr, long, long) {
  x->sr = sr;
  const dsp_channels ch = dsp_channels_of<F>(x, dsp64);
  if (!Fam::template blocks<F>(x, ch)) dyn_blocks_failed(&x->ob.z_ob, ch.nsig);
  Fam::template rate<F>(x, sr);
  output_smoothing_dsp(&x->os, sr);
  if constexpr (dyn_has_view<F>) view_meter_period(&x->view, sr, F::meter_rule == ms_rule::over_thousand);
  settle_coefs(x);
  dsp_add64(dsp64, &x->ob.z_ob, dyn_perform_for<Fam, F>(x), 0, nullptr);
}

// ext_main of a class: the class, its methods in registration order, its
// attributes, and the registration.
template <class Fam, class F>
void dyn_setup() {
  using X = typename Fam::record;
  t_class* c =
      class_new(F::class_name, (method)dyn_new<Fam, F>, (method)dyn_free<Fam, F>, (long)sizeof(X), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)dyn_dsp64<Fam, F>, "dsp64", A_CANT, 0);
  dyn_add_dump_methods<X, F>(c);
  if constexpr (F::notify != notify_form::none)
    class_addmethod(c, (method)dyn_notify_method<X, F::notify>, "notify", A_CANT, 0);
  if constexpr (!F::one_signal) {
    class_addmethod(c, (method)dyn_multichanneloutputs<X>, "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, F::key_inlet ? (method)dyn_inputchanged2<X> : (method)dyn_inputchanged1<X>, "inputchanged",
                    A_CANT, 0);
  }
  const auto& attrs = dyn_attr_table<X, F::attrs>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  F::cls = c;
}
