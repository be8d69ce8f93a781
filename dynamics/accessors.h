// The attribute accessors of the dynamics externals, written once.
//
// An external declares one dyn_attr row per attribute (field, dump slot, clip,
// label, style, order, save flag, getter and setter) and registers the table
// with dyn_class_attrs; dyn_dump_new builds its parameter dump from the same
// table. The getters and setters are instances of the templates below:
//
//   getter: one atom, allocated when the caller passes none (count 0 or no
//           atom); the host's out-of-memory code when that allocation fails;
//           float atoms for float64 fields, integer atoms for char fields.
//   setter: an empty list changes nothing, nor does a float that is not a
//           number (no law, no dump value); the first atom goes through the
//           attribute's law (a char field stores the low 8 bits, after any
//           clamp its law applies to the full value); the dump value is the
//           field afterwards.
//
// Every record that uses them has its dump tables in a member named `dump`.
#pragma once

#include <cmath>
#include <type_traits>

#include "dynamics/dump_tables.h"
#include "host/ext.h"

enum class attr_kind : char { f64, i8 };

struct dyn_attr {
  const char* name;
  attr_kind kind;
  long offset;           // the field, declared to the host
  int slot;              // position in the parameter dump, -1 for none
  bool clip;             // whether lo..hi is declared as the clip range
  double lo, hi;
  const char* label;
  const char* style;     // null for none
  const char* order;
  bool save;
  const char* enumvals;  // null for none
  method get, set;
};

// Registers the attributes in table order, each with its clip range, label,
// style, enum values, order, save flag and its getter and setter ("setmethod",
// "get" first).
void dyn_class_attrs(t_class* c, const dyn_attr* attrs, int n);
// Re-declares the clip range of one attribute of the class.
void dyn_attr_clip(t_class* c, const char* name, double lo, double hi);
// Builds x's dump tables for n parameters: every row with a slot gets its
// name and the current value of its field.
void dyn_dump_new(dump_tables* d, const t_object* x, const dyn_attr* attrs, int nattrs, int nparams,
                  t_symbol* name);

// ---------------------------------------------------------------- patterns

t_max_err dyn_get_float(double v, long* ac, t_atom** av);
t_max_err dyn_get_char(signed char v, long* ac, t_atom** av);

namespace dyn_detail {
template <class T>
T& field(t_object* x, long offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(x) + offset);
}
}  // namespace dyn_detail

template <long Off>
t_max_err dyn_getter_float(t_object* x, t_object*, long* ac, t_atom** av) {
  return dyn_get_float(dyn_detail::field<double>(x, Off), ac, av);
}

template <long Off>
t_max_err dyn_getter_char(t_object* x, t_object*, long* ac, t_atom** av) {
  return dyn_get_char(dyn_detail::field<signed char>(x, Off), ac, av);
}

// Float setter: Law(x, value) stores the field and what derives from it.
// The host's clip passes a not-a-number through; it would reach coefficients
// and smoothed values that never forget it. A law with a rule of its own for
// it (a threshold that takes its lower bound) needs a setter that hands it on.
template <class X, long Off, int Slot, void (*Law)(X*, double)>
t_max_err dyn_setter_float(t_object* x, t_object*, long ac, t_atom* av) {
  if (!ac || !av) return MAX_ERR_NONE;
  const double v = atom_getfloat(av);
  if (std::isnan(v)) return MAX_ERR_NONE;
  Law(reinterpret_cast<X*>(x), v);
  dump_set_float(&reinterpret_cast<X*>(x)->dump, Slot, dyn_detail::field<double>(x, Off));
  return MAX_ERR_NONE;
}

// Char setter: a plain store of the low 8 bits, or Law(x, full value), which
// clamps and stores. With LawOnEmpty the law also runs without a value (it
// then gets none and only re-evaluates what derives from the field).
// Law is a function void(X*, const long*), or nullptr for the plain store (told
// apart by type: a function's address is not a constant to every compiler
// setting, the sanitizers' among them).
template <class X, long Off, int Slot, auto Law = nullptr, bool LawOnEmpty = false>
t_max_err dyn_setter_char(t_object* x, t_object*, long ac, t_atom* av) {
  constexpr bool has_law = !std::is_null_pointer_v<decltype(Law)>;
  const bool has_value = ac && av;
  if (has_value) {
    const long v = atom_getcharfix(av);
    if constexpr (has_law) Law(reinterpret_cast<X*>(x), &v);
    else dyn_detail::field<signed char>(x, Off) = static_cast<signed char>(v);
    dump_set_long(&reinterpret_cast<X*>(x)->dump, Slot, dyn_detail::field<signed char>(x, Off));
  } else if constexpr (has_law && LawOnEmpty) {
    Law(reinterpret_cast<X*>(x), nullptr);
  }
  return MAX_ERR_NONE;
}
