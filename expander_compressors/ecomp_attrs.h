// The attribute rows of the expander-compressor: the expander's, the
// compressor stage's (the compressor family's laws on this record), the
// bypass switches and the meters. A class places each with its order and
// dump slot in its own table.
#pragma once

#include "dynamics/glue/accessors.h"
#include "compressors/comp_attrs.h"
#include "expander_compressors/ecomp_object.h"

// A stage's bypass: the request as given, and the flag the perform routine
// reads, on while "bypass all" is on.
inline void bypass_request(relaxed<char>* request, relaxed<char>* effective, char all, long c) {
  *request = static_cast<char>(c);
  *effective = all ? char(1) : char(*request);
}

namespace ecomp_rows {

inline ecomp_object* rec(t_object* x) { return reinterpret_cast<ecomp_object*>(x); }

inline void ethresh_law(t_object* x, double v) { exp_seuil(&rec(x)->es, ecomp_env(rec(x)), v); }
inline void eratio_law(t_object* x, double v) { exp_ratio(&rec(x)->es, ecomp_env(rec(x)), v); }
inline void eatt_law(t_object* x, double v) { exp_attenuation(&rec(x)->es, ecomp_env(rec(x)), v); }
inline void ehold_law(t_object* x, double v) { exp_hold(&rec(x)->es, ecomp_env(rec(x)), v); }
inline void eattack_law(t_object* x, double v) { exp_user_attack(&rec(x)->es, ecomp_env(rec(x)), v); }
inline void erelease_law(t_object* x, double v) { exp_user_release(&rec(x)->es, ecomp_env(rec(x)), v); }
inline void emode_law(t_object* x, const long* v) { exp_mode(&rec(x)->es, ecomp_env(rec(x)), *v); }
inline void emix_law(t_object* x, double v) { exp_mix(&rec(x)->emix, &rec(x)->emid, v); }
inline void ebypass_law(t_object* x, const long* v) {
  bypass_request(&rec(x)->ebypass, &rec(x)->ebypass_eff, rec(x)->bypass, *v);
}
inline void cbypass_law(t_object* x, const long* v) {
  bypass_request(&rec(x)->cbypass, &rec(x)->cbypass_eff, rec(x)->bypass, *v);
}
// Bypass all: both stages off while on; off, each stage goes back to its request.
inline void bypass_law(t_object* x, const long* v) {
  ecomp_object* e = rec(x);
  e->bypass = static_cast<char>(*v);
  e->ebypass_eff = *v ? char(1) : char(e->ebypass);
  e->cbypass_eff = *v ? char(1) : char(e->cbypass);
}

inline t_max_err meter_set(t_object* x, t_object*, long ac, t_atom* av) {
  t_symbol* const selectors[] = {gensym("emeter"), gensym("cmeter")};
  return view_meter_set(&rec(x)->view, rec(x)->dump.dump_outlet, ac, av, selectors);
}

#define ECOMP_FIELD(f) calcoffset(ecomp_object, f)

using comp_rows::float_row;
using comp_rows::switch_row;
using comp_rows::behaviour;

constexpr dyn_attr read_other(dyn_attr a, long reads) {
  a.reads = reads;
  return a;
}
constexpr dyn_attr nan_to_law(dyn_attr a) {
  a.nan = nan_rule::to_law;
  return a;
}
constexpr dyn_attr with_law(dyn_attr a, char_law law) {
  a.on_char = law;
  return a;
}

// The expander: a threshold or ratio that is not a number takes its lower bound.
inline constexpr dyn_attr ethresh =
    nan_to_law(float_row("ethresh", ECOMP_FIELD(es.thresh), -60.0, 0.0, "expansion threshold", ethresh_law));
inline constexpr dyn_attr eratio =
    nan_to_law(float_row("eratio", ECOMP_FIELD(es.ratio), 0.01, 3.0, "expansion ratio", eratio_law));
inline constexpr dyn_attr eatt = float_row("eatt", ECOMP_FIELD(es.att), -60.0, 0.0, "expander attenuation", eatt_law);
inline constexpr dyn_attr ehold =
    float_row("ehold", ECOMP_FIELD(es.hs.hold), 0.0, 2000.0, "expander hold time", ehold_law);
// Declared on the sides' times, read as given.
inline constexpr dyn_attr eattack =
    read_other(float_row("eattack", ECOMP_FIELD(es.rise_time), 0.0, 1000.0, "expander attack time", eattack_law),
               ECOMP_FIELD(es.user_attack));
inline constexpr dyn_attr erelease =
    read_other(float_row("erelease", ECOMP_FIELD(es.fall_time), 0.0, 2000.0, "expander release time", erelease_law),
               ECOMP_FIELD(es.user_release));
// No clip: the mode is stored as given.
inline constexpr dyn_attr emode = behaviour("emode", ECOMP_FIELD(es.mode), "expander behaviour", emode_law);
inline constexpr dyn_attr emix = float_row("emix", ECOMP_FIELD(emix), 0.0, 100.0, "expander dry/wet", emix_law);
// Declared on the effective flag; the getter and the dump show the request.
inline constexpr dyn_attr ebypass = read_other(
    with_law(switch_row("ebypass", ECOMP_FIELD(ebypass_eff), "expander bypass"), ebypass_law), ECOMP_FIELD(ebypass));

// ky.ecomp~: the expander's source from the next vector on.
inline constexpr dyn_attr ekey = switch_row("ekey", ECOMP_FIELD(ekey), "expander key in");

// The compressor stage.
inline constexpr dyn_attr cthresh = float_row("cthresh", ECOMP_FIELD(cs.thresh), -48.0, 0.0, "compression threshold",
                                              comp_laws::thresh<ecomp_object>);
inline constexpr dyn_attr cratio =
    float_row("cratio", ECOMP_FIELD(cs.ratio), 1.0, 10.0, "compression ratio", comp_laws::ratio<ecomp_object>);
inline constexpr dyn_attr cattack = float_row("cattack", ECOMP_FIELD(cs.attack), 0.0, 900.0, "compression attack time",
                                              comp_laws::attack<ecomp_object>);
inline constexpr dyn_attr crelease = float_row("crelease", ECOMP_FIELD(cs.release), 0.0, 2000.0,
                                               "compression release time", comp_laws::release<ecomp_object>);
// No clip range: the law clamps the full value before narrowing it.
inline constexpr dyn_attr cmode =
    behaviour("cmode", ECOMP_FIELD(cs.mode), "compression behaviour", comp_laws::mode<ecomp_object>);
inline constexpr dyn_attr cauto = {.name = "cauto",
                                   .kind = attr_kind::i8,
                                   .field = ECOMP_FIELD(cs.auto_on),
                                   .reads = ECOMP_FIELD(cs.auto_on),
                                   .label = "gain compensation",
                                   .style = "onoff",
                                   .on_char = comp_laws::autoswitch<ecomp_object>,
                                   .law_on_empty = true};
inline constexpr dyn_attr cbypass =
    read_other(with_law(switch_row("cbypass", ECOMP_FIELD(cbypass_eff), "compression bypass"), cbypass_law),
               ECOMP_FIELD(cbypass));
// ky.ecomp~: read at every sample.
inline constexpr dyn_attr ckey = switch_row("ckey", ECOMP_FIELD(ckey), "compression key in");

// The output.
inline constexpr dyn_attr postgain = float_row("postgain", ECOMP_FIELD(os.postgain), -40.0, 40.0, "post gain",
                                             comp_laws::postgain_unclamped<ecomp_object>);
inline constexpr dyn_attr mix = float_row("mix", ECOMP_FIELD(os.mix), 0.0, 100.0, "dry/wet", comp_laws::mix<ecomp_object>);
// The perform routine that "hoa" selects is chosen at the next DSP start.
inline constexpr dyn_attr hoa = switch_row("hoa", ECOMP_FIELD(hoa), "1st chan. as key in");
inline constexpr dyn_attr bypass = with_law(switch_row("bypass", ECOMP_FIELD(bypass), "bypass all"), bypass_law);
inline constexpr dyn_attr lookahead = switch_row("lookahead", ECOMP_FIELD(lookahead), "input delay");
inline constexpr dyn_attr meter = comp_rows::meter_row(ECOMP_FIELD(view.meter), meter_set);

#undef ECOMP_FIELD

}  // namespace ecomp_rows
