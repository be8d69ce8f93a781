// Classes, methods, attributes and object life: registration, message
// dispatch, the attribute clip and the custom accessor protocol.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/standin/world.h"

using standin::Attr;
using standin::Instance;
using standin::World;

namespace {

// Casts back to the exact signature a method was registered with.
template <class F>
F as(method m) { return reinterpret_cast<F>(m); }

// Signatures for custom attribute accessors. The getter fills a count and an atom array, which
// attr_get_atoms frees with sysmem_freeptr. The setter receives atoms that have already been
// clipped.
typedef t_max_err (*getter_fn)(t_object*, t_object*, long*, t_atom**);
typedef t_max_err (*setter_fn)(t_object*, t_object*, long, t_atom*);

}  // namespace

// Interns the name first, so each lookup also adds the string to the symbol table. Returns null
// when the class has no method of that name.
const standin::Method* t_class::find_method(const char* name) const {
  auto it = methods.find(gensym(name));
  return it == methods.end() ? nullptr : &it->second;
}

// Linear search in registration order, so if two attributes share a name the first one added wins.
standin::Attr* t_class::find_attr(t_symbol* s) const {
  for (auto& a : attrs)
    if (a->name == s) return a.get();
  return nullptr;
}

// Class names are not checked for uniqueness. The class is owned by the world's list and keeps the
// module that was loading when it was made. The trailing type list is ignored.
t_class* class_new(const char* name, method mnew, method mfree, long size, method, short, ...) {
  World& w = World::get();
  auto c = std::make_unique<t_class>();
  c->name = gensym(name);
  c->mnew = mnew;
  c->mfree = mfree;
  c->size = size;
  c->module_path = w.loading_module;
  w.classes.push_back(std::move(c));
  return w.classes.back().get();
}

// Only the "box" name space goes into the box table; any other goes into the other table. A second
// class with the same name replaces the earlier entry in that table.
t_max_err class_register(t_symbol* name_space, t_class* c) {
  if (!c || !name_space) return MAX_ERR_INVALID_PTR;
  World& w = World::get();
  c->name_space = name_space;
  if (name_space == gensym("box")) w.box_classes[c->name->s_name] = c;
  else w.nobox_classes[c->name->s_name] = c;
  return MAX_ERR_NONE;
}

t_symbol* class_nameget(t_class* c) { return c ? c->name : gensym(""); }

// Reads argument types up to the terminating 0. For example class_addmethod(c, fn, "int", A_LONG,
// 0) stores types {A_LONG}, which send_message later uses to choose the call signature.
t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
  if (!c || !name) return MAX_ERR_INVALID_PTR;
  standin::Method md{m, {}};
  va_list ap;
  va_start(ap, name);
  for (int t = va_arg(ap, int); t != 0; t = va_arg(ap, int)) md.types.push_back(static_cast<short>(t));
  va_end(ap);
  c->methods[gensym(name)] = md;  // a second registration replaces the first
  return MAX_ERR_NONE;
}

// Only marks the class; no per-instance signal state is made here.
void class_dspinit(t_class* c) {
  if (c) c->dsp = true;
}

// ---------------------------------------------------------------- attributes

const standin::AttrAttr* Attr::find(const char* attrattr) const {
  // Linear search of the attribute's own attributes by interned name; null when absent.
  for (auto& aa : attrattrs)
    if (aa.name == gensym(attrattr)) return &aa;
  return nullptr;
}

// Handles only "setmethod": argv[0] names the accessor ("get" or "set") and argv[1] is the
// function that replaces the current one. Any other selector or accessor name is ignored, and the
// result is always null.
void* Attr::method(t_symbol* s, long argc, void** argv) {
  if (s == gensym("setmethod") && argc >= 2) {
    t_symbol* which = static_cast<t_symbol*>(argv[0]);
    ::method fn = reinterpret_cast<::method>(argv[1]);
    if (which == gensym("get")) getter = fn;
    else if (which == gensym("set")) setter = fn;
  }
  return nullptr;
}

// The offset is the byte position of the field inside the instance record. host_store and
// host_load use it only when the matching accessor is null. The flags argument is ignored.
t_object* attr_offset_new(const char* name, t_symbol* type, long, method mget, method mset,
                          long offset) {
  auto* a = new Attr();
  a->name = gensym(name);
  a->type = type;
  a->offset = offset;
  a->getter = mget;
  a->setter = mset;
  return &a->header;
}

// The class takes ownership of the Attr; a header that isn't an Attr is rejected.
t_max_err class_addattr(t_class* c, t_object* attr) {
  auto* a = dynamic_cast<Attr*>(standin::object_of(attr));
  if (!c || !a) return MAX_ERR_INVALID_PTR;
  c->attrs.emplace_back(a);
  return MAX_ERR_NONE;
}

