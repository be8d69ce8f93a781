/*
 * Runs one leveler vector, with only the first channel driving both detectors.
 */
#include "expander_compressors/leveler_composition.h"

void leveler_chain_first(leveler_object* x, const chain_io& io) {
  series_vector<leveler_composition, chain_shape::first>(x, io, 0.0);
}
