#include "filter_bank/bfilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dynamics/glue/accessors.h"

namespace {

constexpr double kHalfRootTwo = 0.7071067811865475;  // one ulp below the nearest double to 1/√2
constexpr t_jrgba kBoxColor = {0.996, 0.573, 0, 1};

// Fields of a biquad_params record, in dump order.
enum param_field { f_type, f_freq, f_q, f_gain, f_bypass };

biquad_params* params(bfilter_object* x) { return reinterpret_cast<biquad_params*>(x->FilterParam); }
biquad_coeffs* coeffs(bfilter_object* x) { return reinterpret_cast<biquad_coeffs*>(x->FilterCoeff); }

double clip(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

bool is_number(const t_atom* a) {
  return (a->a_type == A_LONG || a->a_type == A_FLOAT) && !std::isnan(atom_getfloat(a));
}

void set_float32(t_atom* a, double v) { atom_setfloat(a, static_cast<float>(v)); }
void set_trunc(t_atom* a, double v) { atom_setlong(a, static_cast<t_atom_long>(v)); }

// The section of filter i from its record, at the bank's rate. Types are
// stored clamped to 0..10; the section uses the whole part.
void design(bfilter_object* x, long i) {
  const biquad_params& p = params(x)[i];
  BiqQ(x->sr, &coeffs(x)[i], static_cast<std::int16_t>(static_cast<std::int32_t>(p.type)), p.freq, p.q,
       p.gain_db);
}

void* alloc_or_say(long bytes, const char* what) {
  void* p = sysmem_newptrclear(bytes);
  if (!p) error("%s: out of memory", what);
  return p;
}

void release(auto*& p) {
  if (p) sysmem_freeptr(p);
  p = nullptr;
}

long wanted_chans(const bfilter_object* x) { return std::max(x->kind->one_signal ? 1 : x->counts.in_chans[0], 0L); }

// The memory of every channel, at rest. Only "dsp64" calls it: the perform
// is kept out there, and a memory sized for 48 sections outlives every
// change of N.
void realloc_memory(bfilter_object* x, long chans) {
  release(x->FilterHist);
  x->hist_chans = 0;
  if (chans == 0) return;
  x->FilterHist =
      static_cast<double*>(alloc_or_say(chans * kBankMemoryStride * (long)sizeof(double), "x->FilterCoeff"));
  if (x->FilterHist) x->hist_chans = chans;
}

// Hands the perform the bank as the message side now holds it: the whole
// set of sections, none while the coefficients are missing (the bank is not
// ready and stays silent). `rest` asks for the memory to restart first; a
// request the perform has not taken yet is kept. While a message holds its
// posts, only the request is noted, for the post at its end.
void publish(bfilter_object* x, bool rest) {
  x->rest_waiting = x->rest_waiting || rest;
  if (x->post_hold > 0) return;
  mailbox_send(x->post, [] {}, [x](bfilter_set& s, bool unread) {
    s.rest = x->rest_waiting || (unread && s.rest);
    s.n = x->FilterCoeff ? x->filters : 0;
    std::copy(coeffs(x), coeffs(x) + s.n, s.sections);
  });
  x->rest_waiting = false;
}

// The perform's side (and the DSP start's): the newest set, when one can be
// had now, with its request.
void take_post(bfilter_object* x) {
  const bfilter_set* s = mailbox_take(x->post);
  if (s && s->rest && x->FilterHist) std::fill(x->FilterHist, x->FilterHist + x->hist_chans * kBankMemoryStride, 0.0);
}

// Every array of the message side for the current N and mode, zeroed. What
// could not be allocated stays null: the object is not ready (silence,
// handlers skip it) until the next reallocation succeeds. The memory is
// restarted with the next post.
void realloc_arrays(bfilter_object* x) {
  const long n = x->filters;
  release(x->FilterParam);
  x->FilterParam = static_cast<double*>(alloc_or_say(6 * n * (long)sizeof(double), "x->FilterParam"));
  release(x->av);
  x->ac = 0;
  const long ac = x->mode ? 5 * n + 1 : 5 * n + 2;
  x->av = static_cast<t_atom*>(alloc_or_say(ac * (long)sizeof(t_atom), "x->av"));
  if (x->av) x->ac = ac;
  release(x->FilterCoeff);
  x->FilterCoeff = static_cast<double*>(alloc_or_say(5 * n * (long)sizeof(double), "x->FilterCoeff"));
}

void preset_rows(biquad_params* p, long n) {
  struct row {
    double type, freq, q, bypass;
  };
  static constexpr row r4[] = {{6, 200, 1, 0}, {5, 500, 3, 0}, {5, 1000, 3, 0}, {7, 8000, 1, 0}};
  static constexpr row r5[] = {{6, 200, 1, 0}, {5, 500, 3, 0}, {5, 1000, 3, 0}, {5, 4000, 3, 0}, {7, 8000, 1, 0}};
  static constexpr row r6[] = {{2, 50, kHalfRootTwo, 1}, {6, 200, 1, 0},    {5, 500, 3, 0},
                               {5, 1000, 3, 0},          {5, 4000, 3, 0},   {7, 8000, kHalfRootTwo, 0}};
  static constexpr row r7[] = {{2, 50, kHalfRootTwo, 1}, {6, 200, 1, 0},  {5, 500, 3, 0},
                               {5, 1000, 3, 0},          {5, 4000, 3, 0}, {7, 8000, 1, 0},
                               {1, 18000, kHalfRootTwo, 1}};
  static constexpr row r8[] = {{2, 50, kHalfRootTwo, 1}, {6, 200, 1, 0},  {5, 400, 3, 0},
                               {5, 800, 3, 0},           {5, 1600, 3, 0}, {5, 3700, 3, 0},
                               {7, 8000, 1, 0},          {1, 18000, kHalfRootTwo, 1}};
  static constexpr row r1[] = {{5, 1000, 3, 0}};
  static constexpr row r2[] = {{5, 500, 3, 0}, {5, 1000, 3, 0}};
  static constexpr row r3[] = {{5, 500, 3, 0}, {5, 1000, 3, 0}, {5, 4000, 3, 0}};
  static constexpr const row* tables[] = {nullptr, r1, r2, r3, r4, r5, r6, r7, r8};
  for (long i = 0; i < n; ++i) {
    const row r = n <= 8 ? tables[n][i] : row{5, 100.0 * static_cast<double>(i + 1), 5, 0};
    p[i] = {r.type, r.freq, r.q, 0.0, r.bypass, r.type};
  }
}

// The dump slots of filter i from its record.
void dump_params(bfilter_object* x, long i) {
  const biquad_params& p = params(x)[i];
  t_atom* a = x->av + 2 + 5 * i;
  set_trunc(a + f_type, p.type);
  set_float32(a + f_freq, p.freq);
  set_float32(a + f_q, p.q);
  set_float32(a + f_gain, p.gain_db);
  set_trunc(a + f_bypass, p.bypass);
}

void dump_coeffs(bfilter_object* x) {
  for (long j = 0; j < 5 * x->filters; ++j) set_float32(x->av + 1 + j, x->FilterCoeff[j]);
}

// The presets of the current N, their sections and dump slots; the caller
// posts them.
void init_filters(bfilter_object* x) {
  if (x->FilterParam) preset_rows(params(x), x->filters);
  if (x->FilterParam && x->FilterCoeff)
    for (long i = 0; i < x->filters; ++i) design(x, i);
  if (x->av) {
    if (x->mode == 0 && x->FilterParam)
      for (long i = 0; i < x->filters; ++i) dump_params(x, i);
    if (x->mode == 1 && x->FilterCoeff) dump_coeffs(x);
  }
}

// Sends the dump list. A copy goes out: a cord from the dump outlet back into
// the bank may replace the list while it is being sent.
void send_dump(bfilter_object* x) {
  if (!x->av) return;
  t_atom out[5 * kBankMaxSections + 2];
  const long ac = std::min(x->ac, (long)std::size(out));
  atom_setsym(&x->av[0], gensym("dump"));
  if (x->mode == 0 && ac > 1) atom_setlong(&x->av[1], x->filters);
  std::copy(x->av, x->av + ac, out);
  outlet_list(x->dump_outlet, gensym("list"), static_cast<short>(ac), out);
}

// The mode switch, also the work of the "filters" and "mode" setters.
// N becomes n together with the arrays sized for it.
void switch_mode(bfilter_object* x, long m, long n) {
  const signed char want = m > 0 ? 1 : 0;
  bool send = false;
  if (want == x->mode) {
    x->filters = n;
    realloc_arrays(x);
    init_filters(x);
    publish(x, true);
    send = x->mode == 0;
  } else if (want == 1) {
    if (x->mode_hint)
      object_post(&x->ob.z_ob,
                  "%ld Quituplets of biquad filters are expected : message [cascade] [quituplets of coefficients...].",
                  x->filters);
    // The sections and their memory stay: the bank sounds the same.
    release(x->av);
    x->ac = 0;
    const long ac = 5 * x->filters + 1;
    x->av = static_cast<t_atom*>(alloc_or_say(ac * (long)sizeof(t_atom), "x->av"));
    if (x->av) {
      x->ac = ac;
      if (x->FilterCoeff) dump_coeffs(x);
    }
    x->mode = 1;
  } else {
    object_post(&x->ob.z_ob,
                "%ld Quituplets of parameters are expected : message [param] [type frequency \"Quality factor\" gain "
                "bypass...].",
                x->filters);
    x->mode = 0;
    x->filters = n;
    realloc_arrays(x);
    init_filters(x);
    publish(x, true);
  }
  if (send) send_dump(x);
}

// What the single-parameter messages differ in.
struct one_param {
  param_field field;
  double lo, hi;
  const char* bad_value;
};

constexpr one_param msg_f = {f_freq, 20, 20000,
                             "a frequency value is expected (float or int) after the index of the filter"};
// One clamp, -40..40: the gain never falls as the request rises.
constexpr one_param msg_g = {f_gain, -40, 40,
                             "a gain value in dB is expected (float or int) after the index of the filter"};
constexpr one_param msg_q = {
    f_q, 0.1, 100, "a Q value (float) 0.1 < Q < 100. is expected (float or int) after the index of the filter"};
constexpr one_param msg_t = {f_type, 0, 10,
                             "a value (float or int) is expected after the index of the filter :\n TYPE = 0 : "
                             "bypass\n 1 : Low pass\n 2 : High pass\n 3 : Band pass\n 4 : Notch\n 5 : Peak\n 6 : "
                             "Low shelf\n 7 : High shelf\n 8 : Resonant\n 9 : Allpass\n 10 : DC Remove"};
constexpr one_param msg_b = {
    f_bypass, 0, 1, "0 or 1 is expected (float or int) after the index of the filter for the bypass status"};

void set_one(bfilter_object* x, const one_param& m, long argc, t_atom* argv) {
  if (x->mode == 1) {
    object_error(&x->ob.z_ob, "quintuples of coefficients (biquad) are expected");
    return;
  }
  const bool id_ok = argc >= 1 && argv[0].a_type == A_LONG && argv[0].a_w.w_long >= 1 &&
                     argv[0].a_w.w_long <= x->filters;
  if (!id_ok) {
    object_error(&x->ob.z_ob, "wrong id filter. the id must be 0 < id < %ld", x->filters);
    return;
  }
  if (argc < 2 || !is_number(&argv[1])) {
    object_error(&x->ob.z_ob, "%s", m.bad_value);
    return;
  }
  if (!x->FilterParam || !x->FilterCoeff) return;  // not ready: nothing to set
  const long i = argv[0].a_w.w_long - 1;
  const double v = clip(atom_getfloat(&argv[1]), m.lo, m.hi);
  biquad_params& p = params(x)[i];
  t_atom* slot = x->av ? x->av + 2 + 5 * i + m.field : nullptr;
  switch (m.field) {
    case f_type:
      p.type = p.saved_type = v;
      if (slot) set_trunc(slot, v);
      break;
    case f_bypass:
      p.bypass = v;
      p.type = v != 0 ? 0.0 : p.saved_type;
      if (slot) set_trunc(slot, v);
      break;
    case f_freq: p.freq = v; break;
    case f_q: p.q = v; break;
    case f_gain: p.gain_db = v; break;
  }
  if (slot && (m.field == f_freq || m.field == f_q || m.field == f_gain)) set_float32(slot, v);
  design(x, i);
  publish(x, false);
}

// What "param" and "cascade" differ in.
struct list_form {
  signed char mode;
  const char* what;  // "parameters" or "coefficients"
  const char* per_filter;
};

constexpr list_form form_param = {0, "parameters", "5 parameters per filter."};
constexpr list_form form_cascade = {1, "coefficients", "5 coefficients per filter."};

// The whole list is checked before anything changes: a refused list leaves
// the bank, its count and its dump as they were.
bool list_acceptable(bfilter_object* x, const list_form& f, long argc, const t_atom* argv) {
  if (argc % 5) {
    object_error(&x->ob.z_ob, "Incoming list of %s is ignored : %s", f.what, f.per_filter);
    return false;
  }
  if (argc / 5 > kBankMaxSections) {
    object_error(&x->ob.z_ob, "Incoming list of %s is ignored : at most 48 filters.", f.what);
    return false;
  }
  for (long j = 0; j < argc; ++j)
    if (!is_number(&argv[j])) {
      object_error(&x->ob.z_ob, "Incoming list of %s is ignored : an element has the wrong type", f.what);
      return false;
    }
  return true;
}

// A list of another count first makes it the bank's count through the
// "filters" attribute, as if the user had set it (presets, and in "param"
// mode their dump), then starts from fresh arrays. True when it did.
bool resize_for(bfilter_object* x, long n) {
  if (n == x->filters) return false;
  t_atom a[2];
  atom_setsym(&a[0], gensym("@filters"));
  atom_setlong(&a[1], n);
  attr_args_process(x, 2, a);
  realloc_arrays(x);
  return true;
}

void take_params(bfilter_object* x, long n, const t_atom* argv) {
  for (long k = 0; k < n; ++k) {
    const t_atom* g = argv + 5 * k;
    biquad_params& p = params(x)[k];
    p.saved_type = clip(atom_getfloat(&g[f_type]), 0, 10);
    p.freq = clip(atom_getfloat(&g[f_freq]), 20, 20000);
    p.q = clip(atom_getfloat(&g[f_q]), 0.1, 100);
    p.gain_db = clip(atom_getfloat(&g[f_gain]), -90, 30);
    p.bypass = clip(atom_getfloat(&g[f_bypass]), 0, 1);
    p.type = p.bypass != 0 ? 0.0 : p.saved_type;
    design(x, k);
  }
}

void take_list(bfilter_object* x, const list_form& f, long argc, t_atom* argv) {
  if (x->mode != f.mode) {
    if (f.mode == 0) object_error(&x->ob.z_ob, "%ld quintuples of coefficients (biquad) are expected", x->filters);
    else
      object_error(&x->ob.z_ob,
                   "%ld quintuplets of parameters are expected :\n [0]=type,[1]=frequence,[2]=Q,[3]=gain,[4]=bypass=0",
                   x->filters);
    return;
  }
  if (argc == 0 || !argv) return;
  if (!list_acceptable(x, f, argc, argv)) return;
  const long n = argc / 5;
  // The fresh arrays of a resize restart the memory, whether or not the
  // values below can be taken.
  ++x->post_hold;
  const bool resized = resize_for(x, n);
  --x->post_hold;
  // Not ready (an allocation failed), or a cord from the dump outlet changed
  // the bank while the presets went out.
  if (x->filters != n || x->mode != f.mode || !x->FilterCoeff || (f.mode == 0 && !x->FilterParam)) {
    if (resized) publish(x, true);
    return;
  }
  const long first = f.mode == 0 ? 2 : 1;
  if (x->av && x->ac == first + argc) std::copy(argv, argv + argc, x->av + first);
  if (f.mode == 0) take_params(x, n, argv);
  else
    for (long j = 0; j < argc; ++j) x->FilterCoeff[j] = atom_getfloat(&argv[j]);
  publish(x, resized);
}

// Silence on every output from `from` on.
void silence(double** outs, long from, long numouts, long n) {
  for (long c = std::max(from, 0L); c < numouts; ++c) std::fill(outs[c], outs[c] + n, 0.0);
}

void free_arrays(bfilter_object* x) {
  release(x->av);
  x->ac = 0;
  release(x->FilterParam);
  release(x->FilterCoeff);
  release(x->FilterHist);
  x->hist_chans = 0;
}

// ---------------------------------------------------------------- attributes

bfilter_object* rec(t_object* x) { return reinterpret_cast<bfilter_object*>(x); }

// The setters take nothing from an empty list or a float that is not a number.
bool usable(long ac, const t_atom* av) {
  return ac && av && !(av[0].a_type == A_FLOAT && std::isnan(av[0].a_w.w_float));
}

t_max_err filters_set(t_object* x, t_object*, long ac, t_atom* av) {
  // The host clips to 1..48; a direct call is held to the same range.
  if (usable(ac, av)) switch_mode(rec(x), rec(x)->mode, std::clamp(atom_getlong(av), 1L, kBankMaxSections));
  return MAX_ERR_NONE;
}

// Once the host has read the mode (an inspector shows it), a switch to
// "cascade" says what the bank now expects.
t_max_err mode_get(t_object* x, t_object*, long* ac, t_atom** av) {
  rec(x)->mode_hint = 1;
  return dyn_get_long(rec(x)->mode, ac, av);
}

t_max_err mode_set(t_object* x, t_object*, long ac, t_atom* av) {
  if (usable(ac, av)) switch_mode(rec(x), static_cast<long>(atom_getcharfix(av)), rec(x)->filters);
  return MAX_ERR_NONE;
}

t_max_err bypass_set(t_object* x, t_object*, long ac, t_atom* av) {
  if (usable(ac, av)) rec(x)->bypass = static_cast<signed char>(atom_getcharfix(av) & 0xff);
  return MAX_ERR_NONE;
}

#define BANK_FIELD(f) calcoffset(bfilter_object, f)

// In registration order. "filters" and "mode" resize or switch the bank
// through the mode switch; "bypass" is read by the perform.
constexpr dyn_attr bank_attrs[] = {
    {.name = "filters", .kind = attr_kind::i64, .field = BANK_FIELD(filters), .reads = BANK_FIELD(filters),
     .clip = true, .lo = 1, .hi = kBankMaxSections, .label = "number of filters", .order = "0",
     .own_set = filters_set},
    {.name = "mode", .kind = attr_kind::i8, .field = BANK_FIELD(mode), .reads = BANK_FIELD(mode),
     .label = "type of data", .style = "enumindex", .enumvals = "param cascade", .order = "-1", .own_set = mode_set,
     .own_get = mode_get},
    {.name = "bypass", .kind = attr_kind::i8, .field = BANK_FIELD(bypass), .reads = BANK_FIELD(bypass),
     .label = "bypass", .style = "onoff", .order = "-2", .own_set = bypass_set},
};

#undef BANK_FIELD

}  // namespace

// ---------------------------------------------------------------- object

long bfilter_count_arg(long argc, const t_atom* argv) {
  if (argc < 1 || !argv) return 1;
  double v;
  if (argv[0].a_type == A_LONG) v = static_cast<double>(argv[0].a_w.w_long);
  else if (argv[0].a_type == A_FLOAT) v = argv[0].a_w.w_float;
  else return 1;
  if (std::isnan(v)) return 1;
  // Clamped as a double: a count beyond a long's range has no conversion.
  v = std::trunc(v);
  if (v < 0 || v > kBankMaxSections) return kBankMaxSections;
  return v == 0 ? 1 : static_cast<long>(v);
}

void* bfilter_new(bfilter_class* k, long argc, t_atom* argv) {
  auto* x = static_cast<bfilter_object*>(object_alloc(k->cls));
  if (!x) return nullptr;
  x->kind = k;
  x->box = nullptr;
  object_obex_lookup(x, gensym("#B"), &x->box);
  if (x->box) jbox_set_color(x->box, &kBoxColor);
  mailbox_init(x->post);
  x->post_hold = 0;
  x->rest_waiting = false;
  x->sr = 48000;
  x->bypass = 0;
  x->filters = 1;
  channel_counts_new(&x->counts);
  x->counts.in_chans[0] = 1;
  x->mode = 0;
  x->mode_hint = 0;
  x->filters = bfilter_count_arg(argc, argv);
  x->FilterHist = nullptr;  // made at DSP start
  x->hist_chans = 0;
  realloc_arrays(x);
  init_filters(x);
  publish(x, true);
  z_dsp_setup(&x->ob, 1);
  x->dump_outlet = outlet_new(x, nullptr);
  if (!k->one_signal) x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, k->one_signal ? "signal" : "multichannelsignal");
  attr_args_process(x, static_cast<short>(std::min(argc, 32767L)), argv);
  return x;
}