// The two bounds are independent: usemin 1, usemax 0 with min 0 and max 1 clips only values below
// 0. clip_for and note_clips read these fields.
t_max_err attr_addfilter_clip(void* attr, long usemin, long usemax, double min, double max) {
  auto* a = dynamic_cast<Attr*>(standin::object_of(attr));
  if (!a) return MAX_ERR_INVALID_PTR;
  a->use_min = usemin != 0;
  a->use_max = usemax != 0;
  a->min = min;
  a->max = max;
  return MAX_ERR_NONE;
}

// Returns the attribute's own header, so changes made through it affect the class.
t_object* class_attr_get(t_class* c, t_symbol* attrname) {
  if (!c) return nullptr;
  Attr* a = c->find_attr(attrname);
  return a ? &a->header : nullptr;
}

// An attribute's attribute with the same name is overwritten in place and keeps its position; a
// new name is appended.
static t_max_err set_attrattr(t_class* c, const char* attrname, const char* name, t_symbol* type,
                              std::vector<t_atom> value) {
  Attr* a = c ? c->find_attr(gensym(attrname)) : nullptr;
  if (!a) return MAX_ERR_INVALID_PTR;
  for (auto& aa : a->attrattrs)
    if (aa.name == gensym(name)) {
      aa.type = type;
      aa.value = std::move(value);
      return MAX_ERR_NONE;
    }
  a->attrattrs.push_back({gensym(name), type, std::move(value)});
  return MAX_ERR_NONE;
}

// Text is parsed as box text. A null text gives no atoms. A parse error such as an unterminated
// quote stores nothing and returns MAX_ERR_GENERIC.
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2,
                                   t_symbol* type, long, const char* text) {
  std::vector<t_atom> atoms;
  std::string err;
  if (!standin::parse_atoms(text ? text : "", atoms, err)) return MAX_ERR_GENERIC;
  return set_attrattr(c, attrname, attrname2, type, std::move(atoms));
}

// Each format letter takes one variadic argument: s a symbol, l or i a long, f or d a double. Any
// other letter is skipped without consuming an argument, so "s?f" yields a symbol then a float.
t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* attrname2,
                                    t_symbol* type, long, const char* fmt, ...) {
  std::vector<t_atom> atoms;
  va_list ap;
  va_start(ap, fmt);
  for (const char* f = fmt ? fmt : ""; *f; ++f) {
    t_atom a{};
    if (*f == 's') atom_setsym(&a, va_arg(ap, t_symbol*));
    else if (*f == 'l' || *f == 'i') atom_setlong(&a, va_arg(ap, long));
    else if (*f == 'f' || *f == 'd') atom_setfloat(&a, va_arg(ap, double));
    else continue;
    atoms.push_back(a);
  }
  va_end(ap);
  return set_attrattr(c, attrname, attrname2, type, std::move(atoms));
}

