// The expander-gates' composition for the engine: the record, the expander
// stage as the gates run it, an output form and the colour meter with the
// expander law.
#pragma once

#include "dynamics/engine/chain_engine.h"
#include "dynamics/sections/exp_stage.h"
#include "gates/gate_stage.h"  // the output forms
#include "gates/egate_chain.h"
#include "gates/gate_chain.h"     // gate_sym_meter

template <class Output>
struct egate_composition {
  using record = egate_object;
  using stage = exp_gate_stage;
  using output = Output;
  static exp_stage::coefs coefs(egate_object* x) {
    return read_settled(x->changes, x->settled, [x] { return exp_stage::load(x->es); });
  }
  static long allocated_channels(const egate_object* x) { return x->nsig; }
  static bool meter_active(const egate_object* x) { return view_meter_active(&x->view); }
  static void meter_step(egate_object* x, double g) {
    view_meter_step<colour_law::expander>(&x->view, x->dump.dump_outlet, gate_sym_meter, g);
  }
  static long meter_due(const egate_object* x) { return view_meter_due(&x->view); }
};

// Each class's output form (gate_stage.h).
using mcs_egate_composition = egate_composition<egate_output>;
using ky_egate_composition = egate_composition<ky_egate_output>;

