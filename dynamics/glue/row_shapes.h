// The shapes of the attribute rows that the dynamics families build their
// rows from. A family fills in the field, range, label and law of each of its
// rows with these; a class places each row with its order and dump slot in
// its own table (dyn_attr::at).
#pragma once

#include <initializer_list>

#include "dynamics/glue/accessors.h"

// A float64 attribute with a clip range and the law its setter runs.
constexpr dyn_attr float_row(const char* name, long field, double lo, double hi, const char* label, float_law law) {
  return {.name = name, .kind = attr_kind::f64, .field = field, .reads = field, .clip = true, .lo = lo, .hi = hi,
          .label = label, .on_float = law};
}

// An on/off switch, stored as given.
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

// Row a, declared on its field but read (by the getter and the dump) from
// another: a time declared on the side it drives and read as given, a bypass
// declared on the flag the perform reads and read as requested.
constexpr dyn_attr read_other(dyn_attr a, long reads) {
  a.reads = reads;
  return a;
}

// Row a, whose law takes a value that is not a number (a threshold or ratio
// that then takes its lower bound).
constexpr dyn_attr nan_to_law(dyn_attr a) {
  a.nan = nan_rule::to_law;
  return a;
}

// Switch a, which runs a law instead of being stored.
constexpr dyn_attr with_law(dyn_attr a, char_law law) {
  a.on_char = law;
  return a;
}

// A switch whose law also runs on an empty list, to re-evaluate what derives
// from the field (the gain compensation's target).
constexpr dyn_attr law_switch_row(const char* name, long field, const char* label, char_law law) {
  dyn_attr a = with_law(switch_row(name, field, label), law);
  a.law_on_empty = true;
  return a;
}

// Re-declares the class clip ranges of time rows from a minimum (at creation
// and DSP start), each up to its row's bound.
inline void clip_from(t_class* c, double lo, std::initializer_list<dyn_attr> rows) {
  for (const dyn_attr& a : rows) dyn_attr_clip(c, a.name, lo, a.hi);
}