namespace standin {

// The attribute's clip range is applied to every numeric atom before the
// setter sees it; NaN and symbols pass unchanged.
std::vector<t_atom> clip_for(const Attr& a, long ac, const t_atom* av) {
  // Clips a copy and leaves the caller's atoms untouched. A null array or a non-positive count
  // gives an empty vector.
  std::vector<t_atom> out(av, av + (ac > 0 && av ? ac : 0));
  bool is_float = a.type == gensym("float64") || a.type == gensym("float32");
  bool is_long = a.type == gensym("long");
  for (t_atom& at : out) {
    // Only numbers are touched; symbols stay as they are so that attr_set can report them.
    if (at.a_type != A_LONG && at.a_type != A_FLOAT) continue;
    double v = atom_getfloat(&at);
    if (std::isnan(v)) continue;
    if (a.use_min && v < a.min) v = a.min;
    if (a.use_max && v > a.max) v = a.max;
    bool clipped = v != atom_getfloat(&at);
    // Float attributes always get a float atom and long attributes always a long one, even when
    // nothing was clipped. For a long attribute 3.7 becomes 3, and with max 10, 12.7 becomes 10.
    // Other types keep the atom's own type and change only when clipped.
    if (is_float) atom_setfloat(&at, v);
    else if (is_long) {
      // Goes through a float atom so atom_getlong's conversion applies: truncation toward zero,
      // and 0 for out-of-range values.
      t_atom t;
      atom_setfloat(&t, v);
      atom_setlong(&at, atom_getlong(&t));
    }
    else if (clipped) {
      if (at.a_type == A_LONG) atom_setlong(&at, static_cast<t_atom_long>(v));
      else atom_setfloat(&at, v);
    }
  }
  return out;
}

// The host's own accessors, for attributes without custom ones.
static void host_store(Instance* inst, Attr* a, const t_atom* av) {
  // Writes only the first atom. memcpy is used because a field at an arbitrary offset need not be
  // aligned for its type. An unrecognised type leaves the field untouched.
  char* field = reinterpret_cast<char*>(inst->rec) + a->offset;
  // A char keeps the low 8 bits read as signed, so 200 is stored as -56.
  if (a->type == gensym("char")) *reinterpret_cast<signed char*>(field) = static_cast<signed char>(atom_getcharfix(av) & 0xff);
  else if (a->type == gensym("long")) { t_atom_long l = atom_getlong(av); std::memcpy(field, &l, sizeof l); }
  else if (a->type == gensym("float64")) { double d = atom_getfloat(av); std::memcpy(field, &d, sizeof d); }
  else if (a->type == gensym("float32")) { float f = static_cast<float>(atom_getfloat(av)); std::memcpy(field, &f, sizeof f); }
  else if (a->type == gensym("symbol")) { t_symbol* s = atom_getsym(av); std::memcpy(field, &s, sizeof s); }
}

// The reverse of host_store; for an unrecognised type the returned atom stays value-initialised.
static t_atom host_load(Instance* inst, Attr* a) {
  const char* field = reinterpret_cast<const char*>(inst->rec) + a->offset;
  t_atom at{};
  if (a->type == gensym("char")) atom_setlong(&at, *reinterpret_cast<const signed char*>(field));
  else if (a->type == gensym("long")) { t_atom_long l; std::memcpy(&l, field, sizeof l); atom_setlong(&at, l); }
  else if (a->type == gensym("float64")) { double d; std::memcpy(&d, field, sizeof d); atom_setfloat(&at, d); }
  else if (a->type == gensym("float32")) { float f; std::memcpy(&f, field, sizeof f); atom_setfloat(&at, f); }
  else if (a->type == gensym("symbol")) { t_symbol* s; std::memcpy(&s, field, sizeof s); atom_setsym(&at, s); }
  return at;
}

// The types that get the word warning in attr_set. Clipping in clip_for does not depend on this
// list.
static bool numeric(const Attr& a) {
  return a.type == gensym("float64") || a.type == gensym("float32") || a.type == gensym("long") ||
         a.type == gensym("char");
}

// A patcher user sees the clipped value in the inspector; everyone else needs a line.
static void note_clips(Instance* inst, const Attr& a, long ac, const t_atom* av, const std::vector<t_atom>& clipped) {
  // Compares each original atom with the range and records one event per out-of-range atom, naming
  // both values. For example, a long 12 on a float64 attribute with max 10 gives "gain 12 clipped
  // to 10.". NaN and symbols are never reported.
  for (long k = 0; k < ac && k < static_cast<long>(clipped.size()); ++k) {
    if (av[k].a_type != A_LONG && av[k].a_type != A_FLOAT) continue;
    double v = atom_getfloat(&av[k]);
    if (std::isnan(v) || !((a.use_min && v < a.min) || (a.use_max && v > a.max))) continue;
    Event e{};
    e.kind = Event::attr_clipped;
    e.thread = World::get().thread;
    e.obj = inst;
    e.text = std::string(a.name->s_name) + " " + atom_text(av[k]) + " clipped to " + atom_text(clipped[k]);
    World::get().record(std::move(e));
  }
}

// Returns true in every case; problems are reported only as events. When clip is false, the atoms
// reach the accessor exactly as given, and a null av counts as no atoms.
bool attr_set(Instance* inst, Attr* a, long ac, const t_atom* av, bool clip) {
  if (clip && numeric(*a)) {
    // A word where a number belongs reaches the setter, as in the host, which
    // reads it as 0; a command-line user sees nothing of that, so it is noted.
    for (long k = 0; k < ac && av; ++k)
      if (av[k].a_type == A_SYM) {
        Event e{};
        e.kind = Event::attr_word;
        e.thread = World::get().thread;
        e.obj = inst;
        e.text = std::string(a->name->s_name) + " needs a number, not \"" + av[k].a_w.w_sym->s_name + "\"";
        World::get().record(std::move(e));
      }
  }
  std::vector<t_atom> args = clip ? clip_for(*a, ac, av) : std::vector<t_atom>(av, av + (av ? ac : 0));
  if (clip && av) note_clips(inst, *a, ac, av, args);
  // A custom setter receives every atom, or a null pointer when there are none. Without one, only
  // the first atom is stored and an empty list changes nothing.
  if (a->setter) {
    as<setter_fn>(a->setter)(inst->rec, &a->header, static_cast<long>(args.size()), args.empty() ? nullptr : args.data());
  } else if (!args.empty()) {
    host_store(inst, a, &args[0]);
  }
  return true;
}

// Without a getter the field is read directly and exactly one atom is returned. With one, the
// array it hands back is freed here in every case, and its atoms are kept only when it returns
// MAX_ERR_NONE.
std::vector<t_atom> attr_get_atoms(Instance* inst, Attr* a, t_max_err* err) {
  if (err) *err = MAX_ERR_NONE;
  if (!a->getter) return {host_load(inst, a)};
  long ac = 0;
  t_atom* av = nullptr;
  t_max_err e = as<getter_fn>(a->getter)(inst->rec, &a->header, &ac, &av);
  if (err) *err = e;
  std::vector<t_atom> out;
  if (e == MAX_ERR_NONE && av) out.assign(av, av + ac);
  if (av) sysmem_freeptr(av);
  return out;
}

}  // namespace standin

