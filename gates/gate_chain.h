// The gate chain of both gates: the gate stage (with the low-pass for
// ky.gate~) and the gate output form on the engine, built once in the
// library, one entry per detector shape.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "gates/gate_object.h"

// Made by every constructor; the meter step only reads it.
inline t_symbol* gate_sym_meter = nullptr;

void gate_chain_all(gate_object* x, const chain_io& io, const chain_params& p);    // every detection channel
void gate_chain_first(gate_object* x, const chain_io& io, const chain_params& p);  // "hoa": the first alone
void gate_chain_lp(gate_object* x, const chain_io& io, const chain_params& p);     // one signal, low-passed level

template <chain_shape Shape>
void gate_chain(gate_object* x, const chain_io& io, const chain_params& p) {
  if constexpr (Shape == chain_shape::all) gate_chain_all(x, io, p);
  else if constexpr (Shape == chain_shape::first) gate_chain_first(x, io, p);
  else gate_chain_lp(x, io, p);
}
