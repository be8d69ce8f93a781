/*
 * Loads classes by name, either from a module file opened with dlopen or from a registered
 * builtin, and drains the deferred queue. Each Object builds one box in its own patcher from box
 * text, passes it messages and attributes, and runs its DSP through flat per-channel buffers.
 * AudioThread runs the perform routines of added objects on a second thread. All of them share the
 * World singleton: its mutex guards the log, the deferred queue and the instance list. Its thread
 * tag is set by scoped MainContext and AudioContext guards around each call into object code.
 * dsp_start must come before run, run_from or process do anything.
 */
#include "host/harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#ifndef TAVIK_MODULE_DIR
// This default is used only when set_module_dir gave nothing and the TAVIK_MODULE_DIR environment
// variable is unset or empty.
#define TAVIK_MODULE_DIR "modules"
#endif

using standin::Instance;
using standin::World;

namespace tavik {

namespace {

// Nothing is checked here: each call site must name the same signature the class registered the
// method with.
template <class F>
F call_as(method m) { return reinterpret_cast<F>(m); }

// Real hosts run their audio thread with flush-to-zero and denormals-are-zero.
class AudioContext {
 public:
  // Saving the outer tag lets nested guards restore it in reverse order.
  AudioContext() : saved_(World::get().thread) {
    World::get().thread = Thread::audio;
#if defined(__SSE__)
    // The whole control word is kept, so the destructor restores every mode bit, not just the two
    // it sets.
    csr_ = _mm_getcsr();
    _mm_setcsr(csr_ | 0x8040);
#endif
  }
  ~AudioContext() {
#if defined(__SSE__)
    _mm_setcsr(csr_);
#endif
    World::get().thread = saved_;
  }

 private:
  Thread saved_;
  // Stays 0 and unused on builds without SSE.
  unsigned csr_ = 0;
};

// The main-thread tag lasts for this guard's lifetime, and the previous tag comes back afterwards,
// so guards nest across load, create and pump.
class MainContext {
 public:
  MainContext() : saved_(World::get().thread) { World::get().thread = Thread::main; }
  ~MainContext() { World::get().thread = saved_; }

 private:
  Thread saved_;
};

// The name must join into module_dir + "/" + name + ".so" without leaving the folder: non-empty,
// no slash, not "." or "..", and printable non-space ASCII only. For example "gain~" passes and "a
// b" fails on the space.
bool valid_class_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > ' ' && c < 127; });
}

}  // namespace

// An empty vector gives an empty string; the atoms are separated by single spaces, with no
// trailing space.
std::string atoms_text(const std::vector<t_atom>& atoms) {
  std::string s;
  for (const t_atom& a : atoms) {
    if (!s.empty()) s += ' ';
    s += standin::atom_text(a);
  }
  return s;
}

// With no atoms the result is just the selector, without a trailing space.
std::string Message::text() const {
  std::string s = selector;
  if (!atoms.empty()) s += " " + atoms_text(atoms);
  return s;
}

// ---------------------------------------------------------------- Host

Host& Host::get() {
  static Host h;
  return h;
}

// The order is an explicit set_module_dir value, then a non-empty environment variable, then the
// compiled-in default.
std::string Host::module_dir() const {
  if (!module_dir_.empty()) return module_dir_;
  if (const char* env = std::getenv("TAVIK_MODULE_DIR"); env && *env) return env;
  return TAVIK_MODULE_DIR;
}

std::string Host::load(const std::string& class_name) {
  // Only successes are stored, so a failed name is tried again on the next call. A stored name
  // skips every later check, even after set_module_dir changes the folder.
  static std::map<std::string, std::string> loaded;  // class name -> result
  if (auto it = loaded.find(class_name); it != loaded.end()) return it->second;
  if (!valid_class_name(class_name)) return "not a class name: \"" + class_name + "\"";
  // A builtin wins over a module file with the same name. Its entry runs under MainContext with a
  // null argument, as a module's ext_main does.
  if (auto b = builtins_.find(class_name); b != builtins_.end()) {
    MainContext ctx;
    b->second(nullptr);
    loaded[class_name] = "";
    return "";
  }
  std::string path = module_dir() + "/" + class_name + ".so";
  // This is checked before dlopen so a missing module gets the same "no such object" wording
  // Object::create uses.
  if (!std::filesystem::exists(path)) return "no such object: \"" + class_name + "\"";
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call.
  // RTLD_LOCAL keeps this module's symbols from resolving another module's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::string("cannot load ") + path + ": " + dlerror();
  auto entry = reinterpret_cast<void (*)(void*)>(dlsym(handle, "ext_main"));
  if (!entry) return path + " has no ext_main";
  MainContext ctx;
  // World sees the module path only while ext_main runs.
  World::get().loading_module = path;
  entry(nullptr);
  World::get().loading_module.clear();
  loaded[class_name] = "";
  return "";
}

