// The one include point of every external: the host interface as the
// externals see it. Behind it stands our host stand-in (host/standin/);
// the same external sources could be built against another implementation
// of these declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------- basic types

typedef long t_atom_long;          // the host's long: 64-bit here
// The float an atom carries, the same type as its w_float member.
typedef double t_atom_float;
// Signed, so the negative error codes below fit in it.
typedef long t_max_err;
typedef void (*method)(void);  // any function; cast back to its own type to call

// Zero means success; every failure code is negative.
enum : t_max_err {
  MAX_ERR_NONE = 0,
  MAX_ERR_GENERIC = -1,
  MAX_ERR_INVALID_PTR = -2,
  MAX_ERR_OUT_OF_MEM = -4,
};

// Stored in a short. The values count up from 0, so A_LONG is 1 and A_CANT is 6.
enum e_atomtype : short {
  A_NOTHING = 0,
  A_LONG,
  A_FLOAT,
  A_SYM,
  A_OBJ,
  A_GIMME,
  A_CANT,
};

struct t_symbol {
  const char* s_name;
};

struct t_object;

// a_type names which union member holds the value. The members share storage, so only that one may
// be read.
struct t_atom {
  short a_type;
  union {
    t_atom_long w_long;
    double w_float;
    t_symbol* w_sym;
    t_object* w_obj;
  } a_w;
};

namespace standin { class Object; }

// Every record the host hands out or allocates starts with this header.
struct t_object {
  standin::Object* o_standin;
};

// Signal objects start with this header instead.
struct t_pxobject {
  // The t_object comes first, so the address of a signal record also serves as a t_object*.
  // gate_laws::rec relies on this when it casts back to the record.
  t_object z_ob;
  long z_disabled;   // set by the host: perform routines return at once
  short z_misc;      // signal flags (Z_NO_INPLACE, Z_MC_INLETS)
};

// These are distinct bits, 1 and 32, so both can be OR-ed into z_misc.
enum : short {
  Z_NO_INPLACE = 1,
  Z_MC_INLETS = 32,
};

struct t_class;
struct t_outlet;

struct t_jrgba {
  double red, green, blue, alpha;
};

// dsp_add64 takes a routine of this type together with its own flags and a userparam of the
// matching types.
typedef void (*t_perfroutine64)(t_object* x, t_object* dsp64, double** ins, long numins,
                                double** outs, long numouts, long sampleframes, long flags,
                                void* userparam);

// ---------------------------------------------------------------- classes

t_class* class_new(const char* name, method mnew, method mfree, long size, method mmenu,
                   short type, ...);
t_max_err class_register(t_symbol* name_space, t_class* c);
t_max_err class_addmethod(t_class* c, method m, const char* name, ...);
t_max_err class_addattr(t_class* c, t_object* attr);
void class_dspinit(t_class* c);
t_symbol* class_nameget(t_class* c);

// The field is located by its byte offset in the record, which is the value calcoffset yields.
t_object* attr_offset_new(const char* name, t_symbol* type, long flags, method mget,
                          method mset, long offset);
t_max_err attr_addfilter_clip(void* attr, long usemin, long usemax, double min, double max);
t_object* class_attr_get(t_class* c, t_symbol* attrname);
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2,
                                   t_symbol* type, long flags, const char* text);
t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* attrname2,
                                    t_symbol* type, long flags, const char* fmt, ...);
t_max_err attr_args_process(void* x, short ac, t_atom* av);

// Wraps offsetof, converted to the long that attr_offset_new takes. It also reaches nested
// members, as in calcoffset(gate_object, gate.thresh).
#define calcoffset(type, field) ((long)offsetof(type, field))

// ---------------------------------------------------------------- objects and messages

void* object_alloc(t_class* c);
t_max_err object_free(void* x);

// The host's generic method call. Arguments travel as pointer-sized words.
void* object_method_words(void* x, t_symbol* s, long argc, void** argv);

