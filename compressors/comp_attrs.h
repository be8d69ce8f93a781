// The attribute rows of the compressor family, written once.
//
// Every member takes its attributes from these rows and places each with its
// order and dump slot in its own table, in registration order:
//
//   static constexpr dyn_attr attrs[] = {
//       comp_rows::thresh.at("0", 0),
//       comp_rows::attack(attack_max).at("-1", 1),
//       ...
//       comp_rows::meter.at("-10", no_slot),
//   };
//
// The rows that differ between members take what differs: the attack's upper
// clip bound, the release's bound until the first creation, the label of "mix".
// A member's table comes last in its values record: a value it reads that is
// declared after it would silently be the family default.
// The family's glue registers attr_rows<F>() and sizes the dump with
// dump_params<F>.
#pragma once

#include <cmath>

#include "dynamics/glue/accessors.h"
#include "compressors/comp_object.h"

// The laws behind the compressor setters (comp_section.h), for any record X
// that holds the section as `cs`, the output smoothing as `os` and `sr`: the
// compressor family's and the compressor stage of the expander-compressors.
namespace comp_laws {

template <class X>
X* rec(t_object* x) {
  return reinterpret_cast<X*>(x);
}
template <class X>
void thresh(t_object* x, double v) {
  comp_seuil(&rec<X>(x)->cs, v);
}
template <class X>
void ratio(t_object* x, double v) {
  comp_ratio(&rec<X>(x)->cs, v);
}
template <class X>
void attack(t_object* x, double v) {
  comp_attack(&rec<X>(x)->cs, rec<X>(x)->sr, v);
}
template <class X>
void release(t_object* x, double v) {
  comp_release(&rec<X>(x)->cs, rec<X>(x)->sr, v);
}
template <class X>
void postgain(t_object* x, double v) {
  comp_postgain(&rec<X>(x)->os, v);
}
// The post gain of the series classes: no clamp of its own, the attribute's
// range holds it.
template <class X>
void postgain_unclamped(t_object* x, double v) {
  if (std::isnan(v)) return;  // the smoothed value would never forget it
  rec<X>(x)->os.postgain = v;
  rec<X>(x)->os.postgain_lin = std::pow(10.0, v * 0.05);
}
template <class X>
void mix(t_object* x, double v) {
  comp_mix(&rec<X>(x)->os, v);
}
template <class X>
void autoswitch(t_object* x, const long* v) {
  comp_autoswitch(&rec<X>(x)->cs, v);
}
template <class X>
void mode(t_object* x, const long* v) {
  comp_mode(&rec<X>(x)->cs, rec<X>(x)->sr, *v);
}
// The meter's own setter, for the families whose meter sends the plain lists.
template <class X>
t_max_err meter_set(t_object* x, t_object*, long ac, t_atom* av) {
  return view_meter_set(&rec<X>(x)->view, rec<X>(x)->dump.dump_outlet, ac, av);
}

}  // namespace comp_laws

namespace comp_rows {

inline comp_object* rec(t_object* x) { return reinterpret_cast<comp_object*>(x); }

inline constexpr float_law thresh_law = comp_laws::thresh<comp_object>;
inline constexpr float_law ratio_law = comp_laws::ratio<comp_object>;
inline constexpr float_law attack_law = comp_laws::attack<comp_object>;
inline constexpr float_law release_law = comp_laws::release<comp_object>;
inline constexpr float_law postgain_law = comp_laws::postgain<comp_object>;
inline constexpr float_law mix_law = comp_laws::mix<comp_object>;
inline constexpr char_law auto_law = comp_laws::autoswitch<comp_object>;
inline constexpr char_law mode_law = comp_laws::mode<comp_object>;

#define COMP_FIELD(f) calcoffset(comp_object, f)

constexpr dyn_attr float_row(const char* name, long field, double lo, double hi, const char* label,
                             float_law law) {
  return {.name = name, .kind = attr_kind::f64, .field = field, .reads = field, .clip = true, .lo = lo, .hi = hi,
          .label = label, .on_float = law};
}

constexpr dyn_attr switch_row(const char* name, long field, const char* label) {
  return {.name = name, .kind = attr_kind::i8, .field = field, .reads = field, .label = label, .style = "onoff"};
}

// A stage's behaviour (the four attack/release modes). No clip range: the law
// clamps the full value before narrowing it, where it clamps.
constexpr dyn_attr behaviour(const char* name, long field, const char* label, char_law law) {
  return {.name = name, .kind = attr_kind::i8, .field = field, .reads = field, .label = label,
          .style = "enumindex", .enumvals = "basic smooth hard \"smooth hard\"", .on_char = law};
}

// The meter switch: not saved, no dump slot, and a setter of its own that
// sends the panel messages.
constexpr dyn_attr meter_row(long field, own_setter set) {
  dyn_attr a = switch_row("meter", field, "meter");
  a.save = false;
  a.own_set = set;
  return a;
}

inline constexpr dyn_attr thresh = float_row("thresh", COMP_FIELD(cs.thresh), -48.0, 0.0, "threshold", thresh_law);
inline constexpr dyn_attr ratio = float_row("ratio", COMP_FIELD(cs.ratio), 1.0, 10.0, "attenuation ratio", ratio_law);
inline constexpr dyn_attr postgain =
    float_row("postgain", COMP_FIELD(os.postgain), -40.0, 40.0, "post gain", postgain_law);

constexpr dyn_attr attack(double max) {
  return float_row("attack", COMP_FIELD(cs.attack), 0.0, max, "attack time", attack_law);
}
// The class clip until the first creation, which re-declares it.
constexpr dyn_attr release(double max_at_load) {
  return float_row("release", COMP_FIELD(cs.release), 0.0, max_at_load, "release time", release_law);
}
constexpr dyn_attr mix(const char* label) { return float_row("mix", COMP_FIELD(os.mix), 0.0, 100.0, label, mix_law); }

// The switch re-evaluates its target also when the list is empty.
inline constexpr dyn_attr autocomp = {.name = "auto",
                                      .kind = attr_kind::i8,
                                      .field = COMP_FIELD(cs.auto_on),
                                      .reads = COMP_FIELD(cs.auto_on),
                                      .label = "gain compensation",
                                      .style = "onoff",
                                      .on_char = auto_law,
                                      .law_on_empty = true};

inline constexpr dyn_attr mode = behaviour("mode", COMP_FIELD(cs.mode), "behaviour", mode_law);

inline constexpr dyn_attr bypass = switch_row("bypass", COMP_FIELD(bypass), "bypass");
// The perform routine that "hoa" selects is chosen at the next DSP start.
inline constexpr dyn_attr hoa = switch_row("hoa", COMP_FIELD(hoa), "1st chan. as key in");
inline constexpr dyn_attr key = switch_row("key", COMP_FIELD(key), "key in");
inline constexpr dyn_attr lookahead = switch_row("lookahead", COMP_FIELD(lookahead), "input delay");

inline constexpr dyn_attr meter = meter_row(COMP_FIELD(view.meter), comp_laws::meter_set<comp_object>);

#undef COMP_FIELD

}  // namespace comp_rows

// F's attribute table, with its getters and setters, in registration order.
template <class F>
const auto& attr_rows() {
  return dyn_attr_table<comp_object, F::attrs>();
}

// The number of parameters in F's dump.
template <class F>
inline constexpr int dump_params = dyn_dump_count(F::attrs);
