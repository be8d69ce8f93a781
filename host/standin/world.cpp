// Symbols, atoms, the console, memory, outlets and the low-priority queue.
#include "host/standin/world.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

// Name used in reports of which thread did something; "?" appears only for a value outside the
// enum.
const char* thread_name(Thread t) {
  switch (t) {
    case Thread::main: return "main";
    case Thread::scheduler: return "scheduler";
    case Thread::audio: return "audio";
  }
  return "?";
}

// Defaults for objects with no messages or attributes of their own.
void* Object::method(t_symbol*, long, void**) { return nullptr; }
bool Object::attr_get(t_symbol*, t_atom*) { return false; }

// Reads the back pointer from the header, so x must point at a t_object; null gives null.
Object* object_of(const void* x) {
  return x ? static_cast<const t_object*>(x)->o_standin : nullptr;
}

// One world per process, created on first use.
World& World::get() {
  static World w;
  return w;
}

// Each thread starts as main until it sets its own value; events and the audio-thread checks read
// it.
thread_local Thread World::thread = Thread::main;

// Linear search by record address under the world mutex; released instances are no longer in the
// list.
Instance* World::find_instance(const void* rec) {
  if (!rec) return nullptr;
  std::lock_guard lock(mutex);
  for (auto& i : instances)
    if (i->rec == rec) return i.get();
  return nullptr;
}

View* World::find_view(const void* header) {
  if (!header) return nullptr;
  std::lock_guard lock(mutex);
  for (View* v : views)
    if (&v->header == header) return v;
  return nullptr;
}

// The object id and class name are copied at record time, so the log stays readable after the
// object is freed. The listener is called while the mutex is held.
void World::record(Event e) {
  std::lock_guard lock(mutex);
  if (e.obj) {
    e.obj_id = e.obj->id;
    e.cls_name = e.obj->cls->name->s_name;
  }
  log.push_back(std::move(e));
  if (listener) listener(log.back());
}

// Interns each distinct string once. s_name points at the map key's own characters, so equal
// strings always give the same pointer and symbols compare by address.
t_symbol* sym(const std::string& s) {
  std::lock_guard lock(World::get().mutex);
  auto& table = World::get().symbols;
  auto it = table.find(s);
  if (it != table.end()) return it->second.get();
  auto owned = std::make_unique<t_symbol>();
  auto [pos, inserted] = table.emplace(s, std::move(owned));
  pos->second->s_name = pos->first.c_str();  // map keys never move
  return pos->second.get();
}

std::string atom_text(const t_atom& a) {
  char buf[64];
  switch (a.a_type) {
    case A_LONG:
      std::snprintf(buf, sizeof buf, "%ld", a.a_w.w_long);
      return buf;
    case A_FLOAT: {
      // Shortest text that reads back to the same double; whole values keep a point.
      for (int prec = 6; prec <= 17; ++prec) {
        // Example: 0.1 prints as 0.1 at 6 digits and reads back equal, so the loop stops. 3.0
        // prints as 3 and gains a point, giving "3.". NaN and infinity stop at once and get no
        // point.
        std::snprintf(buf, sizeof buf, "%.*g", prec, a.a_w.w_float);
        if (std::strtod(buf, nullptr) == a.a_w.w_float || std::isnan(a.a_w.w_float)) break;
      }
      std::string s = buf;
      if (std::isfinite(a.a_w.w_float) && s.find_first_of(".e") == std::string::npos) s += ".";
      return s;
    }
    case A_SYM: {
      std::string s = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
      // A symbol made of a semicolon and a newline is shown as a plain semicolon.
      if (s == ";\n") return ";";
      // Empty symbols and those with spaces are quoted so that parse_atoms reads them back as one
      // symbol.
      if (s.find(' ') != std::string::npos || s.empty()) return "\"" + s + "\"";
      return s;
    }
    default: return "<?>";
  }
}