namespace standin_detail {
// Turns one argument into a pointer-sized word: pointers keep their address, nullptr becomes null,
// and integers and enums go through intptr_t, so −1 becomes the all-ones word and true becomes 1.
template <class T>
inline void* to_word(T v) {
  // Without this check, a double would reach static_cast<intptr_t> and lose its fraction; the
  // assert stops it at compile time instead.
  static_assert(std::is_pointer_v<T> || std::is_integral_v<T> || std::is_enum_v<T> ||
                    std::is_null_pointer_v<T>,
                "object_method takes pointers and integers only");
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<void*>(v);
  else if constexpr (std::is_null_pointer_v<T>) return nullptr;
  else return reinterpret_cast<void*>(static_cast<intptr_t>(v));
}
}  // namespace standin_detail

template <class... A>
inline void* object_method(void* x, t_symbol* s, A... args) {
  // The array has one slot more than there are arguments, so a call with no arguments still
  // declares a legal, non-empty array.
  void* words[sizeof...(A) + 1] = {standin_detail::to_word(args)...};
  // The count leaves out that spare slot: object_method(x, s, a, b) passes 2.
  return object_method_words(x, s, (long)sizeof...(A), words);
}
// Makes exactly the same call as object_method, word for word.
template <class... A>
inline void* object_method_imp(void* x, t_symbol* s, A... args) {
  return object_method(x, s, args...);
}

// gate_init stores the result of this call for "meter" in gate_sym_meter, which the meter step
// then reads.
t_symbol* gensym(const char* s);
t_symbol* gensym_tr(const char* s);

t_max_err atom_setlong(t_atom* a, t_atom_long b);
t_max_err atom_setfloat(t_atom* a, double b);
t_max_err atom_setsym(t_atom* a, t_symbol* b);
t_atom_long atom_getlong(const t_atom* a);
double atom_getfloat(const t_atom* a);
t_symbol* atom_getsym(const t_atom* a);
t_atom_long atom_getcharfix(const t_atom* a);
long atom_gettype(const t_atom* a);
t_max_err atom_getatom_array(long ac, t_atom* av, long count, t_atom* vals);

t_outlet* outlet_new(void* x, const char* type);
void* outlet_anything(t_outlet* o, t_symbol* s, short ac, t_atom* av);
void* outlet_list(t_outlet* o, t_symbol* s, short ac, t_atom* av);

// The format attribute lets the compiler check the arguments against the printf-style string. For
// object_post and object_error the string is the second parameter, after the object.
void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void object_post(t_object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_error(t_object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void* sysmem_newptr(long size);
void* sysmem_newptrclear(long size);
void sysmem_freeptr(void* ptr);

void defer_low(void* x, method fn, t_symbol* s, short argc, t_atom* argv);

// ---------------------------------------------------------------- signal processing

void z_dsp_setup(t_pxobject* x, long nsignals);
void z_dsp_free(t_pxobject* x);
long sys_getblksize();
void dsp_add64(t_object* dsp64, t_object* x, t_perfroutine64 f, long flags, void* userparam);

// ---------------------------------------------------------------- patcher, box and view

t_max_err object_obex_lookup(void* x, t_symbol* key, t_object** val);
t_max_err jbox_set_color(t_object* box, const t_jrgba* color);
t_max_err jbox_set_varname(t_object* box, t_symbol* name);
t_max_err jpatcher_get_bgcolor(t_object* patcher, t_jrgba* color);
t_object* object_attr_getobj(void* x, t_symbol* attrname);
char object_attr_getchar(void* x, t_symbol* attrname);
t_atom_long object_attr_getlong(void* x, t_symbol* attrname);
void* object_attach_byptr_register(void* x, void* object_to_attach, t_symbol* name_space);
t_max_err object_detach_byptr(void* x, void* object_to_detach);

// ---------------------------------------------------------------- module entry point

#define TAVIK_EXPORT extern "C" __attribute__((visibility("default")))