// Any .so stem is listed, whether or not it registers a class. Because the error_code overload
// does not throw, a missing folder gives an empty list.
std::vector<std::string> Host::available() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(module_dir(), ec))
    if (e.path().extension() == ".so") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// This replaces an earlier entry for the name, but has no effect once load has stored that name.
void Host::add_builtin(const std::string& class_name, void (*ext_main)(void*)) {
  builtins_[class_name] = ext_main;
}

// The loop takes one item per pass until the queue is empty, including items the calls add
// themselves.
void Host::pump() {
  MainContext ctx;
  World& w = World::get();
  for (;;) {
    standin::Deferred d{};
    {
      // Taken off under the lock, run without it: the call may reach an
      // object that the audio thread is using.
      std::lock_guard lock(w.mutex);
      if (w.deferred.empty()) break;
      d = std::move(w.deferred.front());
      w.deferred.pop_front();
    }
    // argc is narrowed to short, and an empty argument list arrives as a null pointer.
    call_as<void (*)(t_object*, t_symbol*, short, t_atom*)>(d.fn)(
        d.obj->rec, d.s, static_cast<short>(d.args.size()), d.args.empty() ? nullptr : d.args.data());
  }
}

size_t Host::pending() const {
  std::lock_guard lock(World::get().mutex);
  return World::get().deferred.size();
}
// Only the tag changes; no work moves to another thread.
void Host::set_thread(Thread t) { World::get().thread = t; }
void Host::fail_sysmem_at(long k) { World::get().fail_sysmem_at = k; }
void Host::fail_object_alloc_at(long k) { World::get().fail_object_alloc_at = k; }
long Host::sysmem_calls() const { return World::get().sysmem_calls; }
long Host::sysmem_live() const { return World::get().sysmem_live; }

// Only object posts and errors carrying a nonzero obj_id get the class prefix. For example,
// "ready" from a gain~ object becomes "gain~: ready", while a global post stays "ready".
std::string Host::console_text(const standin::Event& e) {
  bool with_name = (e.kind == standin::Event::object_post || e.kind == standin::Event::object_error) && e.obj_id;
  return with_name ? e.cls_name + ": " + e.text : e.text;
}

std::vector<ConsoleLine> Host::console() const {
  std::vector<ConsoleLine> lines;
  std::lock_guard lock(World::get().mutex);
  for (auto& e : World::get().log)
    if (e.kind <= standin::Event::object_error) lines.push_back({e.kind, e.thread, console_text(e)});
  return lines;
}

void Host::clear_log() {
  std::lock_guard lock(World::get().mutex);
  World::get().log.clear();
}

void Host::on_event(std::function<void(const standin::Event&)> fn) {
  std::lock_guard lock(World::get().mutex);
  // The listener is swapped under the mutex, so a thread that is logging never reads it
  // half-assigned.
  World::get().listener = std::move(fn);
}

// ---------------------------------------------------------------- Object

