/*
 * Runs the engine's vector chain with the compressor composition, every detection channel.
 */
#include "compressors/comp_composition.h"

void comp_chain_all(comp_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<comp_composition, chain_shape::all>(x, io, p);
}
