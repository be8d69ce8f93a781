/*
 * Finishes the constructors and filters the view's notifications for the dynamics classes.
 */
#include "dynamics/glue/dyn_glue.h"

t_max_err dyn_notify(view_meter_state* v, t_object* x, notify_form form, t_outlet* dump_outlet, t_symbol* s,
                     t_symbol* msg, void* sender, void* data) {
  // A view_freed_only class passes on only "free"; only reports_bgcolor hands the meter the dump
  // outlet.
  if (form == notify_form::view_freed_only && msg != gensym("free")) return MAX_ERR_NONE;
  return view_meter_notify(v, x, s, msg, sender, data, form == notify_form::reports_bgcolor ? dump_outlet : nullptr);
}

void dyn_new_failed(t_object* x, const char* what) {
  object_error(x, "out of memory: no room for %s", what);
  object_free(x);
}

void dyn_blocks_failed(t_object* x, long nsig) {
  object_error(x, "out of memory: no signal state for %ld channel%s, silent until the next DSP start", nsig,
               nsig == 1 ? "" : "s");
}

// The attribute arguments run last, so the setters they call find the dump tables in place.
bool dyn_new_finish(t_object* x, dump_tables* dump, t_object* box, method attach, const dyn_attr* attrs, int nattrs,
                    int nparams, long argc, t_atom* argv) {
  t_symbol* name = dump_name_from_args(argc, argv);
  if (argc > 0 && box) jbox_set_varname(box, name);
  dyn_dump_new(dump, x, attrs, nattrs, nparams, name);
  if (!dump->params) {
    // The object is freed here; the caller must return without touching it.
    dyn_new_failed(x, "the parameter dump");
    return false;
  }
  if (attach) defer_low(x, attach, nullptr, 0, nullptr);
  attr_args_process(x, static_cast<short>(argc), argv);
  return true;
}