std::unique_ptr<Object> Object::create(const std::string& box_text, std::string* err,
                                       const PatcherOptions& opts) {
  // Every refusal goes through here, so *err is written only on failure and only when the caller
  // passed a pointer.
  auto fail = [&](std::string why) -> std::unique_ptr<Object> {
    if (err) *err = std::move(why);
    return nullptr;
  };
  std::vector<t_atom> atoms;
  std::string perr;
  if (!standin::parse_atoms(box_text, atoms, perr)) return fail(perr);
  // Box text like "1 2", or an empty box, is refused before any module is loaded.
  if (atoms.empty() || atoms[0].a_type != A_SYM) return fail("box text must start with a class name");
  std::string name = atoms[0].a_w.w_sym->s_name;
  if (std::string why = Host::get().load(name); !why.empty()) return fail(why);

  World& w = World::get();
  // A class registered without a box form gets its own message, so it is not reported as unknown.
  if (!w.box_classes.count(name)) {
    if (w.nobox_classes.count(name))
      return fail("\"" + name + "\" cannot be placed in a box: its class makes no object");
    return fail("no such object: \"" + name + "\"");
  }
  t_class* c = w.box_classes[name];
  // The host hands attribute arguments on with a 16-bit count: more would be
  // cut silently inside the object. Refused before the box's patcher exists,
  // so nothing is left pointing at it.
  if (atoms.size() - 1 > static_cast<size_t>(kMaxBoxArgs))
    return fail("\"" + name + "\": " + std::to_string(atoms.size() - 1) + " arguments; a box carries at most " +
                std::to_string(kMaxBoxArgs));

  // From here, returning nullptr destroys obj and its patcher; the destructor sees rec_ null and
  // frees nothing more.
  std::unique_ptr<Object> obj(new Object());
  obj->cls_ = c;
  obj->patcher_ = std::make_unique<standin::Patcher>();
  obj->patcher_->bgcolor = opts.bgcolor;
  if (opts.view_open) {
    // The view points back at its patcher, and only an opened view carries the locked and visible
    // flags.
    obj->patcher_->view = std::make_unique<standin::View>();
    obj->patcher_->view->patcher = obj->patcher_.get();
    obj->patcher_->view->locked = opts.locked ? 1 : 0;
    obj->patcher_->view->visible = opts.visible ? 1 : 0;
  }

  MainContext ctx;
  // These fields pass context into the constructor: the patcher the box belongs to, and whatever
  // Instance World records in creating during the call. Both are cleared right after, so later
  // allocations are not tied to this box.
  w.creating_patcher = obj->patcher_.get();
  w.creating = nullptr;
  std::vector<t_atom> args(atoms.begin() + 1, atoms.end());
  auto ctor = call_as<void* (*)(t_symbol*, long, t_atom*)>(c->mnew);
  // The constructor gets the class symbol and the remaining atoms: "gain~ 0.5" gives argc 1
  // holding 0.5.
  void* rec = ctor(c->name, static_cast<long>(args.size()), args.empty() ? nullptr : args.data());
  Instance* made = w.creating;
  w.creating_patcher = nullptr;
  w.creating = nullptr;
  if (!rec) {
    // A constructor that gave up without freeing its record: the box takes it back.
    std::lock_guard lock(w.mutex);
    // The made pointer is used only while it is still in the instance list. Its queued calls and
    // view attachments are dropped first, so nothing reaches the record after it is freed.
    if (made && std::any_of(w.instances.begin(), w.instances.end(), [&](auto& p) { return p.get() == made; })) {
      std::erase_if(w.deferred, [&](const standin::Deferred& d) { return d.obj == made; });
      if (obj->patcher_->view) std::erase(obj->patcher_->view->attached, made);
      std::free(made->rec);
      delete made->box;
      std::erase_if(w.instances, [&](auto& p) { return p.get() == made; });
    }
    return fail("\"" + name + "\": could not create object");
  }
  obj->rec_ = static_cast<t_object*>(rec);
  Instance* inst = w.find_instance(rec);
  // An object missing from the instance list gets id 0, which matches log entries carrying no
  // object id.
  obj->id_ = inst ? inst->id : 0;
  return obj;
}

// The object leaves the audio thread first, under its lock, so no vector runs it during teardown.
// The DSP record is released before object_free.
Object::~Object() {
  if (audio_) audio_->remove(*this);
  if (!rec_) return;
  MainContext ctx;
  dsp_.reset();
  object_free(rec_);
}

// Without an audio thread this returns an empty lock, so callers hold the result the same way
// either way.
std::unique_lock<std::mutex> Object::pause_audio() {
  return audio_ ? audio_->hold() : std::unique_lock<std::mutex>{};
}

Instance* Object::instance() const { return World::get().find_instance(rec_); }
std::string Object::class_name() const { return cls_->name->s_name; }

