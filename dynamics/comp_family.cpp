/*
 * Helpers shared by the compressor-family externals: freeing, dump messages, channel counts,
 * finishing construction, attribute limits, sample-rate setup and per-channel state allocation.
 * Each forwards to the view meter, dump tables, channel counts or the signal blocks kept in the
 * comp_object record. comp_family_new_finish runs at the end of construction; comp_family_rate and
 * comp_family_blocks run at each DSP start.
 */
#include "dynamics/comp_family.h"

void comp_family_free(comp_object* x) {
  view_meter_free(&x->view, &x->ob.z_ob);
  z_dsp_free(&x->ob);
  dump_tables_free(&x->dump);
  comp_blocks_free(&x->det, &x->line, &x->safety);
}

void comp_family_maxdump(comp_object* x) { dump_maxdump(&x->dump); }
void comp_family_listdump(comp_object* x) { dump_listdump(&x->dump); }
void comp_family_setname(comp_object* x, t_symbol* s) { dump_setname(&x->dump, s); }
void comp_family_attach(comp_object* x) { view_meter_attach(&x->view, &x->ob.z_ob); }

long comp_family_multichanneloutputs(comp_object* x, long index) { return channel_counts_outputs(&x->counts, index); }

long comp_family_inputchanged2(comp_object* x, long index, long count) {
  return channel_counts_changed2(&x->counts, index, count);
}

long comp_family_inputchanged1(comp_object* x, long index, long count) {
  return channel_counts_changed1(&x->counts, index, count);
}

bool comp_family_new_finish(comp_object* x, const dyn_attr* attrs, int nattrs, int nparams, long argc,
                            t_atom* argv) {
  t_symbol* name = dump_name_from_args(argc, argv);
  if (argc > 0) jbox_set_varname(x->view.box, name);
  // The object's name comes from the arguments, and becomes the box's varname only when arguments
  // were given.
  dyn_dump_new(&x->dump, &x->ob.z_ob, attrs, nattrs, nparams, name);
  // On failure the object is freed here, so a false return means the caller must not touch x
  // again.
  if (!x->dump.params) {
    comp_family_new_failed(x, "the parameter dump");
    return false;
  }
  defer_low(x, (method)comp_family_attach, nullptr, 0, nullptr);
  attr_args_process(x, static_cast<short>(argc), argv);
  return true;
}

void comp_family_new_failed(comp_object* x, const char* what) {
  object_error(&x->ob.z_ob, "out of memory: no room for %s", what);
  object_free(x);  // the destructor releases whatever was allocated
}

void comp_family_clips(t_class* c, const comp_object* x, double attack_max, double release_max) {
  dyn_attr_clip(c, "attack", x->cs.attack_min, attack_max);
  dyn_attr_clip(c, "release", x->cs.release_min, release_max);
}

void comp_family_rate(comp_object* x, double sr, ms_rule meter_rule) {
  x->sr = sr;
  comp_section_dsp(&x->cs, sr);
  view_meter_period(&x->view, sr, meter_rule == ms_rule::over_thousand);
  // n is the number of samples in 10 ms: at 48000 Hz, n = 480 and the coefficient is 478 / 480,
  // about 0.9958.
  const double n = sr * 10.0 * 0.001;
  x->os.smooth_coef = (n - 2.0) / n;
}

bool comp_family_blocks(comp_object* x, long ndet, long nsig, long distance, double start_gain) {
  comp_initvalues(&x->det, &x->line, &x->safety, &x->gs, ndet, nsig, x->blksize, distance, start_gain);
  // A failed allocation leaves every array released.
  return (ndet <= 0 || x->det.env) && (nsig <= 0 || (x->line.lines && x->safety.env));
}

void comp_family_blocks_failed(comp_object* x, long nsig) {
  object_error(&x->ob.z_ob, "out of memory: no signal state for %ld channel%s, silent until the next DSP start",
               nsig, nsig == 1 ? "" : "s");
}
