// The attribute rows of the expander-compressor: the expander's, the
// compressor stage's (series_rows), the bypass switches and the meters. A class places each with its order and
// dump slot in its own table.
#pragma once

#include "dynamics/glue/record_rows.h"
#include "expander_compressors/ecomp_object.h"

namespace ecomp_laws {

inline ecomp_object* rec(t_object* x) { return reinterpret_cast<ecomp_object*>(x); }

// A stage's bypass: the request as given, and the flag the perform routine
// reads, on while "bypass all" is on.
inline void bypass_request(relaxed<char>* request, relaxed<char>* effective, char all, long c) {
  *request = static_cast<char>(c);
  *effective = all ? char(1) : char(*request);
}

inline void emix(t_object* x, double v) { exp_mix(&rec(x)->emix, &rec(x)->emid, v); }
inline void ebypass(t_object* x, const long* v) {
  bypass_request(&rec(x)->ebypass, &rec(x)->ebypass_eff, rec(x)->bypass, *v);
}
inline void cbypass(t_object* x, const long* v) {
  bypass_request(&rec(x)->cbypass, &rec(x)->cbypass_eff, rec(x)->bypass, *v);
}
// Bypass all: both stages off while on; off, each stage goes back to its request.
inline void bypass(t_object* x, const long* v) {
  ecomp_object* e = rec(x);
  e->bypass = static_cast<char>(*v);
  e->ebypass_eff = *v ? char(1) : char(e->ebypass);
  e->cbypass_eff = *v ? char(1) : char(e->cbypass);
}

inline t_max_err meter_set(t_object* x, t_object*, long ac, t_atom* av) {
  t_symbol* const selectors[] = {gensym("emeter"), gensym("cmeter")};
  return view_meter_set(&rec(x)->view, rec(x)->dump.dump_outlet, ac, av, selectors);
}

}  // namespace ecomp_laws

#define ECOMP_FIELD(f) calcoffset(ecomp_object, f)

struct ecomp_rows : series_rows<ecomp_object> {
  // The expander: a threshold or ratio that is not a number takes its lower bound.
  static constexpr dyn_attr ethresh = nan_to_law(
      float_row("ethresh", ECOMP_FIELD(es.thresh), -60.0, 0.0, "expansion threshold", exp_laws::thresh<ecomp_object>));
  static constexpr dyn_attr eratio = nan_to_law(
      float_row("eratio", ECOMP_FIELD(es.ratio), 0.01, 3.0, "expansion ratio", exp_laws::ratio<ecomp_object>));
  static constexpr dyn_attr eatt =
      float_row("eatt", ECOMP_FIELD(es.att), -60.0, 0.0, "expander attenuation", exp_laws::att<ecomp_object>);
  static constexpr dyn_attr ehold =
      float_row("ehold", ECOMP_FIELD(es.hs.hold), 0.0, 2000.0, "expander hold time", exp_laws::hold<ecomp_object>);
  // Declared on the sides' times, read as given.
  static constexpr dyn_attr eattack = read_other(float_row("eattack", ECOMP_FIELD(es.rise_time), 0.0, 1000.0,
                                                           "expander attack time", exp_laws::attack<ecomp_object>),
                                                 ECOMP_FIELD(es.user_attack));
  static constexpr dyn_attr erelease = read_other(float_row("erelease", ECOMP_FIELD(es.fall_time), 0.0, 2000.0,
                                                            "expander release time", exp_laws::release<ecomp_object>),
                                                  ECOMP_FIELD(es.user_release));
  // No clip: the mode is stored as given.
  static constexpr dyn_attr emode =
      behaviour("emode", ECOMP_FIELD(es.mode), "expander behaviour", exp_laws::mode<ecomp_object>);
  static constexpr dyn_attr emix =
      float_row("emix", ECOMP_FIELD(emix), 0.0, 100.0, "expander dry/wet", ecomp_laws::emix);
  // Declared on the effective flag; the getter and the dump show the request.
  static constexpr dyn_attr ebypass = read_other(
      with_law(switch_row("ebypass", ECOMP_FIELD(ebypass_eff), "expander bypass"), ecomp_laws::ebypass),
      ECOMP_FIELD(ebypass));
  // ky.ecomp~: the expander's source from the next vector on.
  static constexpr dyn_attr ekey = switch_row("ekey", ECOMP_FIELD(ekey), "expander key in");

  // The compressor stage.
  static constexpr dyn_attr cthresh = comp_thresh("cthresh");
  static constexpr dyn_attr cratio =
      float_row("cratio", ECOMP_FIELD(cs.ratio), 1.0, 10.0, "compression ratio", comp_laws::ratio<ecomp_object>);
  static constexpr dyn_attr cattack = comp_attack("cattack", 900.0);
  static constexpr dyn_attr crelease = comp_release("crelease");
  static constexpr dyn_attr cmode = comp_mode("cmode");
  static constexpr dyn_attr cauto = law_switch_row("cauto", ECOMP_FIELD(cs.auto_on), "gain compensation",
                                                   comp_laws::autoswitch<ecomp_object>);
  static constexpr dyn_attr cbypass = read_other(
      with_law(switch_row("cbypass", ECOMP_FIELD(cbypass_eff), "compression bypass"), ecomp_laws::cbypass),
      ECOMP_FIELD(cbypass));
  // ky.ecomp~: read at every sample.
  static constexpr dyn_attr ckey = switch_row("ckey", ECOMP_FIELD(ckey), "compression key in");

  // Both stages' bypass.
  static constexpr dyn_attr bypass =
      with_law(switch_row("bypass", ECOMP_FIELD(bypass), "bypass all"), ecomp_laws::bypass);
  static constexpr dyn_attr meter = meter_row(ECOMP_FIELD(view.meter), ecomp_laws::meter_set);
};

#undef ECOMP_FIELD