bool Object::send(const std::string& message) {
  std::vector<t_atom> atoms;
  std::string err;
  // A parse error is posted to the object's console, not returned as text.
  if (!standin::parse_atoms(message, atoms, err)) {
    object_error(rec_, "%s", err.c_str());
    return false;
  }
  // An empty message returns false without posting anything.
  if (atoms.empty()) return false;
  if (atoms[0].a_type == A_SYM) {
    t_symbol* sel = atoms[0].a_w.w_sym;
    atoms.erase(atoms.begin());
    return send(sel, atoms);
  }
  // A message that starts with a number: "int", "float" or "list".
  t_symbol* sel = atoms.size() > 1 ? gensym("list") : atoms[0].a_type == A_LONG ? gensym("int") : gensym("float");
  // If the class lacks the handler for the number's own type, the other numeric selector is tried:
  // "3" goes to float when only float exists. A list is not rerouted.
  if (sel != gensym("list") && !cls_->methods.count(sel)) {
    t_symbol* other = sel == gensym("int") ? gensym("float") : gensym("int");
    if (cls_->methods.count(other)) sel = other;
  }
  return send(sel, atoms);
}

bool Object::send(t_symbol* selector, const std::vector<t_atom>& args) {
  Instance* inst = instance();
  // Returns false when the record is no longer a known instance.
  return inst && standin::send_message(inst, selector, args);
}

bool Object::set(const std::string& attr, const std::vector<t_atom>& values) {
  Instance* inst = instance();
  // The attribute is looked up on the class by name. An unknown name or a missing instance returns
  // false before any atoms are passed.
  standin::Attr* a = inst ? cls_->find_attr(gensym(attr.c_str())) : nullptr;
  if (!a) return false;
  return standin::attr_set(inst, a, static_cast<long>(values.size()), values.data(), true);
}

std::vector<t_atom> Object::get(const std::string& attr, t_max_err* err) const {
  Instance* inst = instance();
  standin::Attr* a = inst ? cls_->find_attr(gensym(attr.c_str())) : nullptr;
  if (!a) {
    if (err) *err = MAX_ERR_GENERIC;
    return {};
  }
  return standin::attr_get_atoms(inst, a, err);
}

double Object::get_float(const std::string& attr) const {
  auto v = get(attr);
  // NaN marks a missing attribute or an empty value, which sets it apart from a real 0.0. get_long
  // has no such marker and returns 0.
  return v.empty() ? std::nan("") : atom_getfloat(&v[0]);
}

long Object::get_long(const std::string& attr) const {
  auto v = get(attr);
  return v.empty() ? 0 : atom_getlong(&v[0]);
}

