// The chain of the expander-gates: the expander stage with the gates' hold
// handling and one of two output forms on the engine, built once in the
// library, one entry per detector shape.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "gates/egate_object.h"

void egate_chain_all(egate_object* x, const chain_io& io, const chain_params& p);    // every detection channel
void egate_chain_first(egate_object* x, const chain_io& io, const chain_params& p);  // "hoa": the first alone
void egate_chain_one(egate_object* x, const chain_io& io, const chain_params& p);    // ky.egate~: one signal

template <chain_shape Shape>
void egate_chain(egate_object* x, const chain_io& io, const chain_params& p) {
  if constexpr (Shape == chain_shape::all) egate_chain_all(x, io, p);
  else if constexpr (Shape == chain_shape::first) egate_chain_first(x, io, p);
  else egate_chain_one(x, io, p);
}
