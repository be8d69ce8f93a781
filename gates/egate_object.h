// The record of the expander-gates (mcs.ky.egate~, ky.egate~): the gate head
// (gate_head.h) and the expander section with its two minima.
#pragma once

#include "dynamics/sections/exp_section.h"
#include "dynamics/sections/exp_stage.h"
#include "gates/gate_head.h"

struct egate_object {
  GATE_RECORD_HEAD;
  exp_section es;
  relaxed<double> attack_min, release_min;  // ms, 2000/sr
  exp_stage::coefs settled;                 // the perform's copy of the stage
};

// The expander-gates' threshold and ratio ranges are the expander-compressor's,
// and they send the curve lists too.
inline constexpr const exp_values& exp_values_egate = exp_values_ecomp;

// What the expander laws read of the record.
inline exp_env exp_env_of(const egate_object* x) {
  return {.sr = x->sr,
          .attack_min = x->attack_min,
          .release_min = x->release_min,
          .out = x->dump.dump_outlet,
          .values = &exp_values_egate};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(egate_object* x) {
  settle_now(x->settled, [x] { return exp_stage::load(x->es); });
}
