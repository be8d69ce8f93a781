// The attribute accessors of the dynamics externals, written once.
//
// A class writes its attributes as a table of dyn_attr rows, plain data: the
// field the attribute is declared on and the field its getter reads, dump
// slot, clip, label, style, enum values, order, save and basic flags, and what
// its setter does (a law, and the rule for a float that is not a number).
// dyn_attr_table<X, rows>() gives the same rows with a getter and a setter
// made for each, ready for dyn_class_attrs and dyn_dump_new. All rows share
// one getter and one setter pattern:
//
//   getter: one atom, allocated when the caller passes none (count 0 or no
//           atom); the host's out-of-memory code when that allocation fails;
//           float atoms for float64 fields, integer atoms for char and long
//           fields.
//   setter: an empty list changes nothing; a float that is not a number is
//           dropped (no law, no dump value) unless the row hands it to its
//           law; the first atom goes through the row's law, or without one is
//           stored (a char field keeps the low 8 bits, after any clamp its law
//           applies to the full value; an integer field takes a not-a-number
//           as 0, as the host's own setter does); the dump value is the field
//           the getter reads, afterwards.
//
// A row may instead name a getter or a setter of its own, or leave either to
// the host, which reads or writes the declared field as it is.
//
// A record with a parameter dump has its dump tables in a member named `dump`.
#pragma once

#include <array>  // also std::size
#include <cstddef>
#include <utility>

#include "dynamics/glue/dump_tables.h"
#include "dynamics/blocks/handover.h"
#include "host/ext.h"

enum class attr_kind : char { f64, i8, i64 };  // double, signed char, long

// What a float setter does with a value that is not a number. The host's clip
// passes it through, and most laws would carry it into coefficients and
// smoothed values that never forget it; a law with a rule of its own for it
// (a threshold that takes its lower bound) gets it.
enum class nan_rule : char { dropped, to_law };

inline constexpr int no_slot = -1;

// A law stores its field and what derives from it. A char or long law gets the
// full value, so that it can clamp before the field narrows it, or null when it
// only re-evaluates what derives from the field.
using float_law = void (*)(t_object* x, double v);
using char_law = void (*)(t_object* x, const long* v);
// A setter or getter that follows no pattern (the meter switch, a getter that
// notes it was read), with the host's signature.
using own_setter = t_max_err (*)(t_object* x, t_object* attr, long ac, t_atom* av);
using own_getter = t_max_err (*)(t_object* x, t_object* attr, long* ac, t_atom** av);

struct dyn_attr {
  const char* name = nullptr;
  attr_kind kind = attr_kind::f64;
  long field = 0;           // the field declared to the host
  long reads = 0;           // the field the getter reads, a store writes and the dump shows
  int slot = no_slot;       // position in the parameter dump
  bool clip = false;        // whether lo..hi is declared as the clip range
  double lo = 0, hi = 0;
  const char* label = nullptr;
  const char* style = nullptr;     // null for none
  const char* enumvals = nullptr;  // null for none
  const char* order = nullptr;     // null for none
  bool save = true;
  bool basic = false;  // shown in the inspector's basic view
  // The setter: a float64 row's law and its rule for a not-a-number; a char or
  // long row's law (null: store) and whether it also runs on an empty list; or
  // a setter of the row's own. The getter: the pattern, or one of the row's own.
  float_law on_float = nullptr;
  nan_rule nan = nan_rule::dropped;
  char_law on_char = nullptr;
  bool law_on_empty = false;
  own_setter own_set = nullptr;
  own_getter own_get = nullptr;
  // The host's own accessors in place of the above: they read and write the
  // declared field as it is, for a value nothing derives from.
  bool host_get = false, host_set = false;
  // Filled in by dyn_attr_table.
  method get = nullptr, set = nullptr;

  // This row at its place in a class's table.
  constexpr dyn_attr at(const char* order_, int slot_) const {
    dyn_attr a = *this;
    a.order = order_;
    a.slot = slot_;
    return a;
  }
};

