// The chain of the expander-gates: the expander stage with the gates' hold
// handling on the engine, built once in the library: mcs.ky.egate~'s output
// form in its two detector shapes, and ky.egate~'s on its one signal.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "gates/egate_object.h"

void egate_chain_all(egate_object* x, const chain_io& io, const chain_params& p);    // every detection channel
void egate_chain_first(egate_object* x, const chain_io& io, const chain_params& p);  // "hoa": the first alone
void ky_egate_chain(egate_object* x, const chain_io& io, const chain_params& p);     // ky.egate~: its output form

// The family's perform routine names its detector shape; the one-signal
// shape is ky.egate~'s alone.
template <chain_shape Shape>
void egate_chain(egate_object* x, const chain_io& io, const chain_params& p) {
  if constexpr (Shape == chain_shape::all) egate_chain_all(x, io, p);
  else if constexpr (Shape == chain_shape::first) egate_chain_first(x, io, p);
  else ky_egate_chain(x, io, p);
}
