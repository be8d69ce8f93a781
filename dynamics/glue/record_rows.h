// What the attribute rows of the dynamics families share over any record X
// that holds the fields under the names every dynamics record uses: the laws
// behind the setters of the sections and the output smoothing,
//
//   comp_laws  the compressor section `cs` at the rate `sr`
//   exp_laws   the expander section `es`, with what its laws read of the
//              record from exp_env_of(x) (an overload beside each record)
//   out_laws   the output smoothing `os`
//   meter_set  the view `view`, whose panel messages go out of `dump`
//
// and the rows that every family declares alike (dyn_rows<X>), which a
// family's rows take over and complete with its own.
#pragma once

#include <cmath>

#include "dynamics/glue/row_shapes.h"
#include "dynamics/glue/view_meter.h"
#include "dynamics/sections/comp_section.h"
#include "dynamics/sections/exp_section.h"
#include "host/ext.h"

template <class X>
X* law_record(t_object* x) {
  return reinterpret_cast<X*>(x);
}

namespace comp_laws {

template <class X>
void thresh(t_object* x, double v) {
  comp_seuil(&law_record<X>(x)->cs, v);
}
template <class X>
void ratio(t_object* x, double v) {
  comp_ratio(&law_record<X>(x)->cs, v);
}
template <class X>
void attack(t_object* x, double v) {
  comp_attack(&law_record<X>(x)->cs, law_record<X>(x)->sr, v);
}
template <class X>
void release(t_object* x, double v) {
  comp_release(&law_record<X>(x)->cs, law_record<X>(x)->sr, v);
}
template <class X>
void autoswitch(t_object* x, const long* v) {
  comp_autoswitch(&law_record<X>(x)->cs, v);
}
template <class X>
void mode(t_object* x, const long* v) {
  comp_mode(&law_record<X>(x)->cs, law_record<X>(x)->sr, *v);
}

}  // namespace comp_laws

namespace exp_laws {

template <class X>
void thresh(t_object* x, double v) {
  exp_seuil(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), v);
}
template <class X>
void ratio(t_object* x, double v) {
  exp_ratio(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), v);
}
template <class X>
void att(t_object* x, double v) {
  exp_attenuation(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), v);
}
template <class X>
void hold(t_object* x, double v) {
  exp_hold(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), v);
}
// The attack and release attributes, which drive the side the ratio binds them to.
template <class X>
void attack(t_object* x, double v) {
  exp_user_attack(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), v);
}
template <class X>
void release(t_object* x, double v) {
  exp_user_release(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), v);
}
template <class X>
void mode(t_object* x, const long* v) {
  exp_mode(&law_record<X>(x)->es, exp_env_of(law_record<X>(x)), *v);
}

}  // namespace exp_laws

namespace out_laws {

// The same double for every value in range, clamped to ±40 dB; a value that is
// not a number, which the smoothed value would never forget, changes nothing.
template <class X>
void postgain(t_object* x, double v) {
  comp_postgain(&law_record<X>(x)->os, v);
}
// The post gain of the series classes: no clamp of its own, the attribute's
// range holds it.
template <class X>
void postgain_unclamped(t_object* x, double v) {
  if (std::isnan(v)) return;  // the smoothed value would never forget it
  law_record<X>(x)->os.postgain = v;
  law_record<X>(x)->os.postgain_lin = std::pow(10.0, v * 0.05);
}
template <class X>
void mix(t_object* x, double v) {
  comp_mix(&law_record<X>(x)->os, v);
}

}  // namespace out_laws

// The meter's own setter, for the classes whose meter sends the plain lists.
template <class X>
t_max_err meter_set(t_object* x, t_object*, long ac, t_atom* av) {
  return view_meter_set(&law_record<X>(x)->view, law_record<X>(x)->dump.dump_outlet, ac, av);
}

// The rows that mean the same in every family that has them. A row is made
// only where a class uses it, so a record need not hold every field named here.
template <class X>
struct dyn_rows {
  static constexpr dyn_attr postgain =
      float_row("postgain", calcoffset(X, os.postgain), -40.0, 40.0, "post gain", out_laws::postgain<X>);
  static constexpr dyn_attr mix = float_row("mix", calcoffset(X, os.mix), 0.0, 100.0, "dry/wet", out_laws::mix<X>);
  static constexpr dyn_attr bypass = switch_row("bypass", calcoffset(X, bypass), "bypass");
  // The perform routine that "hoa" selects is chosen at the next DSP start.
  static constexpr dyn_attr hoa = switch_row("hoa", calcoffset(X, hoa), "1st chan. as key in");
  static constexpr dyn_attr key = switch_row("key", calcoffset(X, key), "key in");
  static constexpr dyn_attr lookahead = switch_row("lookahead", calcoffset(X, lookahead), "input delay");
  static constexpr dyn_attr meter = meter_row(calcoffset(X, view.meter), meter_set<X>);
};