// Registers the attributes in table order, each with its clip range, label,
// style, enum values, order, save and basic flags and its getter and setter
// ("setmethod", "get" first; none for what the host does itself).
void dyn_class_attrs(t_class* c, const dyn_attr* attrs, int n);
// Re-declares the clip range of one attribute of the class.
void dyn_attr_clip(t_class* c, const char* name, double lo, double hi);
// Builds x's dump tables for n parameters: every row with a slot gets its
// name and the current value of its declared field.
void dyn_dump_new(dump_tables* d, const t_object* x, const dyn_attr* attrs, int nattrs, int nparams,
                  t_symbol* name);

// The getter pattern for a value that no row describes (a count kept in a
// long): one integer atom, allocated when the caller passes none.
t_max_err dyn_get_long(long v, long* ac, t_atom** av);

// The getter and setter patterns, for row a of object x with dump tables d
// (null for a record without a dump).
t_max_err dyn_get(const dyn_attr& a, t_object* x, long* ac, t_atom** av);
t_max_err dyn_set(const dyn_attr& a, t_object* x, dump_tables* d, long ac, t_atom* av);

// The number of parameters in the dump of a table: its rows with a slot, which
// must be 0 .. N-1, each once (dyn_attr_table checks that at compile time).
constexpr int dyn_dump_count(const auto& rows) {
  int n = 0;
  for (const dyn_attr& a : rows) n += a.slot != no_slot;
  return n;
}

constexpr bool dyn_slots_distinct(const auto& rows) {
  const int n = dyn_dump_count(rows);
  for (int k = 0; k < n; ++k) {
    int seen = 0;
    for (const dyn_attr& a : rows) seen += a.slot == k;
    if (seen != 1) return false;
  }
  return true;
}

// ---------------------------------------------------------------- per row

// The dump tables of record r, or null when it keeps none.
template <class X>
dump_tables* dyn_dump_of(X* r) {
  if constexpr (requires { r->dump; }) return &r->dump;
  else return nullptr;
}

// The host finds no row through the attribute it passes (a direct call passes
// none), so each row gets a getter and a setter that know it. They only call
// the patterns above.
template <const auto& Rows, size_t K>
t_max_err dyn_row_get(t_object* x, t_object*, long* ac, t_atom** av) {
  return dyn_get(Rows[K], x, ac, av);
}

template <class X, const auto& Rows, size_t K>
t_max_err dyn_row_set(t_object* x, t_object*, long ac, t_atom* av) {
  X* r = reinterpret_cast<X*>(x);
  // A record whose perform copies fields that change together counts each
  // setter as one change of them (handover.h).
  if constexpr (requires { r->changes; }) {
    change_scope change(r->changes);
    return dyn_set(Rows[K], x, dyn_dump_of(r), ac, av);
  } else {
    return dyn_set(Rows[K], x, dyn_dump_of(r), ac, av);
  }
}

// Rows with their getters and setters, made once; X is the record.
template <class X, const auto& Rows>
const auto& dyn_attr_table() {
  static_assert(dyn_slots_distinct(Rows), "dump slots must be 0 .. N-1, each once");
  static const auto table = []<size_t... K>(std::index_sequence<K...>) {
    std::array<dyn_attr, sizeof...(K)> t = {Rows[K]...};
    ((t[K].get = reinterpret_cast<method>(&dyn_row_get<Rows, K>),
      t[K].set = reinterpret_cast<method>(&dyn_row_set<X, Rows, K>)),
     ...);
    for (dyn_attr& a : t) {
      if (a.own_set) a.set = reinterpret_cast<method>(a.own_set);
      if (a.own_get) a.get = reinterpret_cast<method>(a.own_get);
      if (a.host_set) a.set = nullptr;
      if (a.host_get) a.get = nullptr;
    }
    return t;
  }(std::make_index_sequence<std::size(Rows)>{});
  return table;
}
