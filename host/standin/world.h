// The stand-in's own state: symbols, classes, live objects, boxes and views,
// the console and outlet log, the low-priority queue and fault injection.
// Only the stand-in and the harness see this header; externals see host/ext.h.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/ext.h"

namespace standin {

enum class Thread { main, scheduler, audio };
const char* thread_name(Thread t);

class Instance;

// Everything the host hands out as a t_object* is one of these.
class Object {
 public:
  t_object header{this};
  virtual ~Object() = default;
  // The host's generic method call; null when the object has no such method.
  virtual void* method(t_symbol* s, long argc, void** argv);
  // The host's attribute read ("locked", "visible", "firstview" ...); false when unknown.
  virtual bool attr_get(t_symbol* name, t_atom* out);
};

Object* object_of(const void* x);  // null for null

struct AttrAttr {
  t_symbol* name;
  t_symbol* type;
  std::vector<t_atom> value;
};

class Attr : public Object {
 public:
  t_symbol* name = nullptr;
  t_symbol* type = nullptr;  // "float64", "char", "long", "symbol"
  long offset = 0;
  ::method getter = nullptr;  // custom accessors, installed through "setmethod"
  ::method setter = nullptr;
  bool use_min = false, use_max = false;
  double min = 0, max = 0;
  std::vector<AttrAttr> attrattrs;  // in the order they were set; a re-set replaces

  void* method(t_symbol* s, long argc, void** argv) override;
  const AttrAttr* find(const char* attrattr) const;
};

struct Method {
  ::method fn = nullptr;
  std::vector<short> types;  // empty: no arguments
};

}  // namespace standin

struct t_class {
  t_symbol* name = nullptr;
  ::method mnew = nullptr;
  ::method mfree = nullptr;
  long size = 0;
  bool dsp = false;
  t_symbol* name_space = nullptr;  // null until registered
  std::map<t_symbol*, standin::Method> methods;
  std::vector<std::unique_ptr<standin::Attr>> attrs;  // in registration order
  std::string module_path;

  const standin::Method* find_method(const char* name) const;
  standin::Attr* find_attr(t_symbol* s) const;
};

struct t_outlet {
  standin::Instance* owner;
  int created;        // creation order: 0 is the first created, the rightmost
  std::string type;   // "", "signal", "multichannelsignal"
  int index() const;  // counted from the left
};

namespace standin {

struct ColorChange {
  t_jrgba color;
  Thread thread;
};

class View;

class Box : public Object {
 public:
  Instance* instance = nullptr;
  std::vector<ColorChange> colors;
  t_symbol* varname = nullptr;
};

class Patcher : public Object {
 public:
  t_jrgba bgcolor{1.0, 1.0, 1.0, 1.0};
  std::unique_ptr<View> view;  // the first view; null when never opened
  bool attr_get(t_symbol* name, t_atom* out) override;
};

class View : public Object {
 public:
  View();
  ~View() override;
  Patcher* patcher = nullptr;
  char locked = 0;
  t_atom_long visible = 1;
  std::vector<Instance*> attached;
  bool attr_get(t_symbol* name, t_atom* out) override;
};

// The data of an "attr_modified" notification: answers "getname".
class AttrName : public Object {
 public:
  t_symbol* name = nullptr;
  void* method(t_symbol* s, long argc, void** argv) override;
};

class DspObject : public Object {
 public:
  Instance* owner = nullptr;
  std::vector<long> inlet_chans;  // what the perform routine receives per inlet
  t_perfroutine64 routine = nullptr;
  void* userparam = nullptr;
  long flags = 0;
  void* method(t_symbol* s, long argc, void** argv) override;
};

// One external object: the record the class allocated, and the host's view of it.
class Instance : public Object {
 public:
  t_class* cls = nullptr;
  long id = 0;              // serial number, never reused
  t_object* rec = nullptr;  // the external's record, allocated by object_alloc
  Box* box = nullptr;
  Patcher* patcher = nullptr;
  long nsignals = 0;        // signal inlets from z_dsp_setup
  bool in_dsp_chain = false;
  std::vector<std::unique_ptr<t_outlet>> outlets;  // creation order
  t_outlet* outlet_at(int index) const;            // counted from the left
  int signal_outlets() const;
};

struct Event {
  enum Kind {
    post, error, object_post, object_error, outlet_message, box_color, box_varname,
    attr_clipped,  // text: "ratio 1000 clipped to 10."; not a console line
    attr_word,     // text: "thresh needs a number, not \"abc\""; the setter reads 0; not a console line
  } kind;
  Thread thread;
  Instance* obj = nullptr;     // the object concerned, null for a plain post/error;
                               // may be gone by the time the log is read: use obj_id
  long obj_id = 0;             // the object's serial number, never reused
  std::string cls_name;        // its class
  std::string text;            // console text, or the class name for outlets
  int outlet = -1;
  t_symbol* selector = nullptr;
  std::vector<t_atom> atoms;
  t_jrgba color{};
};

struct Deferred {
  Instance* obj;
  ::method fn;
  t_symbol* s;
  std::vector<t_atom> args;
};

struct World {
  std::unordered_map<std::string, std::unique_ptr<t_symbol>> symbols;
  std::vector<std::unique_ptr<t_class>> classes;
  std::map<std::string, t_class*> box_classes, nobox_classes;
  std::vector<std::unique_ptr<Instance>> instances;
  std::vector<Instance*> graveyard_guard;  // instances being freed
  // The views alive now. A detach looks its pointer up here before using it:
  // an object that never hears of its view's "free" may still hold one.
  std::vector<View*> views;

  std::vector<Event> log;
  std::function<void(const Event&)> listener;  // sees every event as it happens
  std::deque<Deferred> deferred;
  // The context of the calling thread's host calls: what a test set on this
  // thread, or audio while a perform routine runs on it.
  static thread_local Thread thread;
  // Held around everything the audio thread can reach while the main thread
  // works: the log and listener, the queue, the symbol table, the instance
  // list, box colours, the memory counters. Recursive: a listener may post.
  std::recursive_mutex mutex;

  long blksize = 64;
  std::string loading_module;   // set while ext_main runs
  Instance* creating = nullptr; // the box being built, while its constructor runs
  Patcher* creating_patcher = nullptr;

  // Fault injection: the k-th call from now fails (1 = the next one), 0 = never.
  long fail_sysmem_at = 0;
  long fail_object_alloc_at = 0;
  long sysmem_calls = 0;
  long sysmem_live = 0;
  long next_id = 1;

  static World& get();
  Instance* find_instance(const void* rec);
  View* find_view(const void* header);  // null for a view that is gone (never dereferenced)
  void record(Event e);
};

// Stand-in operations used by the harness.
t_symbol* sym(const std::string& s);
std::string atom_text(const t_atom& a);
bool parse_atoms(const std::string& text, std::vector<t_atom>& out, std::string& err);
std::vector<t_atom> clip_for(const Attr& a, long ac, const t_atom* av);
bool attr_set(Instance* inst, Attr* a, long ac, const t_atom* av, bool clip);
std::vector<t_atom> attr_get_atoms(Instance* inst, Attr* a, t_max_err* err = nullptr);
// Sends a typed message; returns false (after an error post) when nothing took it.
bool send_message(Instance* inst, t_symbol* sel, const std::vector<t_atom>& args);
void notify_view(View* v, t_symbol* msg, t_symbol* attrname);

}  // namespace standin