// "@name values..." words; atoms before the first one are not ours to read.
t_max_err attr_args_process(void* x, short ac, t_atom* av) {
  // Example: 3 @gain 0.5 @mode fast skips 3, sets gain from [0.5] and mode from [fast]. A word
  // with no values after it calls attr_set with zero atoms. An unknown name posts an error and
  // processing continues with the next word.
  World& w = World::get();
  Instance* inst = w.find_instance(x);
  if (!inst || ac <= 0 || !av) return MAX_ERR_NONE;
  auto is_attr_word = [](const t_atom& a) {
    return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
  };
  short i = 0;
  while (i < ac && !is_attr_word(av[i])) ++i;
  while (i < ac) {
    // Drops the leading @ to get the attribute name.
    t_symbol* name = gensym(av[i].a_w.w_sym->s_name + 1);
    short j = i + 1;
    while (j < ac && !is_attr_word(av[j])) ++j;
    Attr* a = inst->cls->find_attr(name);
    // Attribute words go through the same clipping and word warnings as attribute messages.
    if (a) standin::attr_set(inst, a, j - i - 1, av + i + 1, true);
    else object_error(inst->rec, "no attribute named \"%s\"", name->s_name);
    i = j;
  }
  return MAX_ERR_NONE;
}

// ---------------------------------------------------------------- objects

void* object_alloc(t_class* c) {
  // The record must be at least a t_object, because its header carries the pointer back to the
  // instance.
  World& w = World::get();
  if (!c || c->size < static_cast<long>(sizeof(t_object))) return nullptr;
  // Injected failure: with fail_object_alloc_at set to 2, the first call succeeds and the second
  // returns null. After that the countdown stays at 0 and no further failures occur.
  if (w.fail_object_alloc_at > 0 && --w.fail_object_alloc_at == 0) return nullptr;
  std::lock_guard lock(w.mutex);
  auto inst = std::make_unique<Instance>();
  inst->cls = c;
  inst->id = w.next_id++;
  // calloc zeroes the whole record, so fields the class's new method doesn't set start at zero.
  inst->rec = static_cast<t_object*>(std::calloc(1, static_cast<size_t>(c->size)));
  if (!inst->rec) return nullptr;
  // This back pointer is what object_of reads to reach the instance from a bare record pointer.
  inst->rec->o_standin = inst.get();
  // Objects made while a patcher is being built get that patcher and a fresh box. Others get
  // neither, so object_obex_lookup fails for them.
  if (w.creating_patcher) {
    inst->patcher = w.creating_patcher;
    auto box = new standin::Box();
    box->instance = inst.get();
    inst->box = box;
  }
  // Marks the newest instance; outlet_new, defer_low and the console try it before searching the
  // instance list.
  w.creating = inst.get();
  w.instances.push_back(std::move(inst));
  return w.instances.back()->rec;
}

namespace {

// Order matters. Queued work and view attachments are removed first so nothing later calls into
// the freed record. The owning pointer is erased last because every step before it uses inst.
void release_instance(Instance* inst) {
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  // Queued work of a freed object is dropped; views forget it.
  std::erase_if(w.deferred, [&](const standin::Deferred& d) { return d.obj == inst; });
  if (inst->patcher && inst->patcher->view) std::erase(inst->patcher->view->attached, inst);
  std::free(inst->rec);
  inst->rec = nullptr;
  delete inst->box;
  inst->box = nullptr;
  if (w.creating == inst) w.creating = nullptr;
  std::erase_if(w.instances, [&](const std::unique_ptr<Instance>& p) { return p.get() == inst; });
}

}  // namespace

