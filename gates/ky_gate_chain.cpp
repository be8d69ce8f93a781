/*
 * Runs ky.gate~'s low-passed gate composition over its single signal, one vector per call.
 */
#include "gates/gate_composition.h"

void ky_gate_chain(gate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<ky_gate_composition, chain_shape::one>(x, io, p);
}
