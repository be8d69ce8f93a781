/*
 * Runs the engine's vector chain with the compressor composition, one signal channel.
 */
#include "compressors/comp_composition.h"

void comp_chain_one(comp_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<comp_composition, chain_shape::one>(x, io, p);
}
