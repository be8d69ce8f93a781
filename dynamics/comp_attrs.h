// The attributes of the compressor family, written once.
//
// Every member declares a subset of the same attributes in the same relative
// order, and in every member the attribute at place k carries the order "-k"
// and (all but the meter, which is not dumped) dump slot k. A member therefore
// only lists the attributes it has:
//
//   using attrs = comp_attr_list<comp_attr::thresh, comp_attr::attack, ..., comp_attr::meter>;
//
// and comp_attrs<F>() builds its table: field, clip range, label, style, enum
// values, order, save flag, and the getter and setter instantiated for that
// dump slot. What differs between members comes from F: the upper clip bounds
// F::attack_max and F::release_max_at_load, and the label F::mix_label.
#pragma once

#include <array>
#include <utility>

#include "dynamics/accessors.h"
#include "dynamics/comp_object.h"

enum class comp_attr { thresh, ratio, attack, release, postgain, autocomp, mix, mode, bypass, hoa, key, lookahead, meter };

template <comp_attr... A>
struct comp_attr_list {
  static constexpr int size = sizeof...(A);
  static constexpr comp_attr all[] = {A...};
  static constexpr comp_attr last = (A, ...);  // the last of the list
};

namespace comp_attr_detail {

// The laws behind the setters (comp_section.h): a setter hands them the value.
inline void thresh_law(comp_object* x, double v) { comp_seuil(&x->cs, v); }
inline void ratio_law(comp_object* x, double v) { comp_ratio(&x->cs, v); }
inline void attack_law(comp_object* x, double v) { comp_attack(&x->cs, x->sr, v); }
inline void release_law(comp_object* x, double v) { comp_release(&x->cs, x->sr, v); }
inline void postgain_law(comp_object* x, double v) { comp_postgain(&x->os, v); }
inline void mix_law(comp_object* x, double v) { comp_mix(&x->os, v); }
inline void auto_law(comp_object* x, const long* v) { comp_autoswitch(&x->cs, v); }
inline void mode_law(comp_object* x, const long* v) { comp_mode(&x->cs, x->sr, *v); }

inline t_max_err meter_set(comp_object* x, t_object*, long ac, t_atom* av) {
  return view_meter_set(&x->view, x->dump.dump_outlet, ac, av);
}

inline constexpr const char* kOrders[] = {"0",  "-1", "-2", "-3",  "-4",  "-5", "-6",
                                          "-7", "-8", "-9", "-10", "-11", "-12"};
inline constexpr const char* kModes = "basic smooth hard \"smooth hard\"";

template <long Off, int Slot, void (*Law)(comp_object*, double)>
dyn_attr float_row(const char* name, double lo, double hi, const char* label) {
  return {name, attr_kind::f64, Off,     Slot, true,
          lo,   hi,             label,   nullptr, kOrders[Slot],
          true, nullptr,        (method)dyn_getter_float<Off>, (method)dyn_setter_float<comp_object, Off, Slot, Law>};
}

template <long Off, int Slot, auto Law = nullptr, bool LawOnEmpty = false>
dyn_attr char_row(const char* name, const char* label, const char* style, const char* enumvals = nullptr) {
  return {name,          attr_kind::i8, Off,  Slot,     false, 0, 0, label, style,
          kOrders[Slot], true,          enumvals, (method)dyn_getter_char<Off>,
          (method)dyn_setter_char<comp_object, Off, Slot, Law, LawOnEmpty>};
}

#define COMP_FIELD(f) calcoffset(comp_object, f)

template <class F, comp_attr A, int K>
dyn_attr row() {
  static_assert(K < static_cast<int>(std::size(kOrders)));
  using enum comp_attr;
  if constexpr (A == thresh) return float_row<COMP_FIELD(cs.thresh), K, thresh_law>("thresh", -48.0, 0.0, "threshold");
  else if constexpr (A == ratio)
    return float_row<COMP_FIELD(cs.ratio), K, ratio_law>("ratio", 1.0, 10.0, "attenuation ratio");
  else if constexpr (A == attack)
    return float_row<COMP_FIELD(cs.attack), K, attack_law>("attack", 0.0, F::attack_max, "attack time");
  else if constexpr (A == release)
    return float_row<COMP_FIELD(cs.release), K, release_law>("release", 0.0, F::release_max_at_load, "release time");
  else if constexpr (A == postgain)
    return float_row<COMP_FIELD(os.postgain), K, postgain_law>("postgain", -40.0, 40.0, "post gain");
  else if constexpr (A == autocomp)
    // The switch re-evaluates its target also when the list is empty.
    return char_row<COMP_FIELD(cs.auto_on), K, auto_law, true>("auto", "gain compensation", "onoff");
  else if constexpr (A == mix) return float_row<COMP_FIELD(os.mix), K, mix_law>("mix", 0.0, 100.0, F::mix_label);
  else if constexpr (A == mode)
    // No clip range: the law clamps the full value before narrowing it.
    return char_row<COMP_FIELD(cs.mode), K, mode_law>("mode", "behaviour", "enumindex", kModes);
  else if constexpr (A == bypass) return char_row<COMP_FIELD(bypass), K>("bypass", "bypass", "onoff");
  else if constexpr (A == hoa)
    // The perform routine that "hoa" selects is chosen at the next DSP start.
    return char_row<COMP_FIELD(hoa), K>("hoa", "1st chan. as key in", "onoff");
  else if constexpr (A == key) return char_row<COMP_FIELD(key), K>("key", "key in", "onoff");
  else if constexpr (A == lookahead) return char_row<COMP_FIELD(lookahead), K>("lookahead", "input delay", "onoff");
  else
    // Not saved, and not in the dump.
    return {"meter", attr_kind::i8, COMP_FIELD(view.meter), -1,    false,
            0,       0,             "meter",                 "onoff", kOrders[K],
            false,   nullptr,       (method)dyn_getter_char<COMP_FIELD(view.meter)>, (method)meter_set};
}

#undef COMP_FIELD

template <class F, comp_attr... A, int... K>
std::array<dyn_attr, sizeof...(A)> table(comp_attr_list<A...>, std::integer_sequence<int, K...>) {
  return {row<F, A, K>()...};
}

}  // namespace comp_attr_detail

// F's attribute table, in declaration order.
template <class F>
const auto& comp_attrs() {
  static_assert(F::attrs::last == comp_attr::meter, "the meter comes last: it has no dump slot");
  static const auto attrs =
      comp_attr_detail::table<F>(typename F::attrs{}, std::make_integer_sequence<int, F::attrs::size>{});
  return attrs;
}

// The number of parameters in F's dump: every attribute but the meter.
template <class F>
inline constexpr int comp_dump_params = F::attrs::size - 1;