std::string Object::assist(long kind, long index) const {
  // A class without an assist method reports the marker without any call.
  const standin::Method* m = cls_->find_method("assist");
  if (!m) return kAssistUnchanged;
  char buf[512];
  // The buffer is prefilled so a method that writes nothing leaves the marker behind.
  std::snprintf(buf, sizeof buf, "%s", kAssistUnchanged);
  MainContext ctx;
  call_as<void (*)(t_object*, void*, long, long, char*)>(m->fn)(rec_, instance()->box, kind, index, buf);
  // Forcing a terminator keeps the string bounded even if the method filled all 512 bytes.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

// ---------------------------------------------------------------- DSP

void Object::dsp_start(double sr, long vs, std::vector<long> chans) {
  // The audio thread is held off for the whole restart, since buffers, channel counts and the DSP
  // record all change below.
  auto paused = pause_audio();
  MainContext ctx;
  World& w = World::get();
  Instance* inst = instance();
  long nin = inst->nsignals;
  // Missing entries become 1 and extras are dropped, so an empty chans means every signal inlet is
  // connected with one channel.
  chans.resize(static_cast<size_t>(nin), 1);
  bool mc = (reinterpret_cast<t_pxobject*>(rec_)->z_misc & Z_MC_INLETS) != 0;
  sr_ = sr;
  vs_ = vs;
  // World's block size follows the latest dsp_start of any object.
  w.blksize = vs;

  inlet_chans_.assign(static_cast<size_t>(nin), 1);
  in_connected_.assign(static_cast<size_t>(nin), 0);
  for (long i = 0; i < nin; ++i) {
    // For example, chans {4, 0} on a multichannel class gives inlet_chans_ {4, 1} and
    // in_connected_ {1, 0}; on a plain class it gives inlet_chans_ {1, 1}.
    in_connected_[i] = chans[i] > 0;
    // An unconnected inlet still delivers one channel of silence.
    inlet_chans_[i] = mc && chans[i] > 0 ? chans[i] : 1;
  }
  if (mc) {
    // inputchanged runs for every inlet before the outlets are sized.
    if (const standin::Method* m = cls_->find_method("inputchanged"))
      for (long i = 0; i < nin; ++i)
        call_as<long (*)(t_object*, long, long)>(m->fn)(rec_, i, inlet_chans_[i]);
  }
  outlet_chans_.clear();
  // Message outlets add no entry here.
  for (int o = 0; o < static_cast<int>(inst->outlets.size()); ++o) {
    t_outlet* out = inst->outlet_at(o);
    if (out->type == "signal") outlet_chans_.push_back(1);
    else if (out->type == "multichannelsignal") {
      long n = 1;
      if (const standin::Method* m = cls_->find_method("multichanneloutputs"))
        n = call_as<long (*)(t_object*, long)>(m->fn)(rec_, o);
      // A reply below 1 still gives one channel.
      outlet_chans_.push_back(std::max(1L, n));
    }
  }

  dsp_ = std::make_unique<standin::DspObject>();
  dsp_->owner = inst;
  dsp_->inlet_chans = inlet_chans_;
  if (const standin::Method* m = cls_->find_method("dsp64")) {
    // There is one count per signal inlet plus a trailing zero. An unconnected inlet reports 0,
    // although it still receives a silent channel.
    std::vector<short> counts(static_cast<size_t>(nin) + 1, 0);
    for (long i = 0; i < nin; ++i) counts[i] = in_connected_[i] ? 1 : 0;
    call_as<void (*)(t_object*, t_object*, short*, double, long, long)>(m->fn)(rec_, &dsp_->header,
                                                                          counts.data(), sr, vs, 0);
  }
  // Zeroing cap_ and clearing the buffers forces a rebuild for the new channel layout, even when
  // vs has not grown.
  cap_ = 0;
  in_buf_.clear();
  out_buf_.clear();
  alloc_buffers(vs);
}

void Object::alloc_buffers(long n) {
  // Buffers only grow: a smaller n reuses the larger buffers, and the routine simply reads fewer
  // samples.
  if (n <= cap_) return;
  long total_in = 0, total_out = 0;
  for (long c : inlet_chans_) total_in += c;
  for (long c : outlet_chans_) total_out += c;
  // Growing keeps what the caller already wrote into the inputs.
  in_buf_.resize(static_cast<size_t>(total_in));
  out_buf_.resize(static_cast<size_t>(total_out));
  for (auto& b : in_buf_) b.resize(static_cast<size_t>(n), 0.0);
  for (auto& b : out_buf_) b.resize(static_cast<size_t>(n), 0.0);
  ins_.resize(in_buf_.size());
  outs_.resize(out_buf_.size());
  // The pointer tables are rebuilt after each resize, because resizing can move the sample
  // storage.
  for (size_t k = 0; k < in_buf_.size(); ++k) ins_[k] = in_buf_[k].data();
  for (size_t k = 0; k < out_buf_.size(); ++k) outs_[k] = out_buf_[k].data();
  cap_ = n;
}

void Object::set_disabled(bool on) {
  auto paused = pause_audio();
  // The flag is written with the audio thread held off, so no vector sees it change mid-call.
  reinterpret_cast<t_pxobject*>(rec_)->z_disabled = on ? 1 : 0;
}

long Object::in_chans(int inlet) const {
  // An out-of-range inlet reports 0 channels.
  return inlet >= 0 && inlet < static_cast<int>(inlet_chans_.size()) ? inlet_chans_[inlet] : 0;
}

long Object::out_chans(int outlet) const {
  return outlet >= 0 && outlet < static_cast<int>(outlet_chans_.size()) ? outlet_chans_[outlet] : 0;
}

double* Object::in(int inlet, int chan) {
  size_t k = 0;
  // Channels are laid out flat, inlet after inlet: with inlet_chans_ {2, 3}, in(1, 0) is buffer 2.
  // Both the inlet and the channel must be in range.
  for (int i = 0; i < inlet; ++i) k += static_cast<size_t>(inlet_chans_[i]);
  return in_buf_[k + static_cast<size_t>(chan)].data();
}

const double* Object::out(int outlet, int chan) const {
  size_t k = 0;
  for (int o = 0; o < outlet; ++o) k += static_cast<size_t>(outlet_chans_[o]);
  // When in-place mode has aliased this output to the matching input, the input storage is
  // returned, since that is where the routine wrote.
  return inplace_ && k + chan < ins_.size() && outs_[k + chan] == ins_[k + chan]
             ? ins_[k + chan]
             : out_buf_[k + static_cast<size_t>(chan)].data();
}

void Object::run(long n) {
  // Nothing runs until dsp64 has set a routine on the DSP record.
  if (!dsp_ || !dsp_->routine) return;
  // The default of -1 means one block of the size given to the last dsp_start.
  if (n < 0) n = vs_;
  alloc_buffers(n);
  for (size_t i = 0, k = 0; i < inlet_chans_.size(); ++i) {
    // Only the first buffer of an unconnected inlet, its one silent channel, is zeroed; connected
    // inlets keep what the caller wrote.
    if (!in_connected_[i]) std::fill(in_buf_[k].begin(), in_buf_[k].end(), 0.0);
    k += static_cast<size_t>(inlet_chans_[i]);
  }
  // Aliasing also requires that the object did not set Z_NO_INPLACE; output k then shares input
  // k's buffer when such an input exists.
  bool alias = inplace_ && !(reinterpret_cast<t_pxobject*>(rec_)->z_misc & Z_NO_INPLACE);
  for (size_t k = 0; k < out_buf_.size(); ++k) {
    outs_[k] = alias && k < in_buf_.size() ? in_buf_[k].data() : out_buf_[k].data();
    // Only outputs that are not aliased get kUntouched, so samples the routine never wrote stand
    // out.
    if (outs_[k] == out_buf_[k].data()) std::fill(out_buf_[k].begin(), out_buf_[k].end(), kUntouched);
  }
  // The guard covers only the perform call.
  AudioContext ctx;
  dsp_->routine(rec_, &dsp_->header, ins_.data(), static_cast<long>(ins_.size()), outs_.data(),
                static_cast<long>(outs_.size()), n, dsp_->flags, dsp_->userparam);
}

void Object::run_from(double* const* ins, long n) {
  if (!dsp_ || !dsp_->routine) return;
  alloc_buffers(n);
  AudioContext ctx;
  // ins_.size() is passed as the input count, so the caller must supply at least that many
  // channels. Outputs go wherever outs_ last pointed and are not prefilled.
  dsp_->routine(rec_, &dsp_->header, const_cast<double**>(ins), static_cast<long>(ins_.size()),
                outs_.data(), static_cast<long>(outs_.size()), n, dsp_->flags, dsp_->userparam);
}

std::vector<std::vector<double>> Object::process(
    const std::vector<std::vector<std::vector<double>>>& in, size_t frames) {
  // Only outlet 0 is collected; with no signal outlet the result is empty.
  std::vector<std::vector<double>> result(static_cast<size_t>(out_chans(0)), std::vector<double>(frames));
  // Each step is one whole vector. With frames 100 and vs 64 there are two vectors, and 36 samples
  // of the second are kept.
  for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(vs_)) {
    for (size_t i = 0; i < inlet_chans_.size(); ++i)
      for (long c = 0; c < inlet_chans_[i]; ++c) {
        double* dst = this->in(static_cast<int>(i), static_cast<int>(c));
        for (long s = 0; s < vs_; ++s) {
          size_t at = pos + static_cast<size_t>(s);
          bool have = i < in.size() && static_cast<size_t>(c) < in[i].size() && at < in[i][c].size();
          // A missing inlet, channel or sample past the end reads as 0.0.
          dst[s] = have ? in[i][c][at] : 0.0;
        }
      }
    // Every vector runs with vs_ samples, even when fewer frames remain.
    run();
    for (size_t c = 0; c < result.size(); ++c) {
      const double* src = out(0, static_cast<int>(c));
      for (long s = 0; s < vs_ && pos + static_cast<size_t>(s) < frames; ++s) result[c][pos + s] = src[s];
    }
  }
  return result;
}