// Box text: a signed run of digits is an integer, a number with a point or an
// exponent a float, "..." one symbol; everything else is a symbol.
bool parse_atoms(const std::string& text, std::vector<t_atom>& out, std::string& err) {
  // Example: 1 -2.5 "a b" foo 1e3 0x10 nan gives long 1, float -2.5, symbol a b, symbol foo, float
  // 1000, symbol 0x10 and symbol nan. Quotes have no escapes; on an unterminated quote, the atoms
  // before it stay in out.
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= n) break;
    t_atom a{};
    if (text[i] == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) {
        err = "unterminated quote in \"" + text + "\"";
        return false;
      }
      atom_setsym(&a, sym(text.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < n && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      std::string tok = text.substr(i, end - i);
      i = end;
      char* stop = nullptr;
      // A leading sign isn't a digit; a lone + or - fails both number tests and becomes a symbol.
      size_t digits = (tok[0] == '-' || tok[0] == '+') ? 1 : 0;
      bool is_int = tok.size() > digits &&
                    tok.find_first_not_of("0123456789", digits) == std::string::npos;
      if (is_int) {
        errno = 0;
        long v = std::strtol(tok.c_str(), &stop, 10);
        // An integer too big for long becomes a float instead of being clamped.
        if (errno == ERANGE) atom_setfloat(&a, std::strtod(tok.c_str(), nullptr));
        else atom_setlong(&a, v);
      } else {
        double v = std::strtod(tok.c_str(), &stop);
        // A float only if strtod used the whole token and it holds a digit. The letters x, n and i
        // rule out hex, nan and inf, which strtod would otherwise accept.
        bool numeric = stop && *stop == '\0' && tok.find_first_of("0123456789") < tok.size() &&
                       tok.find_first_of("xXnNiI") == std::string::npos;
        if (numeric) atom_setfloat(&a, v);
        else atom_setsym(&a, sym(tok));
      }
    }
    out.push_back(a);
  }
  return true;
}

}  // namespace standin

using standin::World;

// ---------------------------------------------------------------- symbols and atoms

t_symbol* gensym(const char* s) { return standin::sym(s ? s : ""); }
// No translation: returns the same symbol as gensym.
t_symbol* gensym_tr(const char* s) { return gensym(s); }

t_max_err atom_setlong(t_atom* a, t_atom_long b) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_LONG;
  a->a_w.w_long = b;
  return MAX_ERR_NONE;
}

t_max_err atom_setfloat(t_atom* a, double b) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_FLOAT;
  a->a_w.w_float = b;
  return MAX_ERR_NONE;
}

t_max_err atom_setsym(t_atom* a, t_symbol* b) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_SYM;
  // A null symbol is stored as the empty symbol.
  a->a_w.w_sym = b ? b : gensym("");
  return MAX_ERR_NONE;
}

// Floats are truncated toward zero; values that no long can hold (NaN, out of
// range) give 0 rather than an undefined conversion.
static t_atom_long float_to_long(double f) {
  // The bounds sit just inside ±2^63 (about 9.22e18), and NaN fails both comparisons. Examples:
  // -3.9 gives -3, 1e19 gives 0.
  if (!(f > -9.2e18 && f < 9.2e18)) return 0;
  return static_cast<t_atom_long>(f);
}

// Symbols and other types read as 0, which is how a word sent to a numeric attribute ends up as 0.
t_atom_long atom_getlong(const t_atom* a) {
  if (!a) return 0;
  if (a->a_type == A_LONG) return a->a_w.w_long;
  if (a->a_type == A_FLOAT) return float_to_long(a->a_w.w_float);
  return 0;
}

double atom_getfloat(const t_atom* a) {
  if (!a) return 0;
  if (a->a_type == A_FLOAT) return a->a_w.w_float;
  if (a->a_type == A_LONG) return static_cast<double>(a->a_w.w_long);
  return 0;
}

t_symbol* atom_getsym(const t_atom* a) {
  if (a && a->a_type == A_SYM && a->a_w.w_sym) return a->a_w.w_sym;
  return gensym("");
}

// Same as atom_getlong; host_store keeps only the low byte.
t_atom_long atom_getcharfix(const t_atom* a) { return atom_getlong(a); }

long atom_gettype(const t_atom* a) { return a ? a->a_type : static_cast<short>(A_NOTHING); }

t_max_err atom_getatom_array(long ac, t_atom* av, long count, t_atom* vals) {
  if (!av || !vals) return MAX_ERR_INVALID_PTR;
  // Copies at most count atoms and never more than ac.
  for (long i = 0; i < count && i < ac; ++i) vals[i] = av[i];
  return MAX_ERR_NONE;
}

// ---------------------------------------------------------------- console

static std::string vformat(const char* fmt, va_list ap) {
  // Output longer than 1023 characters is cut off.
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

// The event is attributed to the instance whose record is x, falling back to the one being
// created. A null x gives an event with no object.
static void console(standin::Event::Kind kind, const void* x, const char* fmt, va_list ap) {
  World& w = World::get();
  standin::Event e{};
  e.kind = kind;
  e.thread = w.thread;
  e.obj = w.find_instance(x);
  if (!e.obj) e.obj = w.creating && x && w.creating->rec == x ? w.creating : nullptr;
  e.text = vformat(fmt, ap);
  w.record(std::move(e));
}

void post(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  console(standin::Event::post, nullptr, fmt, ap);
  va_end(ap);
}

void error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  console(standin::Event::error, nullptr, fmt, ap);
  va_end(ap);
}

