// The leveler: the class skeleton (dynamics/glue/class_skeleton.h) with the
// steps below, over a values record F of the class (name, banner, help texts,
// signal form, attribute table); the class file holds only those, as
// ecomp_family.h describes. It has no view: its values say notify_form::none.
#pragma once

#include "dynamics/engine/series_perform.h"
#include "dynamics/glue/class_skeleton.h"
#include "expander_compressors/leveler_attrs.h"
#include "expander_compressors/leveler_chain.h"

inline constexpr long kLevelerReadDistance = 10;  // lookahead, samples

// ---------------------------------------------------------------- shared steps (leveler_family.cpp)

// The constructor's values and laws, in order, after the box and the rate.
void leveler_init(leveler_object* x, t_class* c);
// DSP start: the blocks for nch channels; false when an allocation failed.
bool leveler_blocks(leveler_object* x, long nch);
void leveler_rate(leveler_object* x, t_class* c, double sr);
void leveler_release(leveler_object* x);

// ---------------------------------------------------------------- the family

struct leveler_family {
  using record = leveler_object;

  template <class F>
  static bool init(leveler_object* x) {
    leveler_init(x, F::cls);
    return true;
  }
  template <class F>
  static bool blocks(leveler_object* x, dsp_channels ch) {
    return leveler_blocks(x, ch.nsig);
  }
  template <class F>
  static void rate(leveler_object* x, double sr) {
    leveler_rate(x, F::cls, sr);
  }
  static void release(leveler_object* x) { leveler_release(x); }

  template <class F, chain_shape Shape>
  static t_perfroutine64 perform() {
    return (t_perfroutine64)(method)series_perform64<leveler_object, leveler_chain_all, leveler_chain_first, Shape>;
  }
};
