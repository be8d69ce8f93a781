/*
 * Runs mcs.ky.gate~ with "hoa": the plain gate stage fed by the first detection channel alone.
 */
#include "gates/gate_composition.h"

void gate_chain_first(gate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<mcs_gate_composition, chain_shape::first>(x, io, p);
}
