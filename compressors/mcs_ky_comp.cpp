// mcs.ky.comp~: the multichannel compressor. A multichannel signal on the left
// inlet, an optional multichannel key on the right; one detector follows every
// channel of the chosen inlet (or its first channel alone, "hoa") and every
// channel gets the same gain.
#include "dynamics/accessors.h"
#include "dynamics/comp_core.h"
#include "dynamics/comp_section.h"
#include "dynamics/dump_tables.h"
#include "dynamics/host_methods.h"
#include "dynamics/signal_blocks.h"
#include "dynamics/view_meter.h"
#include "host/ext.h"

struct comp_object {
  t_pxobject ob;
  dump_tables dump;
  double sr;
  long blksize;
  char hoa;
  char key;
  char bypass;
  gain_smoother gs;
  comp_section cs;
  output_smoothing os;
  char lookahead;
  lookahead_delay line;
  peak_detector det;
  safety_limiter safety;
  channel_counts counts;
  view_meter_state view;
};

static t_class* comp_class = nullptr;
static t_symbol* comp_sym_meter = nullptr;

// ---------------------------------------------------------------- the chain

struct comp_traits {
  static constexpr detector_rise rise = rise_compressor;
  static constexpr long read_distance = 17;
  static constexpr double start_gain = 0.0;
  static constexpr attack_side side = attack_side::gain_falling;
  static bool meter_active(comp_object* x) { return view_meter_active(&x->view); }
  static void meter_step(comp_object* x, double g) {
    view_meter_step(&x->view, x->dump.dump_outlet, comp_sym_meter, g);
  }
};

// The inputs hold the signal inlet's channels, then the key inlet's.
static comp_io comp_channels(comp_object* x, double** ins, double** outs, long n) {
  const long nsig = x->counts.in_chans[0];
  if (x->key) return {ins, nsig, ins + nsig, x->counts.in_chans[1], outs, n};
  return {ins, nsig, ins, nsig, outs, n};
}

static void comp_perform64(comp_object* x, t_object*, double** ins, long, double** outs, long, long n, long,
                           void*) {
  const comp_io io = comp_channels(x, ins, outs, n);
  if (x->ob.z_disabled) return;
  comp_chain<comp_traits, false>(x, io);
}

static void comp_perform64_hoa(comp_object* x, t_object*, double** ins, long, double** outs, long, long n,
                               long, void*) {
  const comp_io io = comp_channels(x, ins, outs, n);
  if (x->ob.z_disabled) return;
  comp_chain<comp_traits, true>(x, io);
}

static void comp_dsp64(comp_object* x, t_object* dsp64, short*, double sr, long, long) {
  if (sys_getblksize() != x->blksize) x->blksize = sys_getblksize();
  const long numin = channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
  // The key inlet may carry more channels than the signal inlet: the
  // detector keeps an envelope for each of them.
  const long ndet = numin > x->counts.in_chans[1] ? numin : x->counts.in_chans[1];
  comp_initvalues(&x->det, &x->line, &x->safety, &x->gs, ndet, x->counts.in_chans[0], x->blksize,
                  comp_traits::read_distance, comp_traits::start_gain);
  x->sr = sr;
  comp_section_dsp(&x->cs, sr);
  dyn_attr_clip(comp_class, "attack", x->cs.attack_min, 900.0);
  dyn_attr_clip(comp_class, "release", x->cs.release_min, 2000.0);
  view_meter_period(&x->view, sr);
  const double n = sr * 10.0 * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
  dsp_add64(dsp64, &x->ob.z_ob, (t_perfroutine64)(method)(x->hoa ? comp_perform64_hoa : comp_perform64), 0, nullptr);
}

// ---------------------------------------------------------------- attributes

static void comp_thresh_law(comp_object* x, double v) { comp_seuil(&x->cs, v); }
static void comp_ratio_law(comp_object* x, double v) { comp_ratio(&x->cs, v); }
static void comp_attack_law(comp_object* x, double v) { comp_attack(&x->cs, x->sr, v); }
static void comp_release_law(comp_object* x, double v) { comp_release(&x->cs, x->sr, v); }
static void comp_postgain_law(comp_object* x, double v) { comp_postgain(&x->os, v); }
static void comp_mix_law(comp_object* x, double v) { comp_mix(&x->os, v); }
static void comp_auto_law(comp_object* x, const long* v) { comp_autoswitch(&x->cs, v); }
static void comp_mode_law(comp_object* x, const long* v) { comp_mode(&x->cs, x->sr, *v); }

#define COMP_FIELD(f) calcoffset(comp_object, f)