// The guard list stops re-entry: if the class's free method frees the same object again, the inner
// call returns at once and the outer one finishes the release. The free method runs while the
// record is still allocated and findable, after the object has left the DSP chain.
t_max_err object_free(void* x) {
  World& w = World::get();
  Instance* inst = w.find_instance(x);
  if (!inst) return MAX_ERR_INVALID_PTR;
  if (std::find(w.graveyard_guard.begin(), w.graveyard_guard.end(), inst) != w.graveyard_guard.end())
    return MAX_ERR_NONE;  // already on its way out
  w.graveyard_guard.push_back(inst);
  inst->in_dsp_chain = false;
  if (inst->cls->mfree) as<void (*)(t_object*)>(inst->cls->mfree)(inst->rec);
  std::erase(w.graveyard_guard, inst);
  release_instance(inst);
  return MAX_ERR_NONE;
}

namespace standin {

// Releases an instance without calling its class's free method.
void release_unfreed(Instance* inst) { release_instance(inst); }

}  // namespace standin

// Forwards to the object's own method; the base Object answers every selector with null.
void* object_method_words(void* x, t_symbol* s, long argc, void** argv) {
  standin::Object* o = standin::object_of(x);
  if (!o || !s) return nullptr;
  return o->method(s, argc, argv);
}

// ---------------------------------------------------------------- typed messages

namespace standin {

// Lookup order is a registered method of that name, then an attribute of that name (set with
// clipping), then an "anything" method. If none matches, it posts an error and returns false.
bool send_message(Instance* inst, t_symbol* sel, const std::vector<t_atom>& args) {
  t_class* c = inst->cls;
  t_object* x = inst->rec;
  long ac = static_cast<long>(args.size());
  t_atom* av = ac ? const_cast<t_atom*>(args.data()) : nullptr;

  auto it = c->methods.find(sel);
  if (it != c->methods.end()) {
    const Method& m = it->second;
    const auto& t = m.types;
    // A method registered with A_CANT alone is for direct calls only and can't be reached by a
    // message.
    if (t.size() == 1 && t[0] == A_CANT) {
      object_error(x, "doesn't understand \"%s\"", sel->s_name);
      return false;
    }
    // A_GIMME as the first type gets the selector and the raw atoms, with no checking.
    if (!t.empty() && t[0] == A_GIMME) {
      as<void (*)(t_object*, t_symbol*, long, t_atom*)>(m.fn)(x, sel, ac, av);
      return true;
    }
    // Fixed signatures: check every argument, missing ones are an error.
    if (ac > static_cast<long>(t.size()))
      object_error(x, "extra arguments for message \"%s\"", sel->s_name);
    if (ac < static_cast<long>(t.size())) {
      object_error(x, "missing argument for message \"%s\"", sel->s_name);
      return false;
    }
    // A_SYM slots need a symbol; any other slot takes a long or a float, converted by atom_getlong
    // or atom_getfloat. A float 2.9 sent to an A_LONG method arrives as 2.
    for (size_t k = 0; k < t.size(); ++k) {
      bool ok = t[k] == A_SYM ? args[k].a_type == A_SYM
                              : (args[k].a_type == A_LONG || args[k].a_type == A_FLOAT);
      if (!ok) {
        object_error(x, "bad argument for message \"%s\"", sel->s_name);
        return false;
      }
    }
    // Only four shapes can be called: no arguments, or one symbol, long or float. A method
    // declared with two fixed types passes the checks above and then fails here.
    if (t.empty()) as<void (*)(t_object*)>(m.fn)(x);
    else if (t.size() == 1 && t[0] == A_SYM) as<void (*)(t_object*, t_symbol*)>(m.fn)(x, args[0].a_w.w_sym);
    else if (t.size() == 1 && t[0] == A_LONG) as<void (*)(t_object*, t_atom_long)>(m.fn)(x, atom_getlong(&args[0]));
    else if (t.size() == 1 && t[0] == A_FLOAT) as<void (*)(t_object*, double)>(m.fn)(x, atom_getfloat(&args[0]));
    else {
      object_error(x, "cannot call \"%s\" with this signature", sel->s_name);
      return false;
    }
    return true;
  }
  if (Attr* a = c->find_attr(sel)) return attr_set(inst, a, ac, av, true);
  auto any = c->methods.find(gensym("anything"));
  if (any != c->methods.end()) {
    as<void (*)(t_object*, t_symbol*, long, t_atom*)>(any->second.fn)(x, sel, ac, av);
    return true;
  }
  object_error(x, "doesn't understand \"%s\"", sel->s_name);
  return false;
}

}  // namespace standin
