// The two drive classes over one values record F: its name, banner, help
// texts, whether it is one_signal, and its class pointer.
#pragma once

#include <cmath>
#include <cstring>

#include "drive/drive_object.h"
#include "dynamics/glue/accessors.h"
#include "dynamics/glue/row_shapes.h"
#include "dynamics/glue/dyn_glue.h"
#include "dynamics/glue/view_meter.h"

namespace drive_rows {

inline drive_object* rec(t_object* x) { return reinterpret_cast<drive_object*>(x); }
inline void igain(t_object* x, double v) { drive_igain(rec(x), v); }
inline void drive(t_object* x, double v) { drive_drive(rec(x), v); }
inline void warmth(t_object* x, double v) { drive_warmth(rec(x), v); }
inline void mix(t_object* x, double v) { drive_mix(rec(x), v); }
inline void gain(t_object* x, double v) { drive_gain(rec(x), v); }

#define DRIVE_FIELD(f) calcoffset(drive_object, f)

inline constexpr dyn_attr attrs[] = {
    float_row("input", DRIVE_FIELD(input_db), -20, 20, "input gain", igain).at("0", 0),
    float_row("drive", DRIVE_FIELD(drive), 1, 100, "% harmonics", drive).at("-1", 1),
    float_row("warmth", DRIVE_FIELD(warmth), -20, 20, "low frequencies", warmth).at("-2", 2),
    float_row("mix", DRIVE_FIELD(mix), 0, 100, "dry/wet", mix).at("-3", 3),
    float_row("output", DRIVE_FIELD(output_db), -20, 20, "output gain", gain).at("-4", 4),
    switch_row("engine", DRIVE_FIELD(engine), "engine").at("-5", no_slot),
    switch_row("bypass", DRIVE_FIELD(bypass), "bypass").at("-6", no_slot),
};

#undef DRIVE_FIELD

inline constexpr int nparams = dyn_dump_count(attrs);

inline const auto& table() { return dyn_attr_table<drive_object, attrs>(); }

}  // namespace drive_rows

// Section memory for nch channels, zeroed; on failure none, and the perform is
// silent until a DSP start allocates it.
inline void drive_state_new(drive_object* x, long nch) {
  sysmem_freeptr(x->filter_state);
  x->filter_state = nullptr;
  x->state_chans = 0;
  if (nch <= 0) return;
  x->filter_state = static_cast<double*>(sysmem_newptrclear(nch * 2 * x->nfilters * long{sizeof(double)}));
  if (!x->filter_state) {
    error("x->FilterCoeff: out of memory");
    return;
  }
  x->state_chans = nch;
}

template <class F>
void drive_dsp64(drive_object* x, t_object* dsp64, short*, double samplerate, long maxvectorsize, long) {
  if constexpr (F::one_signal) {
    // The section memory carries over from creation on; it is only made again
    // when it could not be made before.
    drive_updatefilters(x);
    drive_samplerate(x, samplerate);
    if (x->vector_size != maxvectorsize) x->vector_size = maxvectorsize;
    if (!x->filter_state) drive_state_new(x, 1);
  } else {
    drive_state_new(x, channel_counts_dsp(&x->counts, dsp64, &x->ob.z_ob));
    drive_samplerate(x, samplerate);
    x->vector_size = maxvectorsize;
  }
  // The perform is out: the first vector starts from the sections at this
  // rate and from any refill asked for before.
  drive_take(x);
  object_method(dsp64, gensym("dsp_add64"), &x->ob.z_ob, (t_perfroutine64)(method)drive_perform64<F::one_signal>,
                0L, nullptr);
}

template <class F>
void* drive_new(t_symbol*, long argc, t_atom* argv) {
  auto* x = static_cast<drive_object*>(object_alloc(F::cls));
  if (!x) return nullptr;
  box_colour_new(&x->ob.z_ob, &x->box, &x->box_color);
  if constexpr (!F::one_signal) channel_counts_new(&x->counts);
  z_dsp_setup(&x->ob, 1);
  x->dump.dump_outlet = outlet_new(x, nullptr);
  if constexpr (!F::one_signal) x->ob.z_misc = Z_NO_INPLACE | Z_MC_INLETS;
  outlet_new(x, F::one_signal ? "signal" : "multichannelsignal");

  x->nfilters = drive_nfilters;
  x->engine = 0;
  x->sr = 48000.0;
  x->vector_size = 256;
  x->filter_state = nullptr;
  mailbox_init(x->post);
  if constexpr (F::one_signal) drive_state_new(x, 1);
  drive_initfilters(x);
  x->output_db = 0.0;
  x->output_lin = 1.0;
  x->input_db = 0.0;
  x->input_lin = 1.0;
  x->bypass = 0;
  x->wet = 1.0;
  x->warmth = 0.0;
  x->mix = 100.0;
  x->dry = 0.0;
  x->drive = 1.0;
  drive_drive(x, 1.0);
  std::memset(x->shaper_table, 0, sizeof x->shaper_table);
  x->table_rebuild = 1;
  x->table_pos = 0;

  const auto& attrs = drive_rows::table();
  if (!dyn_new_finish(&x->ob.z_ob, &x->dump, nullptr, nullptr, attrs.data(), static_cast<int>(attrs.size()),
                      drive_rows::nparams, argc, argv))
    return nullptr;
  // Nobody else has the object yet: the perform starts from the last law.
  drive_take(x);
  return x;
}

inline void drive_free(drive_object* x) {
  z_dsp_free(&x->ob);
  sysmem_freeptr(x->filter_state);
  x->filter_state = nullptr;
  dump_tables_free(&x->dump);
}

template <class F>
void drive_setup() {
  using X = drive_object;
  t_class* c = class_new(F::class_name, (method)drive_new<F>, (method)drive_free, (long)sizeof(X), nullptr, A_GIMME, 0);
  class_addmethod(c, (method)drive_dsp64<F>, "dsp64", A_CANT, 0);
  dyn_add_dump_methods<X, F>(c);
  if constexpr (!F::one_signal) {
    class_addmethod(c, (method)dyn_multichanneloutputs<X>, "multichanneloutputs", A_CANT, 0);
    class_addmethod(c, (method)dyn_inputchanged1<X>, "inputchanged", A_CANT, 0);
  }
  const auto& attrs = drive_rows::table();
  dyn_class_attrs(c, attrs.data(), static_cast<int>(attrs.size()));
  class_dspinit(c);
  class_register(gensym("box"), c);
  F::cls = c;
}
