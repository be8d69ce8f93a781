// The harness: how tests, benchmarks and tavik-host use the stand-in.
// It loads modules by class name, builds objects from box text as a patcher
// would, sends messages, runs DSP and reads back what the objects did.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/ext.h"
#include "host/standin/world.h"

namespace tavik {

using standin::Thread;

// What the harness writes into outputs before every perform call, so that
// an output a routine left alone can be told apart from one it wrote.
inline constexpr double kUntouched = 1234567.0;
// What an assist buffer holds before the query, so "unchanged" is visible.
inline constexpr const char* kAssistUnchanged = "<unchanged>";

// The most arguments a box can hand its object: counts travel as 16-bit values.
inline constexpr long kMaxBoxArgs = 32767;

struct Message {
  Thread thread;
  int outlet;
  std::string selector;
  std::vector<t_atom> atoms;
  std::string text() const;  // "selector a b c", atoms as a box would show them
};

struct ConsoleLine {
  standin::Event::Kind kind;
  Thread thread;
  std::string text;  // as the console shows it: object lines start "class: "
};

std::string atoms_text(const std::vector<t_atom>& atoms);

class Host {
 public:
  static Host& get();

  // Where modules are looked for: $TAVIK_MODULE_DIR, else the build's module folder.
  std::string module_dir() const;
  void set_module_dir(std::string dir) { module_dir_ = std::move(dir); }
  // Loads <module_dir>/<class>.so once and runs its ext_main. Empty string when
  // loaded, else a one-line reason.
  std::string load(const std::string& class_name);
  std::vector<std::string> available() const;  // class names of the modules found
  // A class compiled into the running program (tests): load() runs its entry
  // point instead of opening a module.
  void add_builtin(const std::string& class_name, void (*ext_main)(void*));

  void pump();                       // runs the low-priority queue, as the host does between events
  size_t pending() const;            // items still queued
  void set_thread(Thread t);         // the context of the next messages
  void fail_sysmem_at(long k);       // the k-th sysmem_newptr from now returns null
  void fail_object_alloc_at(long k);
  long sysmem_calls() const;
  long sysmem_live() const;

  std::vector<ConsoleLine> console() const;
  void clear_log();
  void on_event(std::function<void(const standin::Event&)> fn);
  static std::string console_text(const standin::Event& e);

 private:
  std::string module_dir_;
  std::map<std::string, void (*)(void*)> builtins_;
};

// What a class registered with the host, as a user would look it up: its
// ports (from a fresh object), attributes with their clip ranges, defaults
// and attribute-attributes, and the messages a user can type.
struct ClassInfo {
  struct Port {
    std::string kind;  // "signal", "multichannel signal", "message"
    std::string help;  // the object's assist text, empty when it gives none
  };
  struct Attribute {
    std::string name, type;
    std::optional<double> min, max;           // the clip range in force on a fresh object
    std::string value;                        // a fresh object's value, as a box shows it
    std::map<std::string, std::string> meta;  // "label", "style", "enumvals", ...
  };
  struct Command {
    std::string name;
    std::string args;  // "", "symbol", "int", "float", "anything"
  };
  std::string name;
  bool box = true;  // false: the class cannot be placed in a box, so no ports
  std::vector<Port> inlets, outlets;
  std::vector<Attribute> attributes;
  std::vector<Command> messages;  // typed messages only, sorted by name
};

// Null with *err set when the class cannot be loaded.
std::optional<ClassInfo> describe(const std::string& class_name, std::string* err = nullptr);

struct PatcherOptions {
  bool view_open = true;   // false: a patcher whose view was never opened
  bool visible = true;
  bool locked = false;
  t_jrgba bgcolor{1.0, 1.0, 1.0, 1.0};
};

class AudioThread;

// One box in its own patcher. Deleting it frees the object, as deleting a box does.
class Object {
 public:
  // Null with *err set when the text is malformed, the class unknown or not
  // creatable, or the constructor made no object.
  static std::unique_ptr<Object> create(const std::string& box_text, std::string* err = nullptr,
                                        const PatcherOptions& opts = {});
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  t_object* rec() const { return rec_; }
  template <class T> T* as() const { return reinterpret_cast<T*>(rec_); }
  standin::Instance* instance() const;
  t_class* cls() const { return cls_; }
  std::string class_name() const;