void bfilter_free(bfilter_object* x) {
  z_dsp_free(&x->ob);
  free_arrays(x);
}

// ---------------------------------------------------------------- messages

void bfilter_filterF(bfilter_object* x, t_symbol*, long argc, t_atom* argv) { set_one(x, msg_f, argc, argv); }
void bfilter_filterG(bfilter_object* x, t_symbol*, long argc, t_atom* argv) { set_one(x, msg_g, argc, argv); }
void bfilter_filterQ(bfilter_object* x, t_symbol*, long argc, t_atom* argv) { set_one(x, msg_q, argc, argv); }
void bfilter_filterT(bfilter_object* x, t_symbol*, long argc, t_atom* argv) { set_one(x, msg_t, argc, argv); }
void bfilter_filterB(bfilter_object* x, t_symbol*, long argc, t_atom* argv) { set_one(x, msg_b, argc, argv); }

void bfilter_list(bfilter_object* x, t_symbol*, long argc, t_atom* argv) { take_list(x, form_param, argc, argv); }
void bfilter_cascade(bfilter_object* x, t_symbol*, long argc, t_atom* argv) {
  take_list(x, form_cascade, argc, argv);
}

void bfilter_clear(bfilter_object* x) { publish(x, true); }

void bfilter_dump(bfilter_object* x) { send_dump(x); }

