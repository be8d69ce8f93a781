#include "ramp_generator/kyline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dynamics/glue/accessors.h"
#include "dynamics/glue/dyn_glue.h"
#include "dynamics/glue/host_methods.h"

namespace {

t_class* kyline_class = nullptr;
// Made at set-up: the audio thread sends "mute" and must not create symbols.
t_symbol* s_mute = nullptr;

constexpr const char* kBanner = "ky.line~ -> V1.0.5 2021";

// "mute" n. Its atom is built here, on the sender's own stack: the main
// thread sends 0 and the audio thread 1, and one shared atom could carry the
// other's flag.
void kyline_dump(kyline_object* x, t_atom_long n) {
  t_atom flag;
  atom_setlong(&flag, n);
  outlet_anything(x->mute_outlet, s_mute, 1, &flag);
}

// A target that is no finite number counts as 0, as a symbol does: one
// infinity or NaN would otherwise carry into every later list.
double target_of(const t_atom* a) {
  if (atom_gettype(a) == A_SYM) return 0.0;
  const double v = atom_getfloat(a);
  return std::isfinite(v) ? v : 0.0;
}

// Whole milliseconds, truncated in double (a huge value stays huge), times the
// rate, then divided. A length that is not positive (0, a negative time, NaN)
// is one sample: a one-sample jump to the target.
double length_of(const t_atom* a, double sr) {
  if (!a) return 1.0;  // the time missing from an odd count
  if (atom_gettype(a) == A_SYM) return 1.0;
  const double time = (std::trunc(atom_getfloat(a)) * sr) / 1000.0;
  return time > 0.0 ? time : 1.0;
}

// A frame that holds: two stores.
void hold(double* ramp, double* gate, long n, double y, double g) {
  for (long i = 0; i < n; ++i) {
    ramp[i] = y;
    gate[i] = g;
  }
}

}  // namespace

void kyline_parse(kyline_object* x, long ac, const t_atom* av) {
  const long given = std::clamp(ac, 0L, static_cast<long>(kLineAtoms));
  const long m = given + (given & 1);
  x->nsegments = static_cast<short>(m / 2);
  x->sustain_seg = x->nsegments >= x->sustain_min ? static_cast<short>(x->nsegments - 1) : 0;
  // The current value can lie beyond the limit after a step shorter than a
  // sample (below); the targets cannot.
  x->y_target[0] = std::clamp(x->y_current, -kLineLimit, kLineLimit);
  for (int i = 0; i < x->nsegments; ++i) {
    x->y_target[i + 1] = target_of(&av[2 * i]);
    x->delta_ts[i] = length_of(2 * i + 1 < given ? &av[2 * i + 1] : nullptr, x->sr);
    x->ratio[i] = (x->y_target[i + 1] - x->y_target[i]) / x->delta_ts[i];
    // Below 1000 Hz a segment can be shorter than a sample, and its one step
    // overshoots the target by the inverse of its length. Where that would
    // leave the doubles, the segment jumps to its target instead.
    if (!std::isfinite(x->ratio[i] + x->y_target[i])) {
      x->delta_ts[i] = 1.0;
      x->ratio[i] = x->y_target[i + 1] - x->y_target[i];
    }
  }
  x->seg = 0;
  x->seg_sample = 1;
}

namespace {

// "set": while stopped the list is parsed and waits to be started; while a
// ramp runs or holds it is kept for "bang", and the running points stay.
void kyline_store(kyline_object* x, long ac, const t_atom* av) {
  if (x->stopped) {
    kyline_parse(x, ac, av);
    return;
  }
  std::copy(av, av + ac, x->av);
  x->ac = static_cast<short>(ac);
  x->set_pending = 1;
}

void kyline_restart(kyline_object* x) {
  if (x->set_pending) {
    kyline_parse(x, x->ac, x->av);
    x->set_pending = 0;
  }
  x->seg = 0;
  x->seg_sample = 1;
  x->stopped = 0;
}

}  // namespace

void kyline_apply(kyline_object* x, const kyline_batch& b) {
  for (long r = 0; r < b.nreq; ++r) {
    const kyline_request& q = b.req[r];
    const t_atom* av = b.atoms + q.at;
    switch (q.op) {
      case kyline_op_value: x->y_current = q.value; break;
      case kyline_op_stop: x->stopped = 1; break;
      case kyline_op_pause: x->paused = 1; break;
      case kyline_op_resume: x->paused = 0; break;
      case kyline_op_list:
        kyline_parse(x, q.ac, av);
        x->stopped = 0;
        break;
      case kyline_op_set: kyline_store(x, q.ac, av); break;
      case kyline_op_bang: kyline_restart(x); break;
      case kyline_op_points: kyline_parse(x, q.ac, av); break;
    }
  }
}

