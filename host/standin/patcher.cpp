// Patchers, boxes and views, and the view's notifications to attached objects.
#include <algorithm>

#include "host/standin/world.h"

using standin::Instance;
using standin::World;

namespace standin {

// Only "firstview" is answered; a patcher without a view still answers, with an object atom
// holding null.
bool Patcher::attr_get(t_symbol* name, t_atom* out) {
  if (name == gensym("firstview")) {
    out->a_type = A_OBJ;
    out->a_w.w_obj = view ? &view->header : nullptr;
    return true;
  }
  return false;
}

// Each view lists itself in the world while it lives, so find_view can tell whether a pointer
// still names a live view.
View::View() {
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  w.views.push_back(this);
}

View::~View() {
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  std::erase(w.views, this);
}

// Any other name returns false, so object_attr_getlong and object_attr_getchar give 0 for it.
bool View::attr_get(t_symbol* name, t_atom* out) {
  if (name == gensym("locked")) return atom_setlong(out, locked), true;
  if (name == gensym("visible")) return atom_setlong(out, visible), true;
  return false;
}

void* AttrName::method(t_symbol* s, long, void**) {
  return s == gensym("getname") ? name : nullptr;
}

// Attached objects hear of a change through their "notify" method. An object
// may detach (or be freed) while the list is walked, so walk a copy and check.
void notify_view(View* v, t_symbol* msg, t_symbol* attrname) {
  // The AttrName lives in this stack frame, so the header passed as data is valid only during each
  // notify call. A target is skipped if it has detached or is no longer among the world's
  // instances. That check runs under the mutex, but the notify call runs without it.
  World& w = World::get();
  AttrName data;
  data.name = attrname;
  std::vector<Instance*> targets = v->attached;
  for (Instance* inst : targets) {
    if (std::find(v->attached.begin(), v->attached.end(), inst) == v->attached.end()) continue;
    {
      std::lock_guard lock(w.mutex);
      if (std::none_of(w.instances.begin(), w.instances.end(), [&](auto& p) { return p.get() == inst; }))
        continue;
    }
    const Method* m = inst->cls->find_method("notify");
    if (!m) continue;
    typedef t_max_err (*notify_fn)(t_object*, t_symbol*, t_symbol*, void*, void*);
    // The first symbol is always "nobox" and the sender is the view header. Data is null when no
    // attribute name is given.
    reinterpret_cast<notify_fn>(m->fn)(inst->rec, gensym("nobox"), msg, &v->header,
                                       attrname ? &data.header : nullptr);
  }
}

}  // namespace standin

// Key "#B" gives the box and "#P" the patcher. Any other key, or an object made outside a patcher,
// leaves *val null and returns MAX_ERR_GENERIC.
t_max_err object_obex_lookup(void* x, t_symbol* key, t_object** val) {
  if (!val) return MAX_ERR_INVALID_PTR;
  *val = nullptr;
  Instance* inst = World::get().find_instance(x);
  if (!inst) return MAX_ERR_INVALID_PTR;
  if (key == gensym("#B") && inst->box) *val = &inst->box->header;
  else if (key == gensym("#P") && inst->patcher) *val = &inst->patcher->header;
  return *val ? MAX_ERR_NONE : MAX_ERR_GENERIC;
}

// Each call appends the colour and the calling thread to the box's history and records a box_color
// event.
t_max_err jbox_set_color(t_object* box, const t_jrgba* color) {
  auto* b = dynamic_cast<standin::Box*>(standin::object_of(box));
  if (!b || !color) return MAX_ERR_INVALID_PTR;
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  b->colors.push_back({*color, w.thread});
  standin::Event e{};
  e.kind = standin::Event::box_color;
  e.thread = w.thread;
  e.obj = b->instance;
  e.color = *color;
  w.record(std::move(e));
  return MAX_ERR_NONE;
}

t_max_err jbox_set_varname(t_object* box, t_symbol* name) {
  auto* b = dynamic_cast<standin::Box*>(standin::object_of(box));
  if (!b) return MAX_ERR_INVALID_PTR;
  b->varname = name;
  return MAX_ERR_NONE;
}

t_max_err jpatcher_get_bgcolor(t_object* patcher, t_jrgba* color) {
  auto* p = dynamic_cast<standin::Patcher*>(standin::object_of(patcher));
  if (!p || !color) return MAX_ERR_INVALID_PTR;
  *color = p->bgcolor;
  return MAX_ERR_NONE;
}

// Returns null unless the attribute exists and holds an object atom.
t_object* object_attr_getobj(void* x, t_symbol* attrname) {
  standin::Object* o = standin::object_of(x);
  t_atom a{};
  if (!o || !o->attr_get(attrname, &a) || a.a_type != A_OBJ) return nullptr;
  return a.a_w.w_obj;
}

char object_attr_getchar(void* x, t_symbol* attrname) {
  standin::Object* o = standin::object_of(x);
  t_atom a{};
  if (!o || !o->attr_get(attrname, &a)) return 0;
  return static_cast<char>(atom_getlong(&a));
}

t_atom_long object_attr_getlong(void* x, t_symbol* attrname) {
  standin::Object* o = standin::object_of(x);
  t_atom a{};
  if (!o || !o->attr_get(attrname, &a)) return 0;
  return atom_getlong(&a);
}

// Attaching twice is ignored, so notify_view reaches each instance once per change. Returns the
// view pointer passed in, or null if it isn't a view or x isn't a known instance.
void* object_attach_byptr_register(void* x, void* object_to_attach, t_symbol*) {
  auto* v = dynamic_cast<standin::View*>(standin::object_of(object_to_attach));
  Instance* inst = World::get().find_instance(x);
  if (!v || !inst) return nullptr;
  if (std::find(v->attached.begin(), v->attached.end(), inst) == v->attached.end())
    v->attached.push_back(inst);
  return object_to_attach;
}

t_max_err object_detach_byptr(void* x, void* object_to_detach) {
  // The pointer is a key: the view it named may have been freed since.
  standin::View* v = World::get().find_view(object_to_detach);
  // Detaching from an unknown view or object, or one that was never attached, is not an error.
  Instance* inst = World::get().find_instance(x);
  if (!v || !inst) return MAX_ERR_NONE;
  std::erase(v->attached, inst);
  return MAX_ERR_NONE;
}
