// The leveler, written over a values record F of the class (name, banner,
// help texts, attribute table); the class file holds only those, as
// ecomp_family.h describes.
#pragma once

#include "dynamics/glue/dyn_glue.h"
#include "expander_compressors/leveler_attrs.h"
#include "expander_compressors/leveler_chain.h"
#include "dynamics/engine/series_perform.h"

inline constexpr long kLevelerReadDistance = 10;  // lookahead, samples

// ---------------------------------------------------------------- shared steps (leveler_family.cpp)

void leveler_free(leveler_object* x);
// Re-declares the class clip ranges of the four times from the minima.
void leveler_clips(t_class* c, const leveler_object* x);
// The constructor's values and laws, in order, after the outlets.
void leveler_init(leveler_object* x, t_class* c);
// DSP start: the blocks for nch channels (false when an allocation failed:
// nothing is then held and the perform routine writes silence), then the
// sample rate's laws.
bool leveler_dsp_blocks(leveler_object* x, long nch);
void leveler_rate(leveler_object* x, t_class* c, double sr);

// The perform routine of one shape, named inside a function body, as
// ecomp_perform64 is (and for the same compiler).
template <chain_shape Shape>
t_perfroutine64 leveler_perform64() {
  return (t_perfroutine64)(method)series_perform64<leveler_object, leveler_chain_all, leveler_chain_first, Shape>;
}

template <class F>
void leveler_dsp64(leveler_object* x, t_object* dsp64, short*, double sr, long, long) {
  if (sys_getblksize() != x->blksize) x->blksize = sys_getblksize();
  x->sr = sr;
  const long nch = channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
  if (!leveler_dsp_blocks(x, nch)) dyn_blocks_failed(&x->ob.z_ob, nch);
  leveler_rate(x, F::cls, sr);
  settle_coefs(x);
  const t_perfroutine64 perform = x->hoa ? leveler_perform64<chain_shape::first>() : leveler_perform64<chain_shape::all>();
  dsp_add64(dsp64, &x->ob.z_ob, perform, 0, nullptr);
}

template <class F>
const auto& leveler_attr_rows() {
  return dyn_attr_table<leveler_object, F::attrs>();
}

template <class F>
void* leveler_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<leveler_object*>(object_alloc(F::cls));
  if (!x) return nullptr;
  channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, 1);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, "multichannelsignal");
  leveler_init(x, F::cls);
  const auto& attrs = leveler_attr_rows<F>();
  if (!dyn_new_finish(&x->ob.z_ob, &x->dump, x->box, nullptr, attrs.data(), static_cast<int>(attrs.size()),
                      dyn_dump_count(F::attrs), argc, argv))
    return nullptr;
  return x;
}

template <class F>
void leveler_family_setup() {
  using X = leveler_object;
  t_class* c = class_new(F::class_name, (method)leveler_new<F>, (method)leveler_free, (long)sizeof(X), nullptr,
                         A_GIMME, 0);
  class_addmethod(c, (method)leveler_dsp64<F>, "dsp64", A_CANT, 0);
  dyn_add_dump_methods<X, F>(c);
  class_addmethod(c, (method)dyn_multichanneloutputs<X>, "multichanneloutputs", A_CANT, 0);
  class_addmethod(c, (method)dyn_inputchanged1<X>, "inputchanged", A_CANT, 0);
  const auto& attrs = leveler_attr_rows<F>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  F::cls = c;
}
