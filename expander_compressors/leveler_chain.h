// The leveler's chain on the series engine, built once in the library, one
// entry per detector shape.
#pragma once

#include "dynamics/engine/chain_io.h"
#include "expander_compressors/leveler_object.h"

void leveler_chain_all(leveler_object* x, const chain_io& io);    // every channel drives both detectors
void leveler_chain_first(leveler_object* x, const chain_io& io);  // "hoa": the first channel alone