// ---------------------------------------------------------------- what it did

std::vector<Message> Object::messages() const {
  std::vector<Message> out;
  std::lock_guard lock(World::get().mutex);
  // The whole shared log is scanned under the mutex, so the result covers every thread since the
  // last clear_log.
  for (auto& e : World::get().log)
    if (e.kind == standin::Event::outlet_message && e.obj_id == id_)
      out.push_back({e.thread, e.outlet, e.selector->s_name, e.atoms});
  return out;
}

std::vector<ConsoleLine> Object::console() const {
  std::vector<ConsoleLine> lines;
  std::lock_guard lock(World::get().mutex);
  // Lines without an object id are included, so global posts appear in every Object's console.
  for (auto& e : World::get().log)
    if (e.kind <= standin::Event::object_error && (e.obj_id == id_ || !e.obj_id))
      lines.push_back({e.kind, e.thread, Host::console_text(e)});
  return lines;
}

std::vector<standin::ColorChange> Object::box_colors() const {
  Instance* inst = instance();
  std::lock_guard lock(World::get().mutex);
  return inst && inst->box ? inst->box->colors : std::vector<standin::ColorChange>{};
}

void Object::clear_box_colors() {
  std::lock_guard lock(World::get().mutex);
  // The colours are cleared under the same mutex that box_colors copies them under.
  if (Instance* inst = instance(); inst && inst->box) inst->box->colors.clear();
}

