/*
 * Instantiates the composition's vector for both chain shapes behind one plain function, so each
 * chain_vector form is compiled here only.
 */
#include "dynamics/full_composition.h"

void full_chain(full_obj* x, const chain_io& io, const chain_params& p, chain_shape shape) {
  // Any shape other than all falls to the first-channel form.
  if (shape == chain_shape::all) chain_vector<full_composition, chain_shape::all>(x, io, p);
  else chain_vector<full_composition, chain_shape::first>(x, io, p);
}
