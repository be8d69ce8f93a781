/*
 * Runs ky.egate~'s expander-gate composition over its single signal, one vector per call.
 */
#include "gates/egate_composition.h"

void ky_egate_chain(egate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<ky_egate_composition, chain_shape::one>(x, io, p);
}
