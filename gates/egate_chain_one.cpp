/*
 * One engine vector of the gates' composition with egate_one_output, in the one-signal shape.
 */
#include "gates/egate_composition.h"

void egate_chain_one(egate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<egate_composition<egate_one_output>, chain_shape::one>(x, io, p);
}