bool kyline_run(kyline_object* x, double* ramp, double* gate, long n) {
  if (x->stopped) {
    hold(ramp, gate, n, x->y_current, 0.0);
    if (!x->mute_pending) return false;
    x->mute_pending = 0;
    return true;
  }
  if (n <= 0) return false;

  bool held = x->paused;  // once per vector: "pause" and "resume" act at its start
  const bool midi = x->tmode != 0;
  const int nsegments = x->nsegments, sustain = x->sustain_seg;
  int seg = x->seg;
  int64_t k = x->seg_sample;
  double y = x->y_current;
  bool ended = false;

  long i = 0;
  for (;;) {
    if (held) {
      hold(ramp + i, gate + i, n - i, y, 1.0);
      break;
    }
    // The ramp ends when the index reaches the count: after the last
    // segment, also one that ended on the vector's last frame (so that it is
    // stopped, its "mute" 1 owed, before any message can come), or at once
    // for a list with no points, which has no segment to play. The index changes only
    // here and at a parse, so this test at the start of a vector and after
    // each segment stands for one at every frame.
    if (seg >= nsegments) {
      ended = true;
      hold(ramp + i, gate + i, n - i, y, 0.0);
      break;
    }
    if (i == n) break;
    const double r = x->ratio[seg], start = x->y_target[seg], len = x->delta_ts[seg];
    bool seg_end = false;
    while (i < n) {
      y = static_cast<double>(k) * r + start;
      ramp[i] = y;
      gate[i] = 1.0;
      ++i;
      ++k;
      if (static_cast<double>(k) > len) {
        seg_end = true;
        break;
      }
    }
    if (!seg_end) break;
    k = 1;
    ++seg;
    if (midi && seg == sustain) {
      held = true;
      x->paused = 1;
    }
  }

  x->seg = static_cast<short>(seg);
  x->seg_sample = k;
  x->y_current = y;
  if (ended) {
    x->stopped = 1;
    x->mute_pending = 1;
  }
  return false;
}

