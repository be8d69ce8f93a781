/*
 * Runs one ky.ecomp~ vector on one channel, and the compressor follows the key while "ckey" is on.
 */
#include "expander_compressors/ecomp_composition.h"

void ecomp_chain_one(ecomp_object* x, const chain_io& io) { series_vector<ky_ecomp_composition, chain_shape::one>(x, io, 0.0); }
