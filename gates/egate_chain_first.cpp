/*
 * One engine vector of mcs.ky.egate~'s composition, with detection on the first channel alone.
 */
#include "gates/egate_composition.h"

void egate_chain_first(egate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<mcs_egate_composition, chain_shape::first>(x, io, p);
}