namespace {

void kyline_perform64v3(kyline_object* x, t_object*, double**, long, double** outs, long, long n, long, void*) {
  // Taken also while the host mutes the object: what was sent to a muted
  // voice applies before it sounds again, and the batch does not pile up.
  if (const kyline_batch* b = mailbox_take(x->post)) kyline_apply(x, *b);
  if (x->ob.z_disabled) return;
  if (kyline_run(x, outs[0], outs[1], n)) kyline_dump(x, 1);
}

void kyline_dsp64(kyline_object* x, t_object* dsp64, short*, double samplerate, long maxvectorsize, long) {
  // Lists sent before this start are parsed at the rate they were sent under.
  if (const kyline_batch* b = mailbox_take(x->post)) kyline_apply(x, *b);
  x->sr = samplerate;
  if (maxvectorsize != x->vector_size) {
    x->vector_size = maxvectorsize;
    sysmem_freeptr(x->zero);
    sysmem_freeptr(x->y_histo);
    const long bytes = maxvectorsize * static_cast<long>(sizeof(double));
    x->zero = static_cast<double*>(sysmem_newptrclear(bytes));
    if (!x->zero) error("x->zero: out of memory");
    x->y_histo = static_cast<double*>(sysmem_newptrclear(bytes));
    if (!x->y_histo) error("x->y_histo: out of memory");
    else std::fill(x->y_histo, x->y_histo + maxvectorsize, double(x->y_current));
  }
  object_method(dsp64, gensym("dsp_add64"), &x->ob.z_ob, (t_perfroutine64)(method)kyline_perform64v3, 0L, nullptr);
}

// ---------------------------------------------------------------- messages

// Room for `need` items in a batch's array, grown on the message side while
// it holds the slot. False when memory runs out.
template <class T>
bool kyline_room(T*& items, long& room, long count, long need, long most) {
  if (need <= room) return true;
  const long grown = std::min(std::max({need, 2 * room, 64L}), most);
  auto* fresh = static_cast<T*>(sysmem_newptr(grown * static_cast<long>(sizeof(T))));
  if (!fresh) return false;
  std::copy(items, items + count, fresh);
  sysmem_freeptr(items);
  items = fresh;
  room = grown;
  return true;
}

// Clamps the targets of a list (its even atoms) to the limit; infinities stay,
// as they count as 0. Returns how many it changed.
long kyline_clamp_targets(t_atom* av, long ac) {
  long clamped = 0;
  for (long i = 0; i < ac; i += 2) {
    if (atom_gettype(&av[i]) != A_FLOAT) continue;  // an integer atom stays below it
    const double v = atom_getfloat(&av[i]);
    if (std::isfinite(v) && std::fabs(v) > kLineLimit) {
      atom_setfloat(&av[i], std::copysign(kLineLimit, v));
      ++clamped;
    }
  }
  return clamped;
}

// A plain line, not an error: the message is taken, only its extremes moved.
void kyline_report_clamp(kyline_object* x, const char* what) {
  object_post(&x->ob.z_ob, "\"%s\": values beyond +-%g clamped to it", what, kLineLimit);
}

// Adds one request (with the atoms of its list) to the batch the perform
// takes next. False, with a console line, when it is refused.
bool kyline_send(kyline_object* x, const char* what, kyline_op op, double value = 0.0, long ac = 0,
                 const t_atom* av = nullptr) {
  const long m = std::clamp(ac, 0L, static_cast<long>(kLineAtoms));
  bool unread = false;
  kyline_batch& b = mailbox_open(x->post, &unread);
  if (!unread) b.nreq = b.natoms = 0;  // the perform is done with this one
  const bool full = b.nreq >= kLineBatchRequests || b.natoms + m > kLineBatchAtoms;
  bool sent = false;
  long clamped = 0;
  if (op == kyline_op_value && b.nreq > 0 && b.req[b.nreq - 1].op == kyline_op_value) {
    // Nothing reads the value between two settings of it: a number box
    // dragged while DSP is off keeps one request.
    b.req[b.nreq - 1].value = value;
    sent = true;
  } else if (!full && kyline_room(b.req, b.req_room, b.nreq, b.nreq + 1, kLineBatchRequests) &&
             kyline_room(b.atoms, b.atom_room, b.natoms, b.natoms + m, kLineBatchAtoms)) {
    std::copy(av, av + m, b.atoms + b.natoms);
    clamped = kyline_clamp_targets(b.atoms + b.natoms, m);
    b.req[b.nreq++] = kyline_request{op, static_cast<short>(m), b.natoms, value};
    b.natoms += m;
    sent = true;
  }
  mailbox_post(x->post);
  if (clamped) kyline_report_clamp(x, what);
  if (sent) return true;
  if (full)
    object_error(&x->ob.z_ob, "\"%s\" ignored: %ld messages or %ld atoms already wait for DSP to run", what,
                 kLineBatchRequests, kLineBatchAtoms);
  else object_error(&x->ob.z_ob, "\"%s\" ignored: out of memory", what);
  return false;
}

void kyline_int(kyline_object* x, t_atom_long n) { kyline_send(x, "int", kyline_op_value, static_cast<double>(n)); }

void kyline_float(kyline_object* x, double f) {
  // A value that is no finite number would stay in every later ramp.
  if (!std::isfinite(f)) return;
  if (std::fabs(f) > kLineLimit) {
    f = std::copysign(kLineLimit, f);
    kyline_report_clamp(x, "float");
  }
  kyline_send(x, "float", kyline_op_value, f);
}

void kyline_stop(kyline_object* x) { kyline_send(x, "stop", kyline_op_stop); }

void kyline_pause(kyline_object* x) { kyline_send(x, "pause", kyline_op_pause); }

void kyline_resume(kyline_object* x) { kyline_send(x, "resume", kyline_op_resume); }

void kyline_list(kyline_object* x, t_symbol*, long ac, t_atom* av) {
  if (kyline_send(x, "list", kyline_op_list, 0.0, ac, av)) kyline_dump(x, 0);
}

void kyline_setlist(kyline_object* x, t_symbol*, long ac, t_atom* av) {
  kyline_send(x, "set", kyline_op_set, 0.0, ac, av);
}

void kyline_bang(kyline_object* x) {
  if (kyline_send(x, "bang", kyline_op_bang)) kyline_dump(x, 0);
}

void kyline_anything(kyline_object* x, t_symbol* s, long ac, t_atom* av) {
  kyline_send(x, s->s_name, kyline_op_points, 0.0, ac, av);
}

void kyline_assist(kyline_object*, void*, long io, long index, char* s) {
  if (io == 1) {
    std::snprintf(s, 512, "inlet %ld : list, float or int", index);
    return;
  }
  static constexpr const char* outlets[] = {"(signal) ramp(s)", "(signal) 0 or 1", "(poly~ message) mute outlet"};
  if (index >= 0 && index < 3) std::snprintf(s, 512, "%s", outlets[index]);
}

void kyline_version(kyline_object*) { dyn_version(kBanner); }

#define LINE_FIELD(f) calcoffset(kyline_object, f)

// The host's own getters read both fields, and its own setter stores
// "maxpoints", which nothing else reads. "tmode" is read by the perform on
// every vector, so it takes the rows' setter: a relaxed store of what the
// host's own would store.
constexpr dyn_attr line_attrs[] = {
    {.name = "tmode", .kind = attr_kind::i64, .field = LINE_FIELD(tmode), .reads = LINE_FIELD(tmode),
     .label = "trigger mode", .style = "enumindex", .enumvals = "envelop \"MIDI note\"", .host_get = true},
    {.name = "maxpoints", .kind = attr_kind::i64, .field = LINE_FIELD(maxpoints), .reads = LINE_FIELD(maxpoints),
     .clip = true, .lo = 129, .hi = 1024, .label = "max number of points", .basic = true, .host_get = true,
     .host_set = true},
};

#undef LINE_FIELD

// ---------------------------------------------------------------- life

void* kyline_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<kyline_object*>(object_alloc(kyline_class));
  if (!x) return nullptr;
  view_meter_new(&x->view, &x->ob.z_ob);
  z_dsp_setup(&x->ob, 1);
  x->mute_outlet = outlet_new(x, nullptr);
  outlet_new(x, "signal");  // gate
  outlet_new(x, "signal");  // ramp
  x->tmode = 0;
  x->mute_pending = 1;
  x->paused = 0;
  x->sr = 48000.0;
  x->vector_size = 2;
  x->maxpoints = kLineSegments;
  x->nsegments = 1;
  x->seg = 1;
  x->sustain_min = 1;
  x->seg_sample = 1;
  x->stopped = 1;
  x->set_pending = 0;
  x->y_current = 0.0;
  x->y_target[0] = 0.0;
  mailbox_init(x->post);
  defer_low(x, (method)dyn_attach<kyline_object>, nullptr, 0, nullptr);
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

void kyline_free(kyline_object* x) {
  // No "notify": the view may be gone by now, and detaching takes its
  // pointer as a key only.
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  sysmem_freeptr(x->zero);
  sysmem_freeptr(x->y_histo);
  for (kyline_batch& b : x->post.slot) {
    sysmem_freeptr(b.req);
    sysmem_freeptr(b.atoms);
  }
}

}  // namespace