void object_post(t_object* x, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  console(standin::Event::object_post, x, fmt, ap);
  va_end(ap);
}

void object_error(t_object* x, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  console(standin::Event::object_error, x, fmt, ap);
  va_end(ap);
}

// ---------------------------------------------------------------- memory

static bool injected_failure(long& countdown) {
  // A countdown of N greater than 0 makes the Nth call fail and then stays at 0. Zero or less
  // never fails.
  if (countdown <= 0) return false;
  return --countdown == 0;
}

void* sysmem_newptr(long size) {
  World& w = World::get();
  // A perform routine that allocates can stall the audio thread; a test sees it.
  if (World::thread == standin::Thread::audio) error("sysmem_newptr on the audio thread");
  // The audio-thread warning is issued before locking because error records through World::record,
  // which takes this same mutex.
  std::lock_guard lock(w.mutex);
  // Counted even when the call fails.
  ++w.sysmem_calls;
  if (injected_failure(w.fail_sysmem_at) || size < 0) return nullptr;
  // A zero size still gets one byte, so a successful call is never null. A negative size returns
  // null. sysmem_live counts outstanding blocks, and sysmem_freeptr decrements it.
  void* p = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (p) ++w.sysmem_live;
  return p;
}

void* sysmem_newptrclear(long size) {
  void* p = sysmem_newptr(size);
  // Clears only the requested bytes.
  if (p && size > 0) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void sysmem_freeptr(void* ptr) {
  // Null is ignored and not counted. The audio-thread warning again comes before the lock.
  if (!ptr) return;
  if (World::thread == standin::Thread::audio) error("sysmem_freeptr on the audio thread");
  std::lock_guard lock(World::get().mutex);
  --World::get().sysmem_live;
  std::free(ptr);
}

// ---------------------------------------------------------------- outlets

int t_outlet::index() const { return static_cast<int>(owner->outlets.size()) - 1 - created; }

// Outlets are numbered against creation order: with three outlets, created 0, 1 and 2 have indices
// 2, 1 and 0. The last one made is outlet 0, and every index shifts when another is added. This
// search uses those indices.
t_outlet* standin::Instance::outlet_at(int index) const {
  for (auto& o : outlets)
    if (o->index() == index) return o.get();
  return nullptr;
}

int standin::Instance::signal_outlets() const {
  int n = 0;
  // Counts only outlets whose type string is exactly signal or multichannelsignal.
  for (auto& o : outlets) n += o->type == "signal" || o->type == "multichannelsignal";
  return n;
}

t_outlet* outlet_new(void* x, const char* type) {
  World& w = World::get();
  // Tries the instance under construction first, so outlets can be made from the class's new
  // method.
  standin::Instance* inst = w.creating && w.creating->rec == x ? w.creating : w.find_instance(x);
  if (!inst) return nullptr;
  auto o = std::make_unique<t_outlet>();
  o->owner = inst;
  // The count before this outlet is added, so creation order starting at 0.
  o->created = static_cast<int>(inst->outlets.size());
  o->type = type ? type : "";
  inst->outlets.push_back(std::move(o));
  return inst->outlets.back().get();
}

// Nothing is delivered; the message is only recorded as an event with the outlet's current index
// and a copy of the atoms. The result is always null.
static void* send_out(t_outlet* o, t_symbol* s, short ac, t_atom* av) {
  if (!o) return nullptr;
  World& w = World::get();
  standin::Event e{};
  e.kind = standin::Event::outlet_message;
  e.thread = w.thread;
  e.obj = o->owner;
  e.outlet = o->index();
  e.selector = s ? s : gensym("");
  if (ac > 0 && av) e.atoms.assign(av, av + ac);
  w.record(std::move(e));
  return nullptr;
}

void* outlet_anything(t_outlet* o, t_symbol* s, short ac, t_atom* av) {
  return send_out(o, s, ac, av);
}

void* outlet_list(t_outlet* o, t_symbol* s, short ac, t_atom* av) {
  // A null selector becomes list.
  return send_out(o, s ? s : gensym("list"), ac, av);
}

// ---------------------------------------------------------------- low-priority queue

void defer_low(void* x, method fn, t_symbol* s, short argc, t_atom* argv) {
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  // The arguments are copied, so the caller's array may go away; release_instance drops pending
  // entries when the object is freed. Unknown objects and null functions are ignored.
  standin::Instance* inst = w.creating && w.creating->rec == x ? w.creating : w.find_instance(x);
  if (!inst || !fn) return;
  standin::Deferred d{inst, fn, s, {}};
  if (argc > 0 && argv) d.args.assign(argv, argv + argc);
  w.deferred.push_back(std::move(d));
}