void bfilter_reset(bfilter_object* x) {
  if (x->mode == 1) {
    object_post(&x->ob.z_ob, "The mode is \"cascade\".\n reset works only for \"param\" mode");
    return;
  }
  init_filters(x);
  publish(x, false);
}

void bfilter_version(bfilter_object* x) { dyn_version(x->kind->banner); }

void bfilter_assist(bfilter_object* x, void*, long kind, long index, char* s) {
  dyn_assist(&x->kind->texts, kind, index, s);
}

long bfilter_multichanneloutputs(bfilter_object* x, long index) { return channel_counts_outputs(&x->counts, index); }

// The host calls this only while it rebuilds its chain, and starts DSP right
// after: the memory for the new count is made there, with the perform out.
long bfilter_inputchanged(bfilter_object* x, long index, long count) {
  return channel_counts_changed1(&x->counts, index, count);
}

// ---------------------------------------------------------------- audio

// The host keeps the perform out around "dsp64": the memory is made here,
// and the perform starts on the set posted here, every channel at rest.
void bfilter_dsp64(bfilter_object* x, t_object* dsp64, short*, double sr, long, long) {
  // Also asks again for a memory an earlier start could not have.
  if (!x->FilterHist || x->hist_chans != wanted_chans(x)) realloc_memory(x, wanted_chans(x));
  if (sr != x->sr) {
    x->sr = sr;
    if (x->mode == 0 && x->FilterParam && x->FilterCoeff)
      for (long i = 0; i < x->filters; ++i) design(x, i);
  }
  publish(x, true);
  take_post(x);
  dsp_add64(dsp64, &x->ob.z_ob, (t_perfroutine64)(method)bfilter_perform64, 0, nullptr);
}