std::string Object::varname() const {
  Instance* inst = instance();
  return inst && inst->box && inst->box->varname ? inst->box->varname->s_name : "";
}

void Object::set_locked(bool on) {
  MainContext ctx;
  // Without an opened view (view_open false, or after free_view), the change is dropped and
  // nothing is notified.
  if (!patcher_->view) return;
  patcher_->view->locked = on ? 1 : 0;
  standin::notify_view(patcher_->view.get(), gensym("attr_modified"), gensym("locked"));
}

void Object::set_visible(bool on) {
  MainContext ctx;
  if (!patcher_->view) return;
  patcher_->view->visible = on ? 1 : 0;
  standin::notify_view(patcher_->view.get(), gensym("attr_modified"), gensym("visible"));
}

void Object::set_bgcolor(const t_jrgba& c) {
  MainContext ctx;
  // Unlike the lock and visibility flags, the colour is stored on the patcher even without a view;
  // only the notification needs a view.
  patcher_->bgcolor = c;
  if (patcher_->view) standin::notify_view(patcher_->view.get(), gensym("attr_modified"), gensym("bgcolor"));
}

void Object::free_view() {
  MainContext ctx;
  if (!patcher_->view) return;
  // Attached listeners hear "free" while the view still exists.
  standin::notify_view(patcher_->view.get(), gensym("free"), nullptr);
  patcher_->view.reset();
}

// ---------------------------------------------------------------- AudioThread

AudioThread::AudioThread(Options opts) : opts_(std::move(opts)), thread_([this] { loop(); }) {}

AudioThread::~AudioThread() {
  // After the join no vector is running, so unhooking the objects stops their destructors from
  // calling into this thread.
  stop_ = true;
  thread_.join();
  for (Object* o : objects_) o->audio_ = nullptr;
}

void AudioThread::add(Object& o) {
  // An object belongs to at most one audio thread, so adding it here first removes it from the
  // other one.
  if (o.audio_ == this) return;
  if (o.audio_) o.audio_->remove(o);
  auto lock = hold();
  objects_.push_back(&o);
  o.audio_ = this;
}

void AudioThread::remove(Object& o) {
  if (o.audio_ != this) return;
  auto lock = hold();
  std::erase(objects_, &o);
  o.audio_ = nullptr;
}

// Raising waiting_ before blocking makes the loop yield instead of retaking chain_ after each
// round, so the caller gets in between rounds.
std::unique_lock<std::mutex> AudioThread::hold() {
  ++waiting_;  // the loop sees it and lets this caller in between vectors
  std::unique_lock lock(chain_);
  --waiting_;
  return lock;
}

