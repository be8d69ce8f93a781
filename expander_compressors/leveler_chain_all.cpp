/*
 * Runs one leveler vector, with every channel driving both detectors.
 */
#include "expander_compressors/leveler_composition.h"

void leveler_chain_all(leveler_object* x, const chain_io& io) { series_vector<leveler_composition, chain_shape::all>(x, io, 0.0); }
