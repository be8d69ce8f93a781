// "test.meter~": a small class built into the test binary that carries the
// shared view, meter and channel-count pieces the way a dynamics external
// does, so that they can be driven through the stand-in as a patcher would.
//
// Its perform routine meters input 0, channel 0 as the gain, sample by
// sample, with the colour law chosen once per vector by the attribute "law"
// (0 compressor, 1 expander, 2 gate with "thresh_lin"). "twin" 1 makes the
// meter setter speak for two meters ("emeter", "cmeter"); "limstep" 1 reports
// background changes while the meter is off.
#pragma once

#include <cstddef>

#include "dynamics/glue/host_methods.h"
#include "dynamics/glue/view_meter.h"
#include "host/harness.h"

namespace meter_test {

struct object {
  t_pxobject ob;
  t_outlet* dump_outlet;
  channel_counts counts;
  view_meter_state vm;
  long law;
  double thresh_lin;
  char twin;
  char limstep;
};

inline t_class* the_class = nullptr;
inline t_symbol* s_meter = nullptr;
inline std::vector<long> inputchanged_results;  // what "inputchanged" answered, in order

inline constexpr assist_texts kTexts = {
    {"(multi-channel signal) input", "(multi-channel signal) Key in"},
    {"(multi-channel signal) lim result", "dump Result"}};

inline void attach(object* x, t_symbol*, short, t_atom*) { view_meter_attach(&x->vm, &x->ob.z_ob); }

inline void* make(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<object*>(object_alloc(the_class));
  if (!x) return nullptr;
  channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, 2);
  x->dump_outlet = outlet_new(x, nullptr);
  x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, "multichannelsignal");
  view_meter_new(&x->vm, &x->ob.z_ob);
  s_meter = gensym("meter");
  defer_low(x, (method)attach, nullptr, 0, nullptr);
  attr_args_process(x, static_cast<short>(argc), argv);
  return x;
}

inline void destroy(object* x) {
  view_meter_free(&x->vm, &x->ob.z_ob);
  z_dsp_free(&x->ob);
}

inline t_max_err meter_set(object* x, t_object*, long ac, t_atom* av) {
  if (!x->twin) return view_meter_set(&x->vm, x->dump_outlet, ac, av);
  t_symbol* const both[] = {gensym("emeter"), gensym("cmeter")};
  return view_meter_set(&x->vm, x->dump_outlet, ac, av, both);
}

inline t_max_err notify(object* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
  return view_meter_notify(&x->vm, &x->ob.z_ob, s, msg, sender, data, x->limstep ? x->dump_outlet : nullptr);
}

template <colour_law Law>
void metered_loop(object* x, const double* g, long n) {
  view_meter_state* vm = &x->vm;
  t_outlet* out = x->dump_outlet;
  t_symbol* sel = s_meter;
  double thresh_lin = x->thresh_lin;
  for (long i = 0; i < n; ++i) view_meter_step<Law>(vm, out, sel, g[i], thresh_lin);
}

inline void perform(object* x, t_object*, double** ins, long, double**, long, long n, long, void*) {
  if (x->ob.z_disabled || !view_meter_active(&x->vm)) return;
  switch (x->law) {
    case 1: metered_loop<colour_law::expander>(x, ins[0], n); break;
    case 2: metered_loop<colour_law::gate>(x, ins[0], n); break;
    default: metered_loop<colour_law::compressor>(x, ins[0], n); break;
  }
}

inline void dsp64(object* x, t_object* dsp64, short*, double sr, long, long) {
  channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob);
  view_meter_period(&x->vm, sr);
  object_method(dsp64, gensym("dsp_add64"), x, perform, 0L, nullptr);
}

inline long inputchanged(object* x, long index, long count) {
  long r = channel_counts_changed2(&x->counts, index, count);
  inputchanged_results.push_back(r);
  return r;
}
inline long multichanneloutputs(object* x, long index) { return channel_counts_outputs(&x->counts, index); }
inline void assist(object*, void*, long kind, long index, char* s) { dyn_assist(&kTexts, kind, index, s); }
inline void version(object*) { dyn_version("mcs.ky.comp~ -> V3.1.1 2022"); }

inline void ext_main(void*) {
  t_class* c = class_new("test.meter~", (method)make, (method)destroy, sizeof(object), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)dsp64, "dsp64", A_CANT, 0);
  class_addmethod(c, (method)version, "version", 0);
  class_addmethod(c, (method)assist, "assist", A_CANT, 0);
  class_addmethod(c, (method)notify, "notify", A_CANT, 0);
  class_addmethod(c, (method)multichanneloutputs, "multichanneloutputs", A_CANT, 0);
  class_addmethod(c, (method)inputchanged, "inputchanged", A_CANT, 0);
  class_addattr(c, attr_offset_new("law", gensym("long"), 0, nullptr, nullptr, calcoffset(object, law)));
  class_addattr(c, attr_offset_new("thresh_lin", gensym("float64"), 0, nullptr, nullptr,
                                   calcoffset(object, thresh_lin)));
  class_addattr(c, attr_offset_new("twin", gensym("char"), 0, nullptr, nullptr, calcoffset(object, twin)));
  class_addattr(c, attr_offset_new("limstep", gensym("char"), 0, nullptr, nullptr, calcoffset(object, limstep)));
  class_addattr(c, attr_offset_new("meter", gensym("char"), 0, nullptr, (method)meter_set,
                                   calcoffset(object, vm) + (long)offsetof(view_meter_state, meter)));
  class_dspinit(c);
  class_register(gensym("box"), c);
  the_class = c;
}

inline void register_class() { tavik::Host::get().add_builtin("test.meter~", ext_main); }

}  // namespace meter_test