  // A message as typed into a message box: "thresh -20", "maxdump", "1.5".
  bool send(const std::string& message);
  bool send(t_symbol* selector, const std::vector<t_atom>& args);

  // Attributes through the host: the clip, then the setter; the getter protocol.
  bool set(const std::string& attr, const std::vector<t_atom>& values);
  std::vector<t_atom> get(const std::string& attr, t_max_err* err = nullptr) const;
  double get_float(const std::string& attr) const;
  long get_long(const std::string& attr) const;

  // Help texts; kAssistUnchanged when the object left the buffer alone.
  std::string assist(long kind, long index) const;

  // DSP. chans: channel count per signal inlet, 0 for an unconnected inlet.
  void dsp_start(double sr, long vs, std::vector<long> chans = {});
  bool dsp_running() const { return dsp_ != nullptr; }
  long vector_size() const { return vs_; }  // of the last DSP start
  void set_disabled(bool on);
  void set_inplace(bool on) { inplace_ = on; }  // outputs alias inputs where allowed
  // The channels the perform routine receives on an inlet and writes on an outlet.
  long in_chans(int inlet) const;
  long out_chans(int outlet = 0) const;
  double* in(int inlet, int chan);
  const double* out(int outlet, int chan) const;
  // One perform call of n samples (default: the block size), as the audio thread.
  void run(long n = -1);
  // The same, reading the inputs from the caller's channels (all inlets in
  // order, as in_chans() counts them) and leaving the outputs unfilled: the
  // benchmarks time the perform routine and nothing else.
  void run_from(double* const* ins, long n);
  // Whole signals through the object, vector by vector. in[inlet][chan] is one
  // channel; missing inlets are silence. The result is out[chan] of outlet 0.
  std::vector<std::vector<double>> process(const std::vector<std::vector<std::vector<double>>>& in,
                                           size_t frames);

  // What the object did since creation or the last clear.
  std::vector<Message> messages() const;
  std::vector<ConsoleLine> console() const;
  std::vector<standin::ColorChange> box_colors() const;
  void clear_box_colors();  // a long run's meter would otherwise keep every colour it set
  std::string varname() const;

  // The patcher view, as a user would change it.
  void set_locked(bool on);
  void set_visible(bool on);
  void set_bgcolor(const t_jrgba& c);
  void free_view();

 private:
  friend class AudioThread;
  Object() = default;
  void alloc_buffers(long n);
  // Keeps the audio thread away from this object while held (empty when the
  // object runs on none).
  std::unique_lock<std::mutex> pause_audio();

  AudioThread* audio_ = nullptr;

  t_object* rec_ = nullptr;
  long id_ = 0;
  t_class* cls_ = nullptr;
  std::unique_ptr<standin::Patcher> patcher_;
  std::unique_ptr<standin::DspObject> dsp_;
  double sr_ = 0;
  long vs_ = 0;
  long cap_ = 0;
  bool inplace_ = false;
  std::vector<long> inlet_chans_;
  std::vector<long> outlet_chans_;
  std::vector<std::vector<double>> in_buf_, out_buf_;
  std::vector<char> in_connected_;
  std::vector<double*> ins_, outs_;
};

// A host's audio thread. The objects added to it run their perform routines
// there, vector after vector, while the caller's thread sends messages, sets
// attributes and pumps the queue. Starting DSP, switching "disabled" and
// freeing an object stop the thread's use of that object first, as a host
// stops its DSP chain around them; nothing else waits for it.
class AudioThread {
 public:
  struct Options {
    // 0: one round of vectors after the other, as fast as the machine goes;
    // else one round per period, as a sound card would ask.
    std::chrono::microseconds period{0};
    // On the audio thread, before and after each object's vector: fill its
    // inputs, look at its outputs.
    std::function<void(Object&)> before, after;
  };
  AudioThread() : AudioThread(Options{}) {}
  explicit AudioThread(Options opts);
  ~AudioThread();  // stops the thread; the objects live on
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  void add(Object& o);
  void remove(Object& o);
  long rounds() const { return rounds_.load(); }  // rounds of vectors so far
  void wait_rounds(long n);                        // until n more rounds have run

 private:
  friend class Object;
  void loop();

  Options opts_;
  std::mutex chain_;
  std::unique_lock<std::mutex> hold();  // the chain, for a caller that must change it
  std::atomic<int> waiting_{0};  // callers asking for the chain: the loop lets them in
  std::vector<Object*> objects_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

}  // namespace tavik
