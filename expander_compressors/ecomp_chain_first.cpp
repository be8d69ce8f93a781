/*
 * Runs one expander-compressor vector, with only the first channel driving both detectors.
 */
#include "expander_compressors/ecomp_composition.h"

void ecomp_chain_first(ecomp_object* x, const chain_io& io) { series_vector<ecomp_composition, chain_shape::first>(x, io, 0.0); }