constexpr auto comp_thresh_get = dyn_getter_float<COMP_FIELD(cs.thresh)>;
constexpr auto comp_thresh_set = dyn_setter_float<comp_object, COMP_FIELD(cs.thresh), 0, comp_thresh_law>;
constexpr auto comp_ratio_get = dyn_getter_float<COMP_FIELD(cs.ratio)>;
constexpr auto comp_ratio_set = dyn_setter_float<comp_object, COMP_FIELD(cs.ratio), 1, comp_ratio_law>;
constexpr auto comp_attack_get = dyn_getter_float<COMP_FIELD(cs.attack)>;
constexpr auto comp_attack_set = dyn_setter_float<comp_object, COMP_FIELD(cs.attack), 2, comp_attack_law>;
constexpr auto comp_release_get = dyn_getter_float<COMP_FIELD(cs.release)>;
constexpr auto comp_release_set = dyn_setter_float<comp_object, COMP_FIELD(cs.release), 3, comp_release_law>;
constexpr auto comp_postgain_get = dyn_getter_float<COMP_FIELD(os.postgain)>;
constexpr auto comp_postgain_set = dyn_setter_float<comp_object, COMP_FIELD(os.postgain), 4, comp_postgain_law>;
constexpr auto comp_auto_get = dyn_getter_char<COMP_FIELD(cs.auto_on)>;
constexpr auto comp_auto_set = dyn_setter_char<comp_object, COMP_FIELD(cs.auto_on), 5, comp_auto_law, true>;
constexpr auto comp_mix_get = dyn_getter_float<COMP_FIELD(os.mix)>;
constexpr auto comp_mix_set = dyn_setter_float<comp_object, COMP_FIELD(os.mix), 6, comp_mix_law>;
constexpr auto comp_mode_get = dyn_getter_char<COMP_FIELD(cs.mode)>;
constexpr auto comp_mode_set = dyn_setter_char<comp_object, COMP_FIELD(cs.mode), 7, comp_mode_law>;
constexpr auto comp_byp_get = dyn_getter_char<COMP_FIELD(bypass)>;
constexpr auto comp_byp_set = dyn_setter_char<comp_object, COMP_FIELD(bypass), 8>;
// The perform routine that "hoa" selects is chosen at the next DSP start.
constexpr auto comp_hoa_get = dyn_getter_char<COMP_FIELD(hoa)>;
constexpr auto comp_hoa_set = dyn_setter_char<comp_object, COMP_FIELD(hoa), 9>;
constexpr auto comp_key_get = dyn_getter_char<COMP_FIELD(key)>;
constexpr auto comp_key_set = dyn_setter_char<comp_object, COMP_FIELD(key), 10>;
constexpr auto comp_lookahead_get = dyn_getter_char<COMP_FIELD(lookahead)>;
constexpr auto comp_lookahead_set = dyn_setter_char<comp_object, COMP_FIELD(lookahead), 11>;
constexpr auto comp_meter_get = dyn_getter_char<COMP_FIELD(view.meter)>;

static t_max_err comp_meter_set(comp_object* x, t_object*, long ac, t_atom* av) {
  return view_meter_set(&x->view, x->dump.dump_outlet, ac, av);
}

static const char* const kModes = "basic smooth hard \"smooth hard\"";

// name, kind, field, dump slot, clip, lo, hi, label, style, order, save, enumvals, getter, setter
static const dyn_attr comp_attrs[] = {
    {"thresh", attr_kind::f64, COMP_FIELD(cs.thresh), 0, true, -48.0, 0.0, "threshold", nullptr, "0", true,
     nullptr, (method)comp_thresh_get, (method)comp_thresh_set},
    {"ratio", attr_kind::f64, COMP_FIELD(cs.ratio), 1, true, 1.0, 10.0, "attenuation ratio", nullptr, "-1", true,
     nullptr, (method)comp_ratio_get, (method)comp_ratio_set},
    {"attack", attr_kind::f64, COMP_FIELD(cs.attack), 2, true, 0.0, 900.0, "attack time", nullptr, "-2", true,
     nullptr, (method)comp_attack_get, (method)comp_attack_set},
    {"release", attr_kind::f64, COMP_FIELD(cs.release), 3, true, 0.0, 2000.0, "release time", nullptr, "-3",
     true, nullptr, (method)comp_release_get, (method)comp_release_set},
    {"postgain", attr_kind::f64, COMP_FIELD(os.postgain), 4, true, -40.0, 40.0, "post gain", nullptr, "-4", true,
     nullptr, (method)comp_postgain_get, (method)comp_postgain_set},
    {"auto", attr_kind::i8, COMP_FIELD(cs.auto_on), 5, false, 0, 0, "gain compensation", "onoff", "-5", true,
     nullptr, (method)comp_auto_get, (method)comp_auto_set},
    {"mix", attr_kind::f64, COMP_FIELD(os.mix), 6, true, 0.0, 100.0, "wet/dry", nullptr, "-6", true, nullptr,
     (method)comp_mix_get, (method)comp_mix_set},
    {"mode", attr_kind::i8, COMP_FIELD(cs.mode), 7, false, 0, 0, "behaviour", "enumindex", "-7", true, kModes,
     (method)comp_mode_get, (method)comp_mode_set},
    {"bypass", attr_kind::i8, COMP_FIELD(bypass), 8, false, 0, 0, "bypass", "onoff", "-8", true, nullptr,
     (method)comp_byp_get, (method)comp_byp_set},
    {"hoa", attr_kind::i8, COMP_FIELD(hoa), 9, false, 0, 0, "1st chan. as key in", "onoff", "-9", true, nullptr,
     (method)comp_hoa_get, (method)comp_hoa_set},
    {"key", attr_kind::i8, COMP_FIELD(key), 10, false, 0, 0, "key in", "onoff", "-10", true, nullptr,
     (method)comp_key_get, (method)comp_key_set},
    {"lookahead", attr_kind::i8, COMP_FIELD(lookahead), 11, false, 0, 0, "input delay", "onoff", "-11", true,
     nullptr, (method)comp_lookahead_get, (method)comp_lookahead_set},
    {"meter", attr_kind::i8, COMP_FIELD(view.meter), -1, false, 0, 0, "meter", "onoff", "-12", false, nullptr,
     (method)comp_meter_get, (method)comp_meter_set},
};
constexpr int kCompAttrs = static_cast<int>(sizeof comp_attrs / sizeof comp_attrs[0]);
constexpr int kCompDumpParams = 12;

