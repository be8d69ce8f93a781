/*
 * Runs the gate stage on a low-passed level over one signal, vector by vector.
 */
#include "gates/gate_composition.h"

void gate_chain_lp(gate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<gate_composition<gate_lp_stage>, chain_shape::one>(x, io, p);
}
