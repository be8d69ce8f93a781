// The gate chain of both gates on the engine, built once in the library:
// mcs.ky.gate~'s plain stage in its two detector shapes, and ky.gate~'s stage,
// which low-passes its level, on its one signal.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "gates/gate_object.h"

// Made by every constructor; the meter step only reads it.
inline t_symbol* gate_sym_meter = nullptr;

void gate_chain_all(gate_object* x, const chain_io& io, const chain_params& p);    // every detection channel
void gate_chain_first(gate_object* x, const chain_io& io, const chain_params& p);  // "hoa": the first alone
void ky_gate_chain(gate_object* x, const chain_io& io, const chain_params& p);     // ky.gate~: low-passed level

// The family's perform routine names its detector shape; the one-signal
// shape is ky.gate~'s alone.
template <chain_shape Shape>
void gate_chain(gate_object* x, const chain_io& io, const chain_params& p) {
  if constexpr (Shape == chain_shape::all) gate_chain_all(x, io, p);
  else if constexpr (Shape == chain_shape::first) gate_chain_first(x, io, p);
  else ky_gate_chain(x, io, p);
}
