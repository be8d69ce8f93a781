// The expander-gates: the gates' glue (gate_family.h) on their own record
// (egate_object), the expander section's creation and DSP-start steps, and
// their chain (egate_chain.h). A class's values record names `using ops =
// egate_ops;` beside what gate_family.h asks for.
#pragma once

#include "gates/egate_chain.h"
#include "gates/gate_family.h"

inline constexpr double kEgateAttackMax = 1000.0;  // "attack" clip from every creation on (and ky.egate~'s DSP start)

void egate_free(egate_object* x);
// The constructor's values and laws, from the view on (the curve lists go
// out twice); the dump, the attach and the arguments follow.
void egate_init(egate_object* x, t_class* c);
// DSP start: the gain from silence, the minima and clips, the meter period and
// output smoothing, then the hold, rise and fall laws on the stored times.
void egate_rate(egate_object* x, t_class* c, double sr, double attack_max, bool meter_over_thousand);

struct egate_ops {
  using record = egate_object;
  static void init(egate_object* x, t_class* c) { egate_init(x, c); }
  static void rate(egate_object* x, t_class* c, double sr, double attack_max, bool meter_over_thousand) {
    egate_rate(x, c, sr, attack_max, meter_over_thousand);
  }
  static void free(egate_object* x) { egate_free(x); }
  static void dsp_one(egate_object*) {}  // its envelope is the gain smoother's level, reset by egate_rate
  template <chain_shape Shape>
  static void chain(egate_object* x, const chain_io& io, const chain_params& p) {
    egate_chain<Shape>(x, io, p);
  }
};