void AudioThread::wait_rounds(long n) {
  // Counting starts at the call, and the wait also ends once stop_ is set.
  const long target = rounds_.load() + n;
  while (rounds_.load() < target && !stop_) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void AudioThread::loop() {
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    // While any caller waits, no rounds run and rounds_ stays put.
    if (waiting_.load() > 0) {
      std::this_thread::yield();
      continue;
    }
    bool idle;
    {
      std::lock_guard lock(chain_);
      idle = objects_.empty();
      for (Object* o : objects_) {
        // The callbacks run on this thread with chain_ held, so they must not call add, remove or
        // anything else that takes the chain.
        if (opts_.before) opts_.before(*o);
        o->run();
        if (opts_.after) opts_.after(*o);
      }
    }
    ++rounds_;
    if (opts_.period.count() > 0) {
      // The deadline advances from the previous deadline, not from the wake-up time, so a late
      // round is followed by a shorter sleep and the rate holds.
      next += opts_.period;
      std::this_thread::sleep_until(next);
    } else if (idle) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

// ---------------------------------------------------------------- describe

std::optional<ClassInfo> describe(const std::string& class_name, std::string* err) {
  if (std::string why = Host::get().load(class_name); !why.empty()) {
    if (err) *err = why;
    return std::nullopt;
  }
  World& w = World::get();
  // A name found in both tables resolves to its box class.
  t_class* c = w.box_classes.count(class_name) ? w.box_classes[class_name]
               : w.nobox_classes.count(class_name) ? w.nobox_classes[class_name]
                                                   : nullptr;
  if (!c) {
    if (err) *err = "no such object: \"" + class_name + "\"";
    return std::nullopt;
  }
  ClassInfo info;
  info.name = class_name;
  info.box = w.box_classes.count(class_name) > 0;

  std::unique_ptr<Object> obj;
  // Ports and attribute values come from a fresh object; a class with no box form gets only
  // attributes and messages.
  if (info.box) {
    std::string why;
    obj = Object::create(class_name, &why);
    // The queue is pumped even on failure, so the constructor's deferred work has run before
    // anything is read.
    Host::get().pump();
    if (!obj) {
      if (err) *err = why;
      return std::nullopt;
    }
    Instance* inst = obj->instance();
    bool mc = (obj->as<t_pxobject>()->z_misc & Z_MC_INLETS) != 0;
    // Kind 1 asks about inlets and kind 2 about outlets; a reply that still equals the marker
    // becomes empty help.
    auto help = [&](long kind, long i) {
      std::string h = obj->assist(kind, i);
      return h == kAssistUnchanged ? std::string() : h;
    };
    for (long i = 0; i < inst->nsignals; ++i)
      info.inlets.push_back({mc ? "multichannel signal" : "signal", help(1, i)});
    for (int i = 0; i < static_cast<int>(inst->outlets.size()); ++i) {
      const std::string& t = inst->outlet_at(i)->type;
      std::string kind = t == "multichannelsignal" ? "multichannel signal" : t == "signal" ? "signal" : "message";
      info.outlets.push_back({kind, help(2, i)});
    }
  }
  for (auto& a : c->attrs) {
    ClassInfo::Attribute row;
    row.name = a->name->s_name;
    row.type = a->type ? a->type->s_name : "";
    if (a->use_min) row.min = a->min;
    if (a->use_max) row.max = a->max;
    if (obj) row.value = atoms_text(obj->get(row.name));
    for (auto& aa : a->attrattrs) row.meta[aa.name->s_name] = atoms_text(aa.value);
    info.attributes.push_back(std::move(row));
  }
  for (auto& [sel, m] : c->methods) {
    if (m.types.size() == 1 && m.types[0] == A_CANT) continue;  // the host's own calls
    std::string args;
    // Each argument type becomes one word; any type other than symbol, int or float shows as
    // "anything".
    for (short t : m.types) {
      if (!args.empty()) args += ' ';
      args += t == A_SYM ? "symbol" : t == A_LONG ? "int" : t == A_FLOAT ? "float" : "anything";
    }
    info.messages.push_back({sel->s_name, args});
  }
  // Sorting by name makes the order independent of how the method table iterates.
  std::sort(info.messages.begin(), info.messages.end(), [](auto& x, auto& y) { return x.name < y.name; });
  return info;
}

}  // namespace tavik
