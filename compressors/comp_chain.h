// The compressor chain of the compressor family (mcs.ky.comp~, ky.comp~,
// mcs.ky.komp~, mcs.ky.lim~, ky.lim~): the compressor stage and output form on
// the engine, built once for every member, one entry per detector shape, each
// in a file of its own so that a module holds only the shapes it runs.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "compressors/comp_object.h"

// Made by every constructor; the meter step only reads it.
inline t_symbol* comp_sym_meter = nullptr;

void comp_chain_all(comp_object* x, const chain_io& io, const chain_params& p);    // every detection channel
void comp_chain_first(comp_object* x, const chain_io& io, const chain_params& p);  // "hoa": the first alone
void comp_chain_one(comp_object* x, const chain_io& io, const chain_params& p);    // one signal channel

template <chain_shape Shape>
void comp_chain(comp_object* x, const chain_io& io, const chain_params& p) {
  if constexpr (Shape == chain_shape::all) comp_chain_all(x, io, p);
  else if constexpr (Shape == chain_shape::first) comp_chain_first(x, io, p);
  else comp_chain_one(x, io, p);
}
