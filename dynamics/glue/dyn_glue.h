// The host glue of the dynamics externals, in pieces that a family's set-up
// picks: the dump messages, the deferred view attach and "notify", the channel
// counts, "version" and "assist", and the last steps of a constructor. Each
// piece works on a record X that holds what it names (`ob`, `dump`, `view`,
// `counts`), so a family without a view (the leveler) or without channel
// counts (the one-signal classes) never instantiates those pieces.
#pragma once

#include "dynamics/glue/accessors.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/glue/view_meter.h"
#include "host/ext.h"

// What a class does with its view's notifications.
enum class notify_form {
  none,              // no "notify": a class without a view attach (the leveler)
  full,              // follows "locked", "visible" and "bgcolor"
  reports_bgcolor,   // also sends the background out of the dump outlet while the meter is off
  view_freed_only,   // keeps what the attach read, but learns that the view is gone, so
                     //   that it never detaches from a freed view
};

// ---------------------------------------------------------------- messages

template <class X>
void dyn_maxdump(X* x) {
  dump_maxdump(&x->dump);
}
template <class X>
void dyn_listdump(X* x) {
  dump_listdump(&x->dump);
}
template <class X>
void dyn_setname(X* x, t_symbol* s) {
  dump_setname(&x->dump, s);
}

// "version" and "assist" of a class whose values record F has a `banner`
// and `texts`.
template <class F>
void dyn_version_of(void*) {
  dyn_version(F::banner);
}
template <class F>
void dyn_assist_of(void*, void*, long kind, long index, char* s) {
  dyn_assist(&F::texts, kind, index, s);
}

// "version", "maxdump", "listdump", "set" and "assist", registered in that
// order, as every dynamics class does after "dsp64".
template <class X, class F>
void dyn_add_dump_methods(t_class* c) {
  class_addmethod(c, (method)dyn_version_of<F>, "version", 0);
  class_addmethod(c, (method)dyn_maxdump<X>, "maxdump", 0);
  class_addmethod(c, (method)dyn_listdump<X>, "listdump", 0);
  class_addmethod(c, (method)dyn_setname<X>, "set", A_SYM, 0);
  class_addmethod(c, (method)dyn_assist_of<F>, "assist", A_CANT, 0);
}

// ---------------------------------------------------------------- view

template <class X>
void dyn_attach(X* x) {
  view_meter_attach(&x->view, &x->ob.z_ob);
}

t_max_err dyn_notify(view_meter_state* v, t_object* x, notify_form form, t_outlet* dump_outlet, t_symbol* s,
                     t_symbol* msg, void* sender, void* data);

template <class X, notify_form Form>
t_max_err dyn_notify_method(X* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
  return dyn_notify(&x->view, &x->ob.z_ob, Form, x->dump.dump_outlet, s, msg, sender, data);
}

// ---------------------------------------------------------------- channel counts

template <class X>
long dyn_multichanneloutputs(X* x, long index) {
  return channel_counts_outputs(&x->counts, index);
}
template <class X>
long dyn_inputchanged2(X* x, long index, long count) {
  return channel_counts_changed2(&x->counts, index, count);
}
template <class X>
long dyn_inputchanged1(X* x, long index, long count) {
  return channel_counts_changed1(&x->counts, index, count);
}

// ---------------------------------------------------------------- construction

// A constructor that ran out of memory: one error line naming what failed,
// then the object is freed with whatever it holds (its destructor copes).
void dyn_new_failed(t_object* x, const char* what);
// DSP start without the blocks' memory: one error line.
void dyn_blocks_failed(t_object* x, long nsig);

// The last steps of a constructor: the dump name (and the box's scripting
// name when there are arguments and a box is given: the drive names none),
// the dump tables, the deferred attach (when `attach` is given: the leveler
// has none), then the attribute arguments. False when the tables
// could not be allocated: the object has then been freed.
bool dyn_new_finish(t_object* x, dump_tables* dump, t_object* box, method attach, const dyn_attr* attrs, int nattrs,
                    int nparams, long argc, t_atom* argv);
