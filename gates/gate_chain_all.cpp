/*
 * Runs mcs.ky.gate~'s plain gate stage, without low-pass, over every detection channel.
 */
#include "gates/gate_composition.h"

void gate_chain_all(gate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<gate_composition<gate_stage>, chain_shape::all>(x, io, p);
}
