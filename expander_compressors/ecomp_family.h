// The multichannel expander-compressor, written once over a values record F
// of the class (name, banner, help texts, attribute table); the class file
// holds only those:
//
//   struct mcs_ecomp_values {
//     static constexpr const char* class_name = "mcs.ky.ecomp~";
//     static constexpr const char* banner = "...";
//     static constexpr assist_texts texts = {...};
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {ecomp_rows::ethresh.at("0", 0), ...};
//   };
//   TAVIK_EXPORT void ext_main(void*) { ecomp_family_setup<mcs_ecomp_values>(); }
//
// A values record with `one_signal = true` makes the one-signal form
// (ky.ecomp~): a plain signal inlet and a key inlet, one channel, no channel
// counts.
#pragma once

#include <algorithm>

#include "dynamics/glue/dyn_glue.h"
#include "expander_compressors/ecomp_attrs.h"
#include "expander_compressors/ecomp_chain.h"
#include "dynamics/engine/series_perform.h"

inline constexpr long kEcompReadDistance = 17;  // lookahead, samples

template <class F>
inline constexpr bool ecomp_one_signal = requires { requires F::one_signal; };

// ---------------------------------------------------------------- shared steps (ecomp_family.cpp)

void ecomp_free(ecomp_object* x);
// Re-declares the class clip ranges of the four times from the minima.
void ecomp_clips(t_class* c, const ecomp_object* x);
// The constructor's values and laws, in order, from the signal flags on; the
// dump, the attach and the arguments follow (ecomp_new).
void ecomp_init(ecomp_object* x, t_class* c);
// DSP start: the blocks for nch channels, then the sample rate's laws. False
// when an allocation failed: nothing is then held and the perform routine
// writes silence.
bool ecomp_dsp_blocks(ecomp_object* x, long nch);
void ecomp_rate(ecomp_object* x, t_class* c, double sr);

// The perform routine of one shape, named inside a function body: a
// specialisation named only in a variable template's initializer is not
// emitted by every compiler (clang leaves it undefined in the module).
template <chain_shape Shape>
t_perfroutine64 ecomp_perform64() {
  return (t_perfroutine64)(method)series_perform64<ecomp_object, ecomp_chain_all, ecomp_chain_first, Shape>;
}

// The one-signal form: input 0 the main signal, input 1 the key. The
// expander's source is chosen here, once per vector.
inline void ky_ecomp_perform64(ecomp_object* x, t_object*, double** ins, long numins, double** outs, long numouts,
                               long n, long, void*) {
  if (x->ob.z_disabled || n < 1) return;
  const long c = numins >= 2 && numouts >= 1 ? 1 : 0;
  if (c > 0) {
    chain_io io{ins, 1, x->ekey ? ins + 1 : ins, 1, outs, n};
    io.key = ins[1];
    ecomp_chain_one(x, io);
  }
  for (long k = c; k < numouts; ++k) std::fill(outs[k], outs[k] + n, 0.0);
}

template <class F>
void ecomp_dsp64(ecomp_object* x, t_object* dsp64, short*, double sr, long, long) {
  if (sys_getblksize() != x->blksize) x->blksize = sys_getblksize();
  x->sr = sr;
  long nch = 1;  // the one-signal form asks the host for no count
  if constexpr (!ecomp_one_signal<F>) nch = channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
  if (!ecomp_dsp_blocks(x, nch)) dyn_blocks_failed(&x->ob.z_ob, nch);
  ecomp_rate(x, F::cls, sr);
  settle_coefs(x);
  t_perfroutine64 perform;
  if constexpr (ecomp_one_signal<F>) perform = (t_perfroutine64)(method)ky_ecomp_perform64;
  else perform = x->hoa ? ecomp_perform64<chain_shape::first>() : ecomp_perform64<chain_shape::all>();
  dsp_add64(dsp64, &x->ob.z_ob, perform, 0, nullptr);
}

template <class F>
const auto& ecomp_attr_rows() {
  return dyn_attr_table<ecomp_object, F::attrs>();
}

template <class F>
void* ecomp_new(t_symbol*, long argc, t_atom* argv) {
  constexpr bool mc = !ecomp_one_signal<F>;
  auto* x = static_cast<ecomp_object*>(object_alloc(F::cls));
  if (!x) return nullptr;
  if constexpr (mc) channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, mc ? 1 : 2);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  if constexpr (mc) x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, mc ? "multichannelsignal" : "signal");
  ecomp_init(x, F::cls);
  const auto& attrs = ecomp_attr_rows<F>();
  if (!dyn_new_finish(&x->ob.z_ob, &x->dump, x->view.box, (method)dyn_attach<ecomp_object>, attrs.data(),
                      static_cast<int>(attrs.size()), dyn_dump_count(F::attrs), argc, argv))
    return nullptr;
  return x;
}

template <class F>
void ecomp_family_setup() {
  using X = ecomp_object;
  t_class* c = class_new(F::class_name, (method)ecomp_new<F>, (method)ecomp_free, (long)sizeof(X), nullptr,
                         A_GIMME, 0);
  class_addmethod(c, (method)ecomp_dsp64<F>, "dsp64", A_CANT, 0);
  dyn_add_dump_methods<X, F>(c);
  class_addmethod(c, (method)dyn_notify_method<X, notify_form::full>, "notify", A_CANT, 0);
  if constexpr (!ecomp_one_signal<F>) {
    class_addmethod(c, (method)dyn_multichanneloutputs<X>, "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, (method)dyn_inputchanged1<X>, "inputchanged", A_CANT, 0);
  }
  const auto& attrs = ecomp_attr_rows<F>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  F::cls = c;
}
