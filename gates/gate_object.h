// The record of the gates (mcs.ky.gate~, ky.gate~): the gate head
// (gate_head.h), the gate section, and ky.gate~'s low-passed level.
#pragma once

#include "gates/gate_head.h"
#include "gates/gate_section.h"
#include "gates/gate_stage.h"

struct gate_object {
  GATE_RECORD_HEAD;
  gate_section gate;
  double env_lp;        // the level after the low-pass (ky.gate~)
  gate_coefs settled;   // the perform's copy of the stage
};

inline gate_coefs gate_coefs_load(const gate_section& s) {
  return {.thresh_lin = s.thresh_lin,
          .att_lin = s.att_lin,
          .lp_coef = s.lp_coef,
          .smoother = {.mode = s.mode,
                       .attack_coef = s.attack_coef,
                       .attack_inv = s.attack_inv,
                       .release_coef = s.release_coef,
                       .release_inv = s.release_inv}};
}

// DSP start, with the perform stopped: the copy the first vector falls back on.
inline void settle_coefs(gate_object* x) {
  settle_now(x->settled, [x] { return gate_coefs_load(x->gate); });
}
