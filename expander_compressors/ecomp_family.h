// The expander-compressors (mcs.ky.ecomp~, ky.ecomp~): the class skeleton
// (dynamics/glue/class_skeleton.h) with the steps below, over a values record
// F of the class (name, banner, help texts, signal form, attribute table); the
// class file holds only those:
//
//   struct mcs_ecomp_values : dyn_values {
//     static constexpr const char* class_name = "mcs.ky.ecomp~";
//     static constexpr const char* banner = "...";
//     static constexpr assist_texts texts = {.inlet = {...}, .outlet = {...}};
//     static constexpr bool key_inlet = false;
//     static inline t_class* cls = nullptr;
//     static constexpr dyn_attr attrs[] = {ecomp_rows::ethresh.at("0", 0), ...};
//   };
//   TAVIK_EXPORT void ext_main(void*) { dyn_setup<ecomp_family, mcs_ecomp_values>(); }
//
// A values record with `one_signal = true` makes ky.ecomp~: a plain signal
// inlet and a key inlet, one channel, no channel counts.
#pragma once

#include <algorithm>

#include "dynamics/engine/series_perform.h"
#include "dynamics/glue/class_skeleton.h"
#include "expander_compressors/ecomp_attrs.h"
#include "expander_compressors/ecomp_chain.h"

inline constexpr long kEcompReadDistance = 17;  // lookahead, samples

// ---------------------------------------------------------------- shared steps (ecomp_family.cpp)

// The constructor's values and laws, in order, after the view and the rate.
void ecomp_init(ecomp_object* x, t_class* c);
// DSP start: the blocks for nch channels; false when an allocation failed.
bool ecomp_blocks(ecomp_object* x, long nch);
void ecomp_rate(ecomp_object* x, t_class* c, double sr);
void ecomp_release(ecomp_object* x);

// The one-signal form: input 0 the main signal, input 1 the key. The
// expander's source is chosen here, once per vector.
inline void ky_ecomp_perform64(ecomp_object* x, t_object*, double** ins, long numins, double** outs, long numouts,
                               long n, long, void*) {
  if (x->ob.z_disabled || n < 1) return;
  const long c = numins >= 2 && numouts >= 1 ? 1 : 0;
  if (c > 0) {
    const chain_io io{.sig = ins, .nsig = 1, .det = x->ekey ? ins + 1 : ins, .ndet = 1, .out = outs, .n = n,
                      .key = ins[1]};
    ecomp_chain_one(x, io);
  }
  for (long k = c; k < numouts; ++k) std::fill(outs[k], outs[k] + n, 0.0);
}

// ---------------------------------------------------------------- the family

struct ecomp_family {
  using record = ecomp_object;

  template <class F>
  static bool init(ecomp_object* x) {
    ecomp_init(x, F::cls);
    return true;
  }
  // The one-signal form's detectors keep one envelope each.
  template <class F>
  static bool blocks(ecomp_object* x, dsp_channels ch) {
    return ecomp_blocks(x, ch.nsig);
  }
  template <class F>
  static void rate(ecomp_object* x, double sr) {
    ecomp_rate(x, F::cls, sr);
  }
  static void release(ecomp_object* x) { ecomp_release(x); }

  template <class F, chain_shape Shape>
  static t_perfroutine64 perform() {
    if constexpr (Shape == chain_shape::one) return (t_perfroutine64)(method)ky_ecomp_perform64;
    else return (t_perfroutine64)(method)series_perform64<ecomp_object, ecomp_chain_all, ecomp_chain_first, Shape>;
  }
};
