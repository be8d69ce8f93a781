/*
 * Registers a class's attributes from a table of dyn_attr entries and reads and writes their
 * fields by byte offset into the object. Getters hand the host one atom, allocating it when the
 * caller supplied none. Setters convert the incoming atom by the attribute's kind, route it
 * through an optional hook, and copy the stored result into the dump tables. dyn_dump_new creates
 * those tables and fills in each slotted attribute's name and current value; the setters then keep
 * the values current.
 */
#include "dynamics/glue/accessors.h"
#include "dynamics/blocks/handover.h"

#include <cmath>

namespace {

template <class T>
T& field(t_object* x, long offset) {
  // The offset counts bytes from the object's start; the caller must keep it inside the object and
  // aligned for T.
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(x) + offset);
}

template <class T>
const T& field(const t_object* x, long offset) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(x) + offset);
}

// A char or long field, as a long.
long int_field(const t_object* x, attr_kind kind, long offset) {
  // An i8 field reads as a signed char, so it comes back in -128..127.
  if (kind == attr_kind::i8) return field_get(field<signed char>(x, offset));
  return field_get(field<long>(x, offset));
}

// A char field keeps the low 8 bits.
void put_int_field(t_object* x, attr_kind kind, long offset, long v) {
  if (kind == attr_kind::i8) field_put(field<signed char>(x, offset), static_cast<signed char>(v));
  else field_put(field<long>(x, offset), v);
}

// The host's name of each kind's type, in attr_kind order.
constexpr const char* kTypeNames[] = {"float64", "char", "long"};

// One atom for the value: the caller's, or a new one that the caller owns.
t_atom* getter_atom(long* ac, t_atom** av) {
  // A caller that passes a count and an array gets its first atom written. Otherwise av is
  // replaced by a new atom, and a failed allocation sets the count back to 0.
  if (*ac && *av) return *av;
  *ac = 1;
  *av = static_cast<t_atom*>(sysmem_newptr(static_cast<long>(sizeof(t_atom))));
  if (!*av) *ac = 0;
  return *av;
}

t_max_err get_float(double v, long* ac, t_atom** av) {
  t_atom* a = getter_atom(ac, av);
  if (!a) return MAX_ERR_OUT_OF_MEM;
  atom_setfloat(a, v);
  return MAX_ERR_NONE;
}

}  // namespace

t_max_err dyn_get_long(long v, long* ac, t_atom** av) {
  t_atom* a = getter_atom(ac, av);
  if (!a) return MAX_ERR_OUT_OF_MEM;
  atom_setlong(a, v);
  return MAX_ERR_NONE;
}

t_max_err dyn_get(const dyn_attr& a, t_object* x, long* ac, t_atom** av) {
  // Getters read the offset `reads`; registration and dyn_dump_new read the offset `field`.
  if (a.kind == attr_kind::f64) return get_float(field_get(field<double>(x, a.reads)), ac, av);
  return dyn_get_long(int_field(x, a.kind, a.reads), ac, av);
}

t_max_err dyn_set(const dyn_attr& a, t_object* x, dump_tables* d, long ac, t_atom* av) {
  const bool has_value = ac && av;
  if (a.kind == attr_kind::f64) {
    // An empty float message changes nothing. In the integer branch, a hook with law_on_empty is
    // instead called with a null value.
    if (!has_value) return MAX_ERR_NONE;
    const double v = atom_getfloat(av);
    if (std::isnan(v) && a.nan == nan_rule::dropped) return MAX_ERR_NONE;
    if (a.on_float) a.on_float(x, v);
    else field_put(field<double>(x, a.reads), v);
    // The dump table takes the value read back from the field, so whatever a hook stored is what
    // gets recorded.
    if (d) dump_set_float(d, a.slot, field_get(field<double>(x, a.reads)));
  } else if (has_value) {
    const long v = a.kind == attr_kind::i8 ? atom_getcharfix(av) : atom_getlong(av);
    if (a.on_char) a.on_char(x, &v);
    else put_int_field(x, a.kind, a.reads, v);
    if (d) dump_set_long(d, a.slot, int_field(x, a.kind, a.reads));
  } else if (a.on_char && a.law_on_empty) {
    a.on_char(x, nullptr);
  }
  return MAX_ERR_NONE;
}

void dyn_attr_clip(t_class* c, const char* name, double lo, double hi) {
  attr_addfilter_clip(class_attr_get(c, gensym(name)), 1, 1, lo, hi);
}

void dyn_class_attrs(t_class* c, const dyn_attr* attrs, int n) {
  t_symbol* s_symbol = gensym("symbol");
  t_symbol* s_long = gensym("long");
  for (int k = 0; k < n; ++k) {
    const dyn_attr& a = attrs[k];
    // kind indexes kTypeNames directly, so the table must follow attr_kind's order.
    t_symbol* type = gensym(kTypeNames[static_cast<int>(a.kind)]);
    class_addattr(c, attr_offset_new(a.name, type, 0, nullptr, nullptr, a.field));
    if (a.clip) dyn_attr_clip(c, a.name, a.lo, a.hi);
    class_attr_addattr_format(c, a.name, "label", s_symbol, 0, "s", gensym_tr(a.label));
    if (a.style) class_attr_addattr_parse(c, a.name, "style", s_symbol, 0, a.style);
    if (a.enumvals) class_attr_addattr_parse(c, a.name, "enumvals", gensym("atom"), 0, a.enumvals);
    if (a.order) class_attr_addattr_parse(c, a.name, "order", s_long, 0, a.order);
    if (a.save) class_attr_addattr_parse(c, a.name, "save", s_long, 0, "1");
    if (a.basic) class_attr_addattr_parse(c, a.name, "basic", s_long, 0, "1");
    // The attribute object is looked up after class_addattr so that its get and set methods can be
    // replaced.
    t_object* attr = class_attr_get(c, gensym(a.name));
    if (a.get) object_method_imp(attr, gensym("setmethod"), gensym("get"), a.get);
    if (a.set) object_method_imp(attr, gensym("setmethod"), gensym("set"), a.set);
  }
}

void dyn_dump_new(dump_tables* d, const t_object* x, const dyn_attr* attrs, int nattrs, int nparams,
                  t_symbol* name) {
  dump_tables_new(d, name, nparams);
  for (int k = 0; k < nattrs; ++k) {
    const dyn_attr& a = attrs[k];
    // An attribute with a negative slot has no entry in the dump tables.
    if (a.slot < 0) continue;
    dump_set_name(d, a.slot, gensym(a.name));
    if (a.kind == attr_kind::f64) dump_set_float(d, a.slot, field_get(field<double>(x, a.field)));
    else dump_set_long(d, a.slot, int_field(x, a.kind, a.field));
  }
}