void kyline_setup() {
  s_mute = gensym("mute");
  t_class* c = class_new("ky.line~", (method)kyline_new, (method)kyline_free, (long)sizeof(kyline_object), nullptr,
                         A_GIMME, 0);
  class_addmethod(c, (method)kyline_int, "int", A_LONG, 0);
  class_addmethod(c, (method)kyline_stop, "stop", 0);
  class_addmethod(c, (method)kyline_pause, "pause", 0);
  class_addmethod(c, (method)kyline_resume, "resume", 0);
  class_addmethod(c, (method)kyline_resume, "next", 0);
  class_addmethod(c, (method)kyline_float, "float", A_FLOAT, 0);
  class_addmethod(c, (method)kyline_bang, "bang", 0);
  class_addmethod(c, (method)kyline_list, "list", A_GIMME, 0);
  class_addmethod(c, (method)kyline_setlist, "set", A_GIMME, 0);
  class_addmethod(c, (method)kyline_anything, "anything", A_GIMME, 0);
  class_addmethod(c, (method)kyline_dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)kyline_assist, "assist", A_CANT, 0);
  class_addmethod(c, (method)kyline_version, "version", 0);
  const auto& attrs = dyn_attr_table<kyline_object, line_attrs>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));

  class_dspinit(c);
  class_register(gensym("box"), c);
  kyline_class = c;
}