// ---------------------------------------------------------------- messages

static void comp_maxdump(comp_object* x) { dump_maxdump(&x->dump); }
static void comp_listdump(comp_object* x) { dump_listdump(&x->dump); }
static void comp_setname(comp_object* x, t_symbol* s) { dump_setname(&x->dump, s); }
static void comp_version(comp_object*) { dyn_version("mcs.ky.comp~ -> V3.1.1 2022"); }

static const assist_texts comp_texts = {
    {"(multi-channel signal) input", "(multi-channel signal) Key in"},
    {"(multi-channel signal) lim result", "dump Result"},
};

static void comp_assist(comp_object*, void*, long kind, long index, char* s) {
  dyn_assist(&comp_texts, kind, index, s);
}

static long comp_multichanneloutputs(comp_object* x, long index) {
  return channel_counts_outputs(&x->counts, index);
}

static long comp_inputchanged(comp_object* x, long index, long count) {
  return channel_counts_changed2(&x->counts, index, count);
}

static void comp_attach(comp_object* x) { view_meter_attach(&x->view, &x->ob.z_ob); }

static t_max_err comp_notify(comp_object* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
  return view_meter_notify(&x->view, &x->ob.z_ob, s, msg, sender, data);
}

// ---------------------------------------------------------------- life

static void* comp_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<comp_object*>(object_alloc(comp_class));
  if (!x) return nullptr;
  channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, 2);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, "multichannelsignal");
  view_meter_new(&x->view, &x->ob.z_ob);

  x->sr = 48000.0;
  x->blksize = sys_getblksize();
  x->lookahead = 0;
  x->key = 0;
  x->os.wet = 1.0;
  x->os.mix = 100.0;
  x->os.dry = 0.0;
  comp_section_new(&x->cs, x->sr);
  dyn_attr_clip(comp_class, "attack", x->cs.attack_min, 900.0);
  dyn_attr_clip(comp_class, "release", x->cs.release_min, 2000.0);
  x->bypass = 0;
  x->hoa = 0;
  x->gs.ramp1_count = x->gs.ramp2_count = 0;
  x->gs.level = x->gs.last_target = x->gs.gain = 0.0;
  x->os.postgain_lin = 1.0;

  t_symbol* name = dump_name_from_args(argc, argv);
  if (argc > 0) jbox_set_varname(x->view.box, name);
  dyn_dump_new(&x->dump, &x->ob.z_ob, comp_attrs, kCompAttrs, kCompDumpParams, name);

  comp_sym_meter = gensym("meter");
  defer_low(x, (method)comp_attach, nullptr, 0, nullptr);
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

static void comp_free(comp_object* x) {
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  comp_blocks_free(&x->det, &x->line, &x->safety);
}

TAVIK_EXPORT void ext_main(void*) {
  t_class* c = class_new("mcs.ky.comp~", (method)comp_new, (method)comp_free, (long)sizeof(comp_object),
                         nullptr, A_GIMME, 0);
  class_addmethod(c, (method)comp_dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)comp_version, "version", 0);
  class_addmethod(c, (method)comp_maxdump, "maxdump", 0);
  class_addmethod(c, (method)comp_listdump, "listdump", 0);
  class_addmethod(c, (method)comp_setname, "set", A_SYM, 0);
  class_addmethod(c, (method)comp_assist, "assist", A_CANT, 0);
  class_addmethod(c, (method)comp_notify, "notify", A_CANT, 0);
  class_addmethod(c, (method)comp_multichanneloutputs, "multichanneloutputs", A_CANT, 0);
  class_addmethod(c, (method)comp_inputchanged, "inputchanged", A_CANT, 0);
  dyn_class_attrs(c, comp_attrs, kCompAttrs);
  class_dspinit(c);
  class_register(gensym("box"), c);
  comp_class = c;
}
