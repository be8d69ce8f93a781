// The record of the gates (mcs.ky.gate~, ky.gate~): the blocks of the shared
// chain under the names it reads, the gate section, the dump tables, the
// channel counts and the view. ky.gate~ leaves `hoa`, `det` and `counts`
// unused: its envelope is gs.level, filtered into env_lp.
#pragma once

#include "dynamics/sections/comp_section.h"  // output_smoothing
#include "dynamics/glue/dump_tables.h"
#include "dynamics/glue/host_methods.h"
#include "gates/gate_stage.h"
#include "dynamics/blocks/signal_blocks.h"
#include "dynamics/glue/view_meter.h"
#include "gates/gate_section.h"
#include "host/ext.h"

struct gate_object {
  t_pxobject ob;
  dump_tables dump;
  double sr;
  relaxed<char> hoa;     // the first channel alone drives the detector (next DSP start)
  relaxed<char> key;     // the detector follows the key inlet
  relaxed<char> bypass;
  gain_smoother gs;
  gate_section gate;
  double env_lp;          // the level after the low-pass (ky.gate~)
  output_smoothing os;    // no gain compensation
  peak_detector det;
  long nsig;              // signal channels the last DSP start provided for; 0 after a failed allocation
  channel_counts counts;
  view_meter_state view;
  change_count changes;  // the attribute setters' changes
  gate_coefs settled;  // the perform's copy of the stage
};

inline gate_coefs gate_coefs_load(const gate_section& s) {
  return {s.thresh_lin, s.att_lin, s.lp_coef, {s.mode, s.attack_coef, s.attack_inv, s.release_coef, s.release_inv}};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(gate_object* x) {
  settle_now(x->settled, [x] { return gate_coefs_load(x->gate); });
}
