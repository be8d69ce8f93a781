// The gates' composition for the engine: the record, the gate stage, the
// gate output form and the colour meter with the gate law.
#pragma once

#include "dynamics/engine/chain_engine.h"
#include "gates/gate_stage.h"
#include "gates/gate_chain.h"

template <class Stage>
struct gate_composition {
  using record = gate_object;
  using stage = Stage;
  using output = gate_output;
  static gate_coefs coefs(gate_object* x) {
    return read_settled(x->changes, x->settled, [x] { return gate_coefs_load(x->gate); });
  }
  static long allocated_channels(const gate_object* x) { return x->nsig; }
  static bool meter_active(const gate_object* x) { return view_meter_active(&x->view); }
  static void meter_step(gate_object* x, double g) {
    view_meter_step<colour_law::gate>(&x->view, x->dump.dump_outlet, gate_sym_meter, g, x->gate.thresh_lin);
  }
  static long meter_due(const gate_object* x) { return view_meter_due(&x->view); }
};

// mcs.ky.gate~: the plain stage, over every detection channel or the first.
using mcs_gate_composition = gate_composition<gate_stage>;
// ky.gate~: the stage on its low-passed level.
using ky_gate_composition = gate_composition<gate_lp_stage>;

