#include "gates/egate_composition.h"

void egate_chain_first(egate_object* x, const chain_io& io, const chain_params& p) {
  chain_vector<egate_composition<egate_output>, chain_shape::first>(x, io, p);
}
