// What the records of the gates and of the expander-gates share: the fields
// they begin with, and the steps of creation, DSP start and destruction that
// work on those fields alone. Each record follows the head with its section
// and the perform's copy of its stage, `settled`.
#pragma once

#include "dynamics/glue/class_skeleton.h"
#include "dynamics/glue/dump_tables.h"
#include "dynamics/glue/host_methods.h"
#include "dynamics/glue/view_meter.h"
#include "dynamics/blocks/signal_blocks.h"
#include "dynamics/sections/comp_section.h"  // output_smoothing
#include "host/ext.h"

// A list of fields rather than a struct the records derive from: the chain
// reads these fields by name on the record, and the attribute rows take their
// offsets in it, which a base struct would leave to the compiler's goodwill.
// ky.gate~ and ky.egate~ leave `hoa`, `det` and `counts` unused: their
// envelope is gs.level.
#define GATE_RECORD_HEAD                                                                  \
  t_pxobject ob;                                                                          \
  dump_tables dump;                                                                       \
  double sr;                                                                              \
  relaxed<char> hoa;    /* the first channel alone drives the detector (next DSP start) */ \
  relaxed<char> key;    /* the detector follows the key inlet */                          \
  relaxed<char> bypass;                                                                   \
  gain_smoother gs;                                                                       \
  output_smoothing os;  /* no gain compensation */                                        \
  peak_detector det;                                                                      \
  long nsig; /* signal channels the last DSP start provided for; 0 after a failed allocation */ \
  channel_counts counts;                                                                  \
  view_meter_state view;                                                                  \
  change_count changes /* the attribute setters' changes */

inline constexpr double kGateReleaseMax = 2000.0;  // "release" clip of both

// Creation, after the view and the rate: the output from unity gain, the
// switches off, the gain from silence.
template <class X>
void gate_head_new(X* x) {
  x->os.wet = 1.0;
  x->os.mix = 100.0;
  x->os.dry = 0.0;
  x->os.postgain = 0.0;
  x->os.postgain_lin = 1.0;
  x->key = x->bypass = x->hoa = 0;
  gain_smoother_reset(&x->gs, 0.0);
}

// DSP start: the gain from silence, so that each start opens the gate through
// the attack side, and the detector of a multichannel class. False when the
// detector could not be allocated: the perform routine then writes silence.
template <class F, class X>
bool gate_head_blocks(X* x, dsp_channels ch) {
  gain_smoother_reset(&x->gs, 0.0);
  if constexpr (F::one_signal) {
    x->nsig = 1;
    return true;
  } else {
    x->nsig = ch.nsig;
    if (peak_detector_alloc(&x->det, ch.ndet)) return true;
    x->nsig = 0;
    return false;
  }
}

template <class X>
void gate_head_release(X* x) {
  peak_detector_free(&x->det);
}