void bfilter_perform64(bfilter_object* x, t_object*, double** ins, long numins, double** outs, long numouts, long n,
                       long, void*) {
  if (x->ob.z_disabled) return;
  // Channels with memory, input and output; the rest is silent.
  double* const hist = x->FilterHist;
  const long chans = hist ? std::min({numins, numouts, x->hist_chans}) : 0;
  // Bypassed: the memory stands still and a waiting set keeps waiting.
  if (x->bypass) {
    for (long c = 0; c < chans; ++c)
      if (outs[c] != ins[c]) std::copy(ins[c], ins[c] + n, outs[c]);
    silence(outs, chans, numouts, n);
    return;
  }
  // A set the message side is still writing comes whole at the next vector;
  // this one runs on the set already held.
  take_post(x);
  const bfilter_set& s = mailbox_held(x->post);
  const long sections = s.n;
  if (sections == 0) {  // not ready: the coefficients could not be had
    silence(outs, 0, numouts, n);
    return;
  }
  for (long c = 0; c < chans; ++c) {
    double* mem = hist + c * kBankMemoryStride;
    cascade_run(s.sections, sections, mem, ins[c], outs[c], n);
    cascade_settle(mem, sections, outs[c], n);
  }
  silence(outs, chans, numouts, n);
}

// ---------------------------------------------------------------- class

void bfilter_setup(bfilter_class* k, method mnew) {
  t_class* c = class_new(k->name, mnew, (method)bfilter_free, (long)sizeof(bfilter_object), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)bfilter_dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)bfilter_filterF, "f", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_filterG, "g", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_filterQ, "q", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_filterT, "t", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_filterB, "b", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_list, "param", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_cascade, "cascade", A_GIMME, 0);
  class_addmethod(c, (method)bfilter_clear, "clear", 0);
  class_addmethod(c, (method)bfilter_dump, "dump", 0);
  class_addmethod(c, (method)bfilter_reset, "reset", 0);
  class_addmethod(c, (method)bfilter_version, "version", 0);
  class_addmethod(c, (method)bfilter_assist, "assist", A_CANT, 0);
  if (!k->one_signal) {
    class_addmethod(c, (method)bfilter_multichanneloutputs, "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, (method)bfilter_inputchanged, "inputchanged", A_CANT, 0);
  }
  const auto& attrs = dyn_attr_table<bfilter_object, bank_attrs>();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  k->cls = c;
}
